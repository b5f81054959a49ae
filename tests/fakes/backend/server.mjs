#!/usr/bin/env node
// A stand-in for the product back-end on loopback, for tests and local runs.
//
//   node server.mjs SEED.json [--port N] [--speech-url URL --speech-key KEY]
//
// With --speech-url, temporary speech keys are minted at that speech service (for example
// tests/fakes/speech) with the user key KEY, as the real back-end does; otherwise they are
// made up and no speech service accepts them.
//
// Serves the procedures under "/trpc" (batched, superjson envelope), the account endpoints
// under "/api/auth" (session cookie), and a control API for tests under "/__fake":
//   GET    /__fake/requests            what was received, oldest first (with "at", ms since the epoch)
//   DELETE /__fake/requests            forget it
//   POST   /__fake/faults              {path, status? | delayMs? | answerDelayMs? | close?, times?} —
//                                      requests whose path starts with `path` answer `status`,
//                                      wait `delayMs` before they are handled, are handled at once
//                                      but answered `answerDelayMs` later, or get their socket
//                                      closed; `times` uses (default: all)
//   DELETE /__fake/faults              remove every fault
//   POST   /__fake/google-code         {email} → {code}: a code auth.googleExchange accepts once
//   GET    /__fake/captures            every user's meeting captures with their segments, by e-mail
//   POST   /__fake/capture-faults      {procedure, featureCode?, code?, times?} — the next `times`
//                                      (default 1) calls of meetings.<procedure> are refused
//                                      with that domain error (default BAD_REQUEST, CAPTURE_REFUSED)
//   POST   /__fake/body-limit          {bytes} — larger request bodies are answered 413, as a proxy
//                                      does (default 1 MiB)
//   POST   /__fake/reset               back to the seed: users, sessions, faults, records
// Prints one line "listening <address>" once it accepts connections.

import { randomBytes, timingSafeEqual } from "node:crypto";
import { readFileSync } from "node:fs";
import http from "node:http";
import { createHTTPHandler } from "@trpc/server/adapters/standalone";
import { newUserForSignUp, usersFromSeed } from "./data.mjs";
import { createRouter } from "./router.mjs";

export const SESSION_COOKIE = "orvane_session";
const SESSION_LIFETIME_MS = 7 * 24 * 3_600_000;
const DEFAULT_BODY_LIMIT_BYTES = 1 << 20;
/** Procedures and endpoints whose answers carry credentials and must never be cached. */
const CREDENTIAL_PROCEDURES = ["sttCredentials.", "auth."];

function sessionTokenOf(req) {
  for (const part of (req.headers.cookie ?? "").split(";")) {
    const [name, ...rest] = part.trim().split("=");
    if (name === SESSION_COOKIE) return rest.join("=");
  }
  return null;
}

function sameText(a, b) {
  const x = Buffer.from(String(a));
  const y = Buffer.from(String(b));
  return x.length === y.length && timingSafeEqual(x, y);
}

class BodyTooLarge extends Error {}

/** The body as text; one over `limit` bytes is read to its end and refused. */
function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on("data", (chunk) => {
      size += chunk.length;
      if (size <= limit) chunks.push(chunk);
    });
    req.on("end", () => (size > limit ? reject(new BodyTooLarge(`body of ${size} bytes`)) : resolve(Buffer.concat(chunks).toString("utf8"))));
    req.on("error", reject);
  });
}

/** The body as recorded: password values replaced, so the record never holds them. */
function redactPasswords(text) {
  try {
    const value = JSON.parse(text);
    if (typeof value === "object" && value !== null && "password" in value) {
      return JSON.stringify({ ...value, password: "[redacted]" });
    }
  } catch {
    // not JSON: recorded as it came
  }
  return text;
}

function sendJson(res, status, value, headers = {}) {
  const body = JSON.stringify(value);
  res.writeHead(status, { "content-type": "application/json", "cache-control": "no-store", ...headers });
  res.end(body);
}

