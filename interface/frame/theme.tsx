import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useState, type ReactNode } from "react";
import { readStored, writeStored } from "./local-storage.ts";

export const THEME_MODES = ["system", "light", "dark"] as const;
export type ThemeMode = (typeof THEME_MODES)[number];

/** The accent colours, in the order the settings screen offers them. */
export const ACCENT_NAMES = ["terracotta", "aegean", "olive", "gold", "crimson", "hyacinth", "patina"] as const;
export type AccentName = (typeof ACCENT_NAMES)[number];

export type ResolvedMode = "light" | "dark";

export const THEME_MODE_STORAGE_KEY = "orvane:theme:mode";
export const THEME_ACCENT_STORAGE_KEY = "orvane:theme:accent";

const DARK_QUERY = "(prefers-color-scheme: dark)";

export interface ThemeContextValue {
  mode: ThemeMode;
  accent: AccentName;
  resolvedMode: ResolvedMode;
  setMode: (mode: ThemeMode) => void;
  setAccent: (accent: AccentName) => void;
}

const ThemeContext = createContext<ThemeContextValue | null>(null);

function pick<T extends string>(stored: string | null, allowed: readonly T[], fallback: T): T {
  return stored !== null && (allowed as readonly string[]).includes(stored) ? (stored as T) : fallback;
}

function darkQuery(): MediaQueryList | null {
  return typeof globalThis.matchMedia === "function" ? globalThis.matchMedia(DARK_QUERY) : null;
}

/**
 * Puts the stored theme on the page's root element at once, before anything renders: the page
 * then paints its first frame in the stored colours rather than the document's default.
 */
export function applyStoredTheme(defaultMode: ThemeMode = "system", defaultAccent: AccentName = "terracotta"): void {
  const mode = pick(readStored(THEME_MODE_STORAGE_KEY), THEME_MODES, defaultMode);
  const resolved: ResolvedMode = mode === "system" ? (darkQuery()?.matches === true ? "dark" : "light") : mode;
  document.documentElement.setAttribute("data-theme", resolved);
  document.documentElement.setAttribute("data-accent", pick(readStored(THEME_ACCENT_STORAGE_KEY), ACCENT_NAMES, defaultAccent));
}

export function ThemeProvider({
  children,
  defaultMode = "system",
  defaultAccent = "terracotta",
}: {
  children?: ReactNode;
  defaultMode?: ThemeMode;
  defaultAccent?: AccentName;
}) {
  const [mode, setModeState] = useState<ThemeMode>(() => pick(readStored(THEME_MODE_STORAGE_KEY), THEME_MODES, defaultMode));
  const [accent, setAccentState] = useState<AccentName>(() =>
    pick(readStored(THEME_ACCENT_STORAGE_KEY), ACCENT_NAMES, defaultAccent),
  );
  const [systemMode, setSystemMode] = useState<ResolvedMode>(() => (darkQuery()?.matches === true ? "dark" : "light"));

  useEffect(() => {
    const query = darkQuery();
    if (query === null) return undefined;
    const onChange = () => setSystemMode(query.matches ? "dark" : "light");
    onChange();
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, []);

  const resolvedMode: ResolvedMode = mode === "system" ? systemMode : mode;

  useLayoutEffect(() => {
    document.documentElement.setAttribute("data-theme", resolvedMode);
  }, [resolvedMode]);

  useLayoutEffect(() => {
    document.documentElement.setAttribute("data-accent", accent);
  }, [accent]);

  const setMode = useCallback((next: ThemeMode) => {
    writeStored(THEME_MODE_STORAGE_KEY, next);
    setModeState(next);
  }, []);

  const setAccent = useCallback((next: AccentName) => {
    writeStored(THEME_ACCENT_STORAGE_KEY, next);
    setAccentState(next);
  }, []);

  const value = useMemo(
    () => ({ mode, accent, resolvedMode, setMode, setAccent }),
    [mode, accent, resolvedMode, setMode, setAccent],
  );
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  const context = useContext(ThemeContext);
  if (context === null) throw new Error("useTheme must be used inside <ThemeProvider>");
  return context;
}
