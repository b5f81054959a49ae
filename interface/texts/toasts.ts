// Texts of the `toasts` namespace (3 keys). The French table has the English
// table's type, so a key missing from either side fails the type check.

const en = {
  dictation: {
    failed: "Dictation failed. Please try again.",
    audioLost: "Microphone interrupted — partial text inserted.",
    inserted: "Dictation inserted.",
  },
};

export type ToastsTexts = typeof en;

const fr: ToastsTexts = {
  dictation: {
    failed: "Échec de la dictée. Réessaie.",
    audioLost: "Micro interrompu — texte partiel inséré.",
    inserted: "Dictée insérée.",
  },
};

export const toastsTexts = { fr, en } as const;
