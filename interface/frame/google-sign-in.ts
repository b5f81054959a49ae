// Google sign-in in the system browser: authorisation code with PKCE, redirect to a loopback
// port of the shell, code exchanged by the back-end for an identity token, then social sign-in.

import { listenEvent, invokeCommand, type UnlistenFn } from "./host-bridge.ts";

export const GOOGLE_AUTHORIZE_URL = "https://accounts.google.com/o/oauth2/v2/auth";
export const GOOGLE_SIGN_IN_SCOPES = ["openid", "email", "profile"] as const;
/** The sign-in flow gives up when the browser has not come back within this time. */
export const GOOGLE_SIGN_IN_TIMEOUT_MS = 600_000;
export const OAUTH_TIMEOUT_MESSAGE = "OAuth consent timed out";

export interface RedirectListener {
  port: number;
  /** The first address the browser was redirected to. */
  callbackUrl: Promise<string>;
  /** Unregisters from the redirect event, then stops the listener; never fails. */
  close(): Promise<void>;
}

/** Starts the shell's loopback redirect listener (bound to 127.0.0.1 only). */
export async function startRedirectListener(options: { timeoutMs?: number } = {}): Promise<RedirectListener> {
  const port = await invokeCommand<number>(
    "plugin:oauth|start",
    options.timeoutMs === undefined ? {} : { timeoutMs: options.timeoutMs },
  );
  let resolveUrl!: (url: string) => void;
  const callbackUrl = new Promise<string>((resolve) => {
    resolveUrl = resolve;
  });
  const prefix = `http://127.0.0.1:${port}`;
  let unlisten: UnlistenFn;
  try {
    unlisten = await listenEvent<string>("oauth://url", ({ payload }) => {
      // Every listener of every flow gets the event; only this port's redirects are ours.
      if (typeof payload === "string" && (payload === prefix || payload.startsWith(`${prefix}/`) || payload.startsWith(`${prefix}?`))) {
        resolveUrl(payload);
      }
    });
  } catch (error) {
    await invokeCommand("plugin:oauth|cancel", { port }).catch(() => {});
    throw error;
  }
  let closed = false;
  return {
    port,
    callbackUrl,
    async close() {
      if (closed) {
        return;
      }
      closed = true;
      await unlisten().catch(() => {});
      await invokeCommand("plugin:oauth|cancel", { port }).catch(() => {});
    },
  };
}

/** Standard base64, then "+" → "-", "/" → "_", trailing "=" removed. */
export function base64UrlEncode(bytes: Uint8Array): string {
  let binary = "";
  for (const byte of bytes) {
    binary += String.fromCharCode(byte);
  }
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** The S256 challenge of a verifier: base64url of the SHA-256 of its ASCII text. */
export async function pkceChallenge(verifier: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier));
  return base64UrlEncode(new Uint8Array(digest));
}

export interface PkcePair {
  verifier: string;
  challenge: string;
}

export async function createPkcePair(): Promise<PkcePair> {
  const verifier = base64UrlEncode(crypto.getRandomValues(new Uint8Array(32)));
  return { verifier, challenge: await pkceChallenge(verifier) };
}

export interface GoogleAuthParams {
  clientId: string;
  redirectUri: string;
  scopes: readonly string[];
  challenge: string;
  state: string;
  prompt?: string;
  accessType?: string;
  /** The authorisation endpoint; Google's by default. */
  endpoint?: string;
}

