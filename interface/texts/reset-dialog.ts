// Texts of the `resetDialog` namespace (8 keys). The French table has the English
// table's type, so a key missing from either side fails the type check.

const en = {
  title: "Reset everything?",
  description: "This deletes your profiles, snippets, dictionary entries, and dictations. Your account itself remains.",
  confirmPrefix: "Type ",
  confirmSuffix: " to confirm.",
  errorFallback: "Could not reset.",
  cancel: "Cancel",
  confirm: "Reset everything",
  confirming: "Resetting…",
};

export type ResetDialogTexts = typeof en;

const fr: ResetDialogTexts = {
  title: "Tout réinitialiser ?",
  description: "Supprime tes profils, snippets, entrées du dictionnaire et tes dictées. Ton compte, lui, reste.",
  confirmPrefix: "Tape ",
  confirmSuffix: " pour confirmer.",
  errorFallback: "Réinitialisation impossible.",
  cancel: "Annuler",
  confirm: "Tout réinitialiser",
  confirming: "Réinitialisation…",
};

export const resetDialogTexts = { fr, en } as const;
