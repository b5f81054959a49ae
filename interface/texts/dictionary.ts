// Texts of the `dictionary` namespace (39 keys). The French table has the English
// table's type, so a key missing from either side fails the type check.

const en = {
  header: {
    title: "Dictionary",
    subtitleEmpty: "Teach Orvane your names, jargon, and acronyms.",
    subtitleSingular: "term · teach Orvane your names, jargon, acronyms.",
    subtitlePlural: "terms · teach Orvane your names, jargon, acronyms.",
    newTerm: "New term",
  },
  empty: {
    title: "No custom terms yet",
    description: "Add the correct spelling — Orvane recognizes it in your speech and writes it right.",
    action: "Add your first term",
  },
  row: {
    editPrefix: "Edit ",
    untitled: "untitled term",
    moreActions: "More",
    delete: "Delete",
  },
  editor: {
    newTitle: "New term",
    editTitle: "Edit term",
    cancel: "Cancel",
    save: "Save",
    saving: "Saving…",
    delete: "Delete",
    successCreated: "Term created",
    successUpdated: "Term updated",
    saveFailedPrefix: "Save failed: ",
    saveFailedFallback: "unknown error",
    term: {
      label: "Term",
      hint: "correct spelling",
      placeholder: "Kubernetes",
      description: "The correct spelling. Orvane hints this to the STT to recognize it right.",
    },
    variants: {
      label: "Variants",
      hint: "optional",
      placeholder: "Type a mis-hearing, press Enter…",
      atCapPrefix: "Maximum ",
      description: "Only add if Orvane mis-hears this term after a session. Most terms don't need any.",
    },
    test: {
      title: "Test",
      hint: "Say this term out loud and watch the correction.",
      button: "Try it",
      comingSoon: "Coming soon",
    },
    validation: {
      required: "Term is required.",
      tooLong: "Term must be 100 characters or fewer.",
      conflictPrefix: "\"",
      conflictSuffix: "\" already exists.",
    },
  },
};

export type DictionaryTexts = typeof en;

const fr: DictionaryTexts = {
  header: {
    title: "Dictionnaire",
    subtitleEmpty: "Apprends à Orvane tes noms, jargon et acronymes.",
    subtitleSingular: "terme · apprends à Orvane tes noms, jargon et acronymes.",
    subtitlePlural: "termes · apprends à Orvane tes noms, jargon et acronymes.",
    newTerm: "Nouveau terme",
  },
  empty: {
    title: "Aucun terme personnalisé",
    description: "Ajoute la bonne orthographe — Orvane la reconnaît dans ton discours et l'écrit correctement.",
    action: "Ajouter ton premier terme",
  },
  row: {
    editPrefix: "Modifier ",
    untitled: "terme sans titre",
    moreActions: "Plus",
    delete: "Supprimer",
  },
  editor: {
    newTitle: "Nouveau terme",
    editTitle: "Modifier le terme",
    cancel: "Annuler",
    save: "Enregistrer",
    saving: "Enregistrement…",
    delete: "Supprimer",
    successCreated: "Terme créé",
    successUpdated: "Terme mis à jour",
    saveFailedPrefix: "Échec : ",
    saveFailedFallback: "erreur inconnue",
    term: {
      label: "Terme",
      hint: "orthographe correcte",
      placeholder: "Kubernetes",
      description: "L'orthographe correcte. Orvane la transmet au STT pour la reconnaître.",
    },
    variants: {
      label: "Variantes",
      hint: "optionnel",
      placeholder: "Tape une mauvaise reconnaissance, Entrée…",
      atCapPrefix: "Maximum ",
      description: "Ajoute uniquement si Orvane se trompe sur ce terme. La plupart n'en ont pas besoin.",
    },
    test: {
      title: "Tester",
      hint: "Dis ce terme à voix haute et observe la correction.",
      button: "Tester",
      comingSoon: "Coming soon",
    },
    validation: {
      required: "Le terme est requis.",
      tooLong: "Le terme doit faire 100 caractères ou moins.",
      conflictPrefix: "« ",
      conflictSuffix: " » existe déjà.",
    },
  },
};

export const dictionaryTexts = { fr, en } as const;
