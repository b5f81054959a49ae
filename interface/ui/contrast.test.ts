// The palette's text colours against its backgrounds, computed from the style sheet itself:
// body text reads at 4.5:1 or more, bold capitals and hints at 3:1, in both themes.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const css = readFileSync(join(import.meta.dirname, "global.css"), "utf8");

/** The custom properties of the first rule whose selector is exactly `selector`. */
function block(selector: string): Map<string, string> {
  const start = css.indexOf(`${selector} {`);
  if (start < 0) throw new Error(`no rule ${selector}`);
  const body = css.slice(start + selector.length + 2, css.indexOf("}", start));
  const values = new Map<string, string>();
  for (const [, name, value] of body.matchAll(/--([\w-]+):\s*([^;]+);/g)) values.set(name!, value!.trim());
  return values;
}

type Rgb = [number, number, number];

function hex(text: string): Rgb {
  const digits = text.length === 4 ? [...text.slice(1)].map((d) => d + d).join("") : text.slice(1);
  return [0, 2, 4].map((at) => parseInt(digits.slice(at, at + 2), 16)) as Rgb;
}

/** Resolves a token of the theme: hex colours, var() and color-mix(in srgb, a p%, b). */
function resolve(theme: Map<string, string>, value: string): Rgb {
  const text = value.trim();
  if (text.startsWith("#")) return hex(text);
  const ref = /^var\(--([\w-]+)\)$/.exec(text);
  if (ref !== null) {
    const found = theme.get(ref[1]!);
    if (found === undefined) throw new Error(`unknown token ${ref[1]}`);
    return resolve(theme, found);
  }
  const mix = /^color-mix\(in srgb,\s*(.+?)\s+(\d+)%,\s*(.+)\)$/.exec(text);
  if (mix !== null) {
    const share = Number(mix[2]) / 100;
    const a = resolve(theme, mix[1]!);
    const b = resolve(theme, mix[3]!);
    return a.map((channel, i) => Math.round(channel * share + b[i]! * (1 - share))) as Rgb;
  }
  throw new Error(`cannot read ${text}`);
}

function luminance([r, g, b]: Rgb): number {
  const linear = (c: number) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

function contrast(a: Rgb, b: Rgb): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (hi + 0.05) / (lo + 0.05);
}

const light = block(":root");
const dark = new Map([...light, ...block(':root[data-theme="dark"]')]);
const themes = { light, dark } as const;
const backgrounds = ["bg-canvas", "bg-surface", "bg-elevated"];
const body = ["text-primary", "text-secondary", "text-muted", ...["patina", "gold", "crimson", "olive", "aegean", "terracotta", "hyacinth"].map((hue) => `${hue}-text`)];

describe.each(Object.entries(themes))("the %s theme", (_name, theme) => {
  it.each(body)("%s reads at 4.5:1 on every background", (token) => {
    for (const background of backgrounds) {
      expect(contrast(resolve(theme, `var(--${token})`), resolve(theme, `var(--${background})`))).toBeGreaterThanOrEqual(4.5);
    }
  });

  it("the disabled text (bold capitals, hints) reads at 3:1 on every background", () => {
    for (const background of backgrounds) {
      expect(contrast(resolve(theme, "var(--text-disabled)"), resolve(theme, `var(--${background})`))).toBeGreaterThanOrEqual(3);
    }
  });

  it("every speaker colour, mixed as the transcript shows it, reads at 4.5:1 on every background", async () => {
    const { SPEAKER_COLOURS } = await import("../meetings/meeting-transcript.view.ts");
    for (const [, colour] of SPEAKER_COLOURS) {
      const shown = resolve(theme, `color-mix(in srgb, ${colour} ${theme.get("speaker-share")}, var(--speaker-toward))`);
      for (const background of backgrounds) {
        expect(contrast(shown, resolve(theme, `var(--${background})`))).toBeGreaterThanOrEqual(4.5);
      }
    }
  });
});

it("each accent's text shade is its own hue's", () => {
  for (const accent of ["terracotta", "aegean", "olive", "gold", "crimson", "hyacinth", "patina"]) {
    expect(block(`:root[data-accent="${accent}"]`).get("accent-text")).toBe(`var(--${accent}-text)`);
  }
});