export function buildGoogleAuthUrl(params: GoogleAuthParams): string {
  const query: [string, string][] = [
    ["client_id", params.clientId],
    ["redirect_uri", params.redirectUri],
    ["response_type", "code"],
    ["scope", params.scopes.join(" ")],
    ["code_challenge", params.challenge],
    ["code_challenge_method", "S256"],
    ["state", params.state],
    ["prompt", params.prompt ?? "select_account"],
  ];
  if (params.accessType !== undefined) {
    query.push(["access_type", params.accessType]);
  }
  const encoded = query.map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(v)}`).join("&");
  return `${params.endpoint ?? GOOGLE_AUTHORIZE_URL}?${encoded}`;
}

export function parseGoogleCallback(address: string): { code: string; state: string } {
  const query = new URL(address).searchParams;
  const error = query.get("error");
  if (error !== null) {
    throw new Error(`Google OAuth error: ${error}`);
  }
  const code = query.get("code");
  const state = query.get("state");
  if (!code || !state) {
    throw new Error("Google callback missing code or state");
  }
  return { code, state };
}

/** Waits for `promise` at most `ms`, then fails with `message`. */
export function withTimeLimit<T>(promise: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

/** What the sign-in flow needs from the rest of the page. */
export interface GoogleSignInDeps {
  clientId: string;
  endpoint?: string;
  exchange(input: { code: string; codeVerifier: string; redirectUri: string }): Promise<{ idToken: string }>;
  /** The account client's social sign-in; an error answer fails the flow. */
  signInSocial(idToken: string): Promise<void>;
  /** Re-reads the session once the back-end has set the cookie. */
  refreshSession(): Promise<void>;
  openUrl(url: string): Promise<void>;
  showMainWindow(): Promise<void>;
  timeoutMs?: number;
}

/** One consent in the system browser: who asks, for what, and how the browser is reached. */
export interface GoogleConsentRequest {
  clientId: string;
  endpoint?: string;
  scopes: readonly string[];
  prompt?: string;
  accessType?: string;
  /** How long the browser has to come back to the loopback port. */
  timeoutMs: number;
  openUrl(url: string): Promise<void>;
}

/** What the back-end needs to exchange the authorisation code. */
export interface GoogleGrant {
  code: string;
  codeVerifier: string;
  redirectUri: string;
}

/**
 * Runs one consent with its own port, state and verifier, then `use` with the grant; the
 * loopback listener is closed whatever happens, after `use` has finished.
 */
export async function withGoogleConsent<T>(request: GoogleConsentRequest, use: (grant: GoogleGrant) => Promise<T>): Promise<T> {
  const listener = await startRedirectListener({ timeoutMs: request.timeoutMs });
  try {
    const { verifier, challenge } = await createPkcePair();
    const state = crypto.randomUUID();
    const redirectUri = `http://127.0.0.1:${listener.port}`;
    await request.openUrl(
      buildGoogleAuthUrl({
        clientId: request.clientId,
        redirectUri,
        scopes: request.scopes,
        challenge,
        state,
        ...(request.prompt === undefined ? {} : { prompt: request.prompt }),
        ...(request.accessType === undefined ? {} : { accessType: request.accessType }),
        ...(request.endpoint === undefined ? {} : { endpoint: request.endpoint }),
      }),
    );
    const callback = await withTimeLimit(listener.callbackUrl, request.timeoutMs, OAUTH_TIMEOUT_MESSAGE);
    const answer = parseGoogleCallback(callback);
    if (answer.state !== state) {
      throw new Error("OAuth state mismatch");
    }
    return await use({ code: answer.code, codeVerifier: verifier, redirectUri });
  } finally {
    await listener.close();
  }
}

/** Runs one sign-in flow with its own port, state and verifier; the listener always closes. */
export async function signInWithGoogle(deps: GoogleSignInDeps): Promise<void> {
  await withGoogleConsent(
    {
      clientId: deps.clientId,
      ...(deps.endpoint === undefined ? {} : { endpoint: deps.endpoint }),
      scopes: GOOGLE_SIGN_IN_SCOPES,
      timeoutMs: deps.timeoutMs ?? GOOGLE_SIGN_IN_TIMEOUT_MS,
      openUrl: deps.openUrl,
    },
    async (grant) => {
      const { idToken } = await deps.exchange(grant);
      await deps.signInSocial(idToken);
      await deps.refreshSession();
      await deps.showMainWindow();
    },
  );
}
