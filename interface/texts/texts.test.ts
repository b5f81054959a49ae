import { describe, expect, it } from "vitest";
import { DictationLanguageTable, dictationLanguageLabel, namespaces, oneOrMany, textTables, withCount, withList, type Texts } from "./index.ts";
import { withLinuxWording } from "./linux-wording.ts";

function paths(tree: unknown, prefix = ""): string[] {
  if (typeof tree === "string" || Array.isArray(tree)) return [prefix];
  return Object.entries(tree as Record<string, unknown>).flatMap(([key, value]) =>
    paths(value, prefix === "" ? key : `${prefix}.${key}`),
  );
}

function leaves(tree: unknown): unknown[] {
  if (typeof tree !== "object" || tree === null || Array.isArray(tree)) return [tree];
  return Object.values(tree).flatMap(leaves);
}

describe.each(Object.entries(namespaces))("namespace %s", (_name, table) => {
  it("has the same paths in French and English", () => {
    expect(paths(table.fr).sort()).toEqual(paths(table.en).sort());
    expect(paths(table.en).length).toBeGreaterThan(0);
  });

  it("holds only texts or lists of texts", () => {
    for (const leaf of [...leaves(table.fr), ...leaves(table.en)]) {
      const ok = typeof leaf === "string" || (Array.isArray(leaf) && leaf.every((x) => typeof x === "string"));
      expect(ok).toBe(true);
    }
  });
});

const NAMESPACE_ORDER = [
  "general", "account", "about", "quit", "updater", "profiles", "snippets", "shortcuts", "history", "apiKeys", "island",
  "languages", "onboarding", "changelog", "dictionary", "meetings", "transcripts", "calendars", "nav", "chrome",
  "resetDialog", "signIn", "toasts",
];

describe("lists of texts", () => {
  it("keeps exactly one list of texts, for the other platforms' onboarding", () => {
    const lists = Object.entries(namespaces).flatMap(([name, table]) =>
      paths(table.en)
        .filter((p) => Array.isArray(p.split(".").reduce<unknown>((node, key) => (node as Record<string, unknown>)[key], table.en)))
        .map((p) => `${name}.${p}`),
    );
    expect(lists).toEqual(["onboarding.welcome.metaWindows"]);
  });
});

describe("merged tables", () => {
  it("has the 23 namespaces in table order", () => {
    expect(Object.keys(namespaces)).toEqual(NAMESPACE_ORDER);
  });

  it("holds every namespace in both languages, in table order", () => {
    expect(Object.keys(textTables.fr)).toEqual(Object.keys(namespaces));
    expect(Object.keys(textTables.en)).toEqual(Object.keys(namespaces));
    expect(textTables.en.island).toBe(namespaces.island.en);
    expect(textTables.fr.chrome.headerBack).toBe("Retour");
    expect(textTables.en.chrome.headerBack).toBe("Back");
  });

  it("names the product Orvane in both languages", () => {
    expect(textTables.fr.onboarding.topbar.brand).toBe("Orvane");
    expect(textTables.en.onboarding.topbar.brand).toBe("Orvane");
  });

  it("writes the island texts in capitals except accessibility labels", () => {
    for (const lang of ["fr", "en"] as const) {
      const island = textTables[lang].island;
      for (const p of paths(island)) {
        const text = p.split(".").reduce<unknown>((node, key) => (node as Record<string, unknown>)[key], island);
        if (!p.endsWith("Aria")) expect(text).toBe(String(text).toUpperCase());
      }
    }
  });
});

describe("placeholders", () => {
  it.each([
    ["{count} languages", 4, "4 languages"],
    ["{count} langues", 12, "12 langues"],
    ["{count} and {count}", 2, "2 and {count}"],
    ["$& {count}", 3, "$& 3"],
  ])("withCount(%j, %d)", (text, count, expected) => {
    expect(withCount(text, count)).toBe(expected);
  });

  it("puts the list in the automatic label", () => {
    expect(withList(textTables.en.languages.autoWithDefaults, "French, German")).toBe("Automatic (default: French, German)");
    expect(withList(textTables.fr.languages.autoWithDefaults, "Français")).toBe("Automatique (défaut : Français)");
  });

  it("chooses the one or many form", () => {
    const forms = { one: "1 dictation waiting to sync", many: "{count} dictations waiting to sync" };
    expect(oneOrMany(1, forms)).toBe("1 dictation waiting to sync");
    expect(oneOrMany(3, forms)).toBe("3 dictations waiting to sync");
  });
});

