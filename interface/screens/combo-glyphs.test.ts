import { describe, expect, it } from "vitest";
import { comboGlyphs, comboGlyphText, pageShortcutCombo } from "./combo-glyphs.ts";

describe("key glyphs", () => {
  it.each([
    ["macos", "CmdOrCtrl+F", ["⌘", "F"], "⌘F"],
    ["macos", "Fn+Ctrl+Alt+Shift+Backspace", ["🌐", "⌃", "⌥", "⇧", "⌫"], "🌐⌃⌥⇧⌫"],
    ["macos", "Super+Up+Return", ["Super", "↑", "⏎"], "Super↑⏎"],
    ["linux", "CmdOrCtrl+Alt+D", ["Super", "Alt", "D"], "Super+Alt+D"],
    ["linux", "Ctrl+Enter", ["Ctrl", "↵"], "Ctrl+↵"],
    ["windows", "CmdOrCtrl+Meta+Shift+Escape", ["Ctrl", "Win", "Shift", "Esc"], "Ctrl+Win+Shift+Esc"],
  ])("%s: %s", (platform, combo, glyphs, text) => {
    expect(comboGlyphs(combo, platform)).toEqual(glyphs);
    expect(comboGlyphText(combo, platform)).toBe(text);
  });

  it("in-page shortcuts use Command on macOS and Control elsewhere", () => {
    expect(pageShortcutCombo("F", "macos")).toBe("CmdOrCtrl+F");
    expect(pageShortcutCombo("F", "linux")).toBe("Ctrl+F");
  });
});
