// Texts of the `calendars` namespace (27 keys). The French table has the English
// table's type, so a key missing from either side fails the type check.

const en = {
  header: {
    title: "Calendars",
    subtitle: "Connect your calendars to see your upcoming meetings",
    connectGoogle: "Connect Google",
    connecting: "Connecting…",
    outlookSoon: "Outlook (soon)",
  },
  row: {
    rename: "Rename",
    disconnect: "Disconnect",
    save: "Save",
    cancel: "Cancel",
    statusActive: "Synced",
    statusReauth: "Reconnection required",
    statusError: "Sync error",
  },
  reauth: {
    titlePrefix: "The calendar “",
    titleSuffix: "” needs to be reconnected",
    reconnect: "Reconnect",
    reasons: {
      invalid_grant: "Access has expired. Reconnect to resume syncing.",
      scope_revoked: "You removed access from your Google settings. Reconnect to re-enable it.",
      rate_limited: "Google is temporarily rate-limiting requests. Syncing will resume automatically.",
      provider_error: "Google is momentarily unavailable. It will retry on the next cycle.",
    },
  },
  disconnect: {
    title: "Disconnect this calendar?",
    bodyPrefix: "",
    bodySuffix: " upcoming meetings will be removed. Past transcripts stay available.",
    bodyNone: "This connection has no upcoming meetings.",
    confirm: "Disconnect",
    cancel: "Cancel",
  },
  empty: {
    title: "No calendar connected",
    description: "Connect Google Calendar to sync your meetings.",
  },
};

export type CalendarsTexts = typeof en;

const fr: CalendarsTexts = {
  header: {
    title: "Calendriers",
    subtitle: "Connecte tes calendriers pour voir tes meetings à venir",
    connectGoogle: "Connecter Google",
    connecting: "Connexion…",
    outlookSoon: "Outlook (bientôt)",
  },
  row: {
    rename: "Renommer",
    disconnect: "Déconnecter",
    save: "Enregistrer",
    cancel: "Annuler",
    statusActive: "Synchronisé",
    statusReauth: "Reconnexion requise",
    statusError: "Erreur de synchronisation",
  },
  reauth: {
    titlePrefix: "Le calendrier « ",
    titleSuffix: " » doit être reconnecté",
    reconnect: "Reconnecter",
    reasons: {
      invalid_grant: "L'accès a expiré. Reconnecte pour reprendre la synchronisation.",
      scope_revoked: "Tu as retiré l'accès depuis tes réglages Google. Reconnecte pour réactiver.",
      rate_limited: "Google limite temporairement les requêtes. La synchronisation reprendra automatiquement.",
      provider_error: "Google est momentanément indisponible. Nouvelle tentative au prochain cycle.",
    },
  },
  disconnect: {
    title: "Déconnecter ce calendrier ?",
    bodyPrefix: "",
    bodySuffix: " meetings à venir seront supprimés. Les transcripts passés restent accessibles.",
    bodyNone: "Cette connexion n'a aucun meeting à venir.",
    confirm: "Déconnecter",
    cancel: "Annuler",
  },
  empty: {
    title: "Aucun calendrier connecté",
    description: "Connecte Google Calendar pour synchroniser tes meetings.",
  },
};

export const calendarsTexts = { fr, en } as const;
