#!/usr/bin/env node
// A loopback stand-in for the update feed: the self-updater JSON at
// /{target}/{arch}/{current_version} and a file to download, signed with a key pair the
// minisign tool makes when the fake starts. Switches make it misbehave.
//
// As a program: node server.mjs --artefact FILE [--version 0.9.1] [--mode MODE] [--port N]
// [--pace MS] (a pause between the file's 256 KiB pieces, so that a download takes a while)
// prints one JSON line {"url", "pubkey"} once it listens; `pubkey` is the base64 text of the
// public key file, as the program is configured with it. Control API: POST /__fake/mode
// {mode, version?}; GET /__fake/requests lists the requests seen; DELETE clears them.
//
// Every signature's trusted comment names the release and the platform's file it vouches
// for: "timestamp:SECONDS\tfile:orvane-TARGET-ARCH\tversion:VERSION", the target and
// architecture being those the caller asked the feed for.
//
// Modes: "update" (a newer version, plain release notes); "none" (204 No Content);
// "critical" (JSON release notes with `critical` true); "tampered" (the file changed after
// signing); "wrong-key" (signed with another key); "downgrade" (offers 0.8.0 whatever the
// caller runs); "same" (offers the caller's own version); "no-length" (the file without a
// content length); "stall" (half the file, then nothing); "error" (the feed answers 500);
// "replay" (offers 9.9.9 with the genuine file and signature of the configured version);
// "bare-comment" (a genuine signature whose trusted comment names no version);
// "redirect" (the feed redirects to a plain-http host elsewhere); "redirect-download" (the
// download redirects there); "http-download" (the download link is plain http elsewhere);
// "endless" (the download never ends, without a content length); "huge-feed" (a feed answer of 300 MB);
// "slow-feed" (the feed sends one byte every 10 s); "slow" (the download sends one byte a
// second after the first piece, at most half the file); "critical-slow" (both "critical" and "slow");
// "other-platform" (the genuine signature of the release's file for linux-aarch64);
// "slow-headers" (the feed sends its headers one byte every 5 s); "slow-headers-download"
// (the download sends its headers one byte every 5 s).

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const MODES = [
  "update",
  "none",
  "critical",
  "tampered",
  "wrong-key",
  "downgrade",
  "same",
  "no-length",
  "stall",
  "error",
  "replay",
  "bare-comment",
  "redirect",
  "redirect-download",
  "http-download",
  "endless",
  "huge-feed",
  "slow-feed",
  "slow",
  "critical-slow",
  "other-platform",
  "slow-headers",
  "slow-headers-download",
];

/** A plain-http address that is not on this machine: the updater must never go there. */
const ELSEWHERE = "http://updates.example.invalid";

function minisign(args) {
  execFileSync("minisign", args, { stdio: ["ignore", "ignore", "pipe"] });
}

/** A key pair made by the minisign tool, without a password. */
function makeKeyPair(dir, name) {
  const pub = join(dir, `${name}.pub`);
  const sec = join(dir, `${name}.key`);
  minisign(["-G", "-W", "-p", pub, "-s", sec]);
  return { pub, sec };
}

/** The base64 text of the signature file of `file`, made with `key`, with a trusted comment. */
function sign(dir, file, key, name, comment) {
  const out = join(dir, `${name}.minisig`);
  minisign(["-S", "-s", key.sec, "-m", file, "-x", out, "-t", comment]);
  return readFileSync(out).toString("base64");
}

function newer(a, b) {
  const pa = a.split(".").map(Number);
  const pb = b.split(".").map(Number);
  for (let i = 0; i < 3; i++) {
    if ((pa[i] ?? 0) !== (pb[i] ?? 0)) return (pa[i] ?? 0) > (pb[i] ?? 0);
  }
  return false;
}

function readBody(request) {
  return new Promise((resolve, reject) => {
    const parts = [];
    request.on("data", (part) => parts.push(part));
    request.on("end", () => resolve(Buffer.concat(parts).toString("utf8")));
    request.on("error", reject);
  });
}

const PIECE = 256 * 1024;

