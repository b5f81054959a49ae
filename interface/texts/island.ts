// Texts of the `island` namespace (41 keys). The French table has the English
// table's type, so a key missing from either side fails the type check.

const en = {
  dictation: "DICTATION",
  processing: {
    finalizing: "TRANSCRIBING",
    refining: "AI REFINEMENT",
    inserting: "INSERTING",
  },
  inserted: "INSERTED",
  wordSingular: "WORD",
  wordPlural: "WORDS",
  update: {
    restartAria: "Restart Orvane to apply the update",
  },
  recovery: {
    failed: "INSERTION FAILED",
    recover: "RECOVER",
    copying: "COPYING…",
    recoverAria: "Copy the uninserted text to the clipboard",
  },
  copied: {
    label: "COPIED",
    hint: "PASTE IT WHEREVER YOU WANT",
  },
  sttBlocked: {
    invalid_key: "INVALID SONIOX KEY",
    no_credit: "SONIOX CREDIT EXHAUSTED",
    provider_down: "SONIOX UNAVAILABLE",
    network: "OFFLINE",
  },
  busy: "BUSY — TRY AGAIN SOON",
  history: {
    latest: "LATEST",
    loading: "LOADING",
    empty: "NO DICTATIONS",
    unavailable: "HISTORY UNAVAILABLE",
    copying: "COPYING…",
    copyAria: "Copy this dictation",
  },
  meeting: {
    label: "MEETING",
    rec: "REC",
    minuteShort: "MIN",
    reconnecting: "RECONNECTING",
    mute: "MUTE",
    unmute: "MIC ON",
    stop: "STOP",
    completed: "TRANSCRIBED",
    startAria: "Start recording the meeting",
    dismissAria: "Dismiss the capture proposal",
    muteAria: "Mute the capture microphone",
    unmuteAria: "Unmute the capture microphone",
    stopAria: "Stop recording the meeting",
    errors: {
      microphone: "MIC DENIED",
      capture_active: "ALREADY ACTIVE",
      unavailable: "TRY AGAIN",
    },
  },
};

export type IslandTexts = typeof en;

const fr: IslandTexts = {
  dictation: "DICTÉE",
  processing: {
    finalizing: "TRANSCRIPTION",
    refining: "RETOUCHE IA",
    inserting: "INSERTION",
  },
  inserted: "INSÉRÉ",
  wordSingular: "MOT",
  wordPlural: "MOTS",
  update: {
    restartAria: "Redémarrer Orvane pour appliquer la mise à jour",
  },
  recovery: {
    failed: "INSERTION IMPOSSIBLE",
    recover: "RÉCUPÉRER",
    copying: "COPIE…",
    recoverAria: "Copier le texte non inséré dans le presse-papiers",
  },
  copied: {
    label: "COPIÉ",
    hint: "COLLE-LE OÙ TU VEUX",
  },
  sttBlocked: {
    invalid_key: "CLÉ SONIOX INVALIDE",
    no_credit: "CRÉDIT SONIOX ÉPUISÉ",
    provider_down: "SONIOX INDISPONIBLE",
    network: "HORS LIGNE",
  },
  busy: "OCCUPÉ — RÉESSAIE BIENTÔT",
  history: {
    latest: "DERNIÈRE",
    loading: "CHARGEMENT",
    empty: "AUCUNE DICTÉE",
    unavailable: "HISTORIQUE INDISPONIBLE",
    copying: "COPIE…",
    copyAria: "Copier cette dictée",
  },
  meeting: {
    label: "RÉUNION",
    rec: "REC",
    minuteShort: "MIN",
    reconnecting: "RECONNEXION",
    mute: "MUTE",
    unmute: "MIC ON",
    stop: "STOP",
    completed: "TRANSCRIT",
    startAria: "Démarrer la capture de la réunion",
    dismissAria: "Ignorer la proposition de capture",
    muteAria: "Couper le microphone de la capture",
    unmuteAria: "Réactiver le microphone de la capture",
    stopAria: "Arrêter la capture de la réunion",
    errors: {
      microphone: "MICRO REFUSÉ",
      capture_active: "DÉJÀ ACTIF",
      unavailable: "RÉESSAYER",
    },
  },
};

export const islandTexts = { fr, en } as const;
