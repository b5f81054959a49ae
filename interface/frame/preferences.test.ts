// The preferences store over the shell's key-value store: merging, writing, saving, the
// page cache and listeners, and the island's follow of its section.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";

type PreferencesModule = typeof import("./preferences.ts");

let host: FakeHost;
let prefs: PreferencesModule;

const FILE = "preferences.json";

function seed(content: unknown): void {
  host.stores.files.set(FILE, typeof content === "string" ? content : JSON.stringify(content));
}

beforeEach(async () => {
  vi.resetModules();
  host = new FakeHost().install();
  prefs = await import("./preferences.ts");
});

afterEach(() => {
  FakeHost.uninstall();
});

const DEFAULTS = {
  behavior: { startInMenuBar: false, hideDockIcon: false, playSoundOnRecord: true },
  notifications: { systemMode: "errors", menuBarIndicator: "dot" },
  updates: { automatic: true },
  audio: { duckOtherApps: false, duckPercent: 50, inputDeviceLabel: null, keepWarm: true },
  dictation: { defaultLanguages: ["fr", "en"] },
  meetings: { proposeDetectedCalls: true },
  island: { alwaysVisible: false },
  apiKeys: { sonioxStatus: "absent", sonioxValidatedAt: null, anthropicStatus: "absent", anthropicValidatedAt: null },
};

describe("loadPreferences", () => {
  it("gives exactly the defaults, in section order, when there is no file", async () => {
    const loaded = await prefs.loadPreferences();
    expect(loaded).toEqual(DEFAULTS);
    expect(Object.keys(loaded)).toEqual(Object.keys(DEFAULTS));
    expect(prefs.PreferenceDefaults).toEqual(DEFAULTS);
    expect(prefs.getCachedPreferences()).toEqual(DEFAULTS);
    expect(host.stores.files.has(FILE)).toBe(false);
  });

  it.each([
    ["a partial section", { audio: { keepWarm: false } }, { ...DEFAULTS.audio, keepWarm: false }],
    ["unknown keys kept", { audio: { gain: 3 } }, { ...DEFAULTS.audio, gain: 3 }],
    ["a section that is not an object", { audio: "loud" }, DEFAULTS.audio],
    ["a list for a section", { audio: [1, 2] }, DEFAULTS.audio],
    ["null for a section", { audio: null }, DEFAULTS.audio],
    [
      "wrongly typed keys",
      { audio: { keepWarm: "no", duckPercent: "50", inputDeviceLabel: 4, duckOtherApps: true } },
      { ...DEFAULTS.audio, duckOtherApps: true },
    ],
    ["a percentage out of range", { audio: { duckPercent: 250 } }, DEFAULTS.audio],
  ])("merges %s over the defaults", async (_name, file, audio) => {
    seed(file);
    const loaded = await prefs.loadPreferences();
    expect(loaded.audio).toEqual(audio);
    expect(loaded.behavior).toEqual(DEFAULTS.behavior);
  });

  it("reads a malformed file as no file and leaves it as it is", async () => {
    seed("{ not json");
    await expect(prefs.loadPreferences()).resolves.toEqual(DEFAULTS);
    expect(host.stores.files.get(FILE)).toBe("{ not json");
  });

  it("keeps the text \"true\" from hiding the taskbar entry", async () => {
    seed({ behavior: { hideDockIcon: "true", startInMenuBar: true } });
    const { behavior } = await prefs.loadPreferences();
    expect(behavior).toEqual({ ...DEFAULTS.behavior, startInMenuBar: true });
  });

  it("fails with load_failed and keeps the previous cache", async () => {
    seed({ island: { alwaysVisible: true } });
    await prefs.loadPreferences();
    host.failing("plugin:store|get", "store resource 1 is not open");
    await expect(prefs.loadPreferences()).rejects.toMatchObject({
      name: "PreferencesError",
      code: "load_failed",
      message: "loadPreferences failed: store resource 1 is not open",
    });
    expect(prefs.getCachedPreferences()?.island.alwaysVisible).toBe(true);
  });

  it("opens the store once per page and again after a failed open", async () => {
    host.failing("plugin:store|load", "no data directory");
    await expect(prefs.loadPreferences()).rejects.toMatchObject({
      code: "load_failed",
      message: "loadPreferences failed: no data directory",
    });
    host.on("plugin:store|load", (args) => host.stores.dispatch("plugin:store|load", args));
    await prefs.loadPreferences();
    await prefs.setPreferenceSection("updates", { automatic: false });
    await prefs.loadPreferences();
    expect(host.calls.filter((c) => c.cmd === "plugin:store|load")).toHaveLength(2);
  });
});

