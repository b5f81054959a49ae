import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DictationSessionRecord } from "../frame/dictation-outbox.ts";
import { FakeHost } from "../tests/fake-host.ts";
import { serialInsertion } from "./insertion.ts";
import { toIslandResult } from "./island-publisher.ts";
import {
  createDictationActor,
  type DictationActor,
  type DictationActorDeps,
  type DictationAudioStream,
  type DictationSnapshot,
  type DictationToken,
  type DictationTranscriptionHandle,
} from "./actor.ts";

/** An async queue a test pushes into; `fail` ends it with an error. */
class Feed<T> implements AsyncIterable<T> {
  #items: T[] = [];
  #waiters: Array<(result: IteratorResult<T>) => void> = [];
  #rejecters: Array<(error: unknown) => void> = [];
  #closed = false;
  #error: unknown = null;

  push(item: T): void {
    const waiter = this.#waiters.shift();
    this.#rejecters.shift();
    if (waiter !== undefined) waiter({ value: item, done: false });
    else this.#items.push(item);
  }
  close(): void {
    this.#closed = true;
    for (const waiter of this.#waiters.splice(0)) waiter({ value: undefined, done: true });
    this.#rejecters.length = 0;
  }
  fail(error: unknown): void {
    this.#error = error;
    for (const reject of this.#rejecters.splice(0)) reject(error);
    this.#waiters.length = 0;
  }
  [Symbol.asyncIterator](): AsyncIterator<T> {
    return {
      next: () => {
        const item = this.#items.shift();
        if (item !== undefined) return Promise.resolve({ value: item, done: false });
        if (this.#error !== null) return Promise.reject(this.#error);
        if (this.#closed) return Promise.resolve({ value: undefined, done: true });
        return new Promise((resolve, reject) => {
          this.#waiters.push(resolve);
          this.#rejecters.push(reject);
        });
      },
    };
  }
}

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

interface FakeDictation {
  mic: Feed<Uint8Array>;
  micStopped: boolean;
  tokens: Feed<DictationToken[]>;
  final: Deferred<{ text: string }>;
  aborted: boolean;
}

interface HarnessOptions {
  mintMs?: number;
  cleanup?: { text: string } | Error;
  insertFails?: boolean;
  profileFails?: boolean;
  /** Records stored before the typing go to this log, with the typing itself. */
  storeLog?: string[];
  /** How the store answers the record written before the typing: in 5 ms by default. */
  store?: "answers" | "never";
  /** When the store says the record's write has gone to the host (ms after it was asked). */
  sentAfterMs?: number;
  /** The first insertion waits for this before it types. */
  insertGate?: Promise<void>;
  /** The insertion itself, in place of the harness's own. */
  insertion?: DictationActorDeps["insertion"];
}

function harness(options: HarnessOptions = {}) {
  const dictations: FakeDictation[] = [];
  const inserted: string[] = [];
  let insertions = 0;
  const snapshots: DictationSnapshot[] = [];
  let ids = 0;
  let openMics = 0;
  let maxOpenMics = 0;
  const actor: DictationActor = createDictationActor({
    userId: "user-1",
    audio: {
      start(): DictationAudioStream {
        const mic = new Feed<Uint8Array>();
        const dictation: FakeDictation = {
          mic,
          micStopped: false,
          tokens: new Feed(),
          final: deferred(),
          aborted: false,
        };
        dictations.push(dictation);
        openMics += 1;
        maxOpenMics = Math.max(maxOpenMics, openMics);
        return {
          [Symbol.asyncIterator]: () => mic[Symbol.asyncIterator](),
          stop: async () => {
            if (!dictation.micStopped) {
              dictation.micStopped = true;
              openMics -= 1;
              mic.close();
            }
          },
        };
      },
    },
    transcription: {
      async transcribe(audio) {
        const dictation = dictations[dictations.length - 1] as FakeDictation;
        // The key mint, then the socket reads the microphone.
        await new Promise((resolve) => setTimeout(resolve, options.mintMs ?? 0));
        void (async () => {
          try {
            for await (const chunk of audio) void chunk;
          } catch {
            // Reported through the observed stream.
          }
        })();
        const handle: DictationTranscriptionHandle = {
          sttSessionId: null,
          tokens: dictation.tokens,
          finalize: () => dictation.final.promise,
          abort: () => {
            dictation.aborted = true;
          },
        };
        return handle;
      },
    },
    ...(options.cleanup === undefined
      ? {}
      : {
          refinement: {
            refine: () => {
              const cleanup = options.cleanup as { text: string } | Error;
              const chunks = new Feed<string>();
              if (!(cleanup instanceof Error)) {
                chunks.push(cleanup.text);
              }
              chunks.close();
              return {
                chunks,
                final: async () => {
                  if (cleanup instanceof Error) throw cleanup;
                  return { text: cleanup.text, tokensIn: 10, tokensOut: 5 };
                },
              };
            },
          },
        }),
    insertion: options.insertion ?? {
      async insertAtCursor(text) {
        insertions += 1;
        if (options.insertGate !== undefined && insertions === 1) await options.insertGate;
        if (options.insertFails === true) throw new Error("Text not delivered");
        options.storeLog?.push(`typed ${text}`);
        inserted.push(text);
        return { method: "keyboard" };
      },
    },
    platform: {
      getFocusedApp: async () => ({ bundleId: "org.editor", exeName: "editor", windowTitle: "notes" }),
      resolveProfile: async () => {
        if (options.profileFails === true) throw new Error("No profile");
        return {
          id: "profile-1",
          cleanupEnabled: options.cleanup !== undefined,
          languages: ["en"],
          promptContent: "",
          cleanupModel: null,
        };
      },
      loadDictionary: () => [{ id: "d1", term: "Orvane", variants: ["or vane"] }],
      loadDefaultLanguages: () => [],
      loadSnippets: () => [
        { id: "s1", triggerPhrase: "my sig", expansion: "Best, Ann", caseSensitive: false, scope: { type: "global" } },
      ],
      wait: (ms, signal) =>
        new Promise((resolve, reject) => {
          const timer = setTimeout(resolve, ms);
          signal.addEventListener("abort", () => {
            clearTimeout(timer);
            reject(signal.reason);
          });
        }),
      now: () => Date.now(),
      createId: () => `session-${++ids}`,
    },
    ...(options.storeLog === undefined
      ? {}
      : {
          beforeInsert: async (record: DictationSessionRecord, sent: () => void) => {
            options.storeLog?.push(`storing ${record.id} ${record.finalText ?? ""}`);
            const sentAfterMs = options.sentAfterMs;
            if (sentAfterMs !== undefined) {
              setTimeout(() => {
                options.storeLog?.push(`sent ${record.id}`);
                sent();
              }, sentAfterMs);
            }
            await new Promise((resolve) => {
              if (options.store !== "never") setTimeout(resolve, 5);
            });
            options.storeLog?.push(`stored ${record.id}`);
          },
        }),
  });
  actor.subscribe((snapshot) => {
    const last = snapshots[snapshots.length - 1];
    if (snapshot.terminal !== undefined && snapshot.terminal !== last?.terminal) {
      options.storeLog?.push(`outcome ${snapshot.terminal.status}`);
    }
    snapshots.push(snapshot);
  });

  /** Every record announced, once per announcement (a new terminal object). */
  const records = (): DictationSessionRecord[] => {
    const seen: DictationSessionRecord[] = [];
    for (const snapshot of snapshots) {
      if (snapshot.terminal !== undefined && !seen.includes(snapshot.terminal)) seen.push(snapshot.terminal);
    }
    return seen;
  };
  const states = (sessionId: string) =>
    snapshots.filter((s) => s.sessionId === sessionId).map((s) => s.state);
  return {
    actor,
    dictations,
    inserted,
    snapshots,
    records,
    states,
    maxOpenMics: () => maxOpenMics,
    at: (ms: number) => vi.advanceTimersByTimeAsync(ms - Date.now()),
  };
}

/**
 * Presses at `pressAt`, speaks, and releases at `releaseAt` the dictation number `index`, whose
 * final text is `text`; gives the release's promise (its pipeline's end).
 */
async function speakAndRelease(
  h: ReturnType<typeof harness>,
  { index = 0, pressAt = 0, releaseAt = 1000, text = "hello world" } = {},
): Promise<{ released: Promise<void> }> {
  void h.actor.send("press");
  await h.at(pressAt + 10);
  const dictation = h.dictations[index] as FakeDictation;
  dictation.mic.push(new Uint8Array([1, 2]));
  await h.at(releaseAt);
  const released = h.actor.send("release");
  dictation.final.resolve({ text });
  return { released };
}

/** One dictation of "hello world": pressed at 10 ms, released at 1 s, its text typed by 2 s. */
async function dictateOnce(h: ReturnType<typeof harness>): Promise<void> {
  const { released } = await speakAndRelease(h);
  await h.at(2000);
  await released;
}

/** Presses, gives the microphone a chunk at 10 ms and releases at 1 s; answers the release. */
async function holdFirst(h: ReturnType<typeof harness>): Promise<{ released: Promise<void> }> {
  void h.actor.send("press");
  await h.at(10);
  (h.dictations[0] as FakeDictation).mic.push(new Uint8Array([1]));
  await h.at(1000);
  return { released: h.actor.send("release") };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the record of a dictation being typed", () => {
  it.each([
    { insertFails: false, typed: ["typed hello world"], outcome: "done" },
    { insertFails: true, typed: [], outcome: "failed" },
  ])("is on file before the first key goes (typing fails: $insertFails)", async ({ insertFails, typed, outcome }) => {
    const log: string[] = [];
    const h = harness({ storeLog: log, insertFails });
    await dictateOnce(h);
    expect(log).toEqual(["storing session-1 hello world", "stored session-1", ...typed, `outcome ${outcome}`]);
    expect(h.records()).toEqual([expect.objectContaining({ status: outcome, finalText: "hello world" })]);
  });

  it.each([
    { sentAfterMs: 0, log: ["sent session-1", "typed hello world", "stored session-1"] },
    { sentAfterMs: 3, log: ["sent session-1", "typed hello world", "stored session-1"] },
    { sentAfterMs: 8, log: ["stored session-1", "typed hello world", "sent session-1"] },
  ])(
    "lets the typing go once its write has gone to the host (after $sentAfterMs ms), not before",
    async ({ sentAfterMs, log: expected }) => {
      const log: string[] = [];
      const h = harness({ storeLog: log, sentAfterMs });
      await dictateOnce(h);
      expect(log.filter((line) => !line.startsWith("outcome"))).toEqual(["storing session-1 hello world", ...expected]);
      expect(h.inserted).toEqual(["hello world"]);
    },
  );

  it("whose write never answers does not hold the dictations: the text is typed after 2 s, the outcome follows", async () => {
    const log: string[] = [];
    const h = harness({ storeLog: log, store: "never" });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { released } = await speakAndRelease(h);
    // Released at 1 s: the tail ends at 1.3 s and the write is waited for 2 s.
    await h.at(3299);
    expect(h.inserted).toEqual([]);
    await h.at(3400);
    await released;
    expect(log).toEqual(["storing session-1 hello world", "typed hello world", "outcome done"]);
    // The outcome's record goes to the outbox, which keeps it until a write gets through.
    expect(h.records()).toEqual([expect.objectContaining({ id: "session-1", status: "done", finalText: "hello world" })]);

    // The next dictation is taken and typed as well.
    const { released: secondReleased } = await speakAndRelease(h, { index: 1, pressAt: 3400, releaseAt: 4000, text: "second text" });
    await h.at(7000);
    await secondReleased;
    expect(h.inserted).toEqual(["hello world", "second text"]);
    expect(h.actor.hasActiveSession()).toBe(false);
  });
});

describe("the secure-field question", () => {
  afterEach(() => FakeHost.uninstall());

  it.each([
    { name: "to a password field", secureAtInsertion: true, pasted: 1 },
    { name: "to an ordinary field", secureAtInsertion: false, pasted: 0 },
  ])("is answered for the element focused when the text goes in: focus moved $name in the same window", async ({
    secureAtInsertion,
    pasted,
  }) => {
    const host = new FakeHost().install();
    // One window keeps focus throughout; the field focused inside it changes after the release.
    let secure = !secureAtInsertion;
    // The host answers for the element focused as the command runs.
    host.on("insertion_insert_at_cursor", (args) => (args.unlessSecure === true && secure ? { secure: true } : { secure: false }));
    host.on("insertion_simulate_paste", () => null);
    host.on("plugin:clipboard|write_text", () => null);
    const h = harness({ insertion: serialInsertion() });
    const { released } = await speakAndRelease(h);
    await h.at(1150);
    secure = secureAtInsertion;
    await h.at(2000);
    await released;
    const commands = host.calls.map((call) => call.cmd);
    // The typing command carries the question; a password field gets the paste instead.
    expect(commands.filter((cmd) => cmd === "insertion_insert_at_cursor")).toHaveLength(1);
    expect(commands.filter((cmd) => cmd === "insertion_simulate_paste")).toHaveLength(pasted);
    expect(h.records()).toEqual([
      expect.objectContaining({ status: "done", insertMethod: secureAtInsertion ? "clipboard" : "keyboard" }),
    ]);
  });
});

describe("a pasted text", () => {
  afterEach(() => FakeHost.uninstall());

  it.each([
    { name: "was seen to read it", answer: { read: true }, failureReason: undefined, island: "inserted" },
    { name: "was not seen to read it", answer: { read: false }, failureReason: "left_on_clipboard", island: "on_clipboard" },
  ])("is recorded and shown as inserted only when its window $name", async ({ answer, failureReason, island }) => {
    const host = new FakeHost().install();
    host.on("insertion_insert_at_cursor", () => ({ secure: true }));
    host.on("insertion_simulate_paste", () => answer);
    const h = harness({ insertion: serialInsertion() });
    const { released } = await speakAndRelease(h);
    await h.at(2000);
    await released;
    const records = h.records();
    expect(records).toHaveLength(1);
    expect(records[0]).toMatchObject({ status: "done", insertMethod: "clipboard", finalText: "hello world" });
    expect(records[0]?.failureReason).toBe(failureReason);
    expect(toIslandResult(records[0]!)).toMatchObject({ outcome: island, wordCount: 2 });
  });
});

describe("insertions of successive dictations", () => {
  it("never overlap: the second is typed once the first has been typed", async () => {
    const gate = deferred<void>();
    const log: string[] = [];
    const h = harness({ storeLog: log, insertGate: gate.promise });
    void h.actor.send("press");
    await h.at(10);
    const first = h.dictations[0] as FakeDictation;
    first.mic.push(new Uint8Array([1]));
    await h.at(1000);
    const firstDone = h.actor.send("release");
    first.final.resolve({ text: "first text" });
    await h.at(1400);
    void h.actor.send("press");
    await h.at(1410);
    const second = h.dictations[1] as FakeDictation;
    second.mic.push(new Uint8Array([1]));
    await h.at(2500);
    const secondDone = h.actor.send("release");
    second.final.resolve({ text: "second text" });
    await h.at(3000);
    expect(h.inserted).toEqual([]);
    gate.resolve();
    await h.at(3100);
    await Promise.all([firstDone, secondDone]);
    expect(log.filter((line) => line.startsWith("typed"))).toEqual(["typed first text", "typed second text"]);
  });
});

describe("dictation actor timings", () => {
  it.each([
    { name: "short release, key ready at once", mintMs: 0, releaseAt: 150, outcome: "cancelled" },
    { name: "release during a slow key mint", mintMs: 400, releaseAt: 150, outcome: "completed" },
    { name: "long release, key ready at once", mintMs: 0, releaseAt: 1000, outcome: "completed" },
  ])("$name", async ({ mintMs, releaseAt, outcome }) => {
    const h = harness({ mintMs });
    void h.actor.send("press");
    await h.at(10);
    const dictation = h.dictations[0] as FakeDictation;
    dictation.mic.push(new Uint8Array([1, 2]));
    await h.at(releaseAt);
    const released = h.actor.send("release");
    dictation.final.resolve({ text: "hello world" });
    await h.at(releaseAt + mintMs + 400);
    await released;

    expect(h.actor.getSnapshot().state).toBe(outcome);
    const records = h.records();
    expect(records).toHaveLength(1);
    if (outcome === "cancelled") {
      expect(records[0]).toMatchObject({ status: "cancelled", cancelReason: "short_release" });
      expect(h.inserted).toEqual([]);
    } else {
      expect(records[0]).toMatchObject({ status: "done", finalText: "hello world", insertMethod: "keyboard" });
      expect(h.inserted).toEqual(["hello world"]);
      expect(h.actor.getSnapshot().history[0]).toMatchObject({ sessionId: "session-1", finalText: "hello world" });
    }
    // A release handled after a slow mint never shows "recording".
    expect(h.states("session-1").includes("recording")).toBe(mintMs === 0);
    expect(dictation.micStopped).toBe(true);
    expect(h.actor.hasActiveSession()).toBe(false);
  });

  it("hands a released dictation to the background while the next one records", async () => {
    const h = harness();
    void h.actor.send("press");
    await h.at(10);
    const first = h.dictations[0] as FakeDictation;
    first.mic.push(new Uint8Array([1]));
    first.tokens.push([{ text: "first", isFinal: true }]);
    await h.at(1000);
    const firstDone = h.actor.send("release");
    await h.at(1100);
    expect(first.micStopped).toBe(false);
    // Still in its tail: the press ends the tail at once and starts the next dictation as soon
    // as the first one's microphone has stopped.
    void h.actor.send("press");
    await h.at(1101);
    expect(first.micStopped).toBe(true);
    expect(h.dictations).toHaveLength(2);
    expect(h.states("session-2")[0]).toBe("preparing");
    await h.at(1410);
    const second = h.dictations[1] as FakeDictation;
    second.mic.push(new Uint8Array([1]));
    second.tokens.push([{ text: "second", isFinal: false }]);
    await h.at(1500);
    expect(h.actor.getSnapshot()).toMatchObject({ state: "recording", sessionId: "session-2", transcript: "second" });

    first.final.resolve({ text: "first text" });
    await firstDone;
    // The background completion only changes terminal and history.
    expect(h.actor.getSnapshot()).toMatchObject({
      state: "recording",
      sessionId: "session-2",
      transcript: "second",
      terminal: { id: "session-1", status: "done" },
    });
    expect(h.inserted).toEqual(["first text"]);
    expect(h.maxOpenMics()).toBe(1);
  });

  it("a press and its release both within the tail start the next dictation and end it", async () => {
    const h = harness();
    const { released: firstDone } = await holdFirst(h);
    await h.at(1100);
    void h.actor.send("press");
    // The new press is held, although its dictation has not started yet.
    expect(h.actor.isHeld()).toBe(true);
    const secondDone = h.actor.send("release");
    expect(h.actor.isHeld()).toBe(false);
    (h.dictations[0] as FakeDictation).final.resolve({ text: "first" });
    await h.at(1500);
    await Promise.all([firstDone, secondDone]);
    expect(h.records().map((r) => [r.id, r.status, r.cancelReason])).toEqual([
      ["session-2", "cancelled", "short_release"],
      ["session-1", "done", undefined],
    ]);
    expect(h.actor.hasActiveSession()).toBe(false);
  });

  it("refuses at once, and says so, a press that can start nothing while two dictations are busy", async () => {
    const h = harness();
    const { released: firstDone } = await holdFirst(h);
    await h.at(1400);
    // The first one is in the background, waiting for its final answer; the second records.
    void h.actor.send("press");
    await h.at(1410);
    const second = h.dictations[1] as FakeDictation;
    second.mic.push(new Uint8Array([1]));
    await h.at(2000);
    const secondDone = h.actor.send("release");
    // In the second one's tail, and once it waits for the background slot.
    for (const at of [2100, 2500]) {
      await h.at(at);
      void h.actor.send("press");
      expect(h.actor.getSnapshot()).toMatchObject({ state: "finalizing", sessionId: "session-2", pressRefusedAt: at });
    }
    expect(h.dictations).toHaveLength(2);
    (h.dictations[0] as FakeDictation).final.resolve({ text: "first" });
    second.final.resolve({ text: "second" });
    await Promise.all([firstDone, secondDone]);
    expect(h.inserted).toEqual(["first", "second"]);
  });

  it.each([
    { command: "escape" as const, expected: [["session-2", "cancelled", "esc"], ["session-1", "done", undefined]] },
    {
      command: "shutdown" as const,
      expected: [["session-2", "cancelled", "app_shutdown"], ["session-1", "cancelled", "app_shutdown"]],
    },
  ])("$command with both slots held", async ({ command, expected }) => {
    const h = harness();
    void h.actor.send("press");
    await h.at(10);
    const first = h.dictations[0] as FakeDictation;
    first.mic.push(new Uint8Array([1]));
    await h.at(1000);
    const firstDone = h.actor.send("release");
    await h.at(1400);
    void h.actor.send("press");
    await h.at(1410);
    const second = h.dictations[1] as FakeDictation;
    second.mic.push(new Uint8Array([1]));
    await h.at(1500);
    expect(h.actor.getSnapshot().state).toBe("recording");

    await h.actor.send(command);
    first.final.resolve({ text: "kept" });
    await firstDone;
    await h.at(2000);

    expect(h.records().map((r) => [r.id, r.status, r.cancelReason])).toEqual(expected);
    expect(second.micStopped && second.aborted).toBe(true);
    expect(first.aborted).toBe(command === "shutdown");
    expect(h.inserted).toEqual(command === "escape" ? ["kept"] : []);
    expect(h.actor.hasActiveSession()).toBe(false);
    // A second shutdown finds nothing and returns to idle.
    await h.actor.send("shutdown");
    expect(h.actor.getSnapshot().state).toBe("idle");
    expect(h.actor.getSnapshot().sessionId).toBeUndefined();
  });

  it("escape during a slow key mint frees the mailbox at once and leaves a record", async () => {
    const h = harness({ mintMs: 5000 });
    void h.actor.send("press");
    await h.at(100);
    await h.actor.send("escape");
    expect(h.actor.getSnapshot().state).toBe("cancelled");
    expect(h.records().map((r) => r.cancelReason)).toEqual(["esc"]);
    expect(h.states("session-1")).toEqual(["preparing", "cancelling", "cancelled"]);
    await h.at(6000);
    // The late socket is closed.
    expect((h.dictations[0] as FakeDictation).aborted).toBe(true);
  });

  it("announces exactly one record per session across completions, failures and cancellations", async () => {
    const h = harness();
    // Session 1 completes.
    void h.actor.send("press");
    await h.at(10);
    (h.dictations[0] as FakeDictation).mic.push(new Uint8Array([1]));
    await h.at(1000);
    const done = h.actor.send("release");
    (h.dictations[0] as FakeDictation).final.resolve({ text: "one" });
    await h.at(1400);
    await done;
    // Session 2 loses its microphone while recording: finalized as "audio_lost".
    void h.actor.send("press");
    await h.at(1410);
    const second = h.dictations[1] as FakeDictation;
    second.mic.push(new Uint8Array([1]));
    await h.at(1500);
    second.final.resolve({ text: "two" });
    second.mic.fail(new Error("Microphone unplugged"));
    await h.at(2000);
    // Session 3's final result never comes: failed with "stt_timeout" once finalize rejects.
    void h.actor.send("press");
    await h.at(2010);
    const third = h.dictations[2] as FakeDictation;
    third.mic.push(new Uint8Array([1]));
    await h.at(3000);
    const thirdDone = h.actor.send("release");
    await h.at(3400);
    (third as { final: Deferred<{ text: string }> }).final.resolve(
      Promise.reject(new Error("finalize timed out")) as unknown as { text: string },
    );
    await thirdDone;
    // Session 4 is cancelled by a short release.
    void h.actor.send("press");
    await h.at(3410);
    await h.actor.send("release");

    const records = h.records();
    expect(records.map((r) => [r.id, r.status, r.failureReason ?? r.cancelReason])).toEqual([
      ["session-1", "done", undefined],
      ["session-2", "done", "audio_lost"],
      ["session-3", "failed", "stt_timeout"],
      ["session-4", "cancelled", "short_release"],
    ]);
    expect(new Set(records.map((r) => r.id)).size).toBe(records.length);
    expect(records.every((r) => r.userId === "user-1" && r.profileId === "profile-1")).toBe(true);
    expect(h.actor.getSnapshot().history.map((item) => item.sessionId)).toEqual(["session-2", "session-1"]);
  });
});

interface PipelineCase {
  name: string;
  options: HarnessOptions;
  outcome: {
    state: string;
    status: string;
    finalText: string;
    llmTokens: number;
    cleanupApplied?: boolean;
    failureReason?: string;
  };
}

describe("dictation actor pipeline outcomes", () => {
  it.each<PipelineCase>([
    {
      name: "rewritten text without clean-up",
      options: {},
      outcome: { state: "completed", status: "done", finalText: "Orvane rocks Best, Ann", llmTokens: 0, cleanupApplied: false },
    },
    {
      name: "cleaned-up text",
      options: { cleanup: { text: "Orvane rocks. Best, Ann" } },
      outcome: { state: "completed", status: "done", finalText: "Orvane rocks. Best, Ann", llmTokens: 15, cleanupApplied: true },
    },
    ...["", "  ", "\n", " \t\n "].map((answer) => ({
      name: `clean-up answering ${JSON.stringify(answer)} falls back to the rewritten text`,
      options: { cleanup: { text: answer } },
      outcome: { state: "completed", status: "done", finalText: "Orvane rocks Best, Ann", llmTokens: 15, cleanupApplied: false },
    })),
    {
      name: "failed clean-up falls back to the rewritten text",
      options: { cleanup: new Error("service down") },
      outcome: { state: "completed", status: "done", finalText: "Orvane rocks Best, Ann", llmTokens: 0, cleanupApplied: false },
    },
    {
      name: "failed insertion keeps the text",
      options: { insertFails: true },
      outcome: { state: "failed", status: "failed", failureReason: "insertion_failed", finalText: "Orvane rocks Best, Ann", llmTokens: 0 },
    },
  ])("$name", async ({ options, outcome }) => {
    const h = harness(options);
    void h.actor.send("press");
    await h.at(10);
    const dictation = h.dictations[0] as FakeDictation;
    dictation.mic.push(new Uint8Array([1]));
    await h.at(1000);
    const done = h.actor.send("release");
    dictation.final.resolve({ text: "or vane rocks my sig" });
    await h.at(1400);
    await done;

    const snapshot = h.actor.getSnapshot();
    expect(snapshot.state).toBe(outcome.state);
    const [only] = h.records();
    expect(h.records()).toHaveLength(1);
    expect(only).toMatchObject({
      status: outcome.status,
      finalText: outcome.finalText,
      llmTokens: outcome.llmTokens,
      ...(outcome.failureReason === undefined ? {} : { failureReason: outcome.failureReason }),
    });
    if (outcome.state === "completed") {
      expect(snapshot.history[0]).toMatchObject({
        rawTranscript: "Orvane rocks Best, Ann",
        cleanupApplied: outcome.cleanupApplied,
      });
    } else {
      expect(only?.insertMethod).toBeUndefined();
      expect(snapshot.error).toEqual({ reason: "insertion_failed", message: "Text not delivered" });
    }
  });

  it.each([
    { name: "no profile", options: { profileFails: true }, message: "No profile" },
    { name: "microphone cannot start", options: {}, message: "Microphone busy" },
  ])("a failed start ($name) frees the slot and leaves no record", async ({ options, message }) => {
    const h = harness(options);
    void h.actor.send("press");
    if (message === "Microphone busy") (h.dictations[0] as FakeDictation).mic.fail(new Error(message));
    await h.at(50);
    expect(h.actor.getSnapshot()).toMatchObject({ state: "failed", error: { reason: "start_failed", message } });
    expect(h.records()).toEqual([]);
    expect(h.actor.hasActiveSession()).toBe(false);
    expect((h.dictations[0] as FakeDictation).micStopped).toBe(true);
    // A socket already opened is closed with the failed start.
    expect((h.dictations[0] as FakeDictation).aborted).toBe(message === "Microphone busy");
  });

  it("types the words final before the speech connection was lost, and says the end may be missing", async () => {
    const h = harness();
    void h.actor.send("press");
    await h.at(10);
    const dictation = h.dictations[0] as FakeDictation;
    dictation.mic.push(new Uint8Array([1]));
    await h.at(1000);
    const done = h.actor.send("release");
    (dictation.final as Deferred<{ text: string; cutShort?: boolean }>).resolve({ text: "or vane said", cutShort: true });
    await h.at(1400);
    await done;
    expect(h.inserted).toEqual(["Orvane said"]);
    expect(h.records()).toEqual([
      expect.objectContaining({ status: "done", finalText: "Orvane said", failureReason: "audio_lost" }),
    ]);
    expect(h.actor.getSnapshot().history[0]).toMatchObject({ sessionId: "session-1", speechLost: true });
  });

  it("a released dictation whose microphone never started fails with the microphone's message", async () => {
    const h = harness();
    void h.actor.send("press");
    await h.at(1000);
    // Held for a second without a single chunk: the sound server does not answer.
    const done = h.actor.send("release");
    await h.at(1200);
    const dictation = h.dictations[0] as FakeDictation;
    const message = "microphone start failed: the sound server did not answer in time (Timeout)";
    dictation.mic.fail(new Error(message));
    await h.at(1400);
    dictation.final.resolve({ text: "" });
    await h.at(1500);
    await done;
    expect(h.actor.getSnapshot()).toMatchObject({ state: "failed", error: { reason: "start_failed", message } });
    expect(h.inserted).toEqual([]);
    expect(h.records()).toEqual([]);
    expect(h.actor.hasActiveSession()).toBe(false);
    expect(dictation.micStopped).toBe(true);
  });

  it("escape leaves a dictation alone once it is in the background", async () => {
    const h = harness();
    void h.actor.send("press");
    await h.at(10);
    const dictation = h.dictations[0] as FakeDictation;
    dictation.mic.push(new Uint8Array([1]));
    await h.at(1000);
    const done = h.actor.send("release");
    await h.at(1200);
    // In its tail the dictation still holds the foreground, where Escape cancels it.
    expect(h.actor.hasForegroundSession()).toBe(true);
    await h.at(1400);
    expect([h.actor.getSnapshot().state, h.actor.hasForegroundSession()]).toEqual(["finalizing", false]);
    await h.actor.send("escape");
    dictation.final.resolve({ text: "still here" });
    await done;
    expect(h.records().map((r) => r.status)).toEqual(["done"]);
    expect(h.inserted).toEqual(["still here"]);
  });
});
