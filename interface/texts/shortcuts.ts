// Texts of the `shortcuts` namespace (39 keys). The French table has the English
// table's type, so a key missing from either side fails the type check.

const en = {
  header: {
    title: "Shortcuts",
    subtitle: "Press the keys, speak, release. Try yours below.",
  },
  actions: {
    dictation: "Dictation",
  },
  tester: {
    phase: {
      idle: "Try it — hold the keys",
      listening: "Listening… say something",
      releaseNow: "Got it — release to insert",
      nailed: "Nailed it",
    },
    checklist: {
      hold: "Hold",
      speak: "Speak",
      release: "Release",
    },
    transcript: {
      placeholder: "Your dictation will appear here…",
      listeningAria: "Listening",
    },
  },
  editor: {
    sectionTitle: "Customize",
    change: "Change",
    resetToDefault: "Reset to default",
    successUpdated: "Shortcut updated",
    successReset: "Shortcut reset to default",
    failedUpdate: "Failed to update shortcut",
    failedReset: "Failed to reset shortcut",
  },
  capture: {
    titlePrefix: "Change shortcut for ",
    description: "Hold the keys, then release to confirm. Press Esc to cancel.",
    cancel: "Cancel",
    save: "Save",
    hint: "Press your new combo…",
    fnSuggestion: "The recommended gesture for dictating anywhere",
    useFn: "Use Fn",
    reasonDangerous: "This combination is a common system shortcut (copy, paste, save, quit…). Pick another.",
    reasonInvalid: "A regular key cannot be used alone. Add a modifier or choose F1–F12.",
    reasonOsIntercepted: "The OS intercepted your combo (Spotlight, Mission Control, window manager…). Pick a different combination.",
    reasonTakenExternal: "This combination is already used by another app.",
    reasonFnWarning: "Fn may be captured by macOS. Check System Settings → Keyboard if the gesture does not respond.",
    reasonFnUnsupported: "Fn cannot be held as a shortcut on this system. Pick modifier keys alone or a classic key combination.",
    reasonHoldHint: "Hold the keys to dictate, then release to insert.",
    reasonAccessibility: "Orvane needs Accessibility for Fn shortcuts and modifier holds.",
    reasonNativeUnsupported: "Fn shortcuts and modifier holds are only available on macOS for now.",
    openAccessibility: "Open Settings",
    messageIdle: "Hold Fn, modifier keys alone, or a classic key combination.",
    messageIdleNoFn: "Hold modifier keys alone, or press a classic key combination.",
    messageHolding: "Release the keys to confirm this hold.",
    messageChecking: "Checking availability…",
    messageOk: "✓ Available — click Save to apply.",
  },
};

export type ShortcutsTexts = typeof en;

const fr: ShortcutsTexts = {
  header: {
    title: "Raccourcis",
    subtitle: "Maintiens les touches, parle, relâche. Essaie ci-dessous.",
  },
  actions: {
    dictation: "Dictée",
  },
  tester: {
    phase: {
      idle: "Essaie — maintiens les touches",
      listening: "À l'écoute… parle",
      releaseNow: "Reçu — relâche pour insérer",
      nailed: "C'est dans la boîte",
    },
    checklist: {
      hold: "Maintiens",
      speak: "Parle",
      release: "Relâche",
    },
    transcript: {
      placeholder: "Ta dictée apparaîtra ici…",
      listeningAria: "À l'écoute",
    },
  },
  editor: {
    sectionTitle: "Personnaliser",
    change: "Modifier",
    resetToDefault: "Réinitialiser",
    successUpdated: "Raccourci mis à jour",
    successReset: "Raccourci réinitialisé",
    failedUpdate: "Échec de la mise à jour du raccourci",
    failedReset: "Échec de la réinitialisation du raccourci",
  },
  capture: {
    titlePrefix: "Modifier le raccourci de ",
    description: "Maintiens les touches puis relâche pour valider. Échap pour annuler.",
    cancel: "Annuler",
    save: "Enregistrer",
    hint: "Appuie sur ta nouvelle combinaison…",
    fnSuggestion: "Le geste recommandé pour dicter partout",
    useFn: "Utiliser Fn",
    reasonDangerous: "Cette combinaison est un raccourci système courant (copier, coller, enregistrer, quitter…). Choisis-en une autre.",
    reasonInvalid: "Une touche seule n’est pas disponible. Ajoute un modificateur ou choisis F1–F12.",
    reasonOsIntercepted: "Le système a intercepté ta combinaison (Spotlight, Mission Control, gestionnaire de fenêtres…). Choisis-en une autre.",
    reasonTakenExternal: "Cette combinaison est déjà utilisée par une autre app.",
    reasonFnWarning: "Fn peut être capté par macOS. Vérifie Réglages Système → Clavier si le geste ne répond pas.",
    reasonFnUnsupported: "Fn ne peut pas servir de raccourci maintenu sur ce système. Choisis des modificateurs seuls ou une combinaison classique.",
    reasonHoldHint: "Maintiens les touches pour dicter, puis relâche pour insérer.",
    reasonAccessibility: "Orvane a besoin de l’Accessibilité pour les raccourcis Fn et les maintiens.",
    reasonNativeUnsupported: "Les raccourcis Fn et les maintiens sont disponibles uniquement sur macOS pour l’instant.",
    openAccessibility: "Ouvrir les réglages",
    messageIdle: "Maintiens Fn, des modificateurs seuls, ou une combinaison classique.",
    messageIdleNoFn: "Maintiens des modificateurs seuls, ou appuie sur une combinaison classique.",
    messageHolding: "Relâche les touches pour valider ce maintien.",
    messageChecking: "Vérification de la disponibilité…",
    messageOk: "✓ Disponible — clique sur Enregistrer pour appliquer.",
  },
};

export const shortcutsTexts = { fr, en } as const;
