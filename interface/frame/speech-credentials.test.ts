import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { type FakeSpeech, startFakeSpeech } from "../../tests/fakes/speech/server.mjs";
import { FakeHost } from "../tests/fake-host.ts";
import { SonioxMintError } from "./errors.ts";
import {
  SpeechCredentials,
  type SpeechCredentialsDeps,
  classifySonioxMintError,
  getSecret,
  mintSonioxTempKey,
  readOwnSttKey,
  resetSecretsCache,
  setSecret,
} from "./speech-credentials.ts";

let fake: FakeSpeech;
beforeAll(async () => {
  fake = await startFakeSpeech({ userKeys: ["own-key"] });
});
afterAll(async () => {
  await fake.close();
});
afterEach(() => {
  fake.setMintStatus(null);
});

describe("the temporary-key request", () => {
  it("sends the service's request and reads its answer", async () => {
    const key = await mintSonioxTempKey({ apiKey: "own-key", userId: "u1" }, fake.url);
    expect(key.apiKey).toMatch(/^tmp_/);
    expect(new Date(key.expiresAt).getTime()).toBeGreaterThan(Date.now() + 3_500_000);
    expect(fake.state.mints.at(-1)).toEqual({
      userKey: "own-key",
      body: { usage_type: "transcribe_websocket", expires_in_seconds: 3600, client_reference_id: "u1" },
      contentType: "application/json",
    });
  });

  it.each([
    [401, "", "invalid_key"],
    [403, "", "invalid_key"],
    [402, "", "no_credit"],
    [500, "Insufficient BALANCE on account", "no_credit"],
    [503, "maintenance", "provider_down"],
  ])("status %i with body %j is %s", (status, body, kind) => {
    expect(classifySonioxMintError(new SonioxMintError(status, body))).toBe(kind);
  });

  it("the fake answers a page's preflight and names its origin, as the service does", async () => {
    const origin = "orvane-app://localhost";
    const preflight = await fetch(`${fake.url}/v1/auth/temporary-api-key`, {
      method: "OPTIONS",
      headers: { origin, "access-control-request-method": "POST", "access-control-request-headers": "authorization,content-type" },
    });
    expect(preflight.status).toBe(204);
    expect(preflight.headers.get("access-control-allow-origin")).toBe(origin);
    expect(preflight.headers.get("access-control-allow-methods")).toContain("POST");
    expect(preflight.headers.get("access-control-allow-headers")).toMatch(/authorization.*content-type/);
    const refused = await fetch(`${fake.url}/v1/auth/temporary-api-key`, { method: "POST", headers: { origin } });
    expect(refused.headers.get("access-control-allow-origin")).toBe(origin);
  });

  it("classifies a real refusal and a refused connection", async () => {
    fake.setMintStatus(402);
    const refused = await mintSonioxTempKey({ apiKey: "own-key", userId: "u" }, fake.url).catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(SonioxMintError);
    expect(classifySonioxMintError(refused)).toBe("no_credit");
    const down = await mintSonioxTempKey({ apiKey: "k", userId: "u" }, "http://127.0.0.1:9").catch((e: unknown) => e);
    expect(classifySonioxMintError(down)).toBe("network");
  });

  it("gives up on a service that never answers after the limit, as a network failure", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const silent: typeof fetch = (_input, init) =>
        new Promise((_resolve, reject) => init?.signal?.addEventListener("abort", () => reject(init.signal?.reason)));
      let settled = false;
      const outcome = mintSonioxTempKey({ apiKey: "k", userId: "u" }, fake.url, silent)
        .catch((e: unknown) => e)
        .finally(() => {
          settled = true;
        });
      await vi.advanceTimersByTimeAsync(9_999);
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(settled).toBe(true);
      const error = await outcome;
      expect(error).toBeInstanceOf(Error);
      expect(classifySonioxMintError(error)).toBe("network");
    } finally {
      vi.useRealTimers();
    }
  });
});

