// Texts of the `signIn` namespace (19 keys). The French table has the English
// table's type, so a key missing from either side fails the type check.

const en = {
  welcome: {
    title: "Welcome to Orvane",
    subtitle: "Speak. We'll handle the typing.",
  },
  footer: {
    terms: "Terms of service",
    privacy: "Privacy policy",
  },
  form: {
    tabSignUp: "Sign up",
    tabSignIn: "Sign in",
    emailPlaceholder: "email",
    passwordPlaceholder: "password",
    ctaSignUp: "Create account",
    ctaSignIn: "Sign in",
    authFailed: "auth failed",
  },
  passwordReset: {
    forgot: "Forgot your password?",
    title: "Recover your account",
    description: "Enter your email to receive a link valid for 1 hour.",
    cta: "Send reset link",
    genericSuccess: "If an account exists, an email has been sent.",
    back: "Back to sign in",
  },
  social: {
    divider: "or",
    google: "Continue with Google",
  },
};

export type SignInTexts = typeof en;

const fr: SignInTexts = {
  welcome: {
    title: "Bienvenue sur Orvane",
    subtitle: "Parle. On s'occupe de l'écriture.",
  },
  footer: {
    terms: "Conditions d'utilisation",
    privacy: "Politique de confidentialité",
  },
  form: {
    tabSignUp: "Inscription",
    tabSignIn: "Connexion",
    emailPlaceholder: "email",
    passwordPlaceholder: "mot de passe",
    ctaSignUp: "Créer un compte",
    ctaSignIn: "Se connecter",
    authFailed: "Échec de l'authentification",
  },
  passwordReset: {
    forgot: "Mot de passe oublié ?",
    title: "Récupère ton compte",
    description: "Entre ton email pour recevoir un lien valable pendant 1 heure.",
    cta: "Envoyer le lien",
    genericSuccess: "Si un compte existe, un email est parti.",
    back: "Retour à la connexion",
  },
  social: {
    divider: "ou",
    google: "Continuer avec Google",
  },
};

export const signInTexts = { fr, en } as const;