describe("setPreferenceSection", () => {
  it("merges default, stored and patch, saves at once and resolves with the section", async () => {
    seed({ audio: { keepWarm: false, extra: "kept" }, other: 1 });
    const merged = await prefs.setPreferenceSection("audio", { duckPercent: 30 });
    const expected = { ...DEFAULTS.audio, keepWarm: false, extra: "kept", duckPercent: 30 };
    expect(merged).toEqual(expected);
    expect(host.stores.saved(FILE)).toEqual({ audio: expected, other: 1 });
    expect(host.stores.saves.get(FILE)).toBe(1);
  });

  it("replaces a list whole", async () => {
    const merged = await prefs.setPreferenceSection("dictation", { defaultLanguages: ["de"] });
    expect(merged).toEqual({ defaultLanguages: ["de"] });
    expect(host.stores.saved(FILE)).toEqual({ dictation: { defaultLanguages: ["de"] } });
  });

  it("creates no cache before the first load, and replaces one section of it after", async () => {
    await prefs.setPreferenceSection("island", { alwaysVisible: true });
    expect(prefs.getCachedPreferences()).toBeUndefined();
    const before = await prefs.loadPreferences();
    await prefs.setPreferenceSection("notifications", { systemMode: "all" });
    const after = prefs.getCachedPreferences();
    expect(after).not.toBe(before);
    expect(after).toEqual({
      ...DEFAULTS,
      island: { alwaysVisible: true },
      notifications: { systemMode: "all", menuBarIndicator: "dot" },
    });
  });

  it("calls every listener with the merged section until it unsubscribes", async () => {
    const seen: unknown[] = [];
    const stop = prefs.subscribePreferences((section, values) => seen.push([section, values]));
    const failing = prefs.subscribePreferences(() => {
      throw new Error("listener fault");
    });
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    await prefs.setPreferenceSection("meetings", { proposeDetectedCalls: false });
    stop();
    failing();
    await prefs.setPreferenceSection("meetings", { proposeDetectedCalls: true });
    expect(seen).toEqual([["meetings", { proposeDetectedCalls: false }]]);
    expect(logged).toHaveBeenCalledOnce();
  });

  it.each([
    ["a wrongly typed value", "audio", { duckPercent: "30" }, 'invalid value for audio.duckPercent: "30"'],
    ["a value out of its set", "notifications", { systemMode: "loud" }, 'invalid value for notifications.systemMode: "loud"'],
    ["an unknown key", "audio", { gain: 2 }, "unknown preference audio.gain"],
    ["an unknown section", "colours", { accent: "gold" }, 'unknown preference section "colours"'],
  ])("refuses %s without writing", async (_name, section, patch, detail) => {
    const write = prefs.setPreferenceSection(section as "audio", patch as never);
    await expect(write).rejects.toMatchObject({
      name: "PreferencesError",
      code: "save_failed",
      message: `setPreferenceSection failed: ${detail}`,
    });
    expect(host.calls.some((c) => c.cmd === "plugin:store|set")).toBe(false);
  });

  it("on a failed save tells nobody, keeps the cache and puts the stored section back", async () => {
    seed({ audio: { keepWarm: false } });
    await prefs.loadPreferences();
    const heard = vi.fn();
    prefs.subscribePreferences(heard);
    host.failing("plugin:store|save", "disk full");
    await expect(prefs.setPreferenceSection("audio", { duckPercent: 10 })).rejects.toMatchObject({
      code: "save_failed",
      message: "setPreferenceSection failed: disk full",
    });
    await expect(prefs.setPreferenceSection("island", { alwaysVisible: true })).rejects.toMatchObject({
      code: "save_failed",
    });
    expect(heard).not.toHaveBeenCalled();
    expect(prefs.getCachedPreferences()?.audio).toEqual({ ...DEFAULTS.audio, keepWarm: false });
    const rid = host.calls.find((c) => c.cmd === "plugin:store|set")?.args.rid;
    expect(host.stores.dispatch("plugin:store|get", { rid, key: "audio" })).toEqual([{ keepWarm: false }, true]);
    expect(host.stores.dispatch("plugin:store|get", { rid, key: "island" })).toEqual([null, false]);
  });

  it("keeps both of two overlapping writes of one section", async () => {
    const first = prefs.setPreferenceSection("behavior", { hideDockIcon: true });
    const second = prefs.setPreferenceSection("behavior", { playSoundOnRecord: false });
    await Promise.all([first, second]);
    expect(host.stores.saved(FILE)).toEqual({
      behavior: { startInMenuBar: false, hideDockIcon: true, playSoundOnRecord: false },
    });
  });
});

