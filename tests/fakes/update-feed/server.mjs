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
// Modes: "update" (a newer version, plain release notes); "none" (204 No Content);
// "critical" (JSON release notes with `critical` true); "tampered" (the file changed after
// signing); "wrong-key" (signed with another key); "downgrade" (offers 0.8.0 whatever the
// caller runs); "no-length" (the file without a content length); "stall" (half the file,
// then nothing); "error" (the feed answers 500).

import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const MODES = ["update", "none", "critical", "tampered", "wrong-key", "downgrade", "no-length", "stall", "error"];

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

/** The base64 text of the signature file of `file`, made with `key`. */
function sign(dir, file, key, name) {
  const out = join(dir, `${name}.minisig`);
  minisign(["-S", "-s", key.sec, "-m", file, "-x", out, "-t", `orvane update ${name}`]);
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
  const signatures = { good: sign(dir, file, good, "good"), other: sign(dir, file, other, "other") };
  const pubkey = readFileSync(good.pub).toString("base64");
  const state = { mode, version, requests: [] };
  const stalled = new Set();

  function feed(response, current) {
    if (state.mode === "error") {
      response.writeHead(500, { "content-type": "text/plain" });
      response.end("internal error");
      return;
    }
    const offered = state.mode === "downgrade" ? "0.8.0" : state.version;
    if (state.mode === "none" || (state.mode !== "downgrade" && !newer(offered, current))) {
      response.writeHead(204);
      response.end();
      return;
    }
    const notes =
      state.mode === "critical"
        ? JSON.stringify({ changelog: "Fixes a blocking issue.", critical: true })
        : "Faster start-up and a calmer island.";
    const signature = state.mode === "wrong-key" ? signatures.other : signatures.good;
    response.writeHead(200, { "content-type": "application/json" });
    response.end(
      JSON.stringify({
        version: offered,
        notes,
        pub_date: new Date().toISOString(),
        platforms: { "linux-x86_64": { url: `${server.url}/download/orvane`, signature } },
      }),
    );
  }

  function download(response) {
    let body = bytes;
    if (state.mode === "tampered") {
      body = Buffer.from(bytes);
      body[body.length >> 1] ^= 0xff;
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
    if (request.method === "GET" && path === "/download/orvane") {
      download(response);
    } else if (request.method === "GET" && match !== null && match[1] !== "download") {
      feed(response, decodeURIComponent(match[3]));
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
