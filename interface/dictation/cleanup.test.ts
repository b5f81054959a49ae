// The clean-up against the loopback fake of the language-model service.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { type FakeLlm, startFakeLlm } from "../../tests/fakes/llm/server.mjs";
import { resetSecretsCache } from "../frame/speech-credentials.ts";
import { FakeHost } from "../tests/fake-host.ts";
import {
  CLEANUP_BASE_PROMPT,
  CLEANUP_OUTPUT_CONTRACT,
  ClaudeClient,
  ClaudeRefinement,
  CleanupTimeoutError,
  cleanupModelOf,
  composeCleanupPrompt,
  KEY_READ_LIMIT_MS,
} from "./cleanup.ts";
import type { ResolvedProfile } from "./profile-resolver.ts";

const KEY = "sk-test-cleanup";
let fake: FakeLlm;
beforeAll(async () => {
  fake = await startFakeLlm({ keys: [KEY] });
});
afterAll(async () => {
  await fake.close();
});
afterEach(() => {
  vi.useRealTimers();
  fake.setMode("normal");
  fake.setScript([]);
  fake.setPace(0);
  fake.setBusy([]);
  fake.clearRequests();
  FakeHost.uninstall();
  resetSecretsCache();
});

function profile(extra: Partial<ResolvedProfile> = {}): ResolvedProfile {
  return { id: "p1", cleanupEnabled: true, languages: ["fr"], promptContent: "", cleanupModel: null, ...extra };
}

function refinement(
  extra: { key?: string | null; readKey?: () => Promise<string | null>; secure?: boolean; stallMs?: number } = {},
) {
  return new ClaudeRefinement({
    readKey: extra.readKey ?? (async () => (extra.key === undefined ? KEY : extra.key)),
    baseUrl: async () => fake.url,
    isSecureTarget: async () => extra.secure ?? false,
    ...(extra.stallMs === undefined ? {} : { stallMs: extra.stallMs }),
  });
}

async function collect(queue: AsyncIterable<string>): Promise<string[]> {
  const items: string[] = [];
  for await (const item of queue) {
    items.push(item);
  }
  return items;
}

describe("composeCleanupPrompt", () => {
  const plain = `${CLEANUP_BASE_PROMPT}\n\n---\n\n${CLEANUP_OUTPUT_CONTRACT}`;

  it.each([
    ["", plain],
    ["   \n\t ", plain],
    ["{transcript}", plain],
    [null, plain],
    [
      "Réponds en anglais. {transcript}",
      `${CLEANUP_BASE_PROMPT}\n\n---\n\nConsigne spécifique au contexte actuel :\nRéponds en anglais.\n\n---\n\n${CLEANUP_OUTPUT_CONTRACT}`,
    ],
  ])("instruction %j", (instruction, expected) => {
    expect(composeCleanupPrompt(instruction)).toBe(expected);
  });

  it("keeps the fixed texts exactly", () => {
    expect(CLEANUP_BASE_PROMPT.split("\n")).toHaveLength(15);
    expect(CLEANUP_BASE_PROMPT.split("\n").filter((line) => line === "")).toHaveLength(3);
    expect(CLEANUP_BASE_PROMPT).toContain('- Entrée : "hello comment ca va"        → Sortie');
    expect(CLEANUP_OUTPUT_CONTRACT.split("\n")).toHaveLength(5);
    expect(CLEANUP_OUTPUT_CONTRACT).toContain("etc.) — rien de plus.");
    expect(`${CLEANUP_BASE_PROMPT}${CLEANUP_OUTPUT_CONTRACT}`).not.toMatch(/[’\r]/);
  });
});

