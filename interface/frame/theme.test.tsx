import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyStoredTheme, ThemeProvider, useTheme } from "./theme.tsx";

afterEach(cleanup);

// A controllable "(prefers-color-scheme: dark)" query.
function fakeSystem(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return dark;
    },
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
  };
  vi.stubGlobal("matchMedia", (q: string) => {
    expect(q).toBe("(prefers-color-scheme: dark)");
    return query;
  });
  return {
    set(next: boolean) {
      dark = next;
      for (const fn of listeners) fn();
    },
  };
}

const root = document.documentElement;

beforeEach(() => {
  localStorage.clear();
  vi.unstubAllGlobals();
  root.removeAttribute("data-theme");
  root.removeAttribute("data-accent");
});

describe("ThemeProvider", () => {
  it.each([
    // stored mode, stored accent, system dark, mode, accent, resolved
    [null, null, false, "system", "terracotta", "light"],
    [null, null, true, "system", "terracotta", "dark"],
    ["blue", null, true, "system", "terracotta", "dark"],
    ["light", "gold", true, "light", "gold", "light"],
    ["dark", "mauve", false, "dark", "terracotta", "dark"],
  ] as const)("stored %s/%s, system dark %s", (storedMode, storedAccent, dark, mode, accent, resolved) => {
    fakeSystem(dark);
    if (storedMode !== null) localStorage.setItem("orvane:theme:mode", storedMode);
    if (storedAccent !== null) localStorage.setItem("orvane:theme:accent", storedAccent);
    // Before anything renders, the page's root already carries the stored colours.
    applyStoredTheme();
    expect([root.getAttribute("data-theme"), root.getAttribute("data-accent")]).toEqual([resolved, accent]);
    const { result } = renderHook(() => useTheme(), { wrapper: ThemeProvider });
    expect([result.current.mode, result.current.accent, result.current.resolvedMode]).toEqual([mode, accent, resolved]);
    expect(root.getAttribute("data-theme")).toBe(resolved);
    expect(root.getAttribute("data-accent")).toBe(accent);
  });

  it("follows the system appearance in system mode without a reload", () => {
    const system = fakeSystem(false);
    const { result } = renderHook(() => useTheme(), { wrapper: ThemeProvider });
    expect(root.getAttribute("data-theme")).toBe("light");
    act(() => system.set(true));
    expect(result.current.resolvedMode).toBe("dark");
    expect(root.getAttribute("data-theme")).toBe("dark");
  });

  it("stores the mode and accent it is given", () => {
    fakeSystem(false);
    const { result } = renderHook(() => useTheme(), { wrapper: ThemeProvider });
    act(() => result.current.setMode("dark"));
    act(() => result.current.setAccent("aegean"));
    expect(localStorage.getItem("orvane:theme:mode")).toBe("dark");
    expect(localStorage.getItem("orvane:theme:accent")).toBe("aegean");
    expect(root.getAttribute("data-theme")).toBe("dark");
    expect(root.getAttribute("data-accent")).toBe("aegean");
  });

  it("fails outside the provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useTheme())).toThrow("useTheme must be used inside <ThemeProvider>");
  });
});
