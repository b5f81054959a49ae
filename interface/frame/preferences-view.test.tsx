// The relay's broadcasts and taskbar effect, and the settings hook over the server-data cache.

import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, render, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";

type ViewModule = typeof import("./preferences-view.tsx");
type PreferencesModule = typeof import("./preferences.ts");

let host: FakeHost;
let view: ViewModule;
let prefs: PreferencesModule;
let cache: QueryClient;

const FILE = "preferences.json";

beforeEach(async () => {
  vi.resetModules();
  host = new FakeHost().install();
  prefs = await import("./preferences.ts");
  view = await import("./preferences-view.tsx");
  cache = new QueryClient({ defaultOptions: { queries: { retry: false } } });
});

afterEach(() => {
  FakeHost.uninstall();
});

function wrapper({ children }: { children?: ReactNode }) {
  return <QueryClientProvider client={cache}>{children}</QueryClientProvider>;
}

function broadcasts(): unknown[] {
  return host.calls.filter((c) => c.cmd === "plugin:event|emit").map((c) => c.args);
}

function dockCalls(): unknown[] {
  return host.calls.filter((c) => c.cmd === "window_set_dock_icon_visible").map((c) => c.args);
}

describe("PreferencesRelay", () => {
  it.each([
    ["behavior", { hideDockIcon: true }, [{ visible: false }]],
    ["behavior", { hideDockIcon: false }, [{ visible: true }]],
    ["behavior", { playSoundOnRecord: false }, [{ visible: true }]],
    ["island", { alwaysVisible: true }, []],
  ] as const)("broadcasts a %s write %j", async (section, patch, dock) => {
    host.on("window_set_dock_icon_visible", () => null);
    const relay = render(<view.PreferencesRelay />);
    const merged = await prefs.setPreferenceSection(section, patch);
    await waitFor(() => expect(broadcasts()).toHaveLength(1));
    expect(broadcasts()[0]).toEqual({ event: "preferences:changed", payload: { section, values: merged } });
    expect(dockCalls()).toEqual(dock);
    expect(relay.container.innerHTML).toBe("");
    relay.unmount();
  });

  it("ignores a failing taskbar call and stops at unmount", async () => {
    host.failing("window_set_dock_icon_visible", "no taskbar");
    const relay = render(<view.PreferencesRelay />);
    await expect(prefs.setPreferenceSection("behavior", { hideDockIcon: true })).resolves.toMatchObject({
      hideDockIcon: true,
    });
    await waitFor(() => expect(dockCalls()).toHaveLength(1));
    relay.unmount();
    await prefs.setPreferenceSection("behavior", { hideDockIcon: false });
    expect(broadcasts()).toHaveLength(1);
    expect(dockCalls()).toHaveLength(1);
  });

  it("broadcasts nothing when the save fails", async () => {
    host.failing("plugin:store|save", "disk full");
    const relay = render(<view.PreferencesRelay />);
    await expect(prefs.setPreferenceSection("behavior", { hideDockIcon: true })).rejects.toMatchObject({
      code: "save_failed",
    });
    expect(broadcasts()).toEqual([]);
    expect(dockCalls()).toEqual([]);
    relay.unmount();
  });
});

describe("usePreferences", () => {
  it("shows the defaults while loading, then the file, and updates the cache entry on write", async () => {
    host.stores.files.set(FILE, JSON.stringify({ audio: { duckPercent: 20 } }));
    const { result } = renderHook(() => view.usePreferences(), { wrapper });
    expect(result.current.isLoading).toBe(true);
    expect(result.current.preferences).toBe(prefs.PreferenceDefaults);
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    expect(result.current.preferences.audio.duckPercent).toBe(20);

    await act(() => result.current.update("audio", { duckOtherApps: true }));
    await waitFor(() =>
      expect(result.current.preferences.audio).toMatchObject({ duckOtherApps: true, duckPercent: 20 }),
    );
    expect(cache.getQueryData(view.PREFERENCES_QUERY_KEY)).toEqual(prefs.getCachedPreferences());
    expect(host.calls.filter((c) => c.cmd === "plugin:store|get")).toHaveLength(9);
    await waitFor(() => expect(result.current.isUpdating).toBe(false));
  });

  it("exposes a load failure and keeps the defaults", async () => {
    host.failing("plugin:store|load", "no data directory");
    const { result } = renderHook(() => view.usePreferences(), { wrapper });
    await waitFor(() => expect(result.current.error).not.toBeNull());
    expect(result.current.error).toMatchObject({ code: "load_failed" });
    expect(result.current.preferences).toBe(prefs.PreferenceDefaults);
  });

  it("leaves the shown values on a failed write", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const { result } = renderHook(() => view.usePreferences(), { wrapper });
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    host.failing("plugin:store|save", "disk full");
    await act(() => result.current.update("island", { alwaysVisible: true }));
    expect(result.current.preferences.island.alwaysVisible).toBe(false);
    expect(logged).toHaveBeenCalledWith("[preferences] write failed", expect.objectContaining({ code: "save_failed" }));
  });
});
