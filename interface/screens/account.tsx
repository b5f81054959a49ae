// The account screen: who is signed in (picture or initial, name, address, sign-in method and
// member-since month), sign-out, a nudge to verify an unverified address, and the sign-in
// method under Security.

import { useNavigate } from "@tanstack/react-router";
import { Mail, MailWarning } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { AuthRequestError, type AuthClient } from "../frame/auth-client.ts";
import type { AccountProfile } from "../frame/backend-catalogue.ts";
import { errorDetail } from "../frame/errors.ts";
import { useI18n } from "../frame/i18n.tsx";
import { authClient, useAuth } from "../frame/use-auth.tsx";
import type { Texts } from "../texts/index.ts";
import {
  Alert,
  AlertDescription,
  AlertIcon,
  AlertTitle,
  Badge,
  Button,
  Card,
  FieldRow,
  FieldRowHint,
  FieldRowLabel,
  FieldRowTitle,
  Header,
  HeaderLeft,
  HeaderTitle,
  PageBody,
  SectionBlock,
  SectionBlockBody,
  SectionBlockHead,
  SectionBlockTitle,
} from "../ui/index.ts";
import { GoogleMark } from "./sign-in.tsx";
import { useAccount } from "./use-account.ts";

type AccountTexts = Texts["account"];

/** While the notice is shown, the session is read again this often. */
export const VERIFICATION_POLL_MS = 5_000;

/** The first character of the trimmed name in upper case, or "?" without a name. */
export function avatarInitial(name: string | null | undefined): string {
  const first = Array.from(name?.trim() ?? "")[0];
  return first === undefined ? "?" : first.toUpperCase();
}

/** "Since Mar 2025" / "Depuis mars 2025", or "—" without a date. */
export function memberSinceText(createdAt: Date | null | undefined, lang: string, t: AccountTexts): string {
  if (createdAt === null || createdAt === undefined) return t.hero.placeholder;
  const month = new Intl.DateTimeFormat(lang === "fr" ? "fr-FR" : "en-US", { month: "short", year: "numeric" });
  return `${t.hero.memberSincePrefix}${month.format(createdAt)}`;
}

function ProviderIcon({ provider }: { provider: AccountProfile["provider"] }) {
  return provider === "google" ? <GoogleMark /> : <Mail className="size-3.5" aria-hidden="true" />;
}

function Avatar({ profile, t }: { profile: AccountProfile | undefined; t: AccountTexts }) {
  if (profile?.image) {
    return (
      <img
        src={profile.image}
        alt={profile.name || t.hero.avatarAlt}
        className="size-16 rounded-md border-3 border-border object-cover"
      />
    );
  }
  return (
    <div
      data-slot="avatar-initial"
      aria-hidden="true"
      className="flex size-16 items-center justify-center rounded-md border-3 border-border bg-primary text-2xl font-extrabold text-primary-foreground"
    >
      {avatarInitial(profile?.name)}
    </div>
  );
}

function EmailVerificationNotice({ client, email }: { client: AuthClient; email: string }) {
  const { t: texts, lang } = useI18n();
  const t = texts.account.emailVerification;
  const { session, requestEmailVerification } = useAuth(client);
  const [sending, setSending] = useState(false);
  const [sent, setSent] = useState(false);
  const refetch = session.refetch;

  useEffect(() => {
    // Picks up a verification done from the e-mail, past the session cookie's cache.
    const timer = setInterval(() => {
      refetch({ query: { disableCookieCache: true } }).catch(() => {});
    }, VERIFICATION_POLL_MS);
    return () => clearInterval(timer);
  }, [refetch]);

  const resend = async () => {
    setSending(true);
    try {
      await requestEmailVerification(email, lang);
    } catch {
      // The answer is the same whether or not the e-mail went out.
    }
    setSent(true);
    setSending(false);
  };

  return (
    <Alert variant="warn" data-slot="email-verification">
      <AlertIcon>
        <MailWarning />
      </AlertIcon>
      <AlertTitle>{t.title}</AlertTitle>
      <AlertDescription className="flex flex-row items-center justify-between gap-3">
        <span>{t.description}</span>
        <Button variant="primary" size="sm" disabled={sending || sent} onClick={() => void resend()}>
          {sending ? "…" : sent ? t.sent : t.resend}
        </Button>
      </AlertDescription>
    </Alert>
  );
}

