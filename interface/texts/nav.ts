// Texts of the `nav` namespace (16 keys). The French table has the English
// table's type, so a key missing from either side fails the type check.

const en = {
  sections: {
    app: "App",
    customization: "Customization",
    system: "System",
  },
  items: {
    history: "Dictations",
    meetings: "Meetings",
    transcripts: "Transcripts",
    profiles: "Profiles",
    snippets: "Snippets",
    dictionary: "Dictionary",
    general: "General",
    account: "Account",
    apiKeys: "API keys",
    calendars: "Calendars",
    shortcuts: "Shortcuts",
    about: "About",
    changelog: "Changelog",
  },
};

export type NavTexts = typeof en;

const fr: NavTexts = {
  sections: {
    app: "App",
    customization: "Personnalisation",
    system: "Système",
  },
  items: {
    history: "Dictées",
    meetings: "Meetings",
    transcripts: "Transcripts",
    profiles: "Profils",
    snippets: "Snippets",
    dictionary: "Dictionnaire",
    general: "Général",
    account: "Compte",
    apiKeys: "Clés API",
    calendars: "Calendriers",
    shortcuts: "Raccourcis",
    about: "À propos",
    changelog: "Changelog",
  },
};

export const navTexts = { fr, en } as const;