function credentials(overrides: Partial<SpeechCredentialsDeps> & { ownKey?: () => Promise<string | null> }) {
  const backendCalls: { procedure: string; input?: unknown }[] = [];
  let session = 0;
  const deps: SpeechCredentialsDeps = {
    readOwnKey: overrides.ownKey ?? (async () => null),
    mintOwn: overrides.mintOwn ?? ((request) => mintSonioxTempKey(request, fake.url)),
    backend: async () =>
      ({
        sttCredentials: {
          mintTempKey: {
            query: async () => {
              backendCalls.push({ procedure: "mintTempKey" });
              return { apiKey: "meeting-key", expiresAt: new Date(Date.now() + 3_600_000) };
            },
          },
          mintDictationSession: {
            mutate: async (input: unknown) => {
              backendCalls.push({ procedure: "mintDictationSession", input });
              session += 1;
              return { apiKey: `backend-${session}`, sessionId: `s${session}` };
            },
          },
        },
      }) as never,
  };
  return { creds: new SpeechCredentials(deps), backendCalls };
}

describe("obtainSttKey", () => {
  it("uses the own key, records a failure kind, and goes back to the back-end once the key is gone", async () => {
    let own: string | null = "own-key";
    const { creds, backendCalls } = credentials({ ownKey: async () => own });
    const key = await creds.obtainSttKey("u1", "dictation");
    expect(key.apiKey).toMatch(/^tmp_/);
    expect(creds.getSttSource()).toBe("byok");

    own = "wrong-key";
    await expect(creds.obtainSttKey("u1", "dictation")).rejects.toBeInstanceOf(SonioxMintError);
    expect([creds.getSttSource(), creds.getSttFailure()]).toEqual(["byok", "invalid_key"]);
    expect(backendCalls).toEqual([]);

    own = null;
    const fromBackend = await creds.obtainSttKey("u1", "dictation");
    expect(fromBackend).toEqual({ apiKey: "backend-1", expiresAt: new Date(0), sessionId: "s1" });
    expect([creds.getSttSource(), creds.getSttFailure()]).toEqual(["discovery", null]);
  });

  it("tells the back-end about a session never recorded, and meeting keys leave the slot alone", async () => {
    const { creds, backendCalls } = credentials({});
    await creds.obtainSttKey("u", "dictation"); // this dictation fails to start: no record
    await creds.obtainSttKey("u", "meeting");
    expect(creds.peekMintedSessionId()).toBe("s1");
    await creds.obtainSttKey("u", "dictation");
    expect(backendCalls).toEqual([
      { procedure: "mintDictationSession", input: {} },
      { procedure: "mintTempKey" },
      { procedure: "mintDictationSession", input: { supersedesSessionId: "s1" } },
    ]);
  });

  it("gives each overlapping dictation its own session id", async () => {
    const { creds } = credentials({});
    const first = await creds.obtainSttKey("u", "dictation");
    const second = await creds.obtainSttKey("u", "dictation");
    // The first dictation's record is queued after the second one minted.
    expect(creds.takeMintedSessionId(first.sessionId)).toBe("s1");
    expect(creds.peekMintedSessionId()).toBe("s2");
    expect(creds.takeMintedSessionId(second.sessionId)).toBe("s2");
    expect(creds.peekMintedSessionId()).toBeNull();
  });
});

describe("provider keys", () => {
  let host: FakeHost;
  let stored: Record<string, string>;
  let reads = 0;
  beforeEach(() => {
    resetSecretsCache();
    stored = {};
    reads = 0;
    host = new FakeHost()
      .on("secrets_get", (args) => {
        reads += 1;
        return stored[String(args.provider)] ?? null;
      })
      .on("secrets_set", (args) => {
        stored[String(args.provider)] = String(args.value);
        return null;
      })
      .install();
  });
  afterEach(() => FakeHost.uninstall());

  it("caches a missing key and a later write without asking the host again", async () => {
    expect(await getSecret("anthropic")).toBeNull();
    expect(await getSecret("anthropic")).toBeNull();
    await setSecret("anthropic", "sk-new");
    expect(await getSecret("anthropic")).toBe("sk-new");
    expect(reads).toBe(1);
  });

  it("reads a failing store as no own key and asks again next time", async () => {
    host.failing("secrets_get", "Secret Service: Couldn't access platform secure storage: locked");
    await expect(getSecret("soniox")).rejects.toMatchObject({
      name: "SecretsStoreError",
      message: "secrets_get failed: Secret Service: Couldn't access platform secure storage: locked",
    });
    expect(await readOwnSttKey()).toBeNull();
    host.on("secrets_get", () => "own-key");
    expect(await readOwnSttKey()).toBe("own-key");
  });
});
