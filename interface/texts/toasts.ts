// Texts of the `toasts` namespace (38 keys). The French table has the English
// table's type, so a key missing from either side fails the type check.

const en = {
  dictation: {
    failed: "Dictation failed. Please try again.",
    audioLost: "Microphone interrupted — partial text inserted.",
    inserted: "Dictation inserted.",
    polishDisabled: "Polish disabled — add an Anthropic key in Settings → API keys.",
  },
  dictionary: {
    deleted: "Term deleted",
    deleteFailed: "Delete failed: ",
  },
  general: {
    microphoneUpdated: "Microphone updated",
    microphoneAccessFailed: "Could not access microphone",
  },
  meetings: {
    calendarConnectedPrefix: "Calendar connected — ",
    upcomingMeetingSingular: " upcoming meeting",
    upcomingMeetingPlural: " upcoming meetings",
    googleConnectionFailed: "Google connection failed",
    renameFailed: "Rename failed: ",
    calendarDisconnected: "Calendar disconnected",
    disconnectFailed: "Disconnect failed: ",
    meetingAddedSingular: " meeting added",
    meetingsAddedPlural: " meetings added",
    upToDate: "Up to date",
    joinRefused: "This meeting's link is not a secure (https) address; it was not opened",
    joinFailed: "The meeting's link could not be opened: ",
    transcriptCopied: "Transcript copied",
    transcriptCopyFailed: "Could not copy transcript: ",
    transcriptSaved: "Transcript saved",
    speakerRenameFailed: "Speaker rename failed: ",
    transcriptMissing: "This transcript no longer exists",
    transcriptDeleted: "Transcript deleted",
    transcriptDeleteFailed: "Transcript deletion failed: ",
    microphoneDenied: "Microphone access denied — enable it in System Settings",
    systemAudioDisabled: "System audio disabled — enable Screen Recording in System Settings",
    systemAudioRelaunch: "Then relaunch Orvane",
    openSettings: "Open Settings",
    captureStartFailed: "Capture failed to start",
    syncPending: "Transcript waiting for sync — it will be recovered at next launch",
    discardPending: "Capture not discarded yet — it will be at next launch",
    syncSaveFailed: "Transcript could not be kept for sync — its last part is lost",
    syncRefused: "A transcript was refused by the server — it stays on this computer and is no longer sent",
    muteFailed: "Could not mute the microphone",
    unmuteFailed: "Could not unmute the microphone",
  },
};

export type ToastsTexts = typeof en;

const fr: ToastsTexts = {
  dictation: {
    failed: "Échec de la dictée. Réessaie.",
    audioLost: "Micro interrompu — texte partiel inséré.",
    inserted: "Dictée insérée.",
    polishDisabled: "Polish désactivé — ajoute une clé Anthropic dans Réglages → Clés API.",
  },
  dictionary: {
    deleted: "Terme supprimé",
    deleteFailed: "Échec de la suppression : ",
  },
  general: {
    microphoneUpdated: "Micro mis à jour",
    microphoneAccessFailed: "Impossible d'accéder au micro",
  },
  meetings: {
    calendarConnectedPrefix: "Calendrier connecté — ",
    upcomingMeetingSingular: " meeting à venir",
    upcomingMeetingPlural: " meetings à venir",
    googleConnectionFailed: "Échec de la connexion Google",
    renameFailed: "Échec du renommage : ",
    calendarDisconnected: "Calendrier déconnecté",
    disconnectFailed: "Échec de la déconnexion : ",
    meetingAddedSingular: " meeting ajouté",
    meetingsAddedPlural: " meetings ajoutés",
    upToDate: "À jour",
    joinRefused: "Le lien de ce meeting n'est pas une adresse sécurisée (https) ; il n'a pas été ouvert",
    joinFailed: "Impossible d'ouvrir le lien du meeting : ",
    transcriptCopied: "Transcript copié",
    transcriptCopyFailed: "Impossible de copier le transcript : ",
    transcriptSaved: "Transcript enregistré",
    speakerRenameFailed: "Échec du renommage du speaker : ",
    transcriptMissing: "Ce transcript n'existe plus",
    transcriptDeleted: "Transcript supprimé",
    transcriptDeleteFailed: "Échec de la suppression du transcript : ",
    microphoneDenied: "Accès au micro refusé — active-le dans les Réglages Système",
    systemAudioDisabled: "Audio système désactivé — active l'enregistrement de l'écran dans les Réglages Système",
    systemAudioRelaunch: "Puis relance Orvane",
    openSettings: "Ouvrir les réglages",
    captureStartFailed: "Impossible de démarrer la capture",
    syncPending: "Transcript en attente de synchronisation — il sera récupéré au prochain lancement",
    discardPending: "Capture pas encore supprimée — elle le sera au prochain lancement",
    syncSaveFailed: "Impossible de garder le transcript pour la synchronisation — sa dernière partie est perdue",
    syncRefused: "Un transcript a été refusé par le serveur — il reste sur cet ordinateur et n'est plus envoyé",
    muteFailed: "Impossible de couper le micro",
    unmuteFailed: "Impossible de réactiver le micro",
  },
};

export const toastsTexts = { fr, en } as const;
