// Texts of the `languages` namespace (8 keys). The French table has the English
// table's type, so a key missing from either side fails the type check.

const en = {
  searchPlaceholder: "Search a language…",
  autoLabel: "Automatic",
  autoWithDefaults: "Automatic (default: {list})",
  selectedCount: "{count} languages",
  settings: {
    sectionTitle: "Languages",
    title: "Dictation languages",
    hint: "Profiles set to “Automatic” detect the language among this list. Meetings too.",
    ariaLabel: "Default dictation languages",
  },
};

export type LanguagesTexts = typeof en;

const fr: LanguagesTexts = {
  searchPlaceholder: "Rechercher une langue…",
  autoLabel: "Automatique",
  autoWithDefaults: "Automatique (défaut : {list})",
  selectedCount: "{count} langues",
  settings: {
    sectionTitle: "Langues",
    title: "Langues de dictée",
    hint: "Les profils en mode « Automatique » détectent la langue parmi cette liste. Les meetings aussi.",
    ariaLabel: "Langues de dictée par défaut",
  },
};

export const languagesTexts = { fr, en } as const;