describe("ClaudeClient", () => {
  it("needs a key or a ready-made client", () => {
    expect(() => ClaudeClient.create({})).toThrow(
      expect.objectContaining({
        name: "ClaudeClientError",
        code: "credentials_missing",
        message: "ClaudeClient requires either `apiKey` or `sdk`",
      }),
    );
  });

  it("streams the deltas in order and reports the usage", async () => {
    fake.setScript([["Bonjour", ", ", "le monde."]]);
    const stream = ClaudeClient.create({ apiKey: KEY, baseURL: fake.url }).stream({ system: "s", user: "u" });
    expect(await collect(stream)).toEqual(["Bonjour", ", ", "le monde."]);
    const usage = await stream.finalUsage();
    expect(usage).toEqual({
      inputTokens: expect.any(Number),
      outputTokens: expect.any(Number),
      cacheReadInputTokens: 0,
      cacheCreationInputTokens: 0,
    });
    expect(usage.inputTokens).toBeGreaterThan(0);
    expect(stream.deltas.capacity).toBe(1024);
  });
});

describe("the fake service", () => {
  it("lists the models for a known key only, and answers the preflight", async () => {
    const listed = await fetch(`${fake.url}/v1/models`, { headers: { "x-api-key": KEY } });
    expect(((await listed.json()) as { data: { id: string }[] }).data.map((model) => model.id)).toEqual([
      "claude-haiku-4-5",
      "claude-sonnet-4-6",
      "claude-opus-4-7",
    ]);
    expect((await fetch(`${fake.url}/v1/models`, { headers: { "x-api-key": "other" } })).status).toBe(401);
    const preflight = await fetch(`${fake.url}/v1/messages`, { method: "OPTIONS" });
    expect(preflight.status).toBe(204);
    expect(preflight.headers.get("access-control-allow-headers")).toContain("anthropic-version");
  });
});

