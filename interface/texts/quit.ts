// Texts of the `quit` namespace (5 keys). The French table has the English
// table's type, so a key missing from either side fails the type check.

const en = {
  title: "Quit Orvane?",
  bodyPrefix: "",
  bodySuffix: " in progress. Quitting now will end the current session.",
  confirm: "Quit",
  cancel: "Stay",
};

export type QuitTexts = typeof en;

const fr: QuitTexts = {
  title: "Quitter Orvane ?",
  bodyPrefix: "",
  bodySuffix: " en cours. Quitter maintenant terminera la session.",
  confirm: "Quitter",
  cancel: "Rester",
};

export const quitTexts = { fr, en } as const;
