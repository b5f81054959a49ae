// Starts the loopback fake back-end (tests/fakes/backend) as a child process for a test file,
// and routes the shell's HTTP service of a FakeHost to it with a cookie jar, as the shell does.

import { spawn, type ChildProcess } from "node:child_process";
import { resolve } from "node:path";
import { afterAll, beforeAll, beforeEach } from "vitest";
import { createAuthClient, type AuthClient } from "../frame/auth-client.ts";
import { FakeHost } from "./fake-host.ts";

// Vitest runs from the interface directory.
const FAKE_DIR = resolve(__dirname, "../../tests/fakes/backend");

export interface ReceivedRequest {
  method: string;
  path: string;
  search: string;
  contentType: string | null;
  hasSessionCookie: boolean;
  body: string;
}

export type Fault = { path: string; times?: number } & (
  | { status: number }
  | { delayMs: number }
  | { answerDelayMs: number }
  | { close: true }
);

/** A meeting capture as the fake back-end keeps it. */
export interface FakeCapture {
  captureId: string;
  trigger: string;
  status: string;
  stopReason: string | null;
  microphoneOnly: boolean;
  detectedApp: string | null;
  segments: Array<{ type: string; text: string; startMs: number; endMs?: number; speakerLabel?: string }>;
  appendCalls: number;
}

export interface FakeCaptureFault {
  procedure: "appendSegments" | "finalizeCapture" | "discardCapture";
  featureCode?: string;
  code?: string;
  times?: number;
}

export interface FakeBackend {
  url: string;
  requests(): Promise<ReceivedRequest[]>;
  clearRequests(): Promise<void>;
  fault(fault: Fault): Promise<void>;
  clearFaults(): Promise<void>;
  googleCode(email: string): Promise<string>;
  /** The meeting captures of the user with that e-mail, and the ids they discarded. */
  captures(email: string): Promise<{ captures: FakeCapture[]; discarded: string[] }>;
  captureFault(fault: FakeCaptureFault): Promise<void>;
  /** Request bodies over `bytes` are answered 413, as a proxy does (1 MiB until the reset). */
  bodyLimit(bytes: number): Promise<void>;
  reset(): Promise<void>;
  stop(): Promise<void>;
}

export async function startFakeBackend(seedFile = "seed.json"): Promise<FakeBackend> {
  const child: ChildProcess = spawn(process.execPath, ["server.mjs", seedFile, "--port", "0"], {
    cwd: FAKE_DIR,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let errors = "";
  child.stderr?.on("data", (chunk: Buffer) => {
    errors += chunk.toString();
  });
  const url = await new Promise<string>((resolve, reject) => {
    let out = "";
    child.stdout?.on("data", (chunk: Buffer) => {
      out += chunk.toString();
      const match = /^listening (\S+)$/m.exec(out);
      if (match?.[1] !== undefined) {
        resolve(match[1]);
      }
    });
    child.once("exit", (code) => reject(new Error(`fake back-end exited (${code}): ${errors}`)));
  });

  async function control<T>(method: string, path: string, body?: object): Promise<T> {
    const response = await fetch(`${url}/__fake/${path}`, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!response.ok) {
      throw new Error(`fake control ${method} ${path}: ${response.status} ${await response.text()}`);
    }
    return (await response.json()) as T;
  }

  return {
    url,
    requests: () => control<ReceivedRequest[]>("GET", "requests"),
    clearRequests: () => control("DELETE", "requests"),
    fault: (fault) => control("POST", "faults", fault),
    clearFaults: () => control("DELETE", "faults"),
    googleCode: async (email) => (await control<{ code: string }>("POST", "google-code", { email })).code,
    captures: async (email) => {
      const all = await control<Array<{ email: string; captures: FakeCapture[]; discarded: string[] }>>("GET", "captures");
      const found = all.find((user) => user.email === email);
      return { captures: found?.captures ?? [], discarded: found?.discarded ?? [] };
    },
    captureFault: (fault) => control("POST", "capture-faults", fault),
    bodyLimit: (bytes) => control("POST", "body-limit", { bytes }),
    reset: () => control("POST", "reset"),
    stop: () =>
      new Promise<void>((resolve) => {
        if (child.exitCode !== null) {
          resolve();
          return;
        }
        child.once("exit", () => resolve());
        child.kill("SIGTERM");
      }),
  };
}

/**
 * One fake for the whole test file, back to its seed before each test. Call at the top of the
 * file; the returned function gives the running fake.
 */
export function useFakeBackend(seedFile?: string): () => FakeBackend {
  let backend: FakeBackend | undefined;
  beforeAll(async () => {
    backend = await startFakeBackend(seedFile);
  });
  afterAll(async () => {
    await backend?.stop();
  });
  beforeEach(async () => {
    await backend?.reset();
  });
  return () => {
    if (backend === undefined) {
      throw new Error("the fake back-end has not started");
    }
    return backend;
  };
}

/**
 * Answers `plugin:http|fetch` on the host with a real request to the fake, keeping the session
 * cookie in a jar the page never sees, as the shell does. Returns the jar's reset.
 */
export function routeShellHttp(host: FakeHost, backendUrl: string): { clearCookies(): void } {
  let cookie: string | null = null;
  host.on("plugin:http|fetch", async (args) => {
    const target = String(args.url);
    if (new URL(target).origin !== new URL(backendUrl).origin) {
      throw `${target} is outside the back-end scope`;
    }
    const headers = new Headers((args.headers as [string, string][] | undefined) ?? []);
    headers.delete("cookie");
    if (cookie !== null) {
      headers.set("cookie", cookie);
    }
    let response: Response;
    try {
      response = await fetch(target, {
        method: (args.method as string | undefined) ?? "GET",
        headers,
        body: args.body as string | undefined,
      });
    } catch (error) {
      throw `error sending request: ${String(error)}`;
    }
    for (const line of response.headers.getSetCookie()) {
      const pair = line.split(";")[0] ?? "";
      cookie = /=\s*$/.test(pair) || /max-age=0/i.test(line) ? null : pair;
    }
    const shown: [string, string][] = [];
    response.headers.forEach((value, name) => {
      if (name !== "set-cookie") {
        shown.push([name, value]);
      }
    });
    return {
      status: response.status,
      statusText: response.statusText,
      url: response.url,
      headers: shown,
      body: await response.text(),
    };
  });
  host.on("plugin:http|fetch_cancel", () => null);
  return {
    clearCookies() {
      cookie = null;
    },
  };
}

/**
 * Installs a shell whose HTTP service reaches the server at `url` (with its cookie jar), and
 * returns an account client on that server.
 */
export function accountClientAt(url: string): AuthClient {
  routeShellHttp(new FakeHost().install(), url);
  return createAuthClient({ settings: async () => ({ backendUrl: url, websiteUrl: "https://orvane.app" }) });
}