describe("ClaudeRefinement", () => {
  it.each([
    [null, "user-1", "claude-haiku-4-5", 1024],
    ["claude-opus-4-7", "user-1", "claude-opus-4-7", 2048],
    ["claude-sonnet-4-6", null, "claude-sonnet-4-6", 2048],
    ["gpt-9", null, "claude-haiku-4-5", 1024],
  ])("model %s for user %s sends %s with %i tokens", async (cleanupModel, userId, model, maxTokens) => {
    const handle = refinement().refine("euh bonjour", profile({ cleanupModel, promptContent: "Sois bref." }), userId);
    const [preview, result] = await Promise.all([collect(handle.chunks), handle.final()]);
    expect(preview).toEqual(["Hello", ", world", "."]);
    expect(result.text).toBe("Hello, world.");
    expect(result.tokensIn).toBeGreaterThan(0);
    expect(result.tokensOut).toBeGreaterThan(0);
    const [request] = fake.requests();
    expect(request?.headers.apiKey).toBe(KEY);
    const body = { ...request?.body };
    expect(body).toEqual({
      model,
      max_tokens: maxTokens,
      system: composeCleanupPrompt("Sois bref."),
      messages: [{ role: "user", content: "euh bonjour" }],
      stream: true,
      ...(userId === null ? {} : { metadata: { user_id: userId } }),
    });
    expect(cleanupModelOf(cleanupModel)).toBe(model);
  });

  it("returns the answer untrimmed, and an empty answer as empty with its tokens", async () => {
    fake.setScript([[" Oui. "]]);
    const handle = refinement().refine("oui", profile(), null);
    expect((await handle.final()).text).toBe(" Oui. ");
    fake.setMode("empty");
    const empty = await refinement().refine("le texte", profile(), null).final();
    expect(empty.text).toBe("");
    expect(empty.tokensIn + empty.tokensOut).toBeGreaterThan(0);
  });

  it.each([
    ["an HTTP error", "error"],
    ["an error inside the stream", "overloaded"],
  ] as const)("fails on %s, and the preview fails with the same error", async (_label, mode) => {
    fake.setMode(mode);
    const handle = refinement().refine("texte brut", profile(), null);
    const previewError = await collect(handle.chunks).then(
      () => null,
      (error: unknown) => error,
    );
    const finalError = await handle.final().then(
      () => null,
      (error: unknown) => error,
    );
    expect(previewError).toBeInstanceOf(Error);
    expect(finalError).toBe(previewError);
  });

  it("gives up a stalled stream", async () => {
    fake.setMode("stall");
    const handle = refinement({ stallMs: 200 }).refine("texte brut", profile(), null);
    await expect(handle.final()).rejects.toBeInstanceOf(CleanupTimeoutError);
  });

  it.each([429, 529])("lets the library try again after a transient answer (%i)", async (status) => {
    fake.setBusy([status]);
    const handle = refinement().refine("texte", profile(), null);
    expect((await handle.final()).text).toBe("Hello, world.");
    expect(fake.requests()).toHaveLength(2);
  });

  it("runs the no-answer limit per attempt, not across the wait the service asks for", async () => {
    // The service asks for twice the limit before trying again; the answer then comes at once.
    fake.setBusy([{ status: 429, retryAfterMs: 600 }]);
    const polished = refinement({ stallMs: 300 }).refine("texte", profile(), null);
    expect((await polished.final()).text).toBe("Hello, world.");
    expect(fake.requests()).toHaveLength(2);
    // The attempt after the wait is held to the limit again.
    fake.clearRequests();
    fake.setBusy([{ status: 429, retryAfterMs: 600 }]);
    fake.setMode("stall");
    const stalled = refinement({ stallMs: 300 }).refine("texte", profile(), null);
    await expect(stalled.final()).rejects.toBeInstanceOf(CleanupTimeoutError);
    expect(fake.requests()).toHaveLength(2);
  });

  it("lets the longest answer a model may give stream to its end at ten tokens a second", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const longest = Array.from({ length: 2048 }, () => "mot ");
    fake.setScript([longest]);
    fake.setPace(100);
    const handle = refinement().refine("texte", profile({ cleanupModel: "claude-opus-4-7" }), null);
    let received = 0;
    for await (const _ of handle.chunks) {
      received += 1;
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(received).toBe(2048);
    expect((await handle.final()).text).toBe(longest.join(""));
  }, 60_000);

  it("reads the key through the cached secrets read", async () => {
    const host = new FakeHost().install();
    let reads = 0;
    host.on("secrets_get", () => {
      reads += 1;
      return KEY;
    });
    const cached = new ClaudeRefinement({ baseUrl: async () => fake.url, isSecureTarget: async () => false });
    await cached.refine("un", profile(), null).final();
    await cached.refine("deux", profile(), null).final();
    expect(reads).toBe(1);
    expect(fake.requests()).toHaveLength(2);
  });

  it("gives up a key read that does not answer, and sends nothing", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const handle = refinement({ readKey: () => new Promise(() => {}) }).refine("texte", profile(), null);
    const failed = handle.final().then(
      () => null,
      (error: unknown) => error,
    );
    await vi.advanceTimersByTimeAsync(KEY_READ_LIMIT_MS);
    expect(await failed).toBeInstanceOf(CleanupTimeoutError);
    expect(fake.requests()).toEqual([]);
  });

  it("stops at the next delta once the dictation is cancelled", async () => {
    const controller = new AbortController();
    controller.abort(new Error("cancelled by the user"));
    const handle = refinement().refine("texte", profile(), null, controller.signal);
    await expect(handle.final()).rejects.toThrow("cancelled by the user");
  });

  it.each([
    ["no key", { key: null }, "anthropic key missing"],
    ["a secure target field", { secure: true }, "clean-up skipped: the target is a secure field"],
  ])("sends nothing with %s", async (_label, options, message) => {
    const handle = refinement(options).refine("mot de passe", profile(), null);
    await expect(handle.final()).rejects.toThrow(message);
    await expect(collect(handle.chunks)).rejects.toThrow(message);
    expect(fake.requests()).toEqual([]);
  });
});
