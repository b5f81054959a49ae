// Texts of the `updater` namespace (22 keys). The French table has the English
// table's type, so a key missing from either side fails the type check.

const en = {
  sessionDialog: {
    title: "Install update now?",
    bodySuffix: " in progress. Installing will end the current session.",
    confirm: "Install",
    cancel: "Later",
  },
  available: {
    title: "New version available",
    cta: "Install & restart",
    dismissAria: "Dismiss",
    notWritable: "This update cannot be installed here: Orvane's folder cannot be written to.",
  },
  downloading: {
    title: "Downloading",
  },
  ready: {
    title: "Update ready",
    cta: "Restart to finish",
  },
  critical: {
    title: "Critical update required",
    body: "This version fixes a blocking issue. Please install it now — Orvane cannot run safely on the current build.",
    ctaPrefix: "Install ",
    ctaSuffix: " & restart",
    installingPrefix: "Installing ",
  },
  upToDate: "You're up to date",
  checkFailed: "Update check failed",
  failure: {
    check: "Orvane could not reach the update server or could not use its answer.",
    install: "The update was not installed. Orvane is unchanged.",
    details: "Details",
    dismissAria: "Close",
  },
};

export type UpdaterTexts = typeof en;

const fr: UpdaterTexts = {
  sessionDialog: {
    title: "Installer la mise à jour maintenant ?",
    bodySuffix: " en cours. L'installation terminera la session.",
    confirm: "Installer",
    cancel: "Plus tard",
  },
  available: {
    title: "Nouvelle version disponible",
    cta: "Installer et redémarrer",
    dismissAria: "Fermer",
    notWritable: "Cette mise à jour ne peut pas être installée ici : le dossier d'Orvane n'est pas accessible en écriture.",
  },
  downloading: {
    title: "Téléchargement",
  },
  ready: {
    title: "Mise à jour prête",
    cta: "Redémarrer pour terminer",
  },
  critical: {
    title: "Mise à jour critique requise",
    body: "Cette version corrige un problème bloquant. Installe-la maintenant — Orvane ne peut pas fonctionner correctement sur la version actuelle.",
    ctaPrefix: "Installer ",
    ctaSuffix: " et redémarrer",
    installingPrefix: "Installation de ",
  },
  upToDate: "Tu es à jour",
  checkFailed: "Échec de la vérification de mise à jour",
  failure: {
    check: "Orvane n'a pas pu joindre le serveur de mises à jour ou n'a pas pu utiliser sa réponse.",
    install: "La mise à jour n'a pas été installée. Orvane n'a pas changé.",
    details: "Détails",
    dismissAria: "Fermer",
  },
};

export const updaterTexts = { fr, en } as const;
