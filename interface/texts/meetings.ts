// Texts of the `meetings` namespace (30 keys). The French table has the English
// table's type, so a key missing from either side fails the type check.

const en = {
  header: {
    title: "Meetings",
    subtitleEmpty: "No meetings in the next 24h",
    subtitleSingular: "upcoming meeting",
    subtitlePlural: "upcoming meetings",
    refresh: "Refresh",
    refreshing: "Syncing…",
  },
  emptyNoConnections: {
    title: "No calendar connected",
    description: "Connect Google Calendar to see your meetings here.",
    action: "Connect a calendar",
  },
  emptyNoMeetings: {
    title: "No meetings in the next 24h",
    description: "Enjoy the quiet.",
  },
  row: {
    join: "Join",
    capture: "Capture",
    captureBusy: "Another capture is recording: stop it first",
    recording: "Recording",
    starting: "Starting…",
    stop: "Stop",
    sharedPrefix: "On ",
    sharedSuffix: " calendars",
  },
  notifications: {
    calendarPrefix: "📅 ",
    callPrefix: "📞 Call ",
    captureReadyBody: "The meeting is starting — capture is ready in the Island",
    callDetectedBody: "Call detected — capture is ready in the Island",
    busyBody: "The meeting is starting — another recording is in progress",
    transcriptReadyBody: "Transcript ready",
    hardCapBody: "Capture stopped after 2h — transcript ready",
    sonioxFailBody: "Connection lost — partial transcript saved",
    micReleasedBody: "Call ended — transcript ready",
    audioFailBody: "Audio lost — partial transcript saved",
    transcriptKeptBody: "Transcript kept on this computer — it will be sent when the server answers",
    transcriptLostBody: "Transcript could not be saved",
    transcriptPartlyRefusedBody: "Transcript saved without a part the server refused — that part is kept on this computer",
    recoveredBody: "Previous capture recovered",
  },
};

export type MeetingsTexts = typeof en;

const fr: MeetingsTexts = {
  header: {
    title: "Meetings",
    subtitleEmpty: "Aucun meeting dans les prochaines 24h",
    subtitleSingular: "meeting à venir",
    subtitlePlural: "meetings à venir",
    refresh: "Rafraîchir",
    refreshing: "Synchronisation…",
  },
  emptyNoConnections: {
    title: "Aucun calendrier connecté",
    description: "Connecte Google Calendar pour voir tes meetings ici.",
    action: "Connecter un calendrier",
  },
  emptyNoMeetings: {
    title: "Aucun meeting dans les prochaines 24h",
    description: "Profite-en.",
  },
  row: {
    join: "Rejoindre",
    capture: "Capturer",
    captureBusy: "Une autre capture est en cours : arrête-la d'abord",
    recording: "Enregistrement",
    starting: "Démarrage…",
    stop: "Arrêter",
    sharedPrefix: "Sur ",
    sharedSuffix: " calendriers",
  },
  notifications: {
    calendarPrefix: "📅 ",
    callPrefix: "📞 Call ",
    captureReadyBody: "Le meeting commence — la capture est prête dans l’îlot",
    callDetectedBody: "Call détecté — la capture est prête dans l’îlot",
    busyBody: "Le meeting commence — un enregistrement est déjà en cours",
    transcriptReadyBody: "Transcript prêt",
    hardCapBody: "Capture arrêtée après 2h — transcript prêt",
    sonioxFailBody: "Connexion perdue — transcript partiel sauvegardé",
    micReleasedBody: "Call terminé — transcript prêt",
    audioFailBody: "Audio perdu — transcript partiel sauvegardé",
    transcriptKeptBody: "Transcript gardé sur cet ordinateur — il sera envoyé dès que le serveur répondra",
    transcriptLostBody: "Le transcript n'a pas pu être sauvegardé",
    transcriptPartlyRefusedBody: "Transcript sauvegardé sans une partie refusée par le serveur — cette partie reste sur cet ordinateur",
    recoveredBody: "Capture précédente récupérée",
  },
};

export const meetingsTexts = { fr, en } as const;
