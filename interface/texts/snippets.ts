// Texts of the `snippets` namespace (54 keys). The French table has the English
// table's type, so a key missing from either side fails the type check.

const en = {
  header: {
    title: "Snippets",
    subtitleEmpty: "Vocal shortcuts that expand during dictation.",
    subtitleSingular: "snippet · expands during dictation.",
    subtitlePlural: "snippets · expand during dictation.",
    newSnippet: "New snippet",
  },
  empty: {
    title: "No snippets yet",
    descriptionPrefix: "Say a phrase like ",
    descriptionSuffix: " while dictating — Orvane expands it to your booking link automatically.",
    action: "Create your first snippet",
  },
  row: {
    untitled: "untitled snippet",
    emptyExpansion: "empty expansion",
    noTrigger: "no trigger",
    editPrefix: "Edit ",
    moreActions: "More",
    duplicate: "Duplicate",
    delete: "Delete",
  },
  scopeBadge: {
    global: "Global",
    noProfile: "No profile",
  },
  editor: {
    saving: "Saving…",
    tryIt: "Try it",
    hidePreview: "Hide preview",
    caseSensitive: "Case sensitive",
    successCreated: "Snippet created",
    successUpdated: "Snippet updated",
    saveFailedPrefix: "Save failed: ",
    saveFailedFallback: "unknown error",
    trigger: {
      placeholder: "mon calendly",
      label: "Trigger",
      hint: "say this",
    },
    scope: {
      globalHint: "Apply everywhere — any app, any profile.",
      profilesHint: "Only expand when one of these profiles matches.",
      profilesEmptyHint: "Create a profile first to scope snippets to it.",
      label: "Scope",
      globalTitle: "Global",
      profilesTitle: "Specific profiles",
    },
    preview: {
      notMatched: "Trigger not matched in the sample — check word boundaries or casing.",
      samplePrefix: "Here's ",
      sampleSuffix: ", perfect for you.",
      sampleFallback: "(your trigger)",
      label: "Try it",
      spoken: "Spoken",
      inserted: "Inserted",
    },
    validation: {
      triggerTooShort: "Trigger must be at least 2 characters.",
      expansionRequired: "Expansion is required.",
      profilesRequired: "Select at least one profile, or switch to Global.",
      conflictPrefix: "Trigger \"",
      conflictSuffix: "\" already exists.",
    },
    newTitle: "New snippet",
    editTitle: "Edit snippet",
    cancel: "Cancel",
    save: "Save",
    expansion: {
      label: "Expansion",
      hint: "get this",
      placeholder: "https://cal.example.com/me/30min",
    },
  },
};

export type SnippetsTexts = typeof en;

const fr: SnippetsTexts = {
  header: {
    title: "Snippets",
    subtitleEmpty: "Raccourcis vocaux qui se déploient pendant la dictée.",
    subtitleSingular: "snippet · se déploie pendant la dictée.",
    subtitlePlural: "snippets · se déploient pendant la dictée.",
    newSnippet: "Nouveau snippet",
  },
  empty: {
    title: "Aucun snippet",
    descriptionPrefix: "Dis une phrase comme ",
    descriptionSuffix: " pendant ta dictée — Orvane la déploie automatiquement en ton lien.",
    action: "Créer ton premier snippet",
  },
  row: {
    untitled: "snippet sans titre",
    emptyExpansion: "expansion vide",
    noTrigger: "aucun trigger",
    editPrefix: "Modifier ",
    moreActions: "Plus",
    duplicate: "Dupliquer",
    delete: "Supprimer",
  },
  scopeBadge: {
    global: "Global",
    noProfile: "Aucun profil",
  },
  editor: {
    saving: "Enregistrement…",
    tryIt: "Tester",
    hidePreview: "Masquer la preview",
    caseSensitive: "Sensible à la casse",
    successCreated: "Snippet créé",
    successUpdated: "Snippet mis à jour",
    saveFailedPrefix: "Échec : ",
    saveFailedFallback: "erreur inconnue",
    trigger: {
      placeholder: "mon calendly",
      label: "Trigger",
      hint: "dis ceci",
    },
    scope: {
      globalHint: "S'applique partout — toute app, tout profil.",
      profilesHint: "Ne se déploie que quand l'un de ces profils correspond.",
      profilesEmptyHint: "Crée d'abord un profil pour scoper les snippets.",
      label: "Portée",
      globalTitle: "Global",
      profilesTitle: "Profils spécifiques",
    },
    preview: {
      notMatched: "Trigger non matché dans l'exemple — vérifie les délimiteurs ou la casse.",
      samplePrefix: "Voici ",
      sampleSuffix: ", parfait pour toi.",
      sampleFallback: "(ton trigger)",
      label: "Tester",
      spoken: "Parlé",
      inserted: "Inséré",
    },
    validation: {
      triggerTooShort: "Le trigger doit faire au moins 2 caractères.",
      expansionRequired: "L'expansion est requise.",
      profilesRequired: "Sélectionne au moins un profil, ou passe en Global.",
      conflictPrefix: "Le trigger « ",
      conflictSuffix: " » existe déjà.",
    },
    newTitle: "Nouveau snippet",
    editTitle: "Modifier le snippet",
    cancel: "Annuler",
    save: "Enregistrer",
    expansion: {
      label: "Expansion",
      hint: "obtiens ceci",
      placeholder: "https://cal.example.com/me/30min",
    },
  },
};

export const snippetsTexts = { fr, en } as const;
