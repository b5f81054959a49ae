// The Shortcuts screen against the loopback fake back-end and a stand-in shell (global-shortcut
// service and hold listener): the tester's phases, capture and classification in the dialog,
// saving with the local rebinding and its rollback, and reset.

import { act, cleanup, configure, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { IDLE_SNAPSHOT, type DictationSnapshot } from "../dictation/actor.ts";
import { DictationShortcutBinder } from "../dictation/shortcut-registrar.ts";
import type { ApiClient } from "../frame/backend-client.ts";
import { ShortcutError } from "../frame/errors.ts";
import { readDesktopPlatform } from "../frame/platform.ts";
import { textTables } from "../texts/index.ts";
import { FakeHost } from "../tests/fake-host.ts";
import { routeShellHttp, useFakeBackend, type FakeBackend } from "../tests/fake-backend.ts";
import { installBrowserShims } from "../ui/test-support.ts";
import { classifyCapture, comboOfKeyEvent, type CapturedCombo } from "./shortcut-capture-dialog.tsx";
import { renderWithBackend, signInSeededUser } from "./screen-test-support.tsx";
import { ShortcutsScreen, testerPhase } from "./shortcuts.tsx";
import { ALREADY_USED_TEXT, BIND_FAILED_TEXT, bindFailure, shownEntries, type SnapshotSource } from "./use-shortcuts.ts";

beforeAll(installBrowserShims);
configure({ asyncUtilTimeout: 5000 });

const fake = useFakeBackend();
const en = textTables.en.shortcuts;
const SEEDED = "Ctrl+Alt+Space";

let backend: FakeBackend;
let api: ApiClient;
let host: FakeHost;
/** Combinations bound through the stand-in global-shortcut service, and those other programs hold. */
let bound: Set<string>;
let takenElsewhere: Set<string>;
let binder: DictationShortcutBinder | null;

async function setUp(platform: string) {
  bound = new Set();
  takenElsewhere = new Set();
  binder = null;
  host = new FakeHost()
    .on("plugin:os|platform", () => platform)
    .on("plugin:global_shortcut|register", ({ shortcut }) => {
      const combo = String(shortcut);
      if (takenElsewhere.has(combo) || bound.has(combo)) throw `${combo} is already registered`;
      bound.add(combo);
      return null;
    })
    .on("plugin:global_shortcut|unregister", ({ shortcut }) => bound.delete(String(shortcut)) && null)
    .on("plugin:global_shortcut|is_registered", ({ shortcut }) => bound.has(String(shortcut)) || takenElsewhere.has(String(shortcut)))
    .on("hold_listener_start_capture", () => null)
    .on("hold_listener_stop_capture", () => null)
    .on("plugin:opener|open_url", () => null)
    .install();
  routeShellHttp(host, backend.url);
  await readDesktopPlatform();
  api = await signInSeededUser(backend.url);
}

/** The dictation binder of a running engine, bound to the user's combination. */
async function bindDictation() {
  binder = new DictationShortcutBinder({ listShortcuts: () => api.shortcuts.list.query() });
  await binder.bind({ onPress: () => {} });
}

beforeEach(() => {
  backend = fake();
  vi.spyOn(console, "info").mockImplementation(() => {});
});

afterEach(async () => {
  cleanup();
  await binder?.unbind();
  FakeHost.uninstall();
});

/** A dictation engine stand-in the tester follows. */
function snapshots() {
  let current: DictationSnapshot = IDLE_SNAPSHOT;
  const listeners = new Set<() => void>();
  const source: SnapshotSource = {
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getSnapshot: () => current,
  };
  const set = (patch: Partial<DictationSnapshot>) =>
    act(() => {
      current = { ...current, ...patch };
      for (const listener of listeners) listener();
    });
  return { source, set };
}

async function show(source?: SnapshotSource) {
  await renderWithBackend(api, <ShortcutsScreen {...(source === undefined ? {} : { source })} />);
}

const statusLine = () => screen.getByRole("dialog").querySelector("[data-slot=capture-status]")?.textContent;
const dialogSave = () => within(screen.getByRole("dialog")).getByRole("button", { name: en.capture.save }) as HTMLButtonElement;
const storedEntry = async () => (await api.shortcuts.list.query()).find((e) => e.action === "dictation");

async function openDialog() {
  await userEvent.click(await screen.findByRole("button", { name: en.editor.change }));
  await screen.findByRole("dialog");
}

function emitCapture(combo: string, phase: "press" | "release", durationMs: number) {
  act(() => host.emitHost("hold_listener:capture", { combo, phase, durationMs }));
}

describe("rules", () => {
  const key = (key: string, code: string, mods: Partial<Record<"metaKey" | "ctrlKey" | "altKey" | "shiftKey", boolean>> = {}) => ({
    key,
    code,
    metaKey: false,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    ...mods,
  });
  it.each([
    [key("c", "KeyC", { metaKey: true }), true, "CmdOrCtrl+C"],
    [key("c", "KeyC", { ctrlKey: true }), true, "Ctrl+C"],
    [key("c", "KeyC", { ctrlKey: true }), false, "CmdOrCtrl+C"],
    [key("∂", "KeyD", { altKey: true }), true, "Alt+D"],
    [key("!", "Digit1", { shiftKey: true }), true, "Shift+1"],
    [key(" ", "Space", { altKey: true }), true, "Alt+Space"],
    [key("ArrowUp", "ArrowUp", { ctrlKey: true, shiftKey: true }), true, "Ctrl+Shift+Up"],
    [key("Enter", "Enter", { altKey: true }), true, "Alt+Return"],
    [key("F5", "F5"), true, "F5"],
    [key("d", "KeyD"), true, "D"],
    [key("Alt", "AltLeft", { altKey: true }), true, null],
    [key("Alt", "AltLeft", { altKey: true }), false, "Alt"],
    [key("Dead", "Quote"), true, null],
  ])("the key event %j on the native road %s captures %j", (event, mac, combo) => {
    expect(comboOfKeyEvent(event, mac)).toBe(combo);
  });

  const web = (combo: string): CapturedCombo => ({ combo, display: combo, source: "webview", phase: "release", durationMs: 0 });
  const held = (combo: string, phase: "press" | "release", durationMs: number): CapturedCombo => ({
    combo,
    display: combo,
    source: "native",
    phase,
    durationMs,
  });
  it.each<[CapturedCombo | null, string, string, string]>([
    [null, "ready", "linux", "idle"],
    [null, "accessibility_required", "linux", "accessibility_required"],
    [web("CmdOrCtrl+C"), "ready", "macos", "dangerous"],
    [web("Ctrl+C"), "ready", "linux", "dangerous"],
    [web("Ctrl+C"), "ready", "macos", "ok"],
    [web("D"), "ready", "linux", "invalid"],
    [web("F5"), "ready", "linux", "ok"],
    [held("Fn", "press", 0), "ready", "linux", "holding"],
    [held("Fn", "release", 500), "ready", "macos", "fn_warning"],
    [held("Fn", "release", 500), "ready", "linux", "fn_unsupported"],
    [held("Alt", "release", 100), "ready", "linux", "hold_hint"],
    [held("Alt+Shift", "release", 400), "ready", "linux", "ok"],
    [held("Alt", "release", 400), "starting", "linux", "checking"],
    [held("Alt", "release", 400), "accessibility_required", "linux", "accessibility_required"],
    [web("Alt"), "unsupported", "windows", "native_unsupported"],
  ])("the capture %j with native state %s on %s reads %s", (capture, nativeState, platform, status) => {
    expect(classifyCapture(capture, nativeState as never, platform)).toBe(status);
  });

  it("away from the native road held combinations read as Alt+D and the default", () => {
    const entries = [{ action: "dictation", currentCombo: "Fn", defaultCombo: "Alt+Shift", source: "user" }];
    expect(shownEntries(entries, false)).toEqual([{ action: "dictation", currentCombo: "Alt+D", defaultCombo: "Alt+D", source: "user" }]);
    expect(shownEntries([{ ...entries[0]!, currentCombo: "Ctrl+K" }], false)[0]?.currentCombo).toBe("Ctrl+K");
    expect(shownEntries(entries, true)).toEqual(entries);
  });

  it.each([
    [new ShortcutError("'F5' is already registered at the OS level", "already_registered_os"), ALREADY_USED_TEXT],
    [new ShortcutError("failed to register new shortcut (x) and restore 'Alt+D' (y)", "rollback_failed"), "failed to register new shortcut (x) and restore 'Alt+D' (y)"],
    ["a text", BIND_FAILED_TEXT],
  ])("a binding failure %j is shown as %j", (error, message) => {
    expect(bindFailure(error).message).toBe(message);
  });

  it.each([
    [false, { hold: false, speak: false, release: false }, "idle"],
    [true, { hold: true, speak: false, release: false }, "listening"],
    [true, { hold: true, speak: true, release: false }, "release_now"],
    [false, { hold: true, speak: true, release: true }, "nailed"],
    [false, { hold: true, speak: false, release: true }, "idle"],
  ])("pressed %s with %j is the phase %s", (pressed, done, phase) => {
    expect(testerPhase(pressed, done)).toBe(phase);
  });
});

describe("tester", { timeout: 30_000 }, () => {
  it("follows a dictation through its phases and stays nailed once done", async () => {
    await setUp("linux");
    const engine = snapshots();
    await show(engine.source);
    const chip = () => document.querySelector("[data-slot=tester-phase]")!;
    expect(chip().textContent).toBe(en.tester.phase.idle);
    expect(screen.getByText(en.tester.transcript.placeholder)).toBeTruthy();
    await waitFor(() => expect(document.querySelectorAll("[data-slot=key-cap]")).toHaveLength(3));

    engine.set({ state: "recording" });
    expect(chip().textContent).toBe(en.tester.phase.listening);
    expect(screen.getByRole("status", { name: en.tester.transcript.listeningAria })).toBeTruthy();
    engine.set({ transcript: "hello there" });
    expect(chip().textContent).toBe(en.tester.phase.releaseNow);
    engine.set({ state: "finalizing" });
    engine.set({
      state: "completed",
      history: [{ sessionId: "s", finalText: "Hello there.", rawTranscript: "hello there", cleanupApplied: false, insertMethod: "paste" as never, completedAt: new Date() }],
    });
    expect(chip().textContent).toBe(en.tester.phase.nailed);
    expect(screen.getByText("Hello there.")).toBeTruthy();
    expect([...document.querySelectorAll("[data-step]")].map((step) => step.getAttribute("data-done"))).toEqual(["true", "true", "true"]);

    engine.set({ state: "idle", transcript: "" });
    expect(chip().textContent).toBe(en.tester.phase.nailed);
  });
});

describe("tester counts completed dictations only", { timeout: 30_000 }, () => {
  const item = (finalText: string) => ({
    sessionId: finalText,
    finalText,
    rawTranscript: finalText,
    cleanupApplied: false,
    insertMethod: "paste" as never,
    completedAt: new Date(),
  });

  it("a failed insertion is not nailed; the newest completed dictation is the one shown", async () => {
    await setUp("linux");
    const engine = snapshots();
    engine.set({ history: [item("Older one.")] });
    await show(engine.source);
    const chip = () => document.querySelector("[data-slot=tester-phase]")!;
    const releaseDone = () => document.querySelectorAll("[data-step]")[2]?.getAttribute("data-done");

    engine.set({ state: "recording", transcript: "lost words" });
    engine.set({ state: "inserting", transcript: "lost words" });
    engine.set({ state: "failed", transcript: "", error: { reason: "insertion_failed", message: "typing failed" } });
    expect(chip().textContent).toBe(en.tester.phase.idle);
    expect(releaseDone()).toBe("false");

    engine.set({ state: "recording", transcript: "fresh words", error: undefined });
    engine.set({ state: "completed", transcript: "", history: [item("Newest one."), item("Older one.")] });
    expect(chip().textContent).toBe(en.tester.phase.nailed);
    expect(releaseDone()).toBe("true");
    expect(screen.getByText("Newest one.")).toBeTruthy();
    expect(screen.queryByText("Older one.")).toBeNull();
  });
});

describe("editor and capture dialog", { timeout: 30_000 }, () => {
  it("lists the entry with its keys and no reset while it is the default", async () => {
    await setUp("linux");
    await show();
    const row = (await screen.findByText(en.actions.dictation)).closest("li")!;
    await waitFor(() => expect(within(row).getAllByText(/^(Ctrl|Alt|Space)$/)).toHaveLength(3));
    expect(within(row).queryByRole("button", { name: en.editor.resetToDefault })).toBeNull();
  });

  it("classifies page key presses: system shortcut, lone key, available F5, the current combination", async () => {
    await setUp("linux");
    await show();
    await openDialog();
    expect(screen.getByRole("heading", { name: en.capture.titlePrefix + en.actions.dictation })).toBeTruthy();
    expect(statusLine()).toBe(en.capture.messageIdleNoFn);

    await userEvent.keyboard("{Control>}c{/Control}");
    expect(statusLine()).toBe(en.capture.reasonDangerous);
    expect(dialogSave().disabled).toBe(true);
    await userEvent.keyboard("d");
    expect(statusLine()).toBe(en.capture.reasonInvalid);
    await userEvent.keyboard("{F5}");
    await waitFor(() => expect(statusLine()).toBe(en.capture.messageOk));
    expect(dialogSave().disabled).toBe(false);

    const checks = () => host.calls.filter((c) => c.cmd === "plugin:global_shortcut|is_registered").length;
    const before = checks();
    await userEvent.keyboard("{Control>}{Alt>} {/Alt}{/Control}");
    expect(statusLine()).toBe(en.capture.messageOk);
    expect(checks()).toBe(before);

    takenElsewhere.add("Alt+K");
    await userEvent.keyboard("{Alt>}k{/Alt}");
    await waitFor(() => expect(statusLine()).toBe(en.capture.reasonTakenExternal));
    expect(dialogSave().disabled).toBe(true);

    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect((await storedEntry())?.currentCombo).toBe(SEEDED);
  });

  it("on Linux offers no Fn: the idle line names what works and Save stays off for Fn", async () => {
    await setUp("linux");
    await show();
    await openDialog();
    await waitFor(() => expect(host.calls.some((c) => c.cmd === "hold_listener_start_capture")).toBe(true));
    await act(async () => {});
    expect(statusLine()).toBe(en.capture.messageIdleNoFn);
    expect(screen.queryByRole("button", { name: `🌐 ${en.capture.useFn}` })).toBeNull();
    emitCapture("Fn", "release", 500);
    expect(statusLine()).toBe(en.capture.reasonFnUnsupported);
    expect(dialogSave().disabled).toBe(true);
  });

  it("takes held combinations from the hold listener's capture mode, and Use Fn on macOS", async () => {
    await setUp("macos");
    await show();
    await openDialog();
    await waitFor(() => expect(host.calls.some((c) => c.cmd === "hold_listener_start_capture")).toBe(true));
    await act(async () => {});

    emitCapture("Fn", "press", 0);
    expect(statusLine()).toBe(en.capture.messageHolding);
    await userEvent.keyboard("x");
    expect(statusLine()).toBe(en.capture.messageHolding);
    emitCapture("Fn", "release", 500);
    expect(statusLine()).toBe(en.capture.reasonFnWarning);
    expect(dialogSave().disabled).toBe(false);

    emitCapture("Alt", "release", 100);
    expect(statusLine()).toBe(en.capture.reasonHoldHint);
    expect(dialogSave().disabled).toBe(false);

    await userEvent.keyboard("d");
    await userEvent.click(screen.getByRole("button", { name: `🌐 ${en.capture.useFn}` }));
    expect(statusLine()).toBe(en.capture.reasonFnWarning);

    await userEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: en.capture.cancel }));
    await waitFor(() => expect(host.calls.some((c) => c.cmd === "hold_listener_stop_capture")).toBe(true));
  });

  it("without accessibility trust shows the settings button while page captures still work", async () => {
    await setUp("linux");
    host.failing("hold_listener_start_capture", "accessibility_required: the X display lacks XInput 2");
    await show();
    await openDialog();
    await waitFor(() => expect(statusLine()).toBe(en.capture.reasonAccessibility));
    await userEvent.click(screen.getByRole("button", { name: en.capture.openAccessibility }));
    expect(host.calls.some((c) => c.cmd === "plugin:opener|open_url")).toBe(true);
    await userEvent.keyboard("{Alt>}{Shift>}j{/Shift}{/Alt}");
    await waitFor(() => expect(statusLine()).toBe(en.capture.messageOk));
  });

  it("a window that loses focus before any capture reads as intercepted by the system", async () => {
    await setUp("linux");
    await show();
    await openDialog();
    act(() => {
      fireEvent.blur(window);
    });
    // On Linux the sentence names the desktop's own shortcuts, never macOS facilities.
    expect(statusLine()).toBe("The system intercepted your combo (a desktop shortcut, the window manager…). Pick a different combination.");
  });

  it("Save writes the back-end, rebinds the dictation shortcut and says so", async () => {
    await setUp("linux");
    await bindDictation();
    expect(bound.has(SEEDED)).toBe(true);
    await show();
    await openDialog();
    await userEvent.keyboard("{Alt>}{Shift>}k{/Shift}{/Alt}");
    await waitFor(() => expect(dialogSave().disabled).toBe(false));
    await userEvent.click(dialogSave());
    expect(screen.queryByRole("dialog")).toBeNull();
    await screen.findByText(en.editor.successUpdated);
    expect(await storedEntry()).toMatchObject({ currentCombo: "Alt+Shift+K", source: "user" });
    expect(binder?.combo).toBe("Alt+Shift+K");
    expect([...bound]).toEqual(["Alt+Shift+K"]);
    // The list follows: the reset action appears for the user's own combination.
    await screen.findByRole("button", { name: en.editor.resetToDefault });
  });

  it("a binding taken meanwhile by another program rolls the back-end back and shows why", async () => {
    await setUp("linux");
    await bindDictation();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await show();
    await openDialog();
    await userEvent.keyboard("{Alt>}{Shift>}k{/Shift}{/Alt}");
    await waitFor(() => expect(dialogSave().disabled).toBe(false));
    takenElsewhere.add("Alt+Shift+K");
    await userEvent.click(dialogSave());
    await screen.findByText(en.editor.failedUpdate);
    expect(screen.getByText(ALREADY_USED_TEXT)).toBeTruthy();
    expect((await storedEntry())?.currentCombo).toBe(SEEDED);
    expect(binder?.combo).toBe(SEEDED);
    expect(bound.has(SEEDED)).toBe(true);
    expect(warn).not.toHaveBeenCalledWith(expect.stringContaining("[shortcuts] rollback failed"), expect.anything());
  });

  it("without a running engine nothing is rebound: the back-end is rolled back and the error shown", async () => {
    await setUp("linux");
    await show();
    await openDialog();
    await userEvent.keyboard("{Alt>}{Shift>}k{/Shift}{/Alt}");
    await waitFor(() => expect(dialogSave().disabled).toBe(false));
    await userEvent.click(dialogSave());
    await screen.findByText("No rebinder registered for action 'dictation'");
    expect((await storedEntry())?.currentCombo).toBe(SEEDED);
  });

  it("reset is offered for the user's own combination and binds the default again", async () => {
    await setUp("linux");
    await api.shortcuts.update.mutate({ action: "dictation", combo: "Alt+Shift+K" });
    await bindDictation();
    await show();
    await userEvent.click(await screen.findByRole("button", { name: en.editor.resetToDefault }));
    await screen.findByText(en.editor.successReset);
    expect(await storedEntry()).toMatchObject({ currentCombo: SEEDED, source: "default" });
    expect(binder?.combo).toBe(SEEDED);
    expect(host.calls.length).toBeGreaterThan(0);
    const resets = (await backend.requests()).filter((r) => r.path === "/trpc/shortcuts.reset");
    expect(resets).toHaveLength(1);
    await waitFor(() => expect(screen.queryByRole("button", { name: en.editor.resetToDefault })).toBeNull());
  });

  it("a failed back-end update shows the error toast and binds nothing", async () => {
    await setUp("linux");
    await bindDictation();
    await show();
    await openDialog();
    await userEvent.keyboard("{F6}");
    await waitFor(() => expect(dialogSave().disabled).toBe(false));
    await backend.fault({ path: "/trpc/shortcuts.update", status: 500 });
    await userEvent.click(dialogSave());
    await screen.findByText(en.editor.failedUpdate);
    expect(binder?.combo).toBe(SEEDED);
  });

  it("on another platform a modifier key alone cannot be captured and there is no Fn suggestion", async () => {
    await setUp("windows");
    await show();
    await openDialog();
    expect(statusLine()).toBe(en.capture.hint);
    expect(screen.queryByRole("button", { name: `🌐 ${en.capture.useFn}` })).toBeNull();
    await userEvent.keyboard("{Alt>}{/Alt}");
    expect(statusLine()).toBe(en.capture.reasonNativeUnsupported);
    expect(dialogSave().disabled).toBe(true);
    expect(host.calls.some((c) => c.cmd === "hold_listener_start_capture")).toBe(false);
  });
});