export function createFakeBackend(seed, options = {}) {
  let users = usersFromSeed(seed);
  const sessions = new Map(); // token → {id, userId email, expiresAt}
  const state = { googleCodes: new Map(), idTokens: new Map(), speech: options.speech, captureFaults: [] };
  let faults = [];
  let bodyLimit = DEFAULT_BODY_LIMIT_BYTES;
  const received = [];
  const router = createRouter(state);

  const trpc = createHTTPHandler({
    router,
    basePath: "/trpc/",
    createContext: ({ req }) => ({ user: currentUser(req) }),
    responseMeta: ({ info }) => {
      const paths = info?.calls.map((call) => call.path) ?? [];
      const secret = paths.some((path) => CREDENTIAL_PROCEDURES.some((prefix) => path.startsWith(prefix)));
      return secret ? { headers: { "cache-control": "no-store" } } : {};
    },
  });

  function currentSession(req) {
    const token = sessionTokenOf(req);
    if (token === null) return null;
    const session = sessions.get(token);
    if (session === undefined || session.expiresAt < new Date()) return null;
    return session;
  }

  function currentUser(req) {
    const session = currentSession(req);
    return session === null ? null : (users.get(session.email) ?? null);
  }

  function startSession(res, user) {
    const token = randomBytes(24).toString("base64url");
    const session = {
      id: randomBytes(8).toString("hex"),
      token,
      userId: user.id,
      email: user.email,
      expiresAt: new Date(Date.now() + SESSION_LIFETIME_MS),
    };
    sessions.set(token, session);
    res.setHeader(
      "set-cookie",
      `${SESSION_COOKIE}=${token}; Path=/; HttpOnly; SameSite=Lax; Max-Age=${SESSION_LIFETIME_MS / 1000}`,
    );
    return session;
  }

  const publicUser = (u) => ({
    id: u.id,
    email: u.email,
    emailVerified: u.emailVerified,
    name: u.name,
    image: u.image,
    locale: u.locale,
    createdAt: u.createdAt.toISOString(),
  });
  const publicSession = (s) => ({ id: s.id, userId: s.userId, expiresAt: s.expiresAt.toISOString() });
  const fail = (res, status, code, message) => sendJson(res, status, { code, message });

  async function account(req, res, path, body) {
    if (path === "/get-session" && (req.method === "GET" || req.method === "POST")) {
      const session = currentSession(req);
      const user = session && users.get(session.email);
      return sendJson(res, 200, user ? { session: publicSession(session), user: publicUser(user) } : null);
    }
    if (req.method !== "POST") return fail(res, 404, "NOT_FOUND", "Not found");
    switch (path) {
      case "/sign-in/email": {
        const user = users.get(String(body.email ?? "").toLowerCase());
        if (!user || user.password === null || !sameText(user.password, body.password ?? "")) {
          return fail(res, 401, "INVALID_EMAIL_OR_PASSWORD", "Invalid email or password");
        }
        const session = startSession(res, user);
        return sendJson(res, 200, { redirect: false, token: session.token, user: publicUser(user) });
      }
      case "/sign-up/email": {
        const email = String(body.email ?? "").toLowerCase();
        if (!email.includes("@")) return fail(res, 400, "INVALID_EMAIL", "Invalid email");
        if (typeof body.password !== "string" || body.password.length < 8) {
          return fail(res, 400, "PASSWORD_TOO_SHORT", "Password too short");
        }
        if (users.has(email)) return fail(res, 422, "USER_ALREADY_EXISTS", "User already exists");
        const user = newUserForSignUp(email, body.password, body.name ?? null, body.locale ?? "en");
        users.set(email, user);
        const session = startSession(res, user);
        return sendJson(res, 200, { token: session.token, user: publicUser(user) });
      }
      case "/sign-in/social": {
        const token = body.idToken?.token;
        const email = body.provider === "google" ? state.idTokens.get(token) : undefined;
        if (email === undefined) return fail(res, 401, "INVALID_TOKEN", "Invalid identity token");
        state.idTokens.delete(token);
        let user = users.get(email);
        if (user === undefined) {
          user = newUserForSignUp(email, null, null, "en");
          user.provider = "google";
          user.emailVerified = true;
          users.set(email, user);
        }
        const session = startSession(res, user);
        return sendJson(res, 200, { redirect: false, token: session.token, user: publicUser(user) });
      }
      case "/sign-out": {
        const token = sessionTokenOf(req);
        if (token !== null) sessions.delete(token);
        return sendJson(res, 200, { success: true }, { "set-cookie": `${SESSION_COOKIE}=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0` });
      }
      case "/request-password-reset":
      case "/send-verification-email":
        return sendJson(res, 200, { status: true });
      default:
        return fail(res, 404, "NOT_FOUND", "Not found");
    }
  }

  /** The meeting-capture side of the control API; false when the route is not one of its own. */
  function captureControl(route, res, body) {
    switch (route) {
      case "GET /__fake/captures":
        sendJson(
          res,
          200,
          [...users.values()].map((user) => ({
            email: user.email,
            discarded: user.discarded,
            captures: user.captures.map(({ speakerNames: _names, ...capture }) => capture),
          })),
        );
        return true;
      case "POST /__fake/capture-faults": {
        const procedures = ["appendSegments", "finalizeCapture", "discardCapture"];
        if (!procedures.includes(body.procedure)) {
          fail(res, 400, "BAD_FAULT", `"procedure" must be one of ${procedures.join(", ")}`);
          return true;
        }
        state.captureFaults.push({ procedure: body.procedure, featureCode: body.featureCode, code: body.code, times: body.times ?? 1 });
        sendJson(res, 200, {});
        return true;
      }
      default:
        return false;
    }
  }

  function control(req, res, path, body) {
    const route = `${req.method} ${path}`;
    if (captureControl(route, res, body)) return;
    switch (route) {
      case "GET /__fake/requests":
        return sendJson(res, 200, received);
      case "DELETE /__fake/requests":
        received.length = 0;
        return sendJson(res, 200, {});
      case "POST /__fake/faults": {
        if (typeof body.path !== "string" || !body.path.startsWith("/")) {
          return fail(res, 400, "BAD_FAULT", 'a fault needs a "path" starting with "/"');
        }
        const kinds = ["status", "delayMs", "answerDelayMs", "close"].filter((k) => body[k] !== undefined);
        if (kinds.length !== 1) return fail(res, 400, "BAD_FAULT", "give exactly one of status, delayMs, answerDelayMs, close");
        faults.push({
          path: body.path,
          status: body.status,
          delayMs: body.delayMs,
          answerDelayMs: body.answerDelayMs,
          close: body.close === true,
          times: body.times ?? Infinity,
        });
        return sendJson(res, 200, {});
      }
      case "DELETE /__fake/faults":
        faults = [];
        return sendJson(res, 200, {});
      case "POST /__fake/google-code": {
        const code = `fake-code-${randomBytes(12).toString("hex")}`;
        state.googleCodes.set(code, String(body.email ?? "").toLowerCase());
        return sendJson(res, 200, { code });
      }
      case "POST /__fake/body-limit":
        if (!Number.isInteger(body.bytes) || body.bytes < 1) return fail(res, 400, "BAD_LIMIT", '"bytes" must be a positive integer');
        bodyLimit = body.bytes;
        return sendJson(res, 200, {});
      case "POST /__fake/reset":
        bodyLimit = DEFAULT_BODY_LIMIT_BYTES;
        users = usersFromSeed(seed);
        sessions.clear();
        faults = [];
        state.captureFaults = [];
        received.length = 0;
        return sendJson(res, 200, {});
      default:
        return fail(res, 404, "NOT_FOUND", "Not found");
    }
  }

  /** Applies the first matching fault; true when the request was answered by it. */
  async function injectFault(req, res, path) {
    const fault = faults.find((f) => f.times > 0 && path.startsWith(f.path));
    if (fault === undefined) return false;
    fault.times -= 1;
    if (fault.delayMs !== undefined) {
      await new Promise((resolve) => setTimeout(resolve, fault.delayMs));
      return false;
    }
    if (fault.answerDelayMs !== undefined) {
      // Handled now, answered later: a slow answer from a back-end that has already acted.
      const end = res.end.bind(res);
      res.end = (...args) => {
        setTimeout(() => end(...args), fault.answerDelayMs);
        return res;
      };
      return false;
    }
    if (fault.close) {
      req.socket.destroy();
      return true;
    }
    fail(res, fault.status, fault.status === 401 ? "UNAUTHORIZED" : "INJECTED", `Injected ${fault.status}`);
    return true;
  }

  async function handle(req, res) {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const path = url.pathname;
    const record = (body, extra = {}) =>
      received.push({
        at: Date.now(),
        method: req.method,
        path,
        search: url.search,
        contentType: req.headers["content-type"] ?? null,
        hasSessionCookie: sessionTokenOf(req) !== null,
        body,
        ...extra,
      });
    let text = "";
    if (req.method !== "GET" && req.method !== "HEAD") {
      try {
        text = await readBody(req, path.startsWith("/__fake/") ? DEFAULT_BODY_LIMIT_BYTES : bodyLimit);
      } catch (error) {
        if (!(error instanceof BodyTooLarge)) throw error;
        record("", { tooLarge: true });
        return fail(res, 413, "PAYLOAD_TOO_LARGE", error.message);
      }
    }
    if (!path.startsWith("/__fake/")) {
      record(path.startsWith("/api/auth/") ? redactPasswords(text) : text);
      if (await injectFault(req, res, path)) return;
    }
    let body = {};
    if (text !== "" && !path.startsWith("/trpc/")) {
      try {
        body = JSON.parse(text);
      } catch {
        return fail(res, 400, "BAD_JSON", "The body is not JSON");
      }
      if (typeof body !== "object" || body === null) body = {};
    }
    if (path.startsWith("/__fake/")) return control(req, res, path, body);
    if (path.startsWith("/api/auth/")) return account(req, res, path.slice("/api/auth".length), body);
    if (path.startsWith("/trpc/")) {
      // The body was read for the record; hand tRPC the same bytes.
      req.body = text === "" ? undefined : JSON.parse(text);
      return trpc(req, res);
    }
    return fail(res, 404, "NOT_FOUND", "Not found");
  }

  const server = http.createServer((req, res) => {
    handle(req, res).catch((error) => {
      if (!res.headersSent) fail(res, 500, "FAKE_FAILED", String(error?.message ?? error));
      else res.destroy();
    });
  });
  return server;
}

