// Key-cap glyphs of a key combination text ("CmdOrCtrl+Shift+Z"): macOS symbols on macOS,
// plain modifier names elsewhere.

import { desktopPlatform } from "../frame/platform.ts";

const MAC_GLYPHS: Readonly<Record<string, string>> = {
  Fn: "🌐",
  CmdOrCtrl: "⌘",
  Cmd: "⌘",
  Ctrl: "⌃",
  Alt: "⌥",
  Shift: "⇧",
  Up: "↑",
  Down: "↓",
  Left: "←",
  Right: "→",
  Enter: "↵",
  Return: "⏎",
  Escape: "Esc",
  Backspace: "⌫",
  Delete: "⌦",
};

const OTHER_GLYPHS: Readonly<Record<string, string>> = {
  CmdOrCtrl: "Ctrl",
  Cmd: "Ctrl",
  Ctrl: "Ctrl",
  Meta: "Win",
  Super: "Win",
};

/** True when the page runs on macOS (the command key is ⌘); false until the platform is read. */
export function onMacOS(): boolean {
  try {
    return desktopPlatform() === "macos";
  } catch {
    return false;
  }
}

/** One glyph per token of the combination, in order. */
export function comboGlyphs(combo: string, mac = onMacOS()): string[] {
  const table = mac ? MAC_GLYPHS : OTHER_GLYPHS;
  return combo
    .split("+")
    .filter((token) => token !== "")
    .map((token) => table[token] ?? token);
}

/** The glyphs as one text: joined directly on macOS, with "+" elsewhere. */
export function comboGlyphText(combo: string, mac = onMacOS()): string {
  return comboGlyphs(combo, mac).join(mac ? "" : "+");
}