describe("readers that must not wait", () => {
  it("read the defaults before the first load and the cached audio section after", async () => {
    expect(prefs.getCachedPreferences()).toBeUndefined();
    expect(prefs.cachedAudioPreferences()).toEqual(DEFAULTS.audio);
    seed({ audio: { inputDeviceLabel: "USB Mic", keepWarm: false } });
    await prefs.loadPreferences();
    const { createDictationAudio } = await import("../dictation/audio-source.ts");
    const made: unknown[] = [];
    createDictationAudio(prefs.cachedAudioPreferences, (options) => {
      made.push(options);
      return {} as never;
    }).start();
    expect(made).toEqual([{ sampleRate: 16000, deviceLabel: "USB Mic", keepWarm: false }]);
  });
});

describe("island follow of island.alwaysVisible", () => {
  it.each([
    ["the loaded value when nothing arrived", [], true, [true]],
    ["a change received while loading over the loaded value", [false], true, [false, false]],
  ])("applies %s", async (_name, received, stored, applied) => {
    seed({ island: { alwaysVisible: stored } });
    const apply = vi.fn();
    host.on("plugin:store|get", (args) => {
      // The broadcasts arrive while the store is being read.
      for (const value of received) {
        host.emitHost("preferences:changed", { section: "island", values: { alwaysVisible: value } });
      }
      received = [];
      return host.stores.dispatch("plugin:store|get", args);
    });
    const unlisten = await prefs.followIslandAlwaysVisible(apply);
    expect(apply.mock.calls.map((call) => call[0])).toEqual(applied);
    await unlisten();
  });

  it("follows later changes of its section only, until unlistened", async () => {
    const apply = vi.fn();
    const unlisten = await prefs.followIslandAlwaysVisible(apply);
    host.emitHost("preferences:changed", { section: "audio", values: { alwaysVisible: true } });
    host.emitHost("preferences:changed", { section: "island", values: { alwaysVisible: "yes" } });
    host.emitHost("preferences:changed", { section: "island", values: { alwaysVisible: true } });
    await unlisten();
    host.emitHost("preferences:changed", { section: "island", values: { alwaysVisible: false } });
    expect(apply.mock.calls.map((call) => call[0])).toEqual([false, true]);
    expect(host.listenerCount("preferences:changed")).toBe(0);
  });

  it("uses the defaults when the load fails and rejects when listening fails", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    host.failing("plugin:store|load", "no data directory");
    const apply = vi.fn();
    await prefs.followIslandAlwaysVisible(apply);
    expect(apply.mock.calls).toEqual([[false]]);
    expect(logged.mock.calls[0]?.[0]).toBe("[island] preferences load failed");
    FakeHost.uninstall();
    await expect(prefs.followIslandAlwaysVisible(apply)).rejects.toThrow("not running inside the desktop shell");
    expect(apply).toHaveBeenCalledOnce();
  });
});
