// The palette's text colours against its backgrounds, computed from the style sheet itself:
// body text reads at 4.5:1 or more, bold capitals and hints at 3:1, in both themes. Text
// drawn with an opacity modifier (text-muted-foreground/70) is blended over each background
// first, as the page shows it.

import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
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

/** `colour` at `alpha` (0–1) laid over `under`. */
const over = (colour: Rgb, alpha: number, under: Rgb): Rgb => colour.map((c, i) => Math.round(c * alpha + under[i]! * (1 - alpha))) as Rgb;

/** Every "text-<colour>/<percent>" class of the main window's sources, with where it is. */
function translucentTextClasses(): Array<{ where: string; colour: string; alpha: number }> {
  const root = join(import.meta.dirname, "..");
  const found: Array<{ where: string; colour: string; alpha: number }> = [];
  const visit = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      // The island draws on its own dark bar, not on the page's backgrounds.
      if (entry.isDirectory() && !["node_modules", "island", "dist"].includes(entry.name)) visit(path);
      else if (entry.isFile() && /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name)) {
        for (const [, colour, percent] of readFileSync(path, "utf8").matchAll(/\btext-([a-z][\w-]*)\/(\d+)\b/g)) {
          found.push({ where: relative(root, path), colour: colour!, alpha: Number(percent) / 100 });
        }
      }
    }
  };
  visit(root);
  return found;
}

describe("text drawn with an opacity modifier", () => {
  const utilities = block("@theme inline");
  type Translucent = { where: string; colour: string; alpha: number };

  /** The classes of `classes` that read below 4.5:1 on some background of `theme`. */
  function belowBodyContrast(classes: Translucent[], theme: Map<string, string>): string[] {
    const low: string[] = [];
    for (const { where, colour, alpha } of classes) {
      const token = utilities.get(`color-${colour}`);
      if (token === undefined) throw new Error(`${where}: text-${colour} is no colour of the palette`);
      for (const background of backgrounds) {
        const under = resolve(theme, `var(--${background})`);
        const ratio = contrast(over(resolve(theme, token), alpha, under), under);
        if (ratio < 4.5) low.push(`${where}: text-${colour}/${Math.round(alpha * 100)} on ${background} reads ${ratio.toFixed(2)}:1`);
      }
    }
    return low;
  }

  describe.each(Object.entries(themes))("the %s theme", (_name, theme) => {
    it("the blend is counted: muted text at 70 % falls below 4.5:1 where the full colour does not", () => {
      expect(belowBodyContrast([{ where: "example", colour: "muted-foreground", alpha: 1 }], theme)).toEqual([]);
      expect(belowBodyContrast([{ where: "example", colour: "muted-foreground", alpha: 0.7 }], theme)).toHaveLength(3);
    });

    it("every translucent text of the sources reads at 4.5:1 on every background", () => {
      expect(belowBodyContrast(translucentTextClasses(), theme)).toEqual([]);
    });
  });
});

it("each accent's text shade is its own hue's", () => {
  for (const accent of ["terracotta", "aegean", "olive", "gold", "crimson", "hyacinth", "patina"]) {
    expect(block(`:root[data-accent="${accent}"]`).get("accent-text")).toBe(`var(--${accent}-text)`);
  }
});
