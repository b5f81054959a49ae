import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PreferenceDefaults, type Preferences, type PreferencesListener } from "../frame/preferences.ts";
import {
  DictationFeedback,
  OutputDucking,
  formatElapsed,
  playSound,
  trayCommandsSettled,
  type FeedbackSnapshot,
  type SnapshotSource,
} from "./feedback.ts";

class FakeActor implements SnapshotSource {
  readonly listeners = new Set<(snapshot: FeedbackSnapshot) => void>();
  subscribe(listener: (snapshot: FeedbackSnapshot) => void) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  publish(snapshot: FeedbackSnapshot) {
    for (const listener of this.listeners) listener(snapshot);
  }
  state(state: FeedbackSnapshot["state"], extra: Partial<FeedbackSnapshot> = {}) {
    this.publish({ state, ...extra });
  }
}

type Overrides = { [S in keyof Preferences]?: Partial<Preferences[S]> };

function preferences(overrides: Overrides = {}) {
  const prefs = structuredClone(PreferenceDefaults) as Preferences;
  for (const [section, values] of Object.entries(overrides)) {
    Object.assign(prefs[section as keyof Preferences], values);
  }
  const listeners = new Set<PreferencesListener>();
  return {
    loadPreferences: async () => structuredClone(prefs),
    subscribePreferences: (listener: PreferencesListener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    change<S extends keyof Preferences>(section: S, values: Partial<Preferences[S]>) {
      const merged = { ...prefs[section], ...values };
      for (const listener of listeners) listener(section, merged);
    },
  };
}

const record = (id: string, status: "done" | "failed" | "cancelled", failureReason?: string) => ({
  id,
  status,
  ...(failureReason === undefined ? {} : { failureReason }),
});

async function startFeedback(overrides: Overrides = {}) {
  const actor = new FakeActor();
  const prefs = preferences(overrides);
  const tray: string[] = [];
  const sounds: string[] = [];
  const notified: string[] = [];
  let clock = 1_000_000;
  const dispose = await DictationFeedback(actor, {
    loadPreferences: prefs.loadPreferences,
    subscribePreferences: prefs.subscribePreferences,
    playSound: (name) => sounds.push(name),
    preloadSounds: () => undefined,
    notify: async ({ title, body }) => {
      notified.push(`${title}: ${body}`);
    },
    setTrayRecording: async (on) => {
      tray.push(`recording ${on}`);
    },
    setTrayTitle: async (title) => {
      tray.push(`title "${title}"`);
    },
    now: () => clock,
  });
  return {
    actor,
    prefs,
    tray,
    sounds,
    notified,
    dispose,
    advance: async (ms: number) => {
      clock += ms;
      await vi.advanceTimersByTimeAsync(ms);
    },
    settle: () => trayCommandsSettled(),
  };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
});

afterEach(() => {
  vi.useRealTimers();
});

describe("formatElapsed", () => {
  it.each([
    [0, "0:00"],
    [7_999, "0:07"],
    [750_000, "12:30"],
    [3_660_000, "61:00"],
  ])("%d ms is %s", (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });
});

describe("playSound", () => {
  it("plays the sound's bytes from a fresh load and logs a sound that cannot play once", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const fetched = vi
      .spyOn(globalThis, "fetch")
      .mockImplementation(async () => ({ ok: true, blob: async () => new Blob([new Uint8Array([1, 2, 3])]) }) as Response);
    const blobUrl = vi.fn(() => "blob:sound");
    vi.stubGlobal("URL", Object.assign(URL, { createObjectURL: blobUrl }));
    const steps: string[] = [];
    const load = vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(function (this: HTMLMediaElement) {
      steps.push(`load ${this.src}`);
      queueMicrotask(() => {
        steps.push("can play");
        this.dispatchEvent(new Event("canplay"));
      });
    });
    const play = vi
      .spyOn(HTMLMediaElement.prototype, "play")
      .mockImplementationOnce(function (this: HTMLMediaElement) {
        steps.push(`play ${this.src}`);
        return Promise.resolve();
      })
      // Cut off by the next play of the same sound: not a failure.
      .mockImplementationOnce(() => Promise.reject(new DOMException("interrupted by a new load request", "AbortError")))
      .mockImplementationOnce(() => Promise.reject(new Error("NotAllowedError")))
      .mockImplementationOnce(() => Promise.reject(new Error("NotAllowedError")))
      .mockImplementationOnce(() => {
        throw new Error("no audio output");
      })
      .mockImplementationOnce(() => {
        throw new Error("no audio output");
      });
    await playSound("start");
    await playSound("start");
    await playSound("start");
    await playSound("start");
    await expect(playSound("stop")).resolves.toBeUndefined();
    await expect(playSound("stop")).resolves.toBeUndefined();
    expect(play).toHaveBeenCalledTimes(6);
    // Every play starts from a fresh load of the sound's bytes, once that can play.
    expect(steps.slice(0, 3)).toEqual(["load blob:sound", "can play", "play blob:sound"]);
    expect(load).toHaveBeenCalledTimes(6);
    // Each sound's bytes are fetched once.
    expect(fetched).toHaveBeenCalledTimes(2);
    expect(logged.mock.calls.map(([line]) => line)).toEqual([
      "[feedback] the start sound could not play",
      "[feedback] the stop sound could not play",
    ]);
    vi.unstubAllGlobals();
    logged.mockRestore();
    fetched.mockRestore();
    play.mockRestore();
    load.mockRestore();
  });
});

