// Texts of the `chrome` namespace (1 keys). The French table has the English
// table's type, so a key missing from either side fails the type check.

const en = {
  headerBack: "Back",
};

export type ChromeTexts = typeof en;

const fr: ChromeTexts = {
  headerBack: "Retour",
};

export const chromeTexts = { fr, en } as const;
