// Key-cap glyphs of combination texts on macOS and elsewhere.

import { expect, it } from "vitest";
import { comboGlyphs, comboGlyphText } from "./combo-glyphs.ts";

it.each([
  ["CmdOrCtrl+N", true, ["⌘", "N"], "⌘N"],
  ["CmdOrCtrl+N", false, ["Ctrl", "N"], "Ctrl+N"],
  ["Fn+Shift+Up", true, ["🌐", "⇧", "↑"], "🌐⇧↑"],
  ["Ctrl+Alt+Return", true, ["⌃", "⌥", "⏎"], "⌃⌥⏎"],
  ["Super+Alt+Space", false, ["Win", "Alt", "Space"], "Win+Alt+Space"],
  ["Meta+F5", true, ["Meta", "F5"], "MetaF5"],
])("%s on macOS=%s reads %j", (combo, mac, glyphs, text) => {
  expect(comboGlyphs(combo, mac)).toEqual(glyphs);
  expect(comboGlyphText(combo, mac)).toBe(text);
});
