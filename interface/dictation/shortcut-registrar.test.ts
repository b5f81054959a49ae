import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";
import {
  DictationShortcutBinder,
  isNativeCombo,
  isShortcutRegistered,
  isValidCombo,
  rebindAction,
  rebindShortcut,
  registerShortcut,
  startNativeCapture,
  type ShortcutHandle,
  type ShortcutHandlers,
} from "./shortcut-registrar.ts";

/** The shell's global-shortcut service: one owner per combination, some taken by other programs. */
class FakeGlobalShortcuts {
  readonly registered = new Map<string, number>();
  readonly takenElsewhere = new Set<string>();
  readonly refuse = new Set<string>();

  constructor(private readonly host: FakeHost) {
    host.on("plugin:global_shortcut|register", ({ shortcut, handler }) => {
      const combo = String(shortcut);
      if (this.takenElsewhere.has(combo) || this.refuse.has(combo)) {
        throw `${combo} is already registered by another application`;
      }
      if (this.registered.has(combo)) throw `${combo} is already registered`;
      this.registered.set(combo, Number(handler));
      return null;
    });
    host.on("plugin:global_shortcut|unregister", ({ shortcut }) => {
      this.registered.delete(String(shortcut));
      return null;
    });
    host.on("plugin:global_shortcut|is_registered", ({ shortcut }) =>
      this.registered.has(String(shortcut)) || this.takenElsewhere.has(String(shortcut)),
    );
  }

  press(combo: string, state: "Pressed" | "Released"): void {
    const id = this.registered.get(combo);
    if (id === undefined) throw new Error(`${combo} not registered`);
    this.host.sendFrame(id, { shortcut: combo, id: 1, state });
  }
}

let host: FakeHost;
let service: FakeGlobalShortcuts;
let armed: string | null;

