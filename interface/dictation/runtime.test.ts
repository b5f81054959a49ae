import { QueryClient } from "@tanstack/react-query";
import { describe, expect, it, vi } from "vitest";
import type { ActiveSessionEntry } from "../frame/active-sessions.ts";
import type { DictationSessionRecord } from "../frame/dictation-outbox.ts";
import { type DictationActor, type DictationCommand, type DictationSnapshot, IDLE_SNAPSHOT } from "./actor.ts";
import { CleanupTimeoutError, readCleanupKey } from "./cleanup.ts";
import type { ResolvedProfile } from "./profile-resolver.ts";
import type { Stage } from "./stage-marks.ts";
import {
  cleanupKeyGuard,
  createLiveQuery,
  DictationController,
  type DictationEngineParts,
  type DictationRuntime,
  type RuntimeOptions,
  observeDictationTimings,
  QUIT_RECORD_WAIT_MS,
  waitFor,
} from "./runtime.ts";

function record(id: string, extra: Partial<DictationSessionRecord> = {}): DictationSessionRecord {
  return {
    id,
    userId: "user-1",
    profileId: "p1",
    status: "cancelled",
    startedAt: new Date(0),
    endedAt: new Date(1000),
    sttDurationSeconds: 1,
    llmTokens: 0,
    targetApp: { bundleId: "b", exeName: "e", windowTitle: "" },
    ...extra,
  };
}

