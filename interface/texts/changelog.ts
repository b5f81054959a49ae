// Texts of the `changelog` namespace (13 keys). The French table has the English
// table's type, so a key missing from either side fails the type check.

const en = {
  header: {
    backToAbout: "Back to About",
    about: "About",
    current: "Changelog",
    backAria: "Back to About",
  },
  groups: {
    added: "Added",
    changed: "Changed",
    fixed: "Fixed",
    removed: "Removed",
  },
  tags: {
    latest: "LATEST",
    major: "MAJOR",
    minor: "MINOR",
    patch: "PATCH",
  },
  media: {
    playPrefix: "Play ",
  },
};

export type ChangelogTexts = typeof en;

const fr: ChangelogTexts = {
  header: {
    backToAbout: "Retour à À propos",
    about: "À propos",
    current: "Changelog",
    backAria: "Retour à À propos",
  },
  groups: {
    added: "Ajouté",
    changed: "Modifié",
    fixed: "Corrigé",
    removed: "Retiré",
  },
  tags: {
    latest: "DERNIÈRE",
    major: "MAJEUR",
    minor: "MINEUR",
    patch: "CORRECTIF",
  },
  media: {
    playPrefix: "Lire ",
  },
};

export const changelogTexts = { fr, en } as const;
