// Texts of the `history` namespace (53 keys). The French table has the English
// table's type, so a key missing from either side fails the type check.

const en = {
  header: {
    title: "Dictations",
    subtitle: "All your past dictations.",
    refreshAria: "Refresh",
  },
  pendingSync: {
    one: "1 dictation waiting to sync",
    many: "{count} dictations waiting to sync",
  },
  toolbar: {
    searchPlaceholder: "Search transcripts…",
    escKey: "Esc",
    filtersButton: "Filters",
    sourceLabel: "Source",
    rangeLabel: "Range",
    ranges: {
      today: "Today",
      sevenDays: "Last 7 days",
      thirtyDays: "Last 30 days",
      allTime: "All time",
    },
    sources: {
      mail: "Mail",
      chat: "Chat",
      code: "Code",
      notes: "Notes",
      ai: "AI",
      other: "Other",
    },
    clearAll: "Clear all",
    apply: "Apply",
  },
  empty: {
    noMatchTitle: "Nothing matches",
    noMatchDescription: "Try a different search or clear the filters.",
    noItemsTitle: "No dictations yet",
    noItemsDescription: "Press your shortcut anywhere to start your first dictation. They'll show up here.",
    hintHold: "Hold",
    hintAnywhere: "anywhere on your Mac",
    hintAnywhereWindows: "anywhere on your computer",
  },
  list: {
    bucketToday: "TODAY",
    bucketYesterday: "YESTERDAY",
    bucketThisWeek: "THIS WEEK",
    bucketThisMonth: "THIS MONTH",
    bucketEarlier: "EARLIER",
    loadingMore: "Loading…",
  },
  row: {
    sourcesShort: {
      mail: "Mail",
      chat: "Chat",
      code: "Code",
      notes: "Notes",
      ai: "AI",
      other: "—",
    },
  },
  modal: {
    copyToCopy: "Click to copy",
    unknownApp: "Unknown app",
    wordSingular: "word",
    wordPlural: "words",
    todayAtPrefix: "Today at ",
    yesterdayAtPrefix: "Yesterday at ",
    otherDayAtSeparator: " at ",
    copyButton: "Copy",
    closeButton: "Close",
    deleteButton: "Delete",
    copySuccess: "Copied to clipboard",
    copyFailure: "Could not copy",
  },
};

export type HistoryTexts = typeof en;

const fr: HistoryTexts = {
  header: {
    title: "Dictées",
    subtitle: "Toutes tes dictées passées.",
    refreshAria: "Rafraîchir",
  },
  pendingSync: {
    one: "1 dictée en attente de synchronisation",
    many: "{count} dictées en attente de synchronisation",
  },
  toolbar: {
    searchPlaceholder: "Rechercher dans les transcriptions…",
    escKey: "Échap",
    filtersButton: "Filtres",
    sourceLabel: "Source",
    rangeLabel: "Période",
    ranges: {
      today: "Aujourd'hui",
      sevenDays: "7 derniers jours",
      thirtyDays: "30 derniers jours",
      allTime: "Tout",
    },
    sources: {
      mail: "Mail",
      chat: "Chat",
      code: "Code",
      notes: "Notes",
      ai: "IA",
      other: "Autre",
    },
    clearAll: "Tout effacer",
    apply: "Appliquer",
  },
  empty: {
    noMatchTitle: "Aucun résultat",
    noMatchDescription: "Essaie une autre recherche ou efface les filtres.",
    noItemsTitle: "Aucune dictée",
    noItemsDescription: "Appuie sur ton raccourci n'importe où pour commencer ta première dictée. Elles apparaîtront ici.",
    hintHold: "Maintiens",
    hintAnywhere: "n'importe où sur ton Mac",
    hintAnywhereWindows: "n'importe où sur ton ordinateur",
  },
  list: {
    bucketToday: "AUJOURD'HUI",
    bucketYesterday: "HIER",
    bucketThisWeek: "CETTE SEMAINE",
    bucketThisMonth: "CE MOIS",
    bucketEarlier: "PLUS TÔT",
    loadingMore: "Chargement…",
  },
  row: {
    sourcesShort: {
      mail: "Mail",
      chat: "Chat",
      code: "Code",
      notes: "Notes",
      ai: "IA",
      other: "—",
    },
  },
  modal: {
    copyToCopy: "Cliquer pour copier",
    unknownApp: "App inconnue",
    wordSingular: "mot",
    wordPlural: "mots",
    todayAtPrefix: "Aujourd'hui à ",
    yesterdayAtPrefix: "Hier à ",
    otherDayAtSeparator: " à ",
    copyButton: "Copier",
    closeButton: "Fermer",
    deleteButton: "Supprimer",
    copySuccess: "Copié dans le presse-papiers",
    copyFailure: "Impossible de copier",
  },
};

export const historyTexts = { fr, en } as const;
