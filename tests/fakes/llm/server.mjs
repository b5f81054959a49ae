#!/usr/bin/env node
// A loopback stand-in for the language-model service: the streaming messages endpoint
// (server-sent events in the service's order, with usage), the models list used for the
// key check, and the CORS preflight a page needs. Answers come from a script, every
// request is recorded, and switches make it fail, stall or answer with nothing.
//
// As a program: node server.mjs [--port N] [--key KEY]… prints one JSON line {"url"} on
// standard output once it listens. The control API under /__fake/ reads the requests and
// changes the answers or the mode.

import { createServer } from "node:http";

/** The answer given when the script is empty: a list of text deltas. */
export const DEFAULT_ANSWER = ["Hello", ", world", "."];

const MODELS = ["claude-haiku-4-5", "claude-sonnet-4-6", "claude-opus-4-7"];

const CORS_HEADERS = {
  "access-control-allow-origin": "*",
  "access-control-allow-methods": "GET, POST, OPTIONS",
  "access-control-allow-headers":
    "content-type, authorization, x-api-key, anthropic-version, anthropic-beta, anthropic-dangerous-direct-browser-access, x-stainless-arch, x-stainless-lang, x-stainless-os, x-stainless-package-version, x-stainless-retry-count, x-stainless-runtime, x-stainless-runtime-version, x-stainless-timeout, x-stainless-helper-method",
  "access-control-max-age": "600",
};

function sendJson(response, status, value) {
  response.writeHead(status, { "content-type": "application/json", ...CORS_HEADERS });
  response.end(JSON.stringify(value));
}

function sendError(response, status, type, message) {
  sendJson(response, status, { type: "error", error: { type, message } });
}

function readBody(request) {
  return new Promise((resolve, reject) => {
    const parts = [];
    request.on("data", (part) => parts.push(part));
    request.on("end", () => resolve(Buffer.concat(parts).toString("utf8")));
    request.on("error", reject);
  });
}

/** Rough token count of a text, for the usage figures. */
function tokensOf(text) {
  return Math.max(1, Math.ceil(text.length / 4));
}

function inputText(body) {
  const system = typeof body.system === "string" ? body.system : JSON.stringify(body.system ?? "");
  return system + JSON.stringify(body.messages ?? []);
}

/**
 * Starts the fake. Options: port (0 = any), keys (accepted API keys; empty = any non-empty key).
 * Modes: "normal"; "error" (HTTP 500 before the stream); "overloaded" (an error event inside
 * the stream, after the first delta); "empty" (a complete answer with no text); "stall"
 * (the stream opens, sends its first delta and then nothing more).
 */
