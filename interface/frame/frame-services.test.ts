import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";
import { ActiveSessionRegistry, type ActiveSessionEntry } from "./active-sessions.ts";
import { writeClipboardText } from "./clipboard.ts";
import * as mainWindow from "./main-window.ts";
import { notify, requestNotificationPermission } from "./notifications.ts";

let host: FakeHost;

beforeEach(() => {
  host = new FakeHost().install();
});

afterEach(() => {
  FakeHost.uninstall();
  vi.unstubAllGlobals();
});

describe("platform read", () => {
  it.each([
    { platform: "linux", mac: true },
    { platform: "macos", mac: true },
    { platform: "windows", mac: false },
  ])("$platform → isMacDesktop $mac, read once", async ({ platform, mac }) => {
    vi.resetModules();
    const { isMacDesktop, readDesktopPlatform } = await import("./platform.ts");
    expect(() => isMacDesktop()).toThrow("Desktop platform was read before initialization");
    host.on("plugin:os|platform", () => platform);
    await readDesktopPlatform();
    expect([isMacDesktop(), isMacDesktop()]).toEqual([mac, mac]);
    expect(host.calls.filter((c) => c.cmd === "plugin:os|platform")).toHaveLength(1);
  });
});

describe("notifications", () => {
  function stubWebView(permission: NotificationPermission, outcome: NotificationPermission) {
    const requestPermission = vi.fn(async () => outcome);
    vi.stubGlobal("Notification", { permission, requestPermission });
    return requestPermission;
  }

  it.each([
    { web: "denied", shell: true, outcome: "granted", asked: 0, shown: 0 },
    { web: "granted", shell: false, outcome: "denied", asked: 0, shown: 1 },
    { web: "default", shell: true, outcome: "denied", asked: 0, shown: 1 },
    { web: "default", shell: false, outcome: "granted", asked: 1, shown: 1 },
    { web: "default", shell: false, outcome: "default", asked: 1, shown: 0 },
  ] as const)("web view $web, shell $shell, prompt $outcome", async ({ web, shell, outcome, asked, shown }) => {
    const requestPermission = stubWebView(web, outcome);
    host.on("plugin:notification|is_permission_granted", () => shell).on("plugin:notification|notify", () => null);
    await notify({ title: "Orvane", body: "Done" });
    expect(requestPermission).toHaveBeenCalledTimes(asked);
    const shows = host.calls.filter((c) => c.cmd === "plugin:notification|notify");
    expect(shows).toHaveLength(shown);
    if (shown > 0) expect(shows[0]?.args).toEqual({ title: "Orvane", body: "Done" });
  });

  it("answers denied when the user dismisses the prompt, asking once", async () => {
    const requestPermission = stubWebView("default", "default");
    host.on("plugin:notification|is_permission_granted", () => false);
    await expect(requestNotificationPermission()).resolves.toBe("denied");
    expect(requestPermission).toHaveBeenCalledOnce();
  });
});

describe("clipboard", () => {
  it("writes text and turns failures into ClipboardError", async () => {
    host.on("plugin:clipboard|write_text", () => null);
    await writeClipboardText("dictated");
    expect(host.calls.at(-1)).toEqual({ cmd: "plugin:clipboard|write_text", args: { text: "dictated" } });
    host.failing("plugin:clipboard|write_text", "no display");
    await expect(writeClipboardText("x")).rejects.toMatchObject({
      name: "ClipboardError",
      code: "write_failed",
      message: "no display",
    });
  });
});

describe("main window", () => {
  it("shows then focuses the window labelled main", async () => {
    host
      .on("plugin:window|get_all_windows", () => ["main", "island"])
      .on("plugin:window|show", () => null)
      .on("plugin:window|set_focus", () => null);
    await mainWindow.showMainWindow();
    expect(host.calls.slice(-2)).toEqual([
      { cmd: "plugin:window|show", args: { label: "main" } },
      { cmd: "plugin:window|set_focus", args: { label: "main" } },
    ]);
  });

  it("fails with main_window_missing when there is no main window", async () => {
    host.on("plugin:window|get_all_windows", () => ["island"]);
    await expect(mainWindow.hideMainWindow()).rejects.toMatchObject({
      name: "MainWindowError",
      code: "main_window_missing",
      message: 'main window (label="main") not found',
    });
  });

  it("fails quitApp when the exit request returns", async () => {
    host.on("plugin:process|exit", () => null);
    await expect(mainWindow.quitApp()).rejects.toMatchObject({
      code: "unknown",
      message: "quitApp: process did not exit",
    });
    expect(host.calls.at(-1)?.args).toEqual({ code: 0 });
  });

  it("passes on the route, close requests and focus gains of the main window only", async () => {
    const seen: string[] = [];
    await mainWindow.onNavigateRequest((route) => seen.push(route));
    await mainWindow.onMainWindowCloseRequested(() => seen.push("close"));
    await mainWindow.onMainWindowFocused(() => seen.push("focus"));
    host.emitHost("app:navigate", { route: "/settings/history" });
    host.emitHost("window:close-requested", { label: "island" });
    host.emitHost("window:close-requested", { label: "main" });
    host.emitHost("window:focus-changed", { label: "main", focused: false });
    host.emitHost("window:focus-changed", { label: "main", focused: true });
    expect(seen).toEqual(["/settings/history", "close", "focus"]);
  });
});

describe("active-session registry", () => {
  function entry(label: string, active: boolean, cancel = vi.fn(async () => {})): ActiveSessionEntry {
    return { label, isActive: () => active, cancel };
  }

  it("counts a key once and lets a newer registration survive a stale removal", () => {
    const registry = new ActiveSessionRegistry();
    const removeOld = registry.registerSession("dictation", entry("Old", true));
    const removeNew = registry.registerSession("dictation", entry("Dictation", true));
    registry.registerSession("idle", entry("Idle", false));
    removeOld();
    expect(registry.activeSessionLabels()).toEqual(["Dictation"]);
    removeNew();
    expect(registry.activeSessionLabels()).toEqual([]);
  });

  it("cancels only active entries with the reason and fails when one fails", async () => {
    const registry = new ActiveSessionRegistry();
    const active = vi.fn(async () => {});
    const idle = vi.fn(async () => {});
    registry.registerSession("a", entry("A", true, active));
    registry.registerSession("b", entry("B", false, idle));
    await registry.cancelActiveSessions("app_quit");
    expect(active).toHaveBeenCalledWith("app_quit");
    expect(idle).not.toHaveBeenCalled();
    registry.registerSession("c", entry("C", true, vi.fn(async () => Promise.reject(new Error("stuck")))));
    await expect(registry.cancelActiveSessions("app_update")).rejects.toThrow("stuck");
  });
});

describe("opening a link", () => {
  it.each([
    ["en", "open url: no_handler: Operation not supported", "No web browser is set up to open the link."],
    ["fr", "open url: no_handler: Operation not supported", "Aucun navigateur web n'est configuré pour ouvrir le lien."],
    ["en", "url not allowed: scheme file", "url not allowed: scheme file"],
  ])("in %s, the host's failure %j reads %j", async (lang, failure, shown) => {
    const { openUrl } = await import("./shell.ts");
    localStorage.setItem("orvane:lang", lang);
    host.failing("plugin:opener|open_url", failure);
    try {
      await expect(openUrl("https://accounts.example.test/")).rejects.toThrow(shown);
    } finally {
      localStorage.removeItem("orvane:lang");
    }
  });
});
