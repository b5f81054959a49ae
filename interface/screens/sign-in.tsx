// The screen of "/": sign-up, sign-in, a password-reset request and Google sign-in. It never
// navigates by itself: once the session holds a user the route guard moves the window on.

import { useEffect, useRef, useState, type FormEvent } from "react";
import { BrandMonogram } from "../frame/brand.tsx";
import { DRAG_REGION_ATTRIBUTE } from "../frame/shell-layout.tsx";
import { useAuth } from "../frame/use-auth.tsx";
import { useI18n } from "../frame/i18n.tsx";
import { Button, Input } from "../ui/index.ts";

type Mode = "signup" | "signin";
type Auth = ReturnType<typeof useAuth>;

const PASSWORD_MIN_LENGTH = 8;
const tabClass = "cursor-pointer border-b-2 pb-0.5 font-mono text-xs font-bold tracking-[0.12em] uppercase";
const linkClass = "cursor-pointer font-mono text-xs font-bold text-muted-foreground hover:underline";

export function GoogleMark() {
  return (
    <svg viewBox="0 0 48 48" width="16" height="16" aria-hidden="true">
      <path fill="#EA4335" d="M24 9.5c3.54 0 6.71 1.22 9.21 3.6l6.85-6.85C35.9 2.38 30.47 0 24 0 14.62 0 6.51 5.38 2.56 13.22l7.98 6.19C12.43 13.72 17.74 9.5 24 9.5z" />
      <path fill="#4285F4" d="M46.98 24.55c0-1.57-.15-3.09-.38-4.55H24v9.02h12.94c-.58 2.96-2.26 5.48-4.78 7.18l7.73 6c4.51-4.18 7.09-10.36 7.09-17.65z" />
      <path fill="#FBBC05" d="M10.53 28.59c-.48-1.45-.76-2.99-.76-4.59s.27-3.14.76-4.59l-7.98-6.19C.92 16.46 0 20.12 0 24c0 3.88.92 7.54 2.56 10.78l7.97-6.19z" />
      <path fill="#34A853" d="M24 48c6.48 0 11.93-2.13 15.89-5.81l-7.73-6c-2.15 1.45-4.92 2.3-8.16 2.3-6.26 0-11.57-4.22-13.47-9.91l-7.98 6.19C6.51 42.62 14.62 48 24 48z" />
    </svg>
  );
}

function errorText(answer: { error: { message?: string } | null }, fallback: string): string | null {
  if (answer.error === null) return null;
  return answer.error.message || fallback;
}

interface FormProps {
  auth: Auth;
  email: string;
  setEmail: (email: string) => void;
  password: string;
  setPassword: (password: string) => void;
  mode: Mode;
  setMode: (mode: Mode) => void;
  /** The last failure, kept by the screen so a trip to the reset form does not lose it. */
  error: string | null;
  setError: (error: string | null) => void;
  openReset: () => void;
}

function SignInForm({ auth, email, setEmail, password, setPassword, mode, setMode, error, setError, openReset }: FormProps) {
  const { t, lang } = useI18n();
  const [submitting, setSubmitting] = useState(false);
  const submittingRef = useRef(false);

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (submittingRef.current) return;
    // The field rules hold even where the web view skips its own length check.
    if (password.length < PASSWORD_MIN_LENGTH) {
      event.currentTarget.reportValidity();
      return;
    }
    submittingRef.current = true;
    setSubmitting(true);
    setError(null);
    try {
      const answer =
        mode === "signup" ? await auth.signUpWithEmail(email, password, lang) : await auth.signIn.email({ email, password });
      const failure = errorText(answer, t.signIn.form.authFailed);
      if (failure !== null) {
        setError(failure);
      } else {
        await auth.session.refetch();
      }
    } catch {
      setError(t.signIn.form.authFailed);
    } finally {
      submittingRef.current = false;
      setSubmitting(false);
    }
  };

  const tab = (which: Mode, label: string) => (
    <button
      type="button"
      aria-pressed={mode === which}
      onClick={() => setMode(which)}
      className={`${tabClass} ${mode === which ? "border-primary text-foreground" : "border-transparent text-muted-foreground hover:text-foreground"}`}
    >
      {label}
    </button>
  );

  return (
    <form className="flex flex-col gap-2.5" onSubmit={(event) => void submit(event)}>
      <div className="flex items-center gap-2">
        {tab("signup", t.signIn.form.tabSignUp)}
        <span className="text-disabled-foreground">·</span>
        {tab("signin", t.signIn.form.tabSignIn)}
      </div>
      <Input
        type="email"
        size="lg"
        required
        autoComplete="email"
        placeholder={t.signIn.form.emailPlaceholder}
        value={email}
        onChange={(event) => setEmail(event.target.value)}
      />
      <Input
        type="password"
        size="lg"
        required
        minLength={PASSWORD_MIN_LENGTH}
        autoComplete={mode === "signup" ? "new-password" : "current-password"}
        placeholder={t.signIn.form.passwordPlaceholder}
        value={password}
        onChange={(event) => setPassword(event.target.value)}
      />
      {mode === "signin" && (
        <button type="button" className={`${linkClass} self-end`} onClick={openReset}>
          {t.signIn.passwordReset.forgot}
        </button>
      )}
      <Button type="submit" variant="primary" size="lg" disabled={submitting}>
        {submitting ? "…" : mode === "signup" ? t.signIn.form.ctaSignUp : t.signIn.form.ctaSignIn}
      </Button>
      {error !== null && <p className="font-mono text-xs text-crimson">{error}</p>}
    </form>
  );
}

