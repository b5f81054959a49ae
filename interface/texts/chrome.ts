// Texts of the `chrome` namespace: the UI kit's own words and the frame's views around the
// screens (route check failures, unknown paths). The French table has
// the English table's type, so a key missing from either side fails the type check.

const en = {
  headerBack: "Back",
  frame: {
    retry: "Retry",
    notFound: "Not found",
    sessionCheckFailed: "Could not check who is signed in.",
    onboardingCheckFailed: "Could not read how far your setup went.",
    reload: "Reload",
    noBrowser: "No web browser is set up to open the link.",
    engineFailed: {
      DictationBoot: "Dictation could not start. Your settings still work; reload Orvane to try again.",
      MeetingsBoot: "Meeting capture could not start. Your settings still work; reload Orvane to try again.",
    },
  },
};

export type ChromeTexts = typeof en;

const fr: ChromeTexts = {
  headerBack: "Retour",
  frame: {
    retry: "Réessayer",
    notFound: "Page introuvable",
    sessionCheckFailed: "Impossible de vérifier qui est connecté.",
    onboardingCheckFailed: "Impossible de lire où en est ta configuration.",
    reload: "Recharger",
    noBrowser: "Aucun navigateur web n'est configuré pour ouvrir le lien.",
    engineFailed: {
      DictationBoot: "La dictée n'a pas pu démarrer. Tes réglages restent accessibles ; recharge Orvane pour réessayer.",
      MeetingsBoot: "La capture des meetings n'a pas pu démarrer. Tes réglages restent accessibles ; recharge Orvane pour réessayer.",
    },
  },
};

export const chromeTexts = { fr, en } as const;
