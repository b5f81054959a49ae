// Texts of the `account` namespace (21 keys). The French table has the English
// table's type, so a key missing from either side fails the type check.

const en = {
  header: {
    title: "Account",
  },
  hero: {
    avatarAlt: "Avatar",
    signOut: "Sign out",
    signOutUnreachable: "Sign-out could not reach the server.",
    signOutFailedPrefix: "Sign-out failed: ",
    signOutKept: "You are still signed in, and nothing was removed from this computer.",
    signOutRetryLater: "Try again once the connection is back.",
    memberSincePrefix: "Since ",
    placeholder: "—",
  },
  provider: {
    google: "Google",
    email: "Email",
  },
  emailVerification: {
    title: "Email address not verified",
    description: "Verify your address to receive important messages about your account.",
    resend: "Resend email",
    sent: "Email sent",
  },
  security: {
    sectionTitle: "Security",
    primaryBadge: "Primary",
    googleTitle: "Google",
    emailTitle: "Email and password",
    hintPrefix: "Signed in as ",
    hintSuffix: ".",
  },
};

export type AccountTexts = typeof en;

const fr: AccountTexts = {
  header: {
    title: "Compte",
  },
  hero: {
    avatarAlt: "Avatar",
    signOut: "Se déconnecter",
    signOutUnreachable: "La déconnexion n'a pas pu joindre le serveur.",
    signOutFailedPrefix: "Échec de la déconnexion : ",
    signOutKept: "Tu es toujours connecté, et rien n'a été supprimé de cet ordinateur.",
    signOutRetryLater: "Réessaie quand la connexion sera revenue.",
    memberSincePrefix: "Depuis ",
    placeholder: "—",
  },
  provider: {
    google: "Google",
    email: "Email",
  },
  emailVerification: {
    title: "Adresse non vérifiée",
    description: "Vérifie ton adresse pour recevoir les messages importants liés à ton compte.",
    resend: "Renvoyer l’email",
    sent: "Email envoyé",
  },
  security: {
    sectionTitle: "Sécurité",
    primaryBadge: "Principal",
    googleTitle: "Google",
    emailTitle: "Email et mot de passe",
    hintPrefix: "Connecté en tant que ",
    hintSuffix: ".",
  },
};

export const accountTexts = { fr, en } as const;