export async function startFakeLlm(options = {}) {
  const keys = new Set(options.keys ?? []);
  const state = { requests: [], script: [], mode: "normal", stalled: new Set(), counter: 0, paceMs: 0, busy: [] };

  // The key travels as "x-api-key", or as a bearer token in "authorization".
  function keyOf(request) {
    const header = request.headers["x-api-key"];
    if (typeof header === "string" && header !== "") {
      return header;
    }
    const authorization = request.headers.authorization;
    return typeof authorization === "string" && authorization.startsWith("Bearer ")
      ? authorization.slice("Bearer ".length)
      : null;
  }

  function keyAccepted(request) {
    const key = keyOf(request);
    return typeof key === "string" && key !== "" && (keys.size === 0 || keys.has(key));
  }

  function writeEvent(response, type, data) {
    response.write(`event: ${type}\ndata: ${JSON.stringify({ type, ...data })}\n\n`);
  }

  async function streamAnswer(response, body, deltas, mode) {
    state.counter += 1;
    const inputTokens = tokensOf(inputText(body));
    response.writeHead(200, {
      "content-type": "text/event-stream",
      "cache-control": "no-cache",
      "request-id": `req_fake_${state.counter}`,
      ...CORS_HEADERS,
    });
    writeEvent(response, "message_start", {
      message: {
        id: `msg_fake_${state.counter}`,
        type: "message",
        role: "assistant",
        model: body.model,
        content: [],
        stop_reason: null,
        stop_sequence: null,
        usage: {
          input_tokens: inputTokens,
          output_tokens: 1,
          cache_read_input_tokens: 0,
          cache_creation_input_tokens: 0,
        },
      },
    });
    writeEvent(response, "content_block_start", { index: 0, content_block: { type: "text", text: "" } });
    writeEvent(response, "ping", {});
    const sent = mode === "empty" ? [] : mode === "stall" || mode === "overloaded" ? deltas.slice(0, 1) : deltas;
    for (const [index, text] of sent.entries()) {
      if (index > 0 && state.paceMs > 0) {
        // The service's own pace: one delta after another, as a model writes them.
        await new Promise((resolve) => setTimeout(resolve, state.paceMs));
        if (response.destroyed) {
          return;
        }
      }
      writeEvent(response, "content_block_delta", { index: 0, delta: { type: "text_delta", text } });
    }
    if (mode === "stall") {
      state.stalled.add(response);
      response.on("close", () => state.stalled.delete(response));
      return;
    }
    if (mode === "overloaded") {
      writeEvent(response, "error", { error: { type: "overloaded_error", message: "Overloaded" } });
      response.end();
      return;
    }
    writeEvent(response, "content_block_stop", { index: 0 });
    writeEvent(response, "message_delta", {
      delta: { stop_reason: "end_turn", stop_sequence: null },
      usage: { output_tokens: sent.length === 0 ? 1 : tokensOf(sent.join("")) },
    });
    writeEvent(response, "message_stop", {});
    response.end();
  }

  async function serveMessages(request, response) {
    const text = await readBody(request);
    let body;
    try {
      body = JSON.parse(text);
    } catch {
      sendError(response, 400, "invalid_request_error", "body is not JSON");
      return;
    }
    state.requests.push({
      headers: {
        apiKey: keyOf(request),
        "anthropic-version": request.headers["anthropic-version"] ?? null,
        origin: request.headers.origin ?? null,
      },
      body,
    });
    if (!keyAccepted(request)) {
      sendError(response, 401, "authentication_error", "invalid API key");
      return;
    }
    if (state.mode === "error") {
      sendError(response, 500, "api_error", "Internal server error");
      return;
    }
    const next = state.busy.shift();
    if (next !== undefined) {
      // Too many requests (429) or overloaded (529): the client may try again at once, or after
      // the wait the entry asks for.
      const { status: busy, retryAfterMs = 0 } = typeof next === "number" ? { status: next } : next;
      response.writeHead(busy, {
        "content-type": "application/json",
        "retry-after-ms": String(retryAfterMs),
        ...CORS_HEADERS,
      });
      const type = busy === 429 ? "rate_limit_error" : "overloaded_error";
      response.end(JSON.stringify({ type: "error", error: { type, message: type } }));
      return;
    }
    const deltas = state.script.length > 0 ? state.script.shift() : DEFAULT_ANSWER;
    if (body.stream !== true) {
      const answer = state.mode === "empty" ? "" : deltas.join("");
      sendJson(response, 200, {
        id: "msg_fake",
        type: "message",
        role: "assistant",
        model: body.model,
        content: answer === "" ? [] : [{ type: "text", text: answer }],
        stop_reason: "end_turn",
        stop_sequence: null,
        usage: { input_tokens: tokensOf(inputText(body)), output_tokens: tokensOf(answer) },
      });
      return;
    }
    await streamAnswer(response, body, deltas, state.mode);
  }

  const server = createServer((request, response) => {
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    if (request.method === "OPTIONS") {
      response.writeHead(204, CORS_HEADERS);
      response.end();
      return;
    }
    if (url.pathname === "/v1/messages" && request.method === "POST") {
      serveMessages(request, response).catch((error) => sendError(response, 500, "api_error", String(error)));
      return;
    }
    if (url.pathname === "/v1/models" && request.method === "GET") {
      if (!keyAccepted(request)) {
        sendError(response, 401, "authentication_error", "invalid API key");
        return;
      }
      const data = MODELS.map((id) => ({ type: "model", id, display_name: id, created_at: "2026-01-01T00:00:00Z" }));
      sendJson(response, 200, { data, has_more: false, first_id: MODELS[0], last_id: MODELS[MODELS.length - 1] });
      return;
    }
    if (url.pathname === "/__fake/requests" && request.method === "GET") {
      sendJson(response, 200, state.requests);
      return;
    }
    if (url.pathname === "/__fake/script" && request.method === "POST") {
      readBody(request).then((text) => {
        fake.setScript(JSON.parse(text));
        sendJson(response, 200, { ok: true });
      }, () => sendError(response, 400, "invalid_request_error", "bad script"));
      return;
    }
    if (url.pathname === "/__fake/mode" && request.method === "POST") {
      readBody(request).then((text) => {
        fake.setMode(JSON.parse(text).mode);
        sendJson(response, 200, { ok: true });
      }, () => sendError(response, 400, "invalid_request_error", "bad mode"));
      return;
    }
    sendError(response, 404, "not_found_error", `no route ${request.method} ${url.pathname}`);
  });

  await new Promise((resolve) => server.listen(options.port ?? 0, "127.0.0.1", resolve));
  const address = server.address();
  const fake = {
    url: `http://127.0.0.1:${address.port}`,
    requests: () => state.requests.map((entry) => structuredClone(entry)),
    clearRequests() {
      state.requests.length = 0;
    },
    /** Answers for the next requests, one list of text deltas each. */
    setScript(answers) {
      state.script = answers.map((deltas) => [...deltas]);
    },
    setMode(mode) {
      if (!["normal", "error", "overloaded", "empty", "stall"].includes(mode)) {
        throw new Error(`unknown mode ${mode}`);
      }
      state.mode = mode;
    },
    /** Milliseconds between two deltas of an answer (0: all at once). */
    setPace(ms) {
      state.paceMs = ms;
    },
    /**
     * Answers the next requests with these transient statuses (429 or 529), one each; an entry
     * {status, retryAfterMs} also asks the client to wait that long before trying again.
     */
    setBusy(statuses) {
      state.busy = [...statuses];
    },
    acceptKey(key) {
      keys.add(key);
    },
    async close() {
      for (const response of state.stalled) {
        response.destroy();
      }
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
  return fake;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const args = process.argv.slice(2);
  const keys = [];
  let port = 0;
  for (let i = 0; i < args.length; i += 1) {
    if (args[i] === "--port") port = Number(args[++i]);
    else if (args[i] === "--key") keys.push(args[++i]);
  }
  const fake = await startFakeLlm({ port, keys });
  process.stdout.write(`${JSON.stringify({ url: fake.url })}\n`);
  const stop = () => fake.close().then(() => process.exit(0));
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}
