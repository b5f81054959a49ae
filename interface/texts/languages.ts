// Texts of the `languages` namespace (4 keys). The French table has the English
// table's type, so a key missing from either side fails the type check.

const en = {
  searchPlaceholder: "Search a language…",
  autoLabel: "Automatic",
  autoWithDefaults: "Automatic (default: {list})",
  selectedCount: "{count} languages",
};

export type LanguagesTexts = typeof en;

const fr: LanguagesTexts = {
  searchPlaceholder: "Rechercher une langue…",
  autoLabel: "Automatique",
  autoWithDefaults: "Automatique (défaut : {list})",
  selectedCount: "{count} langues",
};

export const languagesTexts = { fr, en } as const;
