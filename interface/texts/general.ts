// Texts of the `general` namespace (102 keys). The French table has the English
// table's type, so a key missing from either side fails the type check.

const en = {
  header: {
    title: "General",
    subtitle: "App preferences. Changes apply instantly.",
  },
  appearance: {
    sectionTitle: "Appearance",
    theme: {
      title: "Theme",
      hint: "Match system or pick a specific appearance.",
      ariaLabel: "Theme",
      system: "System",
      light: "Light",
      dark: "Dark",
    },
    accent: {
      title: "Accent",
      hint: "The highlight color used across the UI.",
      ariaPrefix: "Accent: ",
    },
    appIcon: {
      title: "App icon",
      hint: "Shown in the dock and the app switcher.",
      dark: "Dark",
      light: "Light",
      ariaPrefix: "Icon: ",
    },
    language: {
      title: "UI language",
      hint: "Interface only. Dictation language is set per profile.",
    },
  },
  audio: {
    sectionTitle: "Audio & Microphone",
    inputDevice: {
      title: "Input device",
      hintGranted: "Orvane will use this microphone for all dictation.",
      hintEmpty: "No input device detected.",
      hintDenied: "Microphone access is blocked. Open System Settings to allow it.",
      hintNotDetermined: "Grant microphone access to choose an input device.",
      ariaLabel: "Input device",
      placeholder: "System default",
      allowMicrophone: "Allow microphone",
      hintMissing: "This microphone is not connected: dictation fails until it is back. Choose another, or the system default.",
      missingSuffix: " (not connected)",
    },
    inputLevel: {
      title: "Input level",
      hint: "Live level from the selected mic. Speak to test.",
      test: "Test",
      stop: "Stop",
    },
    keepWarm: {
      title: "Keep the microphone ready",
      hint: "Keeps the microphone ready for 15 seconds after each dictation (the macOS microphone indicator stays active during this window).",
      hintWindows: "Keeps the microphone ready for 15 seconds after each dictation.",
      ariaLabel: "Keep the microphone ready after dictation",
    },
  },
  ducking: {
    sectionTitle: "Lower other audio while dictating",
    enable: {
      title: "Enable",
      hint: "Temporarily lowers your system volume while you dictate, then restores it.",
      ariaLabel: "Lower other audio while dictating",
    },
    reduceBy: {
      title: "Reduce by",
      hint: "How much to lower the volume during dictation.",
      ariaLabel: "Volume reduction",
    },
  },
  behavior: {
    sectionTitle: "Behavior",
    launchAtStartup: {
      title: "Launch at startup",
      hint: "Open Orvane automatically when you log in.",
      hintUsersEntry:
        "Your own autostart entry for Orvane is in your autostart folder, so Orvane leaves it as it is. Change or remove it there.",
      ariaLabel: "Launch at startup",
    },
    startInMenuBar: {
      title: "Start in menu bar",
      titleWindows: "Start in the system tray",
      hint: "Start hidden and only accessible via the menu bar icon.",
      hintWindows: "Start hidden and only accessible via the system tray icon.",
      ariaLabel: "Start in menu bar",
      ariaLabelWindows: "Start in the system tray",
    },
    hideDockIcon: {
      title: "Hide dock icon",
      hint: "Only show Orvane in the menu bar — no dock presence.",
      ariaLabel: "Hide dock icon",
    },
    playSoundOnRecord: {
      title: "Play sound on record",
      hint: "Subtle click when recording starts and stops.",
      ariaLabel: "Play sound on record",
    },
    alwaysShowIsland: {
      title: "Always show the island",
      hint: "Keep a subtle line below the notch while Orvane is idle.",
      hintWindows: "Keep a subtle line at the top of the screen while Orvane is idle.",
      ariaLabel: "Always show the island",
    },
    detectCalls: {
      title: "Suggest capturing detected calls",
      hint: "When a call app (Zoom, WhatsApp, Meet…) uses the microphone, Orvane offers to capture — nothing records without your click.",
      ariaLabel: "Suggest capturing detected calls",
    },
  },
  notifications: {
    sectionTitle: "Notifications",
    systemMode: {
      title: "Show system notifications",
      hint: "Toast when a dictation completes or fails.",
      ariaLabel: "Show system notifications",
      errorsOnly: "Errors only",
      all: "All",
      off: "Off",
    },
    menuBarIndicator: {
      title: "Menu bar indicator",
      hint: "What to show in the menu bar icon while recording.",
      ariaLabel: "Menu bar indicator",
      dot: "Dot",
      timer: "Timer",
    },
  },
  updates: {
    sectionTitle: "Updates",
    currentVersion: {
      title: "Current version",
      statusChecking: "Checking for updates…",
      statusUpToDate: "You're on the latest release.",
      statusAvailable: "An update is available.",
      statusDownloading: "Downloading update…",
      statusError: "Could not check for updates.",
      statusDefault: "Last checked recently.",
    },
    automatic: {
      title: "Automatic updates",
      hint: "Download and install updates in the background.",
      ariaLabel: "Automatic updates",
    },
  },
  danger: {
    sectionTitle: "Danger zone",
    clearHistory: {
      title: "Clear dictations",
      hint: "Delete all stored dictations and transcripts. Profiles and snippets are kept.",
      button: "Clear dictations",
      dialogTitle: "Clear all dictations?",
      dialogDescription: "This permanently removes every transcript and audio reference. Your profiles stay untouched.",
      cancel: "Cancel",
      confirm: "Clear dictations",
      confirming: "Clearing…",
      errorFallback: "Could not clear dictations.",
    },
    resetEverything: {
      title: "Reset everything",
      hint: "Wipe profiles, snippets, dictionary, and dictations. Cannot be undone.",
      button: "Reset app…",
    },
  },
};