beforeEach(() => {
  host = new FakeHost().install();
  service = new FakeGlobalShortcuts(host);
  armed = null;
  host.on("plugin:os|platform", () => "linux");
  host.on("hold_listener_arm", ({ combo }) => {
    armed = String(combo);
    return null;
  });
  host.on("hold_listener_disarm", () => {
    armed = null;
    return null;
  });
  host.on("hold_listener_start_capture", () => null);
  host.on("hold_listener_stop_capture", () => null);
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => FakeHost.uninstall());

function recorder(): ShortcutHandlers & { log: string[] } {
  const log: string[] = [];
  return { log, onPress: () => log.push("press"), onRelease: () => log.push("release") };
}

describe("combination rules", () => {
  it.each([
    ["Alt+D", true],
    ["Fn", true],
    ["Alt+Shift", true],
    ["Cmd+Meta", true],
    ["Escape", true],
    ["F5", true],
    ["Shift+Return", true],
    ["Return", false],
    ["D", false],
    ["Alt+d", false],
    ["Alt+D+E", false],
    ["Alt++D", false],
    ["Alt+Alt+D", false],
    ["Ctrl+F13", false],
  ])("%s is valid: %s", (combo, valid) => {
    expect(isValidCombo(combo)).toBe(valid);
  });

  it.each([
    ["Fn", true],
    ["Fn+D", true],
    ["Alt+Shift", true],
    ["Alt+D", false],
    ["Escape", false],
  ])("%s is native: %s", (combo, native) => {
    expect(isNativeCombo(combo)).toBe(native);
  });
});

describe("routing", () => {
  it("arms a held combination on the hold listener and relays its phases", async () => {
    const handlers = recorder();
    const handle = await registerShortcut("Fn", handlers);
    expect(armed).toBe("Fn");
    host.emitHost("hold_listener:trigger", { phase: "press" });
    host.emitHost("hold_listener:trigger", { phase: "release" });
    expect(handlers.log).toEqual(["press", "release"]);
    expect(service.registered.size).toBe(0);
    await handle.unregister();
    expect(armed).toBeNull();
    expect(host.listenerCount("hold_listener:trigger")).toBe(0);
    expect(await isShortcutRegistered("Fn")).toBe(false);
  });

  it("binds an ordinary combination on the service: Pressed is a key down, anything else a key up", async () => {
    const handlers = recorder();
    const handle = await registerShortcut("Alt+D", handlers);
    expect(armed).toBeNull();
    service.press("Alt+D", "Pressed");
    service.press("Alt+D", "Released");
    expect(handlers.log).toEqual(["press", "release"]);
    expect(await isShortcutRegistered("Alt+D")).toBe(true);
    await handle.unregister();
    expect(service.registered.has("Alt+D")).toBe(false);
  });

  it("releases a combination the service still holds for this program before binding it", async () => {
    await registerShortcut("Alt+D", recorder());
    await expect(registerShortcut("Alt+D", recorder())).resolves.toMatchObject({ shortcut: "Alt+D" });
  });

  it.each([
    ["invalid on the interface side", "Alt++D", null, { code: "invalid_combo", message: "invalid shortcut combo 'Alt++D'" }],
    ["refused by the service", "Ctrl+K", null, { code: "register_failed", message: "failed to register 'Ctrl+K': Ctrl+K is already registered by another application" }],
    ["without accessibility trust", "Fn", "accessibility_required: grant access", { code: "native_permission_required", message: "accessibility_required: grant access" }],
    ["rejected by the native parser", "Cmd+Meta", "invalid_combo: duplicate modifier", { code: "invalid_combo", message: "invalid_combo: duplicate modifier" }],
    ["Fn on X11", "Fn", "unsupported_platform: Fn never reaches X", { code: "native_unsupported" }],
  ])("fails with the right code when %s", async (_name, combo, armFailure, expected) => {
    service.refuse.add("Ctrl+K");
    if (armFailure !== null) host.failing("hold_listener_arm", armFailure);
    await expect(registerShortcut(combo, recorder())).rejects.toMatchObject({ name: "ShortcutError", ...expected });
    expect(host.listenerCount("hold_listener:trigger")).toBe(0);
  });

  it("refuses native arming on a platform without a hold listener", async () => {
    host.on("plugin:os|platform", () => "windows");
    await expect(registerShortcut("Alt+Shift", recorder())).rejects.toMatchObject({
      code: "native_unsupported",
      message: "native shortcuts are unsupported on this platform",
    });
  });
});

describe("rebindShortcut", () => {
  it("moves from a held combination to an ordinary one, disarming first", async () => {
    const handlers = recorder();
    await registerShortcut("Fn", handlers);
    const handle = await rebindShortcut({ oldShortcut: "Fn", newShortcut: "Alt+K", handlers });
    expect(handle.shortcut).toBe("Alt+K");
    expect(armed).toBeNull();
    expect(host.listenerCount("hold_listener:trigger")).toBe(0);
    service.press("Alt+K", "Pressed");
    expect(handlers.log).toEqual(["press"]);
  });

  it("rejects a combination taken at the OS level and binds the old one again", async () => {
    const handlers = recorder();
    await registerShortcut("Alt+D", handlers);
    service.takenElsewhere.add("Alt+K");
    await expect(rebindShortcut({ oldShortcut: "Alt+D", newShortcut: "Alt+K", handlers })).rejects.toMatchObject({
      code: "already_registered_os",
      message: "'Alt+K' is already registered at the OS level",
    });
    service.press("Alt+D", "Pressed");
    expect(handlers.log).toEqual(["press"]);
  });

  it("reports a failed rollback with both details", async () => {
    const handlers = recorder();
    await registerShortcut("Alt+D", handlers);
    service.refuse.add("Alt+K");
    service.refuse.add("Alt+D");
    await expect(rebindShortcut({ oldShortcut: "Alt+D", newShortcut: "Alt+K", handlers })).rejects.toMatchObject({
      code: "rollback_failed",
      message:
        "failed to register new shortcut (Alt+K is already registered by another application) and restore 'Alt+D' (Alt+D is already registered by another application)",
    });
  });

  it("changes nothing for an invalid new combination", async () => {
    await registerShortcut("Alt+D", recorder());
    await expect(rebindShortcut({ oldShortcut: "Alt+D", newShortcut: "K", handlers: recorder() })).rejects.toMatchObject({
      code: "invalid_combo",
    });
    expect(service.registered.has("Alt+D")).toBe(true);
  });
});

describe("startNativeCapture", () => {
  it("passes captured combinations and stops listening", async () => {
    const seen: unknown[] = [];
    const stop = await startNativeCapture((event) => seen.push(event));
    host.emitHost("hold_listener:capture", { combo: "Alt+Shift", phase: "release", durationMs: 420 });
    await stop();
    host.emitHost("hold_listener:capture", { combo: "Fn", phase: "press", durationMs: 0 });
    expect(seen).toEqual([{ combo: "Alt+Shift", phase: "release", durationMs: 420 }]);
    expect(host.calls.map((c) => c.cmd)).toContain("hold_listener_stop_capture");
  });

  it("drops the listener when capture cannot start", async () => {
    host.failing("hold_listener_start_capture", "accessibility_required");
    await expect(startNativeCapture(() => {})).rejects.toMatchObject({ code: "native_permission_required" });
    expect(host.listenerCount("hold_listener:capture")).toBe(0);
  });
});

describe("DictationShortcutBinder", () => {
  it.each([
    ["no dictation entry", async () => [{ action: "other", currentCombo: "Alt+O" }], "Alt+D"],
    ["a failing query", async () => Promise.reject(new Error("offline")), "Alt+D"],
    ["the user's combination", async () => [{ action: "dictation", currentCombo: "Ctrl+Shift+Space" }], "Ctrl+Shift+Space"],
    ["a refused combination", async () => [{ action: "dictation", currentCombo: "Ctrl+K" }], "Alt+D"],
  ])("binds with %s", async (_name, listShortcuts, expected) => {
    service.refuse.add("Ctrl+K");
    const binder = new DictationShortcutBinder({ listShortcuts });
    await binder.bind(recorder());
    expect(binder.combo).toBe(expected);
    expect([...service.registered.keys()]).toEqual([expected]);
    await binder.unbind();
    expect(service.registered.size).toBe(0);
  });

  it("fails when Alt+D itself cannot be bound", async () => {
    service.refuse.add("Alt+D");
    const binder = new DictationShortcutBinder({ listShortcuts: async () => [] });
    await expect(binder.bind(recorder())).rejects.toMatchObject({ code: "register_failed" });
  });

  it("rebinds through the registry, and only once bound", async () => {
    await expect(rebindAction("dictation", "Alt+K")).rejects.toThrow("No rebinder registered for action 'dictation'");
    const handlers = recorder();
    const binder = new DictationShortcutBinder({ listShortcuts: async () => [] });
    await binder.bind(handlers);
    await rebindAction("dictation", "Alt+K");
    expect(binder.combo).toBe("Alt+K");
    service.takenElsewhere.add("Alt+J");
    await expect(rebindAction("dictation", "Alt+J")).rejects.toMatchObject({ code: "already_registered_os" });
    expect(binder.combo).toBe("Alt+K");
    await binder.unbind();
    await expect(rebindAction("dictation", "Alt+L")).rejects.toThrow("No rebinder registered");
  });

  describe("Escape queue", () => {
    function controlledEscape() {
      const pending: Array<() => void> = [];
      const registrations: string[] = [];
      const releases: string[] = [];
      const register = async (combo: string, handlers: ShortcutHandlers): Promise<ShortcutHandle> => {
        registrations.push(combo);
        await new Promise<void>((resolve) => pending.push(resolve));
        escapePress = handlers.onPress;
        return {
          shortcut: combo,
          unregister: async () => {
            releases.push(combo);
          },
        };
      };
      let escapePress: (() => void) | null = null;
      const binder = new DictationShortcutBinder({ listShortcuts: async () => [], registerShortcut: register });
      return { binder, pending, registrations, releases, press: () => escapePress?.() };
    }

    it("ends unbound when released while the registration is in flight", async () => {
      const esc = controlledEscape();
      const on = esc.binder.syncEsc(true, () => {});
      await vi.waitFor(() => expect(esc.pending).toHaveLength(1));
      const off = esc.binder.syncEsc(false);
      esc.pending[0]?.();
      await Promise.all([on, off]);
      expect(esc.registrations).toEqual(["Escape"]);
      expect(esc.releases).toEqual(["Escape"]);
      await esc.binder.syncEsc(false);
      expect(esc.releases).toEqual(["Escape"]);
    });

    it("registers nothing when released before its step runs", async () => {
      const esc = controlledEscape();
      await Promise.all([esc.binder.syncEsc(true, () => {}), esc.binder.syncEsc(false)]);
      expect(esc.registrations).toEqual([]);
      expect(esc.releases).toEqual([]);
    });

    it("collapses a burst into one registration, and the latest handler wins", async () => {
      const esc = controlledEscape();
      const calls: string[] = [];
      const steps = [
        esc.binder.syncEsc(true, () => calls.push("first")),
        esc.binder.syncEsc(true, () => calls.push("second")),
        esc.binder.syncEsc(true, () => calls.push("third")),
      ];
      await vi.waitFor(() => expect(esc.pending).toHaveLength(1));
      esc.pending[0]?.();
      await Promise.all(steps);
      esc.press();
      expect(calls).toEqual(["third"]);
      expect(esc.registrations).toEqual(["Escape"]);
      await esc.binder.syncEsc(false);
      await esc.binder.syncEsc(false);
      expect(esc.releases).toEqual(["Escape"]);
    });

    it("warns and goes on when Escape cannot be bound", async () => {
      service.refuse.add("Escape");
      const binder = new DictationShortcutBinder({ listShortcuts: async () => [] });
      await expect(binder.syncEsc(true, () => {})).resolves.toBeUndefined();
      expect(console.warn).toHaveBeenCalledWith("[dictation] could not bind Escape", expect.anything());
      await binder.syncEsc(true, () => {});
      expect(service.registered.has("Escape")).toBe(false);
    });

    it("unbind releases Escape and the dictation combination", async () => {
      const binder = new DictationShortcutBinder({ listShortcuts: async () => [] });
      await binder.bind(recorder());
      const pressed: string[] = [];
      await binder.syncEsc(true, () => pressed.push("esc"));
      service.press("Escape", "Pressed");
      service.press("Escape", "Released");
      expect(pressed).toEqual(["esc"]);
      await binder.unbind();
      expect(service.registered.size).toBe(0);
    });
  });
});
