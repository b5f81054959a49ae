// Texts of the `apiKeys` namespace (29 keys). The French table has the English
// table's type, so a key missing from either side fails the type check.

const en = {
  title: "API keys",
  subtitle: "Orvane is free — transcription and AI Polish run on your own keys.",
  soniox: {
    name: "Soniox",
    role: "Transcription (dictation + meetings)",
  },
  anthropic: {
    name: "Anthropic",
    role: "AI Polish (text refinement)",
    optional: "Optional — without a key, raw text is inserted",
  },
  status: {
    absent: "Absent",
    validPrefix: "Valid on ",
    error: "Failing — test or replace the key",
  },
  actions: {
    add: "Add",
    replace: "Replace",
    remove: "Remove",
    test: "Test",
    save: "Validate",
    cancel: "Cancel",
    testing: "Testing…",
    saving: "Validating…",
  },
  editor: {
    placeholder: "Paste your key here",
    invalid: "Invalid key — check the copy",
    valid: "Key validated",
  },
  tutorial: {
    createKey: "Create my Soniox key",
    step1: "Create an account on {host} (free, trial credit included)",
    step2: "API Keys menu → Create",
    step3: "Paste the key here",
  },
  toasts: {
    saved: "Key stored in the keychain.",
    removed: "Key removed.",
    testOk: "Key is valid.",
    testFailed: "Invalid key or provider unreachable.",
  },
};

export type ApiKeysTexts = typeof en;

const fr: ApiKeysTexts = {
  title: "Clés API",
  subtitle: "Orvane est gratuit — la transcription et la retouche IA tournent sur tes clés.",
  soniox: {
    name: "Soniox",
    role: "Transcription (dictée + réunions)",
  },
  anthropic: {
    name: "Anthropic",
    role: "AI Polish (retouche du texte)",
    optional: "Optionnelle — sans clé, le texte brut est inséré",
  },
  status: {
    absent: "Absente",
    validPrefix: "Valide le ",
    error: "En erreur — teste ou remplace la clé",
  },
  actions: {
    add: "Ajouter",
    replace: "Remplacer",
    remove: "Supprimer",
    test: "Tester",
    save: "Valider",
    cancel: "Annuler",
    testing: "Test…",
    saving: "Validation…",
  },
  editor: {
    placeholder: "Colle ta clé ici",
    invalid: "Clé invalide — vérifie la copie",
    valid: "Clé validée",
  },
  tutorial: {
    createKey: "Créer ma clé Soniox",
    step1: "Crée un compte sur {host} (gratuit, crédit d'essai inclus)",
    step2: "Menu API Keys → Create",
    step3: "Colle la clé ici",
  },
  toasts: {
    saved: "Clé enregistrée dans le trousseau.",
    removed: "Clé supprimée.",
    testOk: "Clé valide.",
    testFailed: "Clé invalide ou fournisseur injoignable.",
  },
};

export const apiKeysTexts = { fr, en } as const;
