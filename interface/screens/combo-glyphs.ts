// Key combinations as key-cap glyphs: the Apple symbols on the native desktop road, the plain
// modifier names elsewhere.

import { isMacDesktop } from "../frame/platform.ts";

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
  Space: "Space",
};

const OTHER_GLYPHS: Readonly<Record<string, string>> = {
  CmdOrCtrl: "Ctrl",
  Cmd: "Ctrl",
  Ctrl: "Ctrl",
  Meta: "Win",
  Super: "Win",
  Alt: "Alt",
  Shift: "Shift",
};

/** One glyph per token of the combination, in order; unknown tokens stay as they are. */
export function comboGlyphs(combo: string, mac: boolean = isMacDesktop()): string[] {
  const table = mac ? MAC_GLYPHS : OTHER_GLYPHS;
  return combo.split("+").map((token) => table[token] ?? token);
}

/** The glyphs as one text: side by side on the native desktop road, joined by "+" elsewhere. */
export function comboGlyphText(combo: string, mac: boolean = isMacDesktop()): string {
  return comboGlyphs(combo, mac).join(mac ? "" : "+");
}