export type GeneralTexts = typeof en;

const fr: GeneralTexts = {
  header: {
    title: "Général",
    subtitle: "Préférences de l'app. Modifications appliquées en direct.",
  },
  appearance: {
    sectionTitle: "Apparence",
    theme: {
      title: "Thème",
      hint: "Suis le système ou choisis une apparence précise.",
      ariaLabel: "Thème",
      system: "Système",
      light: "Clair",
      dark: "Sombre",
    },
    accent: {
      title: "Accent",
      hint: "La couleur d'accentuation utilisée dans l'interface.",
      ariaPrefix: "Accent : ",
    },
    appIcon: {
      title: "Icône de l'app",
      hint: "Affichée dans le dock et le sélecteur d'app.",
      dark: "Sombre",
      light: "Claire",
      ariaPrefix: "Icône : ",
    },
    language: {
      title: "Langue de l'interface",
      hint: "Interface uniquement. La langue de dictée est définie par profil.",
    },
  },
  audio: {
    sectionTitle: "Audio & micro",
    inputDevice: {
      title: "Périphérique d'entrée",
      hintGranted: "Orvane utilisera ce micro pour toutes les dictées.",
      hintEmpty: "Aucun périphérique d'entrée détecté.",
      hintDenied: "L'accès au micro est bloqué. Ouvre les Réglages Système pour l'autoriser.",
      hintNotDetermined: "Autorise l'accès au micro pour choisir un périphérique d'entrée.",
      ariaLabel: "Périphérique d'entrée",
      placeholder: "Par défaut du système",
      allowMicrophone: "Autoriser le micro",
      hintMissing: "Ce micro n'est pas branché : la dictée échoue tant qu'il n'est pas revenu. Choisis-en un autre, ou celui par défaut du système.",
      missingSuffix: " (non branché)",
    },
    inputLevel: {
      title: "Niveau d'entrée",
      hint: "Niveau en direct du micro sélectionné. Parle pour tester.",
      test: "Tester",
      stop: "Arrêter",
    },
    keepWarm: {
      title: "Garder le micro prêt",
      hint: "Garde le micro prêt pendant 15 secondes après chaque dictée (l'indicateur de micro de macOS reste actif pendant ce temps).",
      hintWindows: "Garde le micro prêt pendant 15 secondes après chaque dictée.",
      ariaLabel: "Garder le micro prêt après la dictée",
    },
  },
  ducking: {
    sectionTitle: "Baisser les autres sons pendant la dictée",
    enable: {
      title: "Activer",
      hint: "Baisse temporairement le volume du système pendant que tu dictes, puis le rétablit.",
      ariaLabel: "Baisser les autres sons pendant la dictée",
    },
    reduceBy: {
      title: "Baisser de",
      hint: "De combien baisser le volume pendant la dictée.",
      ariaLabel: "Réduction du volume",
    },
  },
  behavior: {
    sectionTitle: "Comportement",
    launchAtStartup: {
      title: "Lancer au démarrage",
      hint: "Ouvre Orvane automatiquement à l'ouverture de ta session.",
      hintUsersEntry:
        "Ta propre entrée de démarrage automatique pour Orvane se trouve dans ton dossier de démarrage automatique : Orvane la laisse telle quelle. Modifie-la ou supprime-la là-bas.",
      ariaLabel: "Lancer au démarrage",
    },
    startInMenuBar: {
      title: "Démarrer dans la barre des menus",
      titleWindows: "Démarrer dans la zone de notification",
      hint: "Démarre masqué, accessible uniquement via l'icône de la barre des menus.",
      hintWindows: "Démarre masqué, accessible uniquement via l'icône de la zone de notification.",
      ariaLabel: "Démarrer dans la barre des menus",
      ariaLabelWindows: "Démarrer dans la zone de notification",
    },
    hideDockIcon: {
      title: "Masquer l'icône du dock",
      hint: "Affiche Orvane uniquement dans la barre des menus — pas dans le dock.",
      ariaLabel: "Masquer l'icône du dock",
    },
    playSoundOnRecord: {
      title: "Son lors de l'enregistrement",
      hint: "Un clic discret au début et à la fin de l'enregistrement.",
      ariaLabel: "Son lors de l'enregistrement",
    },
    alwaysShowIsland: {
      title: "Toujours afficher l'îlot",
      hint: "Garde une ligne discrète sous l'encoche quand Orvane est au repos.",
      hintWindows: "Garde une ligne discrète en haut de l'écran quand Orvane est au repos.",
      ariaLabel: "Toujours afficher l'îlot",
    },
    detectCalls: {
      title: "Proposer la capture des calls détectés",
      hint: "Quand une app de call (Zoom, WhatsApp, Meet…) utilise le micro, Orvane propose la capture — rien n'est enregistré sans ton clic.",
      ariaLabel: "Proposer la capture des calls détectés",
    },
  },
  notifications: {
    sectionTitle: "Notifications",
    systemMode: {
      title: "Notifications système",
      hint: "Une notification quand une dictée se termine ou échoue.",
      ariaLabel: "Notifications système",
      errorsOnly: "Erreurs uniquement",
      all: "Toutes",
      off: "Aucune",
    },
    menuBarIndicator: {
      title: "Indicateur barre des menus",
      hint: "Ce qui s'affiche dans l'icône de la barre des menus pendant l'enregistrement.",
      ariaLabel: "Indicateur barre des menus",
      dot: "Point",
      timer: "Minuteur",
    },
  },
  updates: {
    sectionTitle: "Mises à jour",
    currentVersion: {
      title: "Version actuelle",
      statusChecking: "Recherche de mises à jour…",
      statusUpToDate: "Tu utilises la dernière version.",
      statusAvailable: "Une mise à jour est disponible.",
      statusDownloading: "Téléchargement de la mise à jour…",
      statusError: "Impossible de vérifier les mises à jour.",
      statusDefault: "Vérifié récemment.",
    },
    automatic: {
      title: "Mises à jour automatiques",
      hint: "Télécharge et installe les mises à jour en arrière-plan.",
      ariaLabel: "Mises à jour automatiques",
    },
  },
  danger: {
    sectionTitle: "Zone de danger",
    clearHistory: {
      title: "Effacer les dictées",
      hint: "Supprime toutes les dictées et transcriptions stockées. Profils et snippets conservés.",
      button: "Effacer les dictées",
      dialogTitle: "Effacer toutes les dictées ?",
      dialogDescription: "Supprime définitivement chaque transcription et référence audio. Tes profils restent intacts.",
      cancel: "Annuler",
      confirm: "Effacer les dictées",
      confirming: "Effacement…",
      errorFallback: "Effacement impossible.",
    },
    resetEverything: {
      title: "Tout réinitialiser",
      hint: "Supprime profils, snippets, dictionnaire et dictées. Irréversible.",
      button: "Réinitialiser…",
    },
  },
};

export const generalTexts = { fr, en } as const;