describe("DictationFeedback", () => {
  it("marks the recording, plays the sounds and clears on leaving", async () => {
    const f = await startFeedback();
    f.actor.state("preparing");
    f.actor.state("recording");
    f.actor.state("recording");
    f.actor.state("finalizing");
    await f.settle();
    expect(f.tray).toEqual(["recording true", "recording false", 'title ""']);
    expect(f.sounds).toEqual(["start", "stop"]);
  });

  it("does nothing for a dictation released before it recorded", async () => {
    const f = await startFeedback();
    f.actor.state("preparing");
    f.actor.state("cancelled", { terminal: record("s1", "cancelled") });
    await f.settle();
    expect([f.tray, f.sounds, f.notified]).toEqual([[], [], []]);
  });

  it("keeps quiet when sounds are off", async () => {
    const f = await startFeedback({ behavior: { playSoundOnRecord: false } });
    f.actor.state("recording");
    f.actor.state("finalizing");
    f.actor.state("finalizing", { pressRefusedAt: 100 });
    expect(f.sounds).toEqual([]);
  });

  it("plays the error sound once for each press that could start nothing", async () => {
    const f = await startFeedback();
    f.actor.state("finalizing", { pressRefusedAt: 100 });
    // Later snapshots carry the same refusal on.
    f.actor.state("inserting", { pressRefusedAt: 100 });
    f.actor.state("inserting", { pressRefusedAt: 250 });
    expect(f.sounds).toEqual(["error", "error"]);
  });

  it("shows the elapsed time each second with the timer indicator", async () => {
    const f = await startFeedback({ notifications: { menuBarIndicator: "timer" } });
    f.actor.state("recording");
    await f.advance(1000);
    await f.advance(1000);
    f.actor.state("finalizing");
    await f.advance(3000);
    await f.settle();
    expect(f.tray).toEqual([
      "recording true",
      'title "0:00"',
      'title "0:01"',
      'title "0:02"',
      "recording false",
      'title ""',
    ]);
  });

  it("restarts the title at 0:00 when the timer is chosen during a recording, and clears it for the dot", async () => {
    const f = await startFeedback();
    f.actor.state("recording");
    await f.advance(5000);
    f.prefs.change("notifications", { menuBarIndicator: "timer" });
    await f.advance(1000);
    f.prefs.change("notifications", { menuBarIndicator: "dot" });
    await f.advance(2000);
    await f.settle();
    expect(f.tray).toEqual(["recording true", 'title "0:00"', 'title "0:06"', 'title ""']);
  });

  it.each([
    ["errors", ["failed", "audioLost", "speechLost"]],
    ["all", ["inserted", "failed", "audioLost", "speechLost"]],
    ["off", []],
  ] as const)("with notifications %s sends %j", async (systemMode, expected) => {
    const f = await startFeedback({ notifications: { systemMode } });
    const texts = {
      inserted: "Orvane: Dictation inserted.",
      failed: "Orvane: Dictation failed. Please try again.",
      audioLost: "Orvane: Microphone interrupted — partial text inserted.",
      speechLost: "Orvane: Speech connection lost — the end of the text may be missing.",
    };
    f.actor.state("completed", { sessionId: "a", terminal: record("a", "done") });
    f.actor.state("failed", { sessionId: "b", terminal: record("b", "failed", "stt_failed") });
    f.actor.state("completed", { sessionId: "c", terminal: record("c", "done", "audio_lost") });
    // The text is partial because the speech service's connection was lost, not the microphone.
    f.actor.state("completed", {
      sessionId: "e",
      terminal: record("e", "done", "audio_lost"),
      history: [{ sessionId: "e", speechLost: true }, { sessionId: "c" }],
    });
    f.actor.state("cancelled", { sessionId: "d", terminal: record("d", "cancelled") });
    await vi.runAllTimersAsync();
    expect(f.notified).toEqual(expected.map((key) => texts[key]));
  });

  it("notifies each of two failures that follow without another state between them", async () => {
    const f = await startFeedback();
    f.actor.state("failed", { sessionId: "a", terminal: record("a", "failed", "stt_failed") });
    f.actor.state("failed", { sessionId: "b", terminal: record("b", "failed", "insertion_failed") });
    f.actor.state("failed", { sessionId: "b", terminal: record("b", "failed", "insertion_failed") });
    await vi.runAllTimersAsync();
    expect(f.notified).toHaveLength(2);
  });

  it("notifies a background failure while the next dictation records, keeping the mark on", async () => {
    const f = await startFeedback();
    f.actor.state("recording", { sessionId: "next" });
    f.actor.state("recording", { sessionId: "next", terminal: record("prev", "failed", "insertion_failed") });
    await f.settle();
    expect(f.notified).toEqual(["Orvane: Dictation failed. Please try again."]);
    expect(f.tray).toEqual(["recording true"]);
  });

  it("announces a record seen in two snapshots once, and a start failure that repeats it", async () => {
    const f = await startFeedback({ notifications: { systemMode: "all" } });
    const done = record("a", "done");
    f.actor.state("completed", { sessionId: "a", terminal: done });
    f.actor.state("failed", { sessionId: "b", terminal: done });
    await vi.runAllTimersAsync();
    expect(f.notified).toEqual(["Orvane: Dictation inserted.", "Orvane: Dictation failed. Please try again."]);
  });

  it("notifies a failure without a record once, on the change to failed", async () => {
    const f = await startFeedback();
    f.actor.state("failed", { sessionId: "a" });
    f.actor.state("failed", { sessionId: "a" });
    await vi.runAllTimersAsync();
    expect(f.notified).toHaveLength(1);
  });

  it("applies menu-bar commands one after another in call order", async () => {
    const actor = new FakeActor();
    const prefs = preferences({ notifications: { menuBarIndicator: "timer" } });
    const started: string[] = [];
    const finishers: Array<() => void> = [];
    const slow = (label: string) =>
      new Promise<void>((resolve) => {
        started.push(label);
        finishers.push(resolve);
      });
    const dispose = await DictationFeedback(actor, {
      loadPreferences: prefs.loadPreferences,
      subscribePreferences: prefs.subscribePreferences,
      playSound: () => {},
      notify: async () => {},
      setTrayRecording: (on) => slow(`recording ${on}`),
      setTrayTitle: (title) => slow(`title "${title}"`),
    });
    actor.state("recording");
    actor.state("finalizing");
    await vi.advanceTimersByTimeAsync(0);
    expect(started).toEqual(["recording true"]);
    for (let i = 0; i < 4; i += 1) {
      finishers[i]?.();
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(started).toEqual(["recording true", 'title "0:00"', "recording false", 'title ""']);
    dispose();
    for (let i = 4; i < 6; i += 1) {
      await vi.advanceTimersByTimeAsync(0);
      finishers[i]?.();
    }
    await trayCommandsSettled();
    expect(started.slice(4)).toEqual(["recording false", 'title ""']);
  });

  it("goes on after a failed menu-bar command", async () => {
    const actor = new FakeActor();
    const prefs = preferences();
    const sent: boolean[] = [];
    await DictationFeedback(actor, {
      loadPreferences: prefs.loadPreferences,
      subscribePreferences: prefs.subscribePreferences,
      playSound: () => {},
      setTrayRecording: async (on) => {
        sent.push(on);
        if (on) throw new Error("tray_set_recording failed: no tray");
      },
      setTrayTitle: async () => {},
    });
    actor.state("recording");
    actor.state("finalizing");
    await trayCommandsSettled();
    expect(sent).toEqual([true, false]);
  });

  it("dispose clears the item whatever the state and stops listening", async () => {
    const f = await startFeedback({ notifications: { menuBarIndicator: "timer" } });
    f.actor.state("recording");
    f.dispose();
    await f.advance(3000);
    await f.settle();
    expect(f.tray).toEqual(["recording true", 'title "0:00"', "recording false", 'title ""']);
    expect(f.actor.listeners.size).toBe(0);
  });

  it("fails to start when the preferences cannot be loaded", async () => {
    await expect(
      DictationFeedback(new FakeActor(), { loadPreferences: () => Promise.reject(new Error("store down")) }),
    ).rejects.toThrow("store down");
  });
});

describe("OutputDucking", () => {
  async function startDucking(overrides: Overrides = { audio: { duckOtherApps: true, duckPercent: 40 } }) {
    const actor = new FakeActor();
    const prefs = preferences(overrides);
    const log: string[] = [];
    const dispose = await OutputDucking(actor, {
      loadPreferences: prefs.loadPreferences,
      subscribePreferences: prefs.subscribePreferences,
      apply: async (percent) => {
        log.push(`apply ${percent}`);
      },
      restore: async () => {
        log.push("restore");
      },
    });
    return { actor, prefs, log, dispose };
  }

  it("lowers 30 ms after recording starts and restores when it ends", async () => {
    const d = await startDucking();
    d.actor.state("recording");
    await vi.advanceTimersByTimeAsync(29);
    expect(d.log).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(d.log).toEqual(["apply 40"]);
    d.actor.state("finalizing");
    expect(d.log).toEqual(["apply 40", "restore"]);
  });

  it("re-arms the apply on every recording snapshot", async () => {
    const d = await startDucking();
    d.actor.state("recording");
    await vi.advanceTimersByTimeAsync(20);
    d.actor.state("recording");
    await vi.advanceTimersByTimeAsync(20);
    expect(d.log).toEqual([]);
    await vi.advanceTimersByTimeAsync(10);
    d.actor.state("recording");
    await vi.advanceTimersByTimeAsync(30);
    expect(d.log).toEqual(["apply 40", "apply 40"]);
  });

  it("lowers nothing and restores nothing for a recording shorter than 30 ms", async () => {
    const d = await startDucking();
    d.actor.state("recording");
    await vi.advanceTimersByTimeAsync(10);
    d.actor.state("cancelling");
    await vi.advanceTimersByTimeAsync(100);
    expect(d.log).toEqual([]);
  });

  it("does nothing while lowering is off", async () => {
    const d = await startDucking({});
    d.actor.state("recording");
    await vi.advanceTimersByTimeAsync(100);
    d.actor.state("finalizing");
    expect(d.log).toEqual([]);
  });

  it("follows the setting during a recording", async () => {
    const d = await startDucking({});
    d.actor.state("recording");
    d.prefs.change("audio", { duckOtherApps: true, duckPercent: 70 });
    await vi.advanceTimersByTimeAsync(30);
    expect(d.log).toEqual(["apply 70"]);
    d.prefs.change("audio", { duckOtherApps: false });
    expect(d.log).toEqual(["apply 70", "restore"]);
  });

  it("restores after a failed apply, logging both failures", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const actor = new FakeActor();
    const prefs = preferences({ audio: { duckOtherApps: true } });
    const restore = vi.fn(() => Promise.reject(new Error("audio_ducking_restore failed: x")));
    await OutputDucking(actor, {
      loadPreferences: prefs.loadPreferences,
      subscribePreferences: prefs.subscribePreferences,
      apply: () => Promise.reject(new Error("audio_ducking_apply failed: x")),
      restore,
    });
    actor.state("recording");
    await vi.advanceTimersByTimeAsync(30);
    actor.state("finalizing");
    await vi.advanceTimersByTimeAsync(0);
    expect(restore).toHaveBeenCalledTimes(1);
    expect(errors.mock.calls.map((call) => call[0])).toEqual([
      "[audio-ducking] apply failed",
      "[audio-ducking] restore failed",
    ]);
  });

  it("dispose cancels a pending apply and restores whatever the state", async () => {
    const d = await startDucking();
    d.actor.state("recording");
    d.dispose();
    await vi.advanceTimersByTimeAsync(100);
    expect(d.log).toEqual(["restore"]);
    expect(d.actor.listeners.size).toBe(0);
  });
});
