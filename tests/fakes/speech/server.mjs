#!/usr/bin/env node
// A loopback stand-in for the real-time speech service. It speaks the service's
// protocol: temporary keys over REST, and the WebSocket "/transcribe-websocket"
// with the key as subprotocol, a configuration message, binary PCM frames and an
// empty text frame as the end of audio. Replies come from a script per test, and
// every session is recorded so tests can check what the client sent.
//
// As a program: node server.mjs [--port N] [--script FILE] [--user-key KEY]…
// prints one JSON line {"url", "wsUrl"} on standard output once it listens. The
// control API under /__fake/ reads the sessions (with the tokens sent on each), changes the
// script or mode, and drops the open connections (POST /__fake/drop) or the next one after
// some audio (POST /__fake/mode {dropAfterMs}: one amount, or a list for the connections that
// follow one another) or at its end of audio ({dropOnEnd: true}), optionally switching to
// another mode at that drop (`afterDrop`: "drop" then refuses every connection that comes back
// with a close, "error503" with an error frame). `dropWith` says how a connection is dropped:
// "terminate" (default: at once, replies in flight may be lost), "end" (the replies sent go out
// first), or "error" (an error frame 503 and a close).
//
// With a script's `recognize`, the fake answers from the audio it was sent: each word is a tone
// whose pitch names it (`spokenAudio` makes such audio), so a word sent twice is said twice
// and a word never sent is never said.

import { randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { WebSocketServer } from "ws";

const WS_PATH = "/transcribe-websocket";
const MINT_PATH = "/v1/auth/temporary-api-key";

/**
 * The default script: on the end of audio, send the scripted batches, then the
 * final reply. A batch is a list of wire tokens ({text, is_final, language?…}).
 */
export const DEFAULT_SCRIPT = {
  onAudio: [],
  onEnd: [[{ text: "hello", is_final: true, language: "en" }]],
};

/**
 * Live recognition for long captures: a script with `stream` {everyMs, tokens} answers each
 * `everyMs` of audio received on a connection with the next of `tokens` (round robin), as a
 * final token timed on that connection's own audio: the times restart at 0 on every new
 * connection, as the real service's do. Tokens carry their `speaker` label when given.
 */
export function streamedTokens(stream, connection, audioBytes, sampleRate) {
  const everyBytes = Math.max(2, Math.round((stream.everyMs * sampleRate) / 1000) * 2);
  const out = [];
  while (audioBytes >= (connection.streamed + 1) * everyBytes) {
    const index = connection.streamed;
    const template = stream.tokens[index % stream.tokens.length] ?? { text: "word" };
    connection.streamed += 1;
    out.push({
      ...template,
      is_final: true,
      start_ms: index * stream.everyMs,
      end_ms: (index + 1) * stream.everyMs - 1,
    });
  }
  return out;
}

/** The pitch, in Hz, of the tone that says word number `index` of a vocabulary. */
export function wordHz(index) {
  return 400 + 150 * index;
}

const WORD_MS = 240;
const GAP_MS = 160;
// The recogniser hears the audio in 10 ms frames; a run of sound shorter than a word's least
// length is noise, not a word.
const FRAME_MS = 10;
const LEAST_WORD_MS = 80;
const SOUND_RMS = 0.02;

/**
 * Audio that says `words` (each one of `vocabulary`) for the `recognize` script: per word a tone
 * of 240 ms at its pitch, then 160 ms of silence; 16-bit little-endian mono PCM at 16000 Hz.
 */
export function spokenAudio(vocabulary, words, sampleRate = 16000) {
  const wordSamples = (WORD_MS * sampleRate) / 1000;
  const gapSamples = (GAP_MS * sampleRate) / 1000;
  const out = Buffer.alloc(words.length * (wordSamples + gapSamples) * 2);
  words.forEach((word, w) => {
    const index = vocabulary.indexOf(word);
    if (index < 0) throw new Error(`not in the vocabulary: ${word}`);
    const hz = wordHz(index);
    const base = w * (wordSamples + gapSamples);
    for (let i = 0; i < wordSamples; i += 1) {
      const value = Math.round(Math.sin((2 * Math.PI * hz * i) / sampleRate) * 12000);
      out.writeInt16LE(value, (base + i) * 2);
    }
  });
  return out;
}

/**
 * Hears the audio of one connection, frame by frame, and answers the words it said: a
 * non-final token once a word has sounded for its least length, the final token when its
 * silence comes (or at the end of audio). The times count from the connection's first byte;
 * `times: false` leaves them out.
 */
export function createRecognizer(recognize, sampleRate = 16000) {
  const frameBytes = (FRAME_MS * sampleRate * 2) / 1000;
  const leastFrames = LEAST_WORD_MS / FRAME_MS;
  let pending = Buffer.alloc(0);
  let frame = 0;
  let previous = 0;
  let word = null;
  const nearest = (hz) => {
    let best = 0;
    recognize.vocabulary.forEach((_, index) => {
      if (Math.abs(wordHz(index) - hz) < Math.abs(wordHz(best) - hz)) best = index;
    });
    return recognize.vocabulary[best];
  };
  const token = (isFinal, endFrame) => {
    // The pitch over the word's whole frames: its first and, once it is over, its last frame
    // may hold silence too.
    const whole = word.crossings.slice(1, isFinal ? -1 : undefined);
    const hz = whole.reduce((sum, n) => sum + n, 0) / 2 / ((whole.length * FRAME_MS) / 1000);
    const out = { text: nearest(hz), is_final: isFinal, language: "en" };
    if (recognize.times !== false) {
      out.start_ms = word.start * FRAME_MS;
      out.end_ms = endFrame * FRAME_MS;
    }
    return out;
  };
  const endWord = (tokens) => {
    if (word !== null && word.frames >= leastFrames) tokens.push(token(true, word.start + word.frames));
    word = null;
  };
  return {
    /** The tokens the audio `bytes` completes. */
    hear(bytes) {
      pending = Buffer.concat([pending, bytes]);
      const tokens = [];
      while (pending.length >= frameBytes) {
        let sum = 0;
        let crossings = 0;
        for (let at = 0; at < frameBytes; at += 2) {
          const value = pending.readInt16LE(at) / 32768;
          sum += value * value;
          if (previous < 0 !== value < 0) crossings += 1;
          previous = value;
        }
        pending = pending.subarray(frameBytes);
        if (Math.sqrt(sum / (frameBytes / 2)) >= SOUND_RMS) {
          word ??= { start: frame, frames: 0, crossings: [], told: false };
          word.frames += 1;
          word.crossings.push(crossings);
          if (!word.told && word.frames >= leastFrames) {
            word.told = true;
            tokens.push(token(false, frame + 1));
          }
        } else {
          endWord(tokens);
        }
        frame += 1;
      }
      return tokens;
    },
    /** The tokens of a word still sounding when the audio ends. */
    end() {
      const tokens = [];
      endWord(tokens);
      return tokens;
    },
  };
}

/** Statistics of signed 16-bit little-endian mono audio. */
export function audioStats(buffer, sampleRate = 16000) {
  const samples = Math.floor(buffer.length / 2);
  let sum = 0;
  let peak = 0;
  let crossings = 0;
  let previous = 0;
  for (let i = 0; i < samples; i += 1) {
    const value = buffer.readInt16LE(i * 2) / 32768;
    sum += value * value;
    peak = Math.max(peak, Math.abs(value));
    if (i > 0 && (previous < 0) !== (value < 0)) {
      crossings += 1;
    }
    previous = value;
  }
  const durationMs = (samples / sampleRate) * 1000;
  return {
    bytes: buffer.length,
    samples,
    durationMs,
    rms: samples === 0 ? 0 : Math.sqrt(sum / samples),
    peak,
    // Two zero crossings per period: a rough frequency for tones.
    zeroCrossingHz: durationMs === 0 ? 0 : crossings / 2 / (durationMs / 1000),
    hasSound: samples > 0 && Math.sqrt(sum / samples) > 0.01,
  };
}

function readBody(request) {
  return new Promise((resolve, reject) => {
    const parts = [];
    request.on("data", (part) => parts.push(part));
    request.on("end", () => resolve(Buffer.concat(parts).toString("utf8")));
    request.on("error", reject);
  });
}

function sendJson(response, status, value, headers = {}) {
  response.writeHead(status, { "content-type": "application/json", ...headers });
  response.end(JSON.stringify(value));
}

/**
 * Starts the fake. Options: port (0 for any), userKeys (the users' own keys the
 * REST endpoint accepts), acceptedKeys (temporary keys accepted without minting),
 * script, keyLifetimeSeconds.
 */
export async function startFakeSpeech(options = {}) {
  const state = {
    userKeys: new Set(options.userKeys ?? ["user-key"]),
    keys: new Set(options.acceptedKeys ?? []),
    script: options.script ?? DEFAULT_SCRIPT,
    // "normal" | "stall" (never answers the end of audio) | "drop" (closes after
    // the configuration) | "error503" (answers the configuration with an error frame and a
    // close) | "drop-after-audio" | "error401" (rejects the key)
    mode: "normal",
    mintStatus: null,
    // Drops the next connection once it has received this much audio, once; a list drops the
    // connections that follow one another, each after its own amount.
    dropAfterMs: null,
    // Drops the next connection when its end of audio comes, once.
    dropOnEnd: false,
    // How a connection is dropped: "terminate", "end" or "error" (see above).
    dropWith: "terminate",
    // The mode taken at that drop, if any.
    afterDrop: null,
    drops: 0,
    sessions: [],
    mints: [],
  };

  const http = createServer(async (request, response) => {
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    try {
      // The key check runs in a page of another origin: like the real service, the REST
      // endpoint answers the browser's preflight and names the caller's origin.
      if (url.pathname === MINT_PATH && request.headers.origin !== undefined) {
        response.setHeader("access-control-allow-origin", request.headers.origin);
        response.setHeader("vary", "origin");
      }
      if (request.method === "OPTIONS" && url.pathname === MINT_PATH) {
        response.writeHead(204, {
          "access-control-allow-methods": "POST",
          "access-control-allow-headers": "authorization, content-type",
          "access-control-max-age": "600",
        });
        response.end();
        return;
      }
      if (request.method === "POST" && url.pathname === MINT_PATH) {
        const body = await readBody(request);
        const auth = request.headers.authorization ?? "";
        const userKey = auth.startsWith("Bearer ") ? auth.slice(7) : "";
        let parsed = null;
        try {
          parsed = JSON.parse(body);
        } catch {
          parsed = null;
        }
        state.mints.push({ userKey, body: parsed, contentType: request.headers["content-type"] });
        if (state.mintStatus !== null) {
          sendJson(response, state.mintStatus, { error_type: "injected", message: "injected failure" });
          return;
        }
        if (!state.userKeys.has(userKey)) {
          sendJson(response, 401, { error_type: "unauthenticated", message: "Invalid API key." });
          return;
        }
        if (parsed?.usage_type !== "transcribe_websocket") {
          sendJson(response, 400, { error_type: "invalid_request", message: "bad usage_type" });
          return;
        }
        const seconds = Number(parsed.expires_in_seconds ?? 3600);
        const apiKey = `tmp_${randomBytes(16).toString("hex")}`;
        state.keys.add(apiKey);
        sendJson(
          response,
          201,
          { api_key: apiKey, expires_at: new Date(Date.now() + seconds * 1000).toISOString() },
          { "cache-control": "no-store" },
        );
        return;
      }
      if (url.pathname === "/__fake/sessions" && request.method === "GET") {
        sendJson(response, 200, state.sessions.map(summary));
        return;
      }
      if (url.pathname === "/__fake/mints" && request.method === "GET") {
        sendJson(response, 200, state.mints);
        return;
      }
      if (url.pathname === "/__fake/script" && request.method === "POST") {
        state.script = JSON.parse(await readBody(request));
        sendJson(response, 200, { ok: true });
        return;
      }
      if (url.pathname === "/__fake/mode" && request.method === "POST") {
        const { mode, mintStatus, dropAfterMs, dropOnEnd, dropWith, afterDrop } = JSON.parse(
          await readBody(request),
        );
        if (mode !== undefined) state.mode = mode;
        if (mintStatus !== undefined) state.mintStatus = mintStatus;
        if (dropAfterMs !== undefined) state.dropAfterMs = dropAmounts(dropAfterMs);
        if (dropOnEnd !== undefined) state.dropOnEnd = dropOnEnd === true;
        if (dropWith !== undefined) state.dropWith = dropWith ?? "terminate";
        if (afterDrop !== undefined) state.afterDrop = afterDrop;
        sendJson(response, 200, { ok: true });
        return;
      }
      if (url.pathname === "/__fake/drop" && request.method === "POST") {
        sendJson(response, 200, { dropped: dropOpenConnections() });
        return;
      }
      if (url.pathname === "/__fake/keys" && request.method === "POST") {
        const { key } = JSON.parse(await readBody(request));
        state.keys.add(key);
        sendJson(response, 200, { ok: true });
        return;
      }
      sendJson(response, 404, { message: "not found" });
    } catch (error) {
      sendJson(response, 500, { message: String(error) });
    }
  });

  const wss = new WebSocketServer({
    noServer: true,
    handleProtocols: (protocols) => (protocols.has("soniox-api-key") ? "soniox-api-key" : false),
  });

  http.on("upgrade", (request, socket, head) => {
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    if (url.pathname !== WS_PATH) {
      socket.destroy();
      return;
    }
    wss.handleUpgrade(request, socket, head, (ws) => serveSession(ws, request));
  });

  function serveSession(ws, request) {
    const protocols = String(request.headers["sec-websocket-protocol"] ?? "")
      .split(",")
      .map((p) => p.trim())
      .filter((p) => p !== "");
    const session = {
      protocols,
      key: protocols[1] ?? null,
      frames: [],
      config: null,
      configRaw: null,
      audio: [],
      endMarker: false,
      closedByClient: false,
      closeCode: null,
      sentTokens: [],
      streamed: 0,
      audioBytes: 0,
      recognizer: null,
      dropped: false,
      ws,
    };
    state.sessions.push(session);
    const reply = (value) => {
      if (ws.readyState === ws.OPEN) ws.send(JSON.stringify(value));
    };
    session.reply = reply;
    const sendBatches = (batches) => {
      for (const batch of batches ?? []) {
        session.sentTokens.push(...batch);
        reply({ tokens: batch });
      }
    };
    if (protocols[0] !== "soniox-api-key" || !state.keys.has(session.key) || state.mode === "error401") {
      reply({ error_code: 401, error_message: "Invalid temporary API key." });
      ws.close(1000);
      return;
    }
    let audioFrames = 0;
    ws.on("message", (data, isBinary) => {
      if (session.dropped) return;
      if (isBinary) {
        session.frames.push("audio");
        session.audio.push(Buffer.from(data));
        audioFrames += 1;
        if (audioFrames === 1) {
          sendBatches(state.script.onAudio);
        }
        if (state.mode === "drop-after-audio" && audioFrames === 3) {
          ws.terminate();
        }
        if (session.recognizer !== null) {
          const tokens = session.recognizer.hear(Buffer.from(data));
          if (tokens.length > 0) sendBatches([tokens]);
        }
        serveStreamedAudio(session, data.length, sendBatches);
        return;
      }
      const text = data.toString("utf8");
      if (text === "") {
        session.frames.push("end");
        session.endMarker = true;
        if (state.dropOnEnd) {
          state.dropOnEnd = false;
          dropConnection(session);
          return;
        }
        if (state.mode === "stall") return;
        if (session.recognizer !== null) {
          const tokens = session.recognizer.end();
          if (tokens.length > 0) sendBatches([tokens]);
        }
        sendBatches(state.script.onEnd);
        reply({ tokens: [], finished: true });
        return;
      }
      session.frames.push("config");
      session.configRaw = text;
      try {
        session.config = JSON.parse(text);
      } catch {
        reply({ error_code: 400, error_message: "invalid configuration" });
        ws.close(1000);
        return;
      }
      if (state.script.recognize !== undefined) {
        session.recognizer = createRecognizer(state.script.recognize, session.config?.sample_rate ?? 16000);
      }
      if (state.mode === "drop") {
        ws.terminate();
      } else if (state.mode === "error503") {
        refuseWithError(session);
      }
    });
    ws.on("close", (code) => {
      session.closedByClient = true;
      session.closeCode = code;
    });
  }

  /** The live-recognition half of a session: streamed tokens and the one-time drop. */
  function serveStreamedAudio(session, bytes, sendBatches) {
    session.audioBytes += bytes;
    const sampleRate = session.config?.sample_rate ?? 16000;
    if (state.script.stream !== undefined) {
      const tokens = streamedTokens(state.script.stream, session, session.audioBytes, sampleRate);
      if (tokens.length > 0) sendBatches([tokens]);
    }
    const dropAt = state.dropAfterMs?.[0];
    if (dropAt !== undefined && session.audioBytes >= (dropAt * sampleRate * 2) / 1000) {
      state.dropAfterMs = state.dropAfterMs.length > 1 ? state.dropAfterMs.slice(1) : null;
      dropConnection(session);
    }
  }

  /** Drops a session's connection as `dropWith` says, then takes the mode `afterDrop`. */
  function dropConnection(session) {
    session.dropped = true;
    state.drops += 1;
    if (state.afterDrop !== null) {
      state.mode = state.afterDrop;
      state.afterDrop = null;
    }
    if (state.dropWith === "error") {
      refuseWithError(session);
    } else if (state.dropWith === "end") {
      // The end of the stream goes after the replies already sent, as a lost peer's would; the
      // socket is destroyed if the client does not close its side.
      session.ws._socket?.end();
      setTimeout(() => session.ws.terminate(), 2000).unref();
    } else {
      session.ws.terminate();
    }
  }

  /** An error frame, as the service sends when it cannot go on, and a close. */
  function refuseWithError(session) {
    session.dropped = true;
    session.reply({ error_code: 503, error_message: "Service unavailable" });
    session.ws.close(1011);
  }

  /** Terminates every open connection, as a network failure would; answers how many. */
  function dropOpenConnections() {
    let count = 0;
    for (const session of state.sessions) {
      if (session.ws.readyState === session.ws.OPEN) {
        session.ws.terminate();
        count += 1;
      }
    }
    state.drops += count;
    return count;
  }

  function summary(session) {
    const audio = Buffer.concat(session.audio);
    return {
      key: session.key,
      protocols: session.protocols,
      frames: collapse(session.frames),
      config: session.config,
      configKeys: session.config === null ? [] : Object.keys(session.config),
      endMarker: session.endMarker,
      audio: audioStats(audio, session.config?.sample_rate ?? 16000),
      sentTokens: session.sentTokens,
    };
  }

  await new Promise((resolve) => http.listen(options.port ?? 0, "127.0.0.1", resolve));
  const { port } = http.address();
  const origin = `http://127.0.0.1:${port}`;
  return {
    url: origin,
    wsUrl: `ws://127.0.0.1:${port}${WS_PATH}`,
    state,
    /** Recorded sessions with their audio statistics. */
    sessions: () => state.sessions.map(summary),
    /** The raw audio of session `index` as one buffer. */
    audioOf: (index) => Buffer.concat(state.sessions[index]?.audio ?? []),
    setScript: (script) => {
      state.script = script;
    },
    setMode: (mode) => {
      state.mode = mode;
    },
    setMintStatus: (status) => {
      state.mintStatus = status;
    },
    dropAfterMs: (ms, afterDrop = null, dropWith = "terminate") => {
      state.dropAfterMs = dropAmounts(ms);
      state.afterDrop = afterDrop;
      state.dropWith = dropWith;
    },
    dropOnEnd: (afterDrop = null, dropWith = "terminate") => {
      state.dropOnEnd = true;
      state.afterDrop = afterDrop;
      state.dropWith = dropWith;
    },
    /** Puts the drops and the mode back as at the start. */
    resetDrops: () => {
      state.mode = "normal";
      state.dropAfterMs = null;
      state.dropOnEnd = false;
      state.dropWith = "terminate";
      state.afterDrop = null;
    },
    dropOpenConnections,
    acceptKey: (key) => state.keys.add(key),
    close: () =>
      new Promise((resolve) => {
        for (const client of wss.clients) client.terminate();
        wss.close();
        http.close(() => resolve());
        http.closeAllConnections?.();
      }),
  };
}

/** The amounts of audio after which connections drop, in order; null for none. */
function dropAmounts(value) {
  if (value === null) return null;
  return Array.isArray(value) ? (value.length > 0 ? [...value] : null) : [value];
}

/** Runs of equal frame kinds, e.g. ["config", "audio×12", "end"]. */
function collapse(frames) {
  const out = [];
  for (const frame of frames) {
    const last = out[out.length - 1];
    if (last && last.kind === frame) last.count += 1;
    else out.push({ kind: frame, count: 1 });
  }
  return out.map(({ kind, count }) => (count === 1 ? kind : `${kind}×${count}`));
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const args = process.argv.slice(2);
  const options = { userKeys: [] };
  for (let i = 0; i < args.length; i += 1) {
    const arg = args[i];
    if (arg === "--port") options.port = Number(args[++i]);
    else if (arg === "--script") options.script = JSON.parse(readFileSync(args[++i], "utf8"));
    else if (arg === "--user-key") options.userKeys.push(args[++i]);
    else if (arg === "--accept-key") (options.acceptedKeys ??= []).push(args[++i]);
    else {
      console.error(`unknown argument: ${arg}`);
      process.exit(2);
    }
  }
  if (options.userKeys.length === 0) delete options.userKeys;
  const fake = await startFakeSpeech(options);
  process.stdout.write(`${JSON.stringify({ url: fake.url, wsUrl: fake.wsUrl })}\n`);
  const stop = () => fake.close().then(() => process.exit(0));
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}
