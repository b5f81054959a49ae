import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DictationStreamMessage } from "../dictation/island-publisher.ts";
import type { HostInternals } from "../frame/host-bridge.ts";
import { FakeHost } from "../tests/fake-host.ts";
import { IslandStore, type IslandStoreEnvironment } from "./island-store.ts";
import {
  applyDictationMessage,
  applyMeetingMessage,
  applyUpdaterMessage,
  createIslandActions,
  islandStoreEnvironment,
  subscribeIslandStreams,
  type MeetingCaptureStreamMessage,
} from "./island-wiring.ts";
import { createLevelHolder } from "./level-bars.tsx";

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

/** A store stand-in that records the operations called on it, in order. */
function recordingStore() {
  const calls: unknown[][] = [];
  const store = new Proxy(
    {},
    { get: (_, name) => (...args: unknown[]) => void calls.push([name, ...args]) },
  ) as IslandStore;
  return { store, calls };
}

describe("stream messages to store operations", () => {
  const failed = { outcome: "insert_failed", wordCount: 2, occurredAtMs: 1000, finalText: "hello there" } as const;
  const dictationCases: [string, DictationStreamMessage, unknown[][]][] = [
    [
      "state",
      { kind: "state", status: "recording", profileName: "Work", sttFailure: null },
      [["setDictationState", "recording", "Work"]],
    ],
    [
      "failed without a key failure",
      { kind: "state", status: "failed", profileName: null, sttFailure: null },
      [["setDictationState", "failed", null]],
    ],
    [
      "failed with a key failure",
      { kind: "state", status: "failed", profileName: null, sttFailure: "no_credit" },
      [["setDictationSttBlocked", "no_credit"]],
    ],
    ["transcript", { kind: "transcript", text: "hello" }, [["setDictationTranscript", "hello"]]],
    [
      "inserted",
      { kind: "result", outcome: "inserted", wordCount: 3, occurredAtMs: 1000 },
      [["setDictationInserted", 3, 1000]],
    ],
    ["insert failed", { kind: "result", ...failed }, [["setDictationInsertFailed", "hello there", 2, 1000]]],
    [
      "result dismissed",
      { kind: "result-dismissed", outcome: "insert_failed", occurredAtMs: 1000 },
      [["dismissDictationFailure", 1000]],
    ],
    [
      "replay with a result",
      {
        kind: "replay",
        snapshot: { state: { status: "idle", profileName: null }, transcript: "", result: failed },
      },
      [
        ["setDictationState", "idle", null],
        ["setDictationTranscript", ""],
        ["setDictationInsertFailed", "hello there", 2, 1000],
      ],
    ],
    [
      "replay of a blocked start, without a result",
      {
        kind: "replay",
        snapshot: { state: { status: "failed", profileName: null, sttFailure: "network" }, transcript: "", result: null },
      },
      [
        ["setDictationSttBlocked", "network"],
        ["setDictationTranscript", ""],
      ],
    ],
  ];

  it.each(dictationCases)("dictation %s", (_, message, expected) => {
    const { store, calls } = recordingStore();
    applyDictationMessage(store, message);
    expect(calls).toEqual(expected);
  });

  const snapshot = { proposal: null, muted: true, reconnecting: false, elapsedSeconds: 42 };
  const meetingCases: [string, MeetingCaptureStreamMessage, unknown[][]][] = [
    [
      "propose",
      { kind: "propose", proposal: { source: "calendar", title: "Standup", meetingId: "m1", detectedApp: null, endTimeMs: null } },
      [["setMeetingProposal"]],
    ],
    ["started", { kind: "started" }, [["setMeetingStarted"]]],
    ["start-failed", { kind: "start-failed", reason: "microphone" }, [["setMeetingStartFailed", "microphone"]]],
    [
      "state",
      { kind: "state", muted: false, reconnecting: true, elapsedSeconds: 7 },
      [["setMeetingState", false, true, 7]],
    ],
    ["replay idle", { kind: "replay", snapshot: { ...snapshot, phase: "idle" } }, [["resetMeeting"]]],
    ["replay armed", { kind: "replay", snapshot: { ...snapshot, phase: "armed" } }, [["setMeetingProposal"]]],
    [
      "replay recording",
      { kind: "replay", snapshot: { ...snapshot, phase: "recording" } },
      [["setMeetingStarted"], ["setMeetingState", true, false, 42]],
    ],
    ["ended without outcome", { kind: "ended", outcome: null }, [["setMeetingEnded", null]]],
    [
      "ended",
      { kind: "ended", outcome: { reason: "user", elapsedSeconds: 90, discarded: false, settlement: "ended" } },
      [["setMeetingEnded", { reason: "user", elapsedSeconds: 90, discarded: false, settlement: "ended" }]],
    ],
  ];

  it.each(meetingCases)("meeting %s", (_, message, expected) => {
    const { store, calls } = recordingStore();
    applyMeetingMessage(store, message);
    expect(calls).toEqual(expected);
  });

  it("updater state", () => {
    const { store, calls } = recordingStore();
    applyUpdaterMessage(store, { kind: "state", ready: true });
    expect(calls).toEqual([["setUpdateReady", true]]);
  });
});

