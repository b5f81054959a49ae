// Key combinations ("CmdOrCtrl+Shift+K") turned into the glyphs drawn on key caps.
//
// macOS draws the modifier symbols and joins caps with no separator. Linux keyboards bear the
// modifier names, and the command-style modifier of a global combination is the Super key
// there, so Linux names the modifiers and joins with "+". Other platforms read "Ctrl" and "Win".

import { desktopPlatform } from "../frame/platform.ts";

const KEY_GLYPHS: Readonly<Record<string, string>> = {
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

const MAC_MODIFIERS: Readonly<Record<string, string>> = {
  Fn: "🌐",
  CmdOrCtrl: "⌘",
  Cmd: "⌘",
  Meta: "Meta",
  Super: "Super",
  Ctrl: "⌃",
  Alt: "⌥",
  Shift: "⇧",
};

const LINUX_MODIFIERS: Readonly<Record<string, string>> = {
  CmdOrCtrl: "Super",
  Cmd: "Super",
  Meta: "Super",
  Super: "Super",
  Ctrl: "Ctrl",
  Alt: "Alt",
  Shift: "Shift",
};

const OTHER_MODIFIERS: Readonly<Record<string, string>> = {
  CmdOrCtrl: "Ctrl",
  Cmd: "Ctrl",
  Ctrl: "Ctrl",
  Meta: "Win",
  Super: "Win",
  Alt: "Alt",
  Shift: "Shift",
};

function modifiersOf(platform: string): Readonly<Record<string, string>> {
  if (platform === "macos") return MAC_MODIFIERS;
  if (platform === "linux") return LINUX_MODIFIERS;
  return OTHER_MODIFIERS;
}

/** One glyph per token of `combo`, in order; unknown tokens stay as they are. */
export function comboGlyphs(combo: string, platform: string = desktopPlatform()): string[] {
  const modifiers = modifiersOf(platform);
  return combo
    .split("+")
    .filter((token) => token !== "")
    .map((token) => modifiers[token] ?? KEY_GLYPHS[token] ?? token);
}

/** The glyphs as one text: joined with nothing on macOS, with "+" elsewhere. */
export function comboGlyphText(combo: string, platform: string = desktopPlatform()): string {
  return comboGlyphs(combo, platform).join(platform === "macos" ? "" : "+");
}

/**
 * The combination of an in-page shortcut on the platform's command key: Command on macOS,
 * Control everywhere else (on Linux the Super key belongs to the desktop, not to pages).
 */
export function pageShortcutCombo(key: string, platform: string = desktopPlatform()): string {
  return `${platform === "macos" ? "CmdOrCtrl" : "Ctrl"}+${key}`;
}