export async function startFakeUpdateFeed({ artefact, version = "0.9.1", mode = "update", port = 0, pace = 0 }) {
  const dir = mkdtempSync(join(tmpdir(), "orvane-update-feed-"));
  const bytes = readFileSync(artefact);
  const file = join(dir, "artefact");
  writeFileSync(file, bytes);
  const good = makeKeyPair(dir, "good");
  const other = makeKeyPair(dir, "other");
  const keys = { good, other };
  const signatures = new Map();
  /**
   * The signature of the file by `keyName`, its trusted comment naming the platform's file
   * `platform` ("linux-x86_64") and `release` (or no version).
   */
  function signature(keyName, platform, release) {
    const id = `${keyName}-${platform}-${release ?? "bare"}`;
    if (!signatures.has(id)) {
      const stamp = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:orvane-${platform}`;
      const comment = release === null ? stamp : `${stamp}\tversion:${release}`;
      signatures.set(id, sign(dir, file, keys[keyName], id, comment));
    }
    return signatures.get(id);
  }
  const pubkey = readFileSync(good.pub).toString("base64");
  const state = { mode, version, requests: [] };
  const stalled = new Set();
  /** Sockets written to byte by byte, ended when the fake closes. */
  const slowed = new Set();

  const downloadPath = "/download/orvane";

  function feed(response, platform, current) {
    if (state.mode === "error") {
      response.writeHead(500, { "content-type": "text/plain" });
      response.end("internal error");
      return;
    }
    if (state.mode === "redirect") {
      response.writeHead(302, { location: `${ELSEWHERE}/linux/x86_64/${current}` });
      response.end();
      return;
    }
    if (state.mode === "huge-feed") {
      hugeFeed(response);
      return;
    }
    const offered =
      state.mode === "downgrade"
        ? "0.8.0"
        : state.mode === "same"
          ? current
          : state.mode === "replay"
            ? "9.9.9"
            : state.version;
    const offersAnyway = state.mode === "downgrade" || state.mode === "same";
    if (state.mode === "none" || (!offersAnyway && !newer(offered, current))) {
      response.writeHead(204);
      response.end();
      return;
    }
    const notes =
      state.mode === "critical" || state.mode === "critical-slow"
        ? JSON.stringify({ changelog: "Fixes a blocking issue.", critical: true })
        : "Faster start-up and a calmer island.";
    // A replay carries the genuine signature of the file, which names the file's own version.
    const signed =
      state.mode === "wrong-key"
        ? signature("other", platform, offered)
        : state.mode === "bare-comment"
          ? signature("good", platform, null)
          : state.mode === "other-platform"
            ? signature("good", "linux-aarch64", offered)
            : signature("good", platform, state.mode === "replay" ? state.version : offered);
    const base = state.mode === "http-download" ? ELSEWHERE : server.url;
    const text = JSON.stringify({
      version: offered,
      notes,
      pub_date: new Date().toISOString(),
      platforms: { [platform]: { url: `${base}${downloadPath}`, signature: signed } },
    });
    if (state.mode === "slow-headers") {
      slowHeaders(response, { "content-type": "application/json" }, Buffer.from(text));
      return;
    }
    response.writeHead(200, { "content-type": "application/json" });
    if (state.mode === "slow-feed") {
      trickle(response, Buffer.from(text), 10_000);
      return;
    }
    response.end(text);
  }

  /** Sends `body` one byte every `every` ms, for as long as the caller listens. */
  function trickle(response, body, every) {
    let at = 0;
    const timer = setInterval(() => {
      if (response.destroyed || at >= body.length) {
        clearInterval(timer);
        if (!response.destroyed) response.end();
        return;
      }
      response.write(body.subarray(at, at + 1));
      at += 1;
    }, every);
    response.on("close", () => clearInterval(timer));
  }

  /**
   * A whole answer, headers included, written to the socket one byte every 5 s: never silent
   * long enough to look stalled, and never done.
   */
  function slowHeaders(response, headers, body) {
    const lines = Object.entries({ ...headers, "content-length": String(body.length) }).map(
      ([name, value]) => `${name}: ${value}\r\n`,
    );
    const raw = Buffer.concat([Buffer.from(`HTTP/1.1 200 OK\r\n${lines.join("")}\r\n`), body]);
    const socket = response.socket;
    let at = 0;
    const timer = setInterval(() => {
      if (socket.destroyed || at >= raw.length) {
        clearInterval(timer);
        return;
      }
      socket.write(raw.subarray(at, at + 1));
      at += 1;
    }, 5000);
    socket.on("close", () => clearInterval(timer));
    slowed.add(socket);
  }

  /** A feed answer of about 300 MB: a release whose notes never seem to end. */
  function hugeFeed(response) {
    response.writeHead(200, { "content-type": "application/json" });
    response.write(`{"version":"9.9.9","notes":"`);
    const piece = Buffer.alloc(1024 * 1024, "a");
    let sent = 0;
    const more = () => {
      while (!response.destroyed && sent < 300) {
        sent += 1;
        if (!response.write(piece)) {
          response.once("drain", more);
          return;
        }
      }
      if (!response.destroyed) response.end(`"}`);
    };
    more();
  }

  /** A body that never ends, as fast as the caller takes it. */
  function endless(response, head) {
    const piece = Buffer.alloc(PIECE, 0x5a);
    const more = () => {
      while (!response.destroyed) {
        if (!response.write(piece)) {
          response.once("drain", more);
          return;
        }
      }
    };
    response.write(head);
    more();
  }

  function download(response) {
    if (state.mode === "redirect-download") {
      response.writeHead(302, { location: `${ELSEWHERE}${downloadPath}` });
      response.end();
      return;
    }
    let body = bytes;
    if (state.mode === "tampered") {
      body = Buffer.from(bytes);
      body[body.length >> 1] ^= 0xff;
    }
    if (state.mode === "slow-headers-download") {
      slowHeaders(response, { "content-type": "application/octet-stream" }, body);
      return;
    }
    if (state.mode === "endless") {
      response.writeHead(200, { "content-type": "application/octet-stream" });
      endless(response, body);
      return;
    }
    const headers = { "content-type": "application/octet-stream" };
    if (state.mode !== "no-length") headers["content-length"] = String(body.length);
    response.writeHead(200, headers);
    if (state.mode === "stall") {
      // Half the file, then the connection stays open with nothing more.
      response.write(body.subarray(0, body.length >> 1));
      stalled.add(response);
      response.on("close", () => stalled.delete(response));
      return;
    }
    if (state.mode === "slow" || state.mode === "critical-slow") {
      // Half the file, then one byte a second: never silent long enough to look stalled.
      const half = Math.min(PIECE, body.length >> 1);
      response.write(body.subarray(0, half));
      trickle(response, body.subarray(half), 1000);
      return;
    }
    void (async () => {
      for (let at = 0; at < body.length && !response.destroyed; at += PIECE) {
        response.write(body.subarray(at, at + PIECE));
        if (pace > 0) await new Promise((resolve) => setTimeout(resolve, pace));
      }
      response.end();
    })();
  }

  const server = createServer(async (request, response) => {
    const path = new URL(request.url, "http://localhost").pathname;
    if (path.startsWith("/__fake/")) {
      if (path === "/__fake/requests" && request.method === "GET") {
        response.writeHead(200, { "content-type": "application/json" });
        response.end(JSON.stringify(state.requests));
      } else if (path === "/__fake/requests" && request.method === "DELETE") {
        state.requests = [];
        response.writeHead(200).end("{}");
      } else if (path === "/__fake/mode" && request.method === "POST") {
        const change = JSON.parse((await readBody(request)) || "{}");
        if (change.mode !== undefined) {
          if (!MODES.includes(change.mode)) {
            response.writeHead(400).end(JSON.stringify({ error: `unknown mode ${change.mode}` }));
            return;
          }
          state.mode = change.mode;
        }
        if (typeof change.version === "string") state.version = change.version;
        response.writeHead(200, { "content-type": "application/json" });
        response.end(JSON.stringify({ mode: state.mode, version: state.version }));
      } else {
        response.writeHead(404).end();
      }
      return;
    }
    state.requests.push({ method: request.method, path });
    const match = /^\/([^/]+)\/([^/]+)\/([^/]+)$/.exec(path);
    if (request.method === "GET" && path === downloadPath) {
      download(response);
    } else if (request.method === "GET" && match !== null && match[1] !== "download") {
      feed(response, `${decodeURIComponent(match[1])}-${decodeURIComponent(match[2])}`, decodeURIComponent(match[3]));
    } else {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
  server.url = `http://127.0.0.1:${server.address().port}`;

  return {
    url: server.url,
    pubkey,
    setMode(next, nextVersion) {
      state.mode = next;
      if (nextVersion !== undefined) state.version = nextVersion;
    },
    requests: () => state.requests,
    async close() {
      for (const response of stalled) response.destroy();
      for (const socket of slowed) socket.destroy();
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const args = process.argv.slice(2);
  const option = (name, fallback) => {
    const at = args.indexOf(`--${name}`);
    return at >= 0 ? args[at + 1] : fallback;
  };
  const artefact = option("artefact");
  if (artefact === undefined) {
    console.error("usage: server.mjs --artefact FILE [--version V] [--mode MODE] [--port N]");
    process.exit(2);
  }
  const fake = await startFakeUpdateFeed({
    artefact,
    version: option("version", "0.9.1"),
    mode: option("mode", "update"),
    port: Number(option("port", "0")),
    pace: Number(option("pace", "0")),
  });
  console.log(JSON.stringify({ url: fake.url, pubkey: fake.pubkey }));
  const stop = () => void fake.close().then(() => process.exit(0));
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}
