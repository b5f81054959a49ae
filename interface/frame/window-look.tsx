// Tells the host the look the main window shows (background colour, theme, accent) and the
// interface's language: the host paints the next start's windows in that look before any page
// loads, and labels the panel item's menu in that language.

import { useEffect } from "react";
import { isInsideShell } from "./host-bridge.ts";
import { invokeOrDefault } from "./host-command.ts";
import { useI18n } from "./i18n.tsx";
import { useTheme } from "./theme.tsx";

/** "rgb(246, 241, 231)" or "rgba(…, 1)" as "#f6f1e7"; null for anything else or a see-through colour. */
export function hexColour(cssColour: string): string | null {
  const match = /^rgba?\(\s*(\d+)[\s,]+(\d+)[\s,]+(\d+)(?:[\s,/]+([\d.]+))?\s*\)$/.exec(cssColour.trim());
  if (match === null) return null;
  if (match[4] !== undefined && Number(match[4]) < 1) return null;
  const channels = match.slice(1, 4).map(Number);
  if (channels.some((value) => value > 255)) return null;
  return `#${channels.map((value) => value.toString(16).padStart(2, "0")).join("")}`;
}

/** Render-less, main window only: reports the look each time theme, accent or language change. */
export function WindowLookReporter() {
  const { resolvedMode, accent } = useTheme();
  const { lang } = useI18n();
  useEffect(() => {
    if (!isInsideShell()) return undefined;
    // After the theme provider has put the new theme on the page and the page has drawn it.
    const frame = requestAnimationFrame(() => {
      const background = hexColour(getComputedStyle(document.body).backgroundColor);
      if (background === null) return;
      void invokeOrDefault("window_set_look", { background, theme: resolvedMode, accent, language: lang }, null);
    });
    return () => cancelAnimationFrame(frame);
  }, [resolvedMode, accent, lang]);
  return null;
}
