// Texts of the `about` namespace (34 keys). The French table has the English
// table's type, so a key missing from either side fails the type check.

const en = {
  header: {
    title: "About",
    subtitle: "Version, support, and legal information.",
  },
  hero: {
    versionLabel: "Version ",
    whatsNew: "What's new",
    action: {
      checking: "Checking…",
      installUpdate: "Install update",
      installing: "Installing…",
      restartToFinish: "Restart to finish",
      retry: "Retry",
      checkAgain: "Check again",
      checkForUpdates: "Check for updates",
    },
    status: {
      checking: "Checking for updates…",
      availablePrefix: "Update available — v",
      downloading: "Downloading update…",
      readyToRestart: "Update ready — restart to finish",
      error: "Could not check for updates",
      upToDate: "On the latest version",
      upToDateShort: "Up to date",
    },
  },
  links: {
    external: "Links",
    legal: "Legal",
    website: {
      title: "Website",
      hint: "orvane.app",
    },
    support: {
      title: "Support",
      hint: "Docs, troubleshooting, email us",
    },
    privacy: {
      title: "Privacy policy",
      hint: "What we store, what we don't",
    },
    terms: {
      title: "Terms of service",
      hint: "What you agree to by using Orvane",
    },
    changelog: {
      title: "View changelog",
      hint: "What changed in recent releases",
    },
    licenses: {
      title: "Third-party licenses",
      hint: "Open source software used by Orvane",
    },
    reset: {
      title: "Reset all data",
      hint: "Wipe profiles, snippets, dictionary, and dictations",
    },
  },
};

export type AboutTexts = typeof en;

const fr: AboutTexts = {
  header: {
    title: "À propos",
    subtitle: "Version, support et informations légales.",
  },
  hero: {
    versionLabel: "Version ",
    whatsNew: "Nouveautés",
    action: {
      checking: "Vérification…",
      installUpdate: "Installer la mise à jour",
      installing: "Installation…",
      restartToFinish: "Redémarrer pour finir",
      retry: "Réessayer",
      checkAgain: "Vérifier à nouveau",
      checkForUpdates: "Vérifier les mises à jour",
    },
    status: {
      checking: "Recherche de mises à jour…",
      availablePrefix: "Mise à jour disponible — v",
      downloading: "Téléchargement de la mise à jour…",
      readyToRestart: "Mise à jour prête — redémarrer pour finir",
      error: "Impossible de vérifier les mises à jour",
      upToDate: "Sur la dernière version",
      upToDateShort: "À jour",
    },
  },
  links: {
    external: "Liens",
    legal: "Légal",
    website: {
      title: "Site web",
      hint: "orvane.app",
    },
    support: {
      title: "Support",
      hint: "Docs, dépannage, nous écrire",
    },
    privacy: {
      title: "Politique de confidentialité",
      hint: "Ce qu'on stocke, ce qu'on ne stocke pas",
    },
    terms: {
      title: "Conditions d'utilisation",
      hint: "Ce que tu acceptes en utilisant Orvane",
    },
    changelog: {
      title: "Voir le changelog",
      hint: "Ce qui a changé dans les dernières versions",
    },
    licenses: {
      title: "Licences tierces",
      hint: "Logiciels open source utilisés par Orvane",
    },
    reset: {
      title: "Réinitialiser toutes les données",
      hint: "Efface profils, snippets, dictionnaire et dictées",
    },
  },
};

export const aboutTexts = { fr, en } as const;