function PasswordResetForm({ auth, email, setEmail, close }: { auth: Auth; email: string; setEmail: (email: string) => void; close: () => void }) {
  const { t, lang } = useI18n();
  const [resetSending, setResetSending] = useState(false);
  const [resetSent, setResetSent] = useState(false);
  const emailField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    emailField.current?.focus();
  }, []);

  const back = (
    <button type="button" className={`${linkClass} self-start`} onClick={close}>
      {`← ${t.signIn.passwordReset.back}`}
    </button>
  );

  if (resetSent) {
    return (
      <div className="flex flex-col gap-2.5">
        <p role="status" aria-live="polite" className="font-mono text-xs font-bold text-olive uppercase">
          {t.signIn.passwordReset.genericSuccess}
        </p>
        {back}
      </div>
    );
  }

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setResetSending(true);
    try {
      await auth.requestPasswordReset(email, lang);
    } catch {
      // The same answer whether or not the request went through.
    }
    setResetSent(true);
    setResetSending(false);
  };

  return (
    <form className="flex flex-col gap-2.5" onSubmit={(event) => void submit(event)}>
      <h2 className="font-mono text-xs font-bold uppercase">{t.signIn.passwordReset.title}</h2>
      <p className="text-xs text-muted-foreground">{t.signIn.passwordReset.description}</p>
      <Input
        ref={emailField}
        type="email"
        size="lg"
        required
        autoComplete="email"
        placeholder={t.signIn.form.emailPlaceholder}
        value={email}
        onChange={(event) => setEmail(event.target.value)}
      />
      <Button type="submit" variant="primary" size="lg" disabled={resetSending}>
        {resetSending ? "…" : t.signIn.passwordReset.cta}
      </Button>
      {back}
    </form>
  );
}

export function SignInScreen({ auth: given }: { auth?: Auth } = {}) {
  const own = useAuth();
  const auth = given ?? own;
  const { t } = useI18n();
  const [mode, setMode] = useState<Mode>("signup");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [resetOpen, setResetOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);

  return (
    <main {...{ [DRAG_REGION_ATTRIBUTE]: "" }} className="flex h-full w-full justify-center overflow-y-auto bg-background px-8 pt-12 pb-10">
      <div className="flex w-full max-w-[380px] animate-fade-in-up flex-col gap-6 self-start rounded-md border-3 border-border bg-card px-7 pt-11 pb-8 shadow-[var(--shadow-brutal-xl)]">
        <header className="flex flex-col items-center">
          <div className="flex size-14 items-center justify-center rounded-md border-3 border-border bg-background shadow-[var(--shadow-brutal-accent-md)]">
            <BrandMonogram height={28} className="text-foreground" />
          </div>
          <h1 className="mt-3 text-center text-xl font-bold tracking-tight">{t.signIn.welcome.title}</h1>
          <p className="mt-1 text-center text-muted-foreground">{t.signIn.welcome.subtitle}</p>
        </header>
        {resetOpen ? (
          <PasswordResetForm auth={auth} email={email} setEmail={setEmail} close={() => setResetOpen(false)} />
        ) : (
          <SignInForm
            auth={auth}
            email={email}
            setEmail={setEmail}
            password={password}
            setPassword={setPassword}
            mode={mode}
            setMode={setMode}
            error={error}
            setError={setError}
            openReset={() => setResetOpen(true)}
          />
        )}
        <div className="flex flex-col gap-2.5">
          <div className="flex items-center gap-2">
            <div className="h-0.5 flex-1 bg-border" />
            <span className="font-mono text-xs font-bold tracking-[0.14em] text-disabled-foreground uppercase">
              {t.signIn.social.divider}
            </span>
            <div className="h-0.5 flex-1 bg-border" />
          </div>
          <Button
            size="lg"
            variant="default"
            onClick={() => {
              auth.signInWithGoogle().catch((error: unknown) => console.warn("[sign-in] Google sign-in failed:", error));
            }}
          >
            <GoogleMark />
            {t.signIn.social.google}
          </Button>
        </div>
      </div>
    </main>
  );
}

export const component = SignInScreen;