let host: FakeHost;

function immediateEnvironment(overrides: Partial<IslandStoreEnvironment> = {}): IslandStoreEnvironment {
  return {
    showWindow: async () => {},
    hideWindow: async () => {},
    now: () => 5000,
    schedule: () => 0,
    cancelSchedule: () => {},
    requestFrame: (callback) => (queueMicrotask(callback), 0),
    cancelFrame: () => {},
    copyText: async () => {},
    loadRecentHistory: async () => [],
    reportError: () => {},
    ...overrides,
  };
}

/** The messages this page emitted under `event`. */
function emitted(event: string): unknown[] {
  return host.calls
    .filter((call) => call.cmd === "plugin:event|emit" && call.args.event === event)
    .map((call) => call.args.payload);
}

beforeEach(() => {
  host = new FakeHost("island").install();
});

afterEach(() => {
  FakeHost.uninstall();
});

describe("streams", () => {
  it("asks each producer for a replay once listening, and applies the answer", async () => {
    const store = new IslandStore(immediateEnvironment());
    const release = subscribeIslandStreams(store);
    await settle();
    for (const actions of ["dictation:actions", "meetings:capture-actions", "updater:actions"]) {
      expect(emitted(actions)).toEqual([{ kind: "request-replay" }]);
    }

    host.emitHost("dictation:stream", {
      kind: "replay",
      snapshot: { state: { status: "recording", profileName: "Mail", sttFailure: null }, transcript: "hi", result: null },
    });
    host.emitHost("updater:stream", { kind: "state", ready: true });
    await settle();
    expect(store.getSnapshot()).toMatchObject({
      updateReady: true,
      presentation: { kind: "dictating", phase: "recording", profileName: "Mail", transcript: "hi" },
    });

    release();
    await settle();
    expect(host.listenerCount("dictation:stream")).toBe(0);
  });

  it("leaves out a stream whose registration fails", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const internals = (window as unknown as { __ORVANE_INTERNALS__: HostInternals }).__ORVANE_INTERNALS__;
    Object.defineProperty(window, "__ORVANE_INTERNALS__", {
      configurable: true,
      value: {
        ...internals,
        invoke: (cmd: string, args?: { event?: string }) =>
          cmd === "plugin:event|listen" && args?.event === "meetings:capture-stream"
            ? Promise.reject("listen refused")
            : internals.invoke(cmd, args),
      },
    });
    subscribeIslandStreams(new IslandStore(immediateEnvironment()));
    await settle();
    expect(error).toHaveBeenCalledWith("[island] meeting stream failed", "listen refused");
    expect(emitted("meetings:capture-actions")).toEqual([]);
    expect(emitted("dictation:actions")).toEqual([{ kind: "request-replay" }]);
  });
});

describe("actions sent back", () => {
  it.each([
    ["a successful recovery dismisses the result", true, [{ kind: "dismiss-result", outcome: "insert_failed", occurredAtMs: 1000 }]],
    ["a failed copy dismisses nothing", false, []],
  ])("%s", async (_, copies, expected) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const store = new IslandStore(
      immediateEnvironment({ copyText: copies ? async () => {} : async () => Promise.reject(new Error("denied")) }),
    );
    store.setDictationInsertFailed("hello there", 2, 1000);
    await createIslandActions(store).recover();
    await settle();
    expect(emitted("dictation:actions")).toEqual(expected);
  });

  it("tells the capture and the updater what was pressed", async () => {
    const store = new IslandStore(immediateEnvironment());
    const actions = createIslandActions(store);
    store.setMeetingProposal();
    actions.startMeeting();
    await settle();
    expect(store.getSnapshot().meeting).toEqual({ kind: "proposed", starting: true, error: null });
    actions.toggleMute();
    actions.stopMeeting();
    actions.dismissMeeting();
    actions.restart();
    await settle();
    expect(store.getSnapshot().meeting).toEqual({ kind: "idle" });
    expect(emitted("meetings:capture-actions")).toEqual([
      { kind: "start" },
      { kind: "toggle-mute" },
      { kind: "stop" },
      { kind: "dismiss" },
    ]);
    expect(emitted("updater:actions")).toEqual([{ kind: "restart" }]);
  });
});