/** Starts the fake on 127.0.0.1; resolves with its address once it accepts connections. */
export function listen(server, port = 0) {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => {
      const { port: actual } = server.address();
      resolve(`http://127.0.0.1:${actual}`);
    });
  });
}

async function main(argv) {
  const args = argv.slice(2);
  let seedPath = null;
  let port = 0;
  let speechUrl = null;
  let speechKey = null;
  for (let i = 0; i < args.length; i++) {
    if (args[i] === "--port") {
      port = Number(args[++i]);
      if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`bad --port ${args[i]}`);
    } else if (args[i] === "--speech-url") {
      speechUrl = new URL(args[++i]).origin;
    } else if (args[i] === "--speech-key") {
      speechKey = args[++i];
    } else if (seedPath === null) {
      seedPath = args[i];
    } else {
      throw new Error(`unexpected argument ${args[i]}`);
    }
  }
  if (seedPath === null) throw new Error("usage: server.mjs SEED.json [--port N]");
  if ((speechUrl === null) !== (speechKey === null)) throw new Error("--speech-url and --speech-key go together");
  const seed = JSON.parse(readFileSync(seedPath, "utf8"));
  const server = createFakeBackend(seed, speechUrl === null ? {} : { speech: { url: speechUrl, userKey: speechKey } });
  const address = await listen(server, port);
  process.stdout.write(`listening ${address}\n`);
  const stop = () => {
    server.close(() => process.exit(0));
    // Requests held by a delay fault must not keep the process alive.
    server.closeAllConnections();
  };
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}

if (import.meta.url === `file://${process.argv[1]}`) {
  main(process.argv).catch((error) => {
    process.stderr.write(`fake-backend: ${error.message}\n`);
    process.exit(1);
  });
}