/** An actor the test drives: it publishes what the test asks and records the commands. */
function fakeActor() {
  const listeners = new Set<(s: DictationSnapshot) => void>();
  let snapshot: DictationSnapshot = IDLE_SNAPSHOT;
  let held = false;
  // Whether a dictation holds the foreground slot (Escape cancels only such a one); by default
  // the states a foreground dictation shows before its release.
  let foreground: boolean | null = null;
  const commands: DictationCommand[] = [];
  const publish = (next: Partial<DictationSnapshot>, inForeground: boolean | null = null) => {
    foreground = inForeground;
    snapshot = { ...snapshot, ...next };
    for (const listener of [...listeners]) listener(snapshot);
  };
  const actor: DictationActor = {
    async send(command) {
      commands.push(command);
      if (command === "press") {
        held = true;
        publish({ state: "recording", sessionId: "s-held", terminal: undefined });
      }
      if (command === "release") held = false;
      if (command === "shutdown") {
        if (snapshot.state === "recording") {
          held = false;
          publish({ state: "cancelled", terminal: record("s-held", { cancelReason: "app_shutdown" }) });
        } else {
          publish({ state: "idle", terminal: undefined });
        }
      }
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getSnapshot: () => snapshot,
    hasActiveSession: () => snapshot.state === "recording",
    isHeld: () => held,
    hasForegroundSession: () => foreground ?? ["preparing", "recording"].includes(snapshot.state),
  };
  return { actor, commands, publish };
}

function setup(options: { bindFails?: boolean; sttSessionId?: string | null; enqueue?: () => Promise<void> } = {}) {
  const events: string[] = [];
  const fake = fakeActor();
  const enqueued: DictationSessionRecord[] = [];
  const binder = {
    handlers: null as { onPress(): void; onRelease(): void } | null,
    escWanted: false,
    escHandler: null as (() => void) | null,
    bind: vi.fn(async (handlers: { onPress(): void; onRelease(): void }) => {
      binder.handlers = handlers;
      if (options.bindFails === true) throw new Error("Shortcut unavailable");
      events.push("bind");
    }),
    unbind: vi.fn(async () => {
      events.push("unbind");
    }),
    syncEsc: vi.fn((wanted: boolean, handler: () => void) => {
      binder.escWanted = wanted;
      binder.escHandler = handler;
    }),
  };
  const parts: DictationEngineParts = {
    island: {
      reset: () => events.push("island reset"),
      replay: () => events.push("replay"),
      publishActorSnapshot: (s, name) => events.push(`island ${s.state} ${name ?? "-"}`),
      dismissInsertFailure: (at) => events.push(`dismiss ${at}`),
    },
    createBinder: () => binder,
    startFeedback: async () => () => {
      events.push("feedback stopped");
    },
    startDucking: async () => () => {
      events.push("volume restored");
    },
    insertion: { insertAtCursor: async () => ({ method: "keyboard" }) },
    getFocusedApp: async () => ({ bundleId: "b", exeName: "e", windowTitle: "" }),
  };
  let profileName: string | null = "Mail";
  const runtime: DictationRuntime = {
    actor: fake.actor,
    getProfileName: () => profileName,
    clearProfileName: () => {
      profileName = null;
    },
    dispose: () => events.push("live queries released"),
  };
  let actionHandler: ((action: { kind: string; occurredAtMs?: number }) => void) | null = null;
  let registered: ActiveSessionEntry | null = null;
  let runtimeOptions: RuntimeOptions | null = null;
  const unfinished: DictationSessionRecord[] = [];
  let minted: string | null = options.sttSessionId ?? null;
  const controller = new DictationController({
    buildRuntime: async (options) => {
      runtimeOptions = options;
      return runtime;
    },
    parts: () => parts,
    outbox: {
      setUserScope: (user) => events.push(`scope ${user ?? "none"}`),
      initialize: async () => {},
      enqueue: async (r) => {
        await options.enqueue?.();
        events.push(`enqueue ${r.id}`);
        enqueued.push(r);
      },
      enqueueUnfinished: async (r, _now, onSent) => {
        events.push(`enqueue unfinished ${r.id}`);
        unfinished.push(r);
        onSent?.();
      },
      drain: async () => {},
      cancelDrain: async () => {},
    },
    deliver: async () => {},
    credentials: {
      getSttSource: () => "discovery",
      getSttFailure: () => null,
      takeMintedSessionId: (own) => {
        if (own === minted) minted = null;
        return own ?? null;
      },
    },
    registerSession: (key, entry) => {
      registered = entry;
      events.push(`register ${key}`);
      return () => events.push(`unregister ${key}`);
    },
    listenIslandActions: async (handler) => {
      actionHandler = handler;
      return async () => {
        events.push("actions unlistened");
      };
    },
    listenOnline: () => () => {
      events.push("online unlistened");
    },
    observeTimings: () => () => {
      events.push("timings stopped");
    },
  });
  return {
    controller,
    events,
    fake,
    enqueued,
    binder,
    action: (a: { kind: string; occurredAtMs?: number }) => actionHandler?.(a),
    registered: () => registered,
    runtimeOptions: () => runtimeOptions,
    unfinished,
  };
}

describe("dictation controller", () => {
  it("queues the records of a sign-out during a dictation before clearing the outbox scope", async () => {
    const h = setup();
    await h.controller.start("user-1");
    expect(h.events).toContain("bind");
    h.binder.handlers?.onPress();
    await Promise.resolve();
    expect(h.controller.getSnapshot().state).toBe("recording");
    expect(h.binder.escWanted).toBe(true);
    h.events.length = 0;

    const first = h.controller.stop();
    expect(h.controller.stop()).toBe(first);
    await first;
    const enqueueAt = h.events.indexOf("enqueue s-held");
    expect(enqueueAt).toBeGreaterThanOrEqual(0);
    expect(h.events.slice(h.events.indexOf("unbind"))).toEqual([
      "unbind",
      "unregister dictation",
      "timings stopped",
      "volume restored",
      "feedback stopped",
      "actions unlistened",
      "island reset",
      "online unlistened",
      "scope none",
      "live queries released",
    ]);
    expect(enqueueAt).toBeLessThan(h.events.indexOf("scope none"));
    expect(h.enqueued[0]).toMatchObject({ cancelReason: "app_shutdown", sttSource: "discovery" });
    expect(h.controller.getSnapshot()).toBe(IDLE_SNAPSHOT);
  });

  it("hands each record id to the outbox once, even when a later snapshot repeats it", async () => {
    const h = setup({ sttSessionId: "stt-1" });
    await h.controller.start("user-1");
    const done = record("s1", { status: "done", sttSessionId: "stt-1" });
    h.fake.publish({ state: "completed", terminal: done });
    // A failed start keeps the last terminal in its snapshot.
    h.fake.publish({ state: "failed", error: { reason: "start_failed", message: "no profile" } });
    await Promise.resolve();
    expect(h.enqueued.map((r) => [r.id, r.sttSessionId])).toEqual([["s1", "stt-1"]]);
    await h.controller.stop();
  });

  it("gives the actor the outbox's store for records about to be typed, with the speech source", async () => {
    const h = setup();
    await h.controller.start("user-1");
    const sent = vi.fn();
    await h.runtimeOptions()?.beforeInsert?.(record("s9", { status: "done", finalText: "hi" }), sent);
    expect(h.unfinished).toEqual([{ ...record("s9", { status: "done", finalText: "hi" }), sttSource: "discovery" }]);
    // The outbox says when the write has gone, which lets the typing go.
    expect(sent).toHaveBeenCalledTimes(1);
    await h.controller.stop();
  });

  it("tears down what was set up when a build step fails", async () => {
    const h = setup({ bindFails: true });
    await expect(h.controller.start("user-1")).rejects.toThrow("Shortcut unavailable");
    expect(h.events).toContain("unregister dictation");
    expect(h.events.at(-1)).toBe("live queries released");
    expect(h.controller.getSnapshot()).toBe(IDLE_SNAPSHOT);
  });

  it("releases a dictation still held when the shortcut is disarmed", async () => {
    const h = setup();
    await h.controller.start("user-1");
    h.binder.handlers?.onPress();
    await h.controller.releaseHeld();
    expect(h.fake.commands).toEqual(["press", "release"]);
    // Nothing held: nothing sent.
    await h.controller.releaseHeld();
    expect(h.fake.commands).toEqual(["press", "release"]);
    await h.controller.stop();
  });

  it("routes island actions and clears the profile name on a new dictation", async () => {
    const h = setup();
    await h.controller.start("user-1");
    h.action({ kind: "request-replay" });
    h.action({ kind: "dismiss", occurredAtMs: 42 });
    h.fake.publish({ state: "preparing", sessionId: "s2" });
    expect(h.events).toEqual(expect.arrayContaining(["replay", "dismiss 42", "island preparing -"]));
    await h.controller.stop();
  });
});

describe("the Escape binding", () => {
  it("is held only while a dictation holds the foreground, where Escape cancels it", async () => {
    const h = setup();
    await h.controller.start("user-1");
    const steps: Array<[Partial<DictationSnapshot>, boolean, boolean]> = [
      [{ state: "preparing", sessionId: "s1" }, true, true],
      [{ state: "recording" }, true, true],
      // Released, in its tail: still in the foreground.
      [{ state: "finalizing" }, true, true],
      // Handed to the background: the same state, but Escape no longer acts on it.
      [{ state: "finalizing" }, false, false],
      [{ state: "refining" }, false, false],
      [{ state: "inserting" }, false, false],
      // The next dictation records while the previous one is typed.
      [{ state: "recording", sessionId: "s2" }, true, true],
      [{ state: "completed", sessionId: "s2" }, false, false],
    ];
    for (const [snapshot, inForeground, wanted] of steps) {
      h.fake.publish(snapshot, inForeground);
      expect([snapshot.state, h.binder.escWanted]).toEqual([snapshot.state, wanted]);
    }
    await h.controller.stop();
  });
});

describe("escape after an insertion failure", () => {
  const failure = record("s1", { status: "failed", failureReason: "insertion_failed", finalText: "hello", endedAt: new Date(5000) });

  it.each([
    { name: "from the island", dismiss: (h: ReturnType<typeof setup>) => h.action({ kind: "dismiss-result", occurredAtMs: 5000 }) },
    { name: "with Escape", dismiss: (h: ReturnType<typeof setup>) => h.binder.escHandler?.() },
  ])("is released at once when the failure is dismissed $name", async ({ dismiss }) => {
    const h = setup();
    await h.controller.start("user-1");
    h.fake.publish({ state: "failed", sessionId: "s1", terminal: failure });
    expect(h.binder.escWanted).toBe(true);
    dismiss(h);
    expect(h.events).toContain("dismiss 5000");
    expect(h.binder.escWanted).toBe(false);
    // A later snapshot that repeats the dismissed failure does not take Escape back.
    h.fake.publish({ state: "failed", terminal: failure });
    expect(h.binder.escWanted).toBe(false);
    await h.controller.stop();
  });
});

describe("cancel on quit", () => {
  it("waits for the cancelled dictation's record to be stored, at most a bounded time", async () => {
    vi.useFakeTimers();
    try {
      let store: (() => void) | null = null;
      const slow = setup({ enqueue: () => new Promise<void>((resolve) => (store = resolve)) });
      await slow.controller.start("user-1");
      slow.binder.handlers?.onPress();
      await Promise.resolve();
      let cancelled = false;
      void slow.registered()?.cancel("app_quit").then(() => (cancelled = true));
      await vi.advanceTimersByTimeAsync(1000);
      expect(cancelled).toBe(false);
      (store as unknown as () => void)();
      await vi.advanceTimersByTimeAsync(0);
      expect(cancelled).toBe(true);
      expect(slow.enqueued.map((r) => r.cancelReason)).toEqual(["app_shutdown"]);

      const stuck = setup({ enqueue: () => new Promise<void>(() => {}) });
      await stuck.controller.start("user-1");
      stuck.binder.handlers?.onPress();
      await Promise.resolve();
      let given = false;
      vi.spyOn(console, "warn").mockImplementation(() => {});
      void stuck.registered()?.cancel("app_quit").then(() => (given = true));
      await vi.advanceTimersByTimeAsync(QUIT_RECORD_WAIT_MS);
      expect(given).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("clean-up key guard", () => {
  const profile: ResolvedProfile = { id: "p", cleanupEnabled: true, languages: [], promptContent: "", cleanupModel: null };
  it.each([
    { key: "sk-1", enabled: true, hints: [] },
    { key: null, enabled: false, hints: ["missing"] },
    { key: "", enabled: false, hints: ["missing"] },
    { key: new Error("secrets_get failed: locked"), enabled: false, hints: ["unreadable"] },
    { key: new CleanupTimeoutError("anthropic key read timed out after 2000 ms"), enabled: false, hints: ["slow"] },
  ])("key $key", async ({ key, enabled, hints }) => {
    const hint = vi.fn();
    const guard = cleanupKeyGuard(async () => {
      if (key instanceof Error) throw key;
      return key;
    }, hint);
    expect((await guard(profile)).cleanupEnabled).toBe(enabled);
    expect((await guard(profile)).cleanupEnabled).toBe(enabled);
    expect(hint.mock.calls).toEqual(hints.map((problem) => [problem]));
    expect(await guard({ ...profile, cleanupEnabled: false })).toEqual({ ...profile, cleanupEnabled: false });
  });

  it("tells a slow keyring from a missing key, and hints again once a key was read", async () => {
    const answers: Array<() => Promise<string | null>> = [
      () => readCleanupKey(() => new Promise(() => {}), 20),
      async () => "sk-1",
      () => readCleanupKey(() => new Promise(() => {}), 20),
      async () => null,
    ];
    const hint = vi.fn();
    const guard = cleanupKeyGuard(() => answers.shift()!(), hint);
    const enabled = [];
    for (let i = 0; i < 4; i++) {
      enabled.push((await guard(profile)).cleanupEnabled);
    }
    expect(enabled).toEqual([false, true, false, false]);
    expect(hint.mock.calls).toEqual([["slow"], ["slow"], ["missing"]]);
  });
});

describe("dictation timings", () => {
  const run = (marks: Map<Stage, number>, log: (message: string, report: unknown) => void) => {
    const fake = fakeActor();
    let clock = 0;
    observeDictationTimings(fake.actor, () => clock, log, () => marks);
    const at = (ms: number, patch: Partial<DictationSnapshot>) => {
      clock = ms;
      fake.publish(patch);
    };
    at(0, { state: "preparing", sessionId: "s", transcript: "" });
    at(120, { state: "recording" });
    at(300, { transcript: "hi" });
    at(1000, { state: "finalizing" });
    at(1500, { state: "inserting" });
    at(1540, { state: "completed" });
  };

  it("reports the phases of the followed session and the stages after the release", () => {
    const log = vi.fn();
    run(
      new Map<Stage, number>([
        ["tailEnd", 1302],
        ["finalAnswer", 1480],
        ["rewritten", 1481],
        ["insertionStart", 1503],
        ["typed", 1538],
      ]),
      log,
    );
    expect(log).toHaveBeenCalledWith("[dictation] timings", {
      sessionId: "s",
      outcome: "completed",
      readyMs: 120,
      firstTextMs: 300,
      heldMs: 1000,
      finalizeMs: 500,
      refineMs: null,
      insertMs: 40,
      releaseToEndMs: 540,
      stages: { tailMs: 302, speechFinalMs: 178, rewriteMs: 1, recordMs: 3, typingMs: 35 },
    });
  });

  it("leaves out stages noted before the release", () => {
    const log = vi.fn();
    run(new Map<Stage, number>([["tailEnd", 900], ["typed", 1538]]), log);
    expect(log.mock.calls[0]?.[1]).toMatchObject({
      stages: { tailMs: null, speechFinalMs: null, typingMs: null },
    });
  });

  it("prints the report as text, not as an object", () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => undefined);
    try {
      const fake = fakeActor();
      observeDictationTimings(fake.actor, () => 0, undefined, () => new Map());
      fake.publish({ state: "preparing", sessionId: "s", transcript: "" });
      fake.publish({ state: "completed" });
      const line = String(info.mock.calls[0]?.[0]);
      expect(info.mock.calls[0]).toHaveLength(1);
      expect(line.startsWith('[dictation] timings {"sessionId":"s","outcome":"completed"')).toBe(true);
      expect(line).toContain('"stages":{"tailMs":null');
    } finally {
      info.mockRestore();
    }
  });
});

describe("runtime helpers", () => {
  it.each([
    { name: "fires", abortAt: null, outcome: "resolved" },
    { name: "already aborted", abortAt: -1, outcome: "rejected" },
    { name: "aborted before it fires", abortAt: 100, outcome: "rejected" },
  ])("wait: $name", async ({ abortAt, outcome }) => {
    vi.useFakeTimers();
    try {
      const controller = new AbortController();
      if (abortAt === -1) controller.abort(new Error("stop"));
      const settled = waitFor(300, controller.signal).then(
        () => "resolved",
        () => "rejected",
      );
      if (abortAt !== null && abortAt >= 0) {
        await vi.advanceTimersByTimeAsync(abortAt);
        controller.abort(new Error("stop"));
      }
      await vi.advanceTimersByTimeAsync(400);
      expect(await settled).toBe(outcome);
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a live query reads empty after a failed first fetch and follows later fetches", async () => {
    const cache = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    let fail = true;
    const query = await createLiveQuery<string[]>(cache, {
      queryKey: ["dictionary", "list"],
      queryFn: async () => {
        if (fail) throw new Error("offline");
        return ["term"];
      },
    });
    expect(query.read()).toBeUndefined();
    await vi.waitFor(() => expect(cache.getQueryState(["dictionary", "list"])?.fetchStatus).toBe("idle"));
    expect(query.read()).toBeUndefined();
    fail = false;
    await cache.invalidateQueries({ queryKey: ["dictionary"] });
    expect(query.read()).toEqual(["term"]);
    query.dispose();
    cache.clear();
  });
});