describe("page wiring", () => {
  // The preferences store is opened once per page: each test loads the modules afresh.
  let wireIsland: typeof import("./island-wiring.ts").wireIsland;
  let IslandWindow: typeof import("./island-window.ts").IslandWindow;
  beforeEach(async () => {
    vi.resetModules();
    ({ wireIsland } = await import("./island-wiring.ts"));
    ({ IslandWindow } = await import("./island-window.ts"));
  });

  const WIRING_COMMANDS = [
    "plugin:window|set_ignore_cursor_events",
    "island_metrics",
    "plugin:event|listen",
    "plugin:store|load",
    "microphone_subscribe_level",
  ];

  function answerWindow(): void {
    host
      .on("plugin:window|set_ignore_cursor_events", () => null)
      .on("plugin:window|cursor_position", () => ({ x: 10, y: 10 }))
      .on("plugin:window|outer_size", () => ({ width: 640, height: 220 }))
      .on("plugin:window|set_position", () => null)
      .on("island_pin_to_screen_top", () => null)
      .on("island_metrics", () => [
        { name: "a", isActive: false, isBuiltIn: true, frame: { x: 0, y: 0, width: 1920, height: 1080 } },
      ])
      .on("microphone_subscribe_level", () => null);
  }

  function wiringOrder(): string[] {
    return host.calls
      .map((call) => call.cmd)
      .filter((cmd, i, all) => WIRING_COMMANDS.includes(cmd) && all.indexOf(cmd) === i);
  }

  it("places the window, follows the preference, then feeds the level holder", async () => {
    answerWindow();
    host.stores.files.set("preferences.json", JSON.stringify({ island: { alwaysVisible: true } }));
    const store = new IslandStore(immediateEnvironment());
    const levels = createLevelHolder();
    const teardown = await wireIsland(new IslandWindow(), store, levels);

    expect(wiringOrder()).toEqual(WIRING_COMMANDS);
    expect(store.getSnapshot().alwaysVisible).toBe(true);

    host.sendFrame(host.channelOf("microphone_subscribe_level"), { index: 0, message: { rms: 0.1, peak: 0.3 } });
    expect(levels.level).toEqual({ rms: 0.1, peak: 0.3 });

    host.emitHost("preferences:changed", { section: "island", values: { alwaysVisible: false } });
    expect(store.getSnapshot().alwaysVisible).toBe(false);

    teardown();
    await settle();
    expect(host.listenerCount("preferences:changed")).toBe(0);
    host.sendFrame(host.channelOf("microphone_subscribe_level"), { index: 1, message: { rms: 0.5, peak: 0.5 } });
    expect(levels.level).toEqual({ rms: 0.1, peak: 0.3 });
  });

  it.each([
    ["placement", "island_metrics", ["plugin:window|set_ignore_cursor_events", "island_metrics"]],
    ["the level subscription", "microphone_subscribe_level", WIRING_COMMANDS],
  ])("stops at a failed %s and undoes what was set up", async (_, failing, reached) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    answerWindow();
    host.failing(failing, "no way");
    const store = new IslandStore(immediateEnvironment());
    await wireIsland(new IslandWindow(), store, createLevelHolder());
    await settle();

    expect(wiringOrder()).toEqual(reached);
    expect(error).toHaveBeenCalledWith("[island] wiring failed", "no way");
    expect(host.listenerCount("preferences:changed")).toBe(0);
  });
});

describe("store environment", () => {
  it("writes failures to the console with the operation", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    islandStoreEnvironment({ show: async () => {}, hide: async () => {} }).reportError("copy history", "denied");
    expect(error).toHaveBeenCalledWith("[island] copy history failed", "denied");
  });

  it("copies through the shell's clipboard and reports a refusal as a clipboard error", async () => {
    host.on("plugin:clipboard|write_text", () => null);
    const env = islandStoreEnvironment({ show: async () => {}, hide: async () => {} });
    await env.copyText("hello");
    expect(host.calls.at(-1)?.args).toMatchObject({ text: "hello" });
    host.failing("plugin:clipboard|write_text", "busy");
    await expect(env.copyText("hello")).rejects.toMatchObject({ code: "write_failed" });
  });
});