/**
 * Why a sign-out did not happen: the back-end's own refusal, or, when no answer came at all
 * (the request's time limit, no network), that the server could not be reached.
 */
export function signOutFailureText(error: unknown, t: AccountTexts): string {
  if (error instanceof AuthRequestError) return `${t.hero.signOutFailedPrefix}${errorDetail(error)} ${t.hero.signOutKept}`;
  return `${t.hero.signOutUnreachable} ${t.hero.signOutKept} ${t.hero.signOutRetryLater}`;
}

export function AccountScreen({ client = authClient }: { client?: AuthClient } = {}) {
  const { t: texts, lang } = useI18n();
  const t = texts.account;
  const navigate = useNavigate();
  const { session } = useAuth(client);
  const { profile, signOut } = useAccount({ client });
  const user = session.data?.user;

  const [signingOut, setSigningOut] = useState(false);
  const [signOutFailure, setSignOutFailure] = useState<string | null>(null);
  const signingOutRef = useRef(false);
  const signOutAndLeave = async () => {
    if (signingOutRef.current) return;
    signingOutRef.current = true;
    setSigningOut(true);
    setSignOutFailure(null);
    try {
      const answer = await signOut();
      if (answer.error !== null) throw new AuthRequestError(answer.error);
      await navigate({ to: "/" });
    } catch (error) {
      setSignOutFailure(signOutFailureText(error, t));
      throw error;
    } finally {
      signingOutRef.current = false;
      setSigningOut(false);
    }
  };

  return (
    <div className="flex h-full min-h-0 flex-col">
      <Header>
        <HeaderLeft>
          <HeaderTitle>{t.header.title}</HeaderTitle>
        </HeaderLeft>
      </Header>
      <PageBody>
        <Card data-slot="identity" className="grid grid-cols-[64px_minmax(0,1fr)_auto] items-center gap-4">
          <Avatar profile={profile} t={t} />
          <div className="flex min-w-0 flex-col gap-1">
            <div data-slot="identity-name" className="truncate text-xl font-extrabold">
              {profile?.name || t.hero.placeholder}
            </div>
            {profile !== undefined && (
              <div data-slot="identity-line" className="flex flex-row flex-wrap items-center gap-1.5 font-mono text-xs text-muted-foreground">
                <span>{profile.email}</span>
                <span>·</span>
                <span className="inline-flex items-center gap-1" data-provider={profile.provider}>
                  <ProviderIcon provider={profile.provider} />
                  {profile.provider === "google" ? t.provider.google : t.provider.email}
                </span>
                <span>·</span>
                <span>{memberSinceText(profile.createdAt, lang, t)}</span>
              </div>
            )}
          </div>
          <Button
            variant="ghost"
            disabled={signingOut}
            aria-label={t.hero.signOut}
            onClick={() => {
              signOutAndLeave().catch((error: unknown) => console.warn("[account] sign-out failed:", error));
            }}
          >
            {signingOut ? "…" : t.hero.signOut}
          </Button>
        </Card>
        {signOutFailure !== null && (
          <p role="alert" data-slot="sign-out-failure" className="m-0 text-sm text-crimson">
            {signOutFailure}
          </p>
        )}
        {user !== undefined && user.emailVerified === false && <EmailVerificationNotice client={client} email={user.email} />}
        {profile !== undefined && (
          <SectionBlock data-slot="security">
            <SectionBlockHead>
              <SectionBlockTitle>{t.security.sectionTitle}</SectionBlockTitle>
            </SectionBlockHead>
            <SectionBlockBody>
              <FieldRow>
                <div className="flex flex-row items-center gap-3">
                  <ProviderIcon provider={profile.provider} />
                  <FieldRowLabel>
                    <FieldRowTitle>{profile.provider === "google" ? t.security.googleTitle : t.security.emailTitle}</FieldRowTitle>
                    <FieldRowHint>{`${t.security.hintPrefix}${profile.email}${t.security.hintSuffix}`}</FieldRowHint>
                  </FieldRowLabel>
                </div>
                <Badge variant="primary">{t.security.primaryBadge}</Badge>
              </FieldRow>
            </SectionBlockBody>
          </SectionBlock>
        )}
      </PageBody>
    </div>
  );
}

export const component = AccountScreen;