describe("DictationLanguageTable", () => {
  it("has 60 distinct two-letter codes ordered by code", () => {
    const codes = DictationLanguageTable.map((row) => row.code);
    expect(codes).toHaveLength(60);
    expect(new Set(codes).size).toBe(60);
    expect([...codes].sort()).toEqual(codes);
    for (const code of codes) expect(code).toMatch(/^[a-z]{2}$/);
  });

  it.each([
    ["de", "fr", "Allemand"],
    ["de", "en", "German"],
    ["fr", "fr", "Français"],
    ["zh", "en", "Chinese"],
    ["xx", "en", undefined],
  ] as const)("label of %s in %s", (code, lang, label) => {
    expect(dictationLanguageLabel(code, lang)).toBe(label);
  });
});

describe("Linux wording", () => {
  /** Every text of a tree with its key, the Windows-only ones left out. */
  function allTexts(value: unknown, key = ""): Array<[string, string]> {
    if (typeof value === "string") return [[key, value]];
    if (Array.isArray(value)) return key.endsWith("Windows") ? [] : value.flatMap((item) => allTexts(item, key));
    if (value !== null && typeof value === "object") {
      return Object.entries(value).flatMap(([name, inner]) => (name.endsWith("Windows") ? [] : allTexts(inner, name)));
    }
    return [];
  }

  const macFacility = {
    en: /\bMac\b|macOS|\b[Dd]ock\b|[Kk]eychain|notch|System Settings|Spotlight|Mission Control/,
    fr: /\bMac\b|macOS|\bdock\b|trousseau\.|encoche|Réglages Système|Spotlight|Mission Control/,
  } as const;

  it.each(["en", "fr"] as const)("in %s, no text names a macOS facility on Linux", (lang) => {
    const linux = withLinuxWording(textTables[lang], lang);
    const left = allTexts(linux).filter(([, text]) => macFacility[lang].test(text));
    expect(left).toEqual([]);
  });

  it.each([
    ["en", (t: Texts) => t.history.empty.hintAnywhere, "anywhere on your computer"],
    ["fr", (t: Texts) => t.history.empty.hintAnywhere, "n'importe où sur ton ordinateur"],
    ["en", (t: Texts) => t.apiKeys.toasts.saved, "Key stored in the keyring."],
    ["fr", (t: Texts) => t.general.behavior.alwaysShowIsland.hint, "Garde une ligne discrète en haut de l'écran quand Orvane est au repos."],
    ["en", (t: Texts) => t.general.audio.keepWarm.hint, "Keeps the microphone ready for 15 seconds after each dictation (the system's microphone indicator stays active during this window)."],
    ["fr", (t: Texts) => t.onboarding.microphone.btnOpenSettings, "Ouvrir les réglages du système"],
    // Holds work on Linux; only the host can refuse them, on a desktop that lacks what they need.
    ["en", (t: Texts) => t.shortcuts.capture.reasonNativeUnsupported, "Modifier holds are not available on this desktop. Pick a classic key combination."],
    ["fr", (t: Texts) => t.shortcuts.capture.reasonNativeUnsupported, "Les maintiens de modificateurs ne sont pas disponibles sur ce bureau. Choisis une combinaison classique."],
    ["en", (t: Texts) => t.shortcuts.capture.reasonOsIntercepted, "The system intercepted your combo (a desktop shortcut, the window manager…). Pick a different combination."],
    ["fr", (t: Texts) => t.shortcuts.capture.reasonOsIntercepted, "Le système a intercepté ta combinaison (raccourci du bureau, gestionnaire de fenêtres…). Choisis-en une autre."],
    ["en", (t: Texts) => t.shortcuts.capture.reasonFnWarning, "Fn may be captured by the system. Check the keyboard settings if the gesture does not respond."],
    ["fr", (t: Texts) => t.shortcuts.capture.reasonFnWarning, "Fn peut être capté par le système. Vérifie les réglages du clavier si le geste ne répond pas."],
  ] as const)("in %s, %s", (lang, pick, text) => {
    expect(pick(withLinuxWording(textTables[lang], lang))).toBe(text);
    // The tables themselves keep the macOS texts.
    expect(pick(textTables[lang])).not.toBe(text);
  });
});
