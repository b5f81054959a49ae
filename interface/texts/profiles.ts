// Texts of the `profiles` namespace (72 keys). The French table has the English
// table's type, so a key missing from either side fails the type check.

const en = {
  header: {
    title: "Profiles",
    subtitle: "Per-app presets. Drive the prompt and cleanup per app or URL.",
    newProfile: "New profile",
  },
  empty: {
    title: "No custom profiles yet",
    description: "Profiles match apps and URLs to tailor your dictation style — pick a prompt, a language, a cleanup mode per context.",
    action: "Create your first profile",
  },
  list: {
    default: "Default",
    customPrefix: "Custom · ",
  },
  card: {
    fallbackHint: "Fallback for any app you haven't customized",
    noMatcherHint: "No matcher rule",
    autoLanguage: "Auto",
    toggleCleanup: "Toggle cleanup",
    moreActions: "More",
    defaultCantBeDeleted: "Default can't be deleted",
    delete: "Delete",
    editPrefix: "Edit ",
  },
  matcherSummary: {
    customUrlSingular: "custom URL",
    customUrlPlural: "custom URLs",
  },
  editor: {
    titleNew: "New profile",
    subtitle: "Configure matcher, prompt, cleanup, and language.",
    save: "Save",
    saving: "Saving…",
    delete: "Delete",
    saveFailed: "Save failed",
    identity: {
      placeholder: "Profile name",
      ariaLabel: "Profile name",
    },
    matcher: {
      sectionTitle: "When to apply",
      sectionHint: "Apps where this profile auto-applies.",
      priorityLabel: "Priority",
      priorityAriaLabel: "Priority",
      addApp: "Add app",
    },
    prompt: {
      sectionTitle: "Prompt",
      templates: "Templates",
      instructions: "Instructions",
      placeholder: "Tell the model how to rewrite your dictation…",
    },
    behavior: {
      sectionTitle: "Behavior",
      aiPolish: {
        title: "AI Polish",
        hint: "Rewrite raw transcript with AI using your prompt above.",
        ariaLabel: "AI Polish",
        keyRequired: "Anthropic key required — your choice is saved and will apply as soon as a key exists.",
        keyRequiredCta: "Add a key",
      },
      model: {
        title: "Model",
        hint: "Faster = Haiku. Sharper = Sonnet. Opus when accuracy matters.",
        ariaLabel: "Cleanup model",
      },
      language: {
        title: "Language",
        hint: "Override auto-detect for this profile.",
        ariaLabel: "Language",
      },
    },
    appPicker: {
      title: "Add app to profile",
      description: "Pick the apps where this profile should auto-apply.",
      searchPlaceholder: "Search apps…",
      all: "All",
      noApps: "No apps match.",
      addedSuffix: " added",
      cardAriaAdd: "Add ",
      cardAriaRemove: "Remove ",
      customUrl: {
        openButton: "Add custom URL pattern",
        placeholder: "e.g. wiki.intranet.example/*",
        submit: "Add",
      },
      categories: {
        mail: "Mail",
        chat: "Chat",
        notes: "Notes",
        code: "Code",
        ai: "AI",
        tasks: "Tasks",
        browser: "Browser",
        design: "Design",
        meeting: "Meeting",
        productivity: "Productivity",
        social: "Social",
      },
    },
    modelOptions: {
      haiku: "Haiku 4.5 — fastest",
      sonnet: "Sonnet 4.6 — sharper",
      opus: "Opus 4.7 — best",
    },
  },
};

export type ProfilesTexts = typeof en;

const fr: ProfilesTexts = {
  header: {
    title: "Profils",
    subtitle: "Préréglages par app. Pilote le prompt et le polish par app ou URL.",
    newProfile: "Nouveau profil",
  },
  empty: {
    title: "Aucun profil personnalisé",
    description: "Les profils associent apps et URLs pour adapter ton style de dictée — choisis un prompt, une langue, un mode de polish par contexte.",
    action: "Créer ton premier profil",
  },
  list: {
    default: "Par défaut",
    customPrefix: "Personnalisés · ",
  },
  card: {
    fallbackHint: "Fallback pour les apps que tu n'as pas personnalisées",
    noMatcherHint: "Aucune règle de matching",
    autoLanguage: "Auto",
    toggleCleanup: "Activer le polish",
    moreActions: "Plus",
    defaultCantBeDeleted: "Le profil par défaut ne peut pas être supprimé",
    delete: "Supprimer",
    editPrefix: "Modifier ",
  },
  matcherSummary: {
    customUrlSingular: "URL personnalisée",
    customUrlPlural: "URL personnalisées",
  },
  editor: {
    titleNew: "Nouveau profil",
    subtitle: "Configure le matcher, le prompt, le polish et la langue.",
    save: "Enregistrer",
    saving: "Enregistrement…",
    delete: "Supprimer",
    saveFailed: "Échec de l'enregistrement",
    identity: {
      placeholder: "Nom du profil",
      ariaLabel: "Nom du profil",
    },
    matcher: {
      sectionTitle: "Quand l'appliquer",
      sectionHint: "Apps où ce profil s'applique automatiquement.",
      priorityLabel: "Priorité",
      priorityAriaLabel: "Priorité",
      addApp: "Ajouter une app",
    },
    prompt: {
      sectionTitle: "Prompt",
      templates: "Templates",
      instructions: "Instructions",
      placeholder: "Indique au modèle comment réécrire ta dictée…",
    },
    behavior: {
      sectionTitle: "Comportement",
      aiPolish: {
        title: "Polish IA",
        hint: "Réécrit la transcription brute avec l'IA en utilisant ton prompt ci-dessus.",
        ariaLabel: "Polish IA",
        keyRequired: "Clé Anthropic requise — ton choix est mémorisé et s'appliquera dès qu'une clé existe.",
        keyRequiredCta: "Ajouter une clé",
      },
      model: {
        title: "Modèle",
        hint: "Plus rapide = Haiku. Plus précis = Sonnet. Opus pour la précision maximale.",
        ariaLabel: "Modèle de polish",
      },
      language: {
        title: "Langue",
        hint: "Force la langue pour ce profil.",
        ariaLabel: "Langue",
      },
    },
    appPicker: {
      title: "Ajouter une app au profil",
      description: "Choisis les apps où ce profil doit s'appliquer automatiquement.",
      searchPlaceholder: "Rechercher des apps…",
      all: "Toutes",
      noApps: "Aucune app ne correspond.",
      addedSuffix: " ajoutées",
      cardAriaAdd: "Ajouter ",
      cardAriaRemove: "Retirer ",
      customUrl: {
        openButton: "Ajouter un pattern URL personnalisé",
        placeholder: "ex. wiki.intranet.example/*",
        submit: "Ajouter",
      },
      categories: {
        mail: "Mail",
        chat: "Chat",
        notes: "Notes",
        code: "Code",
        ai: "IA",
        tasks: "Tâches",
        browser: "Navigateur",
        design: "Design",
        meeting: "Réunion",
        productivity: "Productivité",
        social: "Social",
      },
    },
    modelOptions: {
      haiku: "Haiku 4.5 — le plus rapide",
      sonnet: "Sonnet 4.6 — plus précis",
      opus: "Opus 4.7 — précision maximale",
    },
  },
};

export const profilesTexts = { fr, en } as const;
