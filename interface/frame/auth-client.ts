// The account client: requests to the back-end's account endpoints under "/api/auth", and the
// one session state per page that every boot component and screen reads.

import { AppHttpError } from "./errors.ts";
import { backendFetch } from "./backend-fetch.ts";
import { serviceSettings } from "./service-settings.ts";

export type Lang = "fr" | "en";

export interface SessionUser {
  id: string;
  email: string;
  emailVerified: boolean;
  [field: string]: unknown;
}

export interface SessionData {
  user: SessionUser;
  session: Record<string, unknown>;
}

/** An HTTP failure of an account request: the back-end's error fields plus the status. */
export interface AuthErrorInfo {
  message?: string;
  code?: string;
  status: number;
  statusText: string;
  [field: string]: unknown;
}

export type AuthResult<T> = { data: T; error: null } | { data: null; error: AuthErrorInfo };

/** An account failure raised as an error (the Google flow raises the social sign-in's). */
export class AuthRequestError extends AppHttpError<"auth_failed"> {
  override name = "AuthRequestError";
  readonly info: AuthErrorInfo;

  constructor(info: AuthErrorInfo) {
    super(info.message || info.statusText || `HTTP ${info.status}`, "auth_failed", {
      httpStatus: info.status,
    });
    this.info = info;
  }
}

export function resetPasswordPageUrl(websiteUrl: string, lang: Lang): string {
  return new URL(`/${lang}/reset-password`, websiteUrl).toString();
}

export function verifyEmailPageUrl(websiteUrl: string, lang: Lang): string {
  return new URL(`/${lang}/verify-email`, websiteUrl).toString();
}

const beforeSignOut = new Set<() => Promise<void>>();

/**
 * Runs `hook` before every sign-out of the page, while the session still holds (an engine
 * delivers what it still owes the back-end). Failures do not stop the sign-out. Returns the
 * removal.
 */
export function onBeforeSignOut(hook: () => Promise<void>): () => void {
  beforeSignOut.add(hook);
  return () => {
    beforeSignOut.delete(hook);
  };
}

export interface AuthClientOptions {
  /** The back-end and web-site addresses; the page's service settings by default. */
  settings?: () => Promise<{ backendUrl: string; websiteUrl: string }>;
  fetch?: typeof fetch;
  /** The page whose visibility and network events trigger re-reads; `window` by default. */
  target?: Window;
}

export interface SessionState {
  data: SessionData | null;
  isPending: boolean;
  isRefetching: boolean;
  error: unknown;
}

export interface RefetchOptions {
  query?: Record<string, string | number | boolean>;
}

/** Re-reads after these writes wait this long after the answer. */
export const REREAD_AFTER_WRITE_MS = 10;
/** Visibility and online re-reads together happen at most once per this interval. */
export const WAKE_REREAD_INTERVAL_MS = 5_000;

const SESSION_WRITES = new Set(["/sign-in/email", "/sign-up/email", "/sign-out"]);

function sameContent(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

function asSession(answer: unknown): SessionData | null {
  if (typeof answer !== "object" || answer === null) {
    return null;
  }
  const { user, session } = answer as { user?: unknown; session?: unknown };
  if ((user === undefined || user === null) && (session === undefined || session === null)) {
    return null;
  }
  return { user, session } as SessionData;
}

export type AuthClient = ReturnType<typeof createAuthClient>;

export function createAuthClient(options: AuthClientOptions = {}) {
  const settings = options.settings ?? serviceSettings;
  const doFetch = options.fetch ?? backendFetch;
  const target = options.target ?? (typeof window === "undefined" ? undefined : window);

  async function request<T>(
    path: string,
    init: { method: "GET" | "POST"; body?: object; query?: RefetchOptions["query"]; signal?: AbortSignal },
  ): Promise<AuthResult<T>> {
    const { backendUrl } = await settings();
    const url = new URL(`${backendUrl.replace(/\/+$/, "")}/api/auth${path}`);
    for (const [key, value] of Object.entries(init.query ?? {})) {
      url.searchParams.set(key, String(value));
    }
    const response = await doFetch(url.toString(), {
      method: init.method,
      headers: init.method === "POST" ? { "content-type": "application/json" } : {},
      body: init.method === "POST" ? JSON.stringify(init.body ?? {}) : undefined,
      signal: init.signal,
    });
    const text = await response.text();
    let parsed: unknown = null;
    if (text !== "") {
      try {
        parsed = JSON.parse(text);
      } catch {
        // Not the back-end's answer (a proxy's error page, for one): nothing of it is shown.
        parsed = null;
      }
    }
    if (response.ok) {
      if (SESSION_WRITES.has(path)) {
        scheduleRead(REREAD_AFTER_WRITE_MS);
      }
      return { data: parsed as T, error: null };
    }
    const fields: Record<string, unknown> =
      typeof parsed === "object" && parsed !== null && !Array.isArray(parsed) ? { ...parsed } : {};
    // Only a text is a message the user can be shown.
    if (typeof fields.message !== "string") {
      delete fields.message;
    }
    return {
      data: null,
      error: { ...fields, status: response.status, statusText: response.statusText },
    };
  }

  async function urls(lang: Lang) {
    const { websiteUrl } = await settings();
    return {
      resetPassword: resetPasswordPageUrl(websiteUrl, lang),
      verifyEmail: verifyEmailPageUrl(websiteUrl, lang),
    };
  }

  // ------------------------------------------------------------ session state

  let state: SessionState = { data: null, isPending: true, isRefetching: false, error: null };
  const readers = new Set<() => void>();
  let started = false;
  let inFlight: AbortController | null = null;
  let readTimer: ReturnType<typeof setTimeout> | null = null;
  let lastWakeRead = -Infinity;
  // The user of the last settled answer; unset until the first one.
  let settledUser: string | null | undefined;
  const userChangeHooks = new Set<(userId: string | null) => void>();

  function publish(next: Partial<SessionState>): void {
    state = { ...state, ...next };
    if (!state.isPending) {
      const userId = state.data?.user.id ?? null;
      if (userId !== settledUser) {
        const first = settledUser === undefined;
        settledUser = userId;
        // Before any reader sees the new user, so that nothing kept for the old one reaches it.
        for (const hook of first ? [] : [...userChangeHooks]) {
          try {
            hook(userId);
          } catch (error) {
            console.error("[auth] user change hook failed", error);
          }
        }
      }
    }
    for (const reader of [...readers]) {
      reader();
    }
  }

  async function read(options: RefetchOptions = {}): Promise<void> {
    inFlight?.abort();
    const controller = new AbortController();
    inFlight = controller;
    publish({ isRefetching: true, isPending: state.isPending || state.data === null });
    try {
      let answer = await request<unknown>("/get-session", {
        method: "GET",
        query: options.query,
        signal: controller.signal,
      });
      const first = answer.data as { needsRefresh?: unknown } | null;
      if (answer.error === null && first?.needsRefresh === true) {
        answer = await request<unknown>("/get-session", { method: "POST", signal: controller.signal });
      }
      if (inFlight !== controller) {
        return;
      }
      if (answer.error === null) {
        const data = asSession(answer.data);
        publish({
          data: sameContent(data, state.data) ? state.data : data,
          error: null,
          isPending: false,
          isRefetching: false,
        });
      } else if (answer.error.status === 401) {
        publish({ data: null, error: null, isPending: false, isRefetching: false });
      } else {
        publish({ error: new AuthRequestError(answer.error), isPending: false, isRefetching: false });
      }
    } catch (error) {
      if (inFlight !== controller) {
        return; // replaced by a newer read
      }
      publish({ error, isPending: false, isRefetching: false });
    } finally {
      if (inFlight === controller) {
        inFlight = null;
      }
    }
  }

  function scheduleRead(delayMs: number): void {
    if (!started) {
      return;
    }
    if (readTimer !== null) {
      clearTimeout(readTimer);
    }
    readTimer = setTimeout(() => {
      readTimer = null;
      void read();
    }, delayMs);
  }

  function onWake(): void {
    if (target?.document?.visibilityState === "hidden" || target?.navigator?.onLine === false) {
      return;
    }
    const now = Date.now();
    if (now - lastWakeRead < WAKE_REREAD_INTERVAL_MS) {
      return;
    }
    lastWakeRead = now;
    void read();
  }

  /** Starts the upkeep; true when this call started it. */
  function start(): boolean {
    if (started) {
      return false;
    }
    started = true;
    target?.document?.addEventListener("visibilitychange", onWake);
    target?.addEventListener("online", onWake);
    return true;
  }

  const session = {
    /** Adds a reader; the first one starts the state. Returns the function that removes it. */
    subscribe(reader: () => void): () => void {
      readers.add(reader);
      if (start()) {
        void read();
      }
      return () => readers.delete(reader);
    },
    getSnapshot(): SessionState {
      return state;
    },
    refetch(options?: RefetchOptions): Promise<void> {
      start();
      return read(options);
    },
    /**
     * Calls `hook` each time the signed-in user changes (sign-in, sign-out, another user),
     * never for the first answer, synchronously and before any reader is told. Returns the
     * removal.
     */
    onUserChange(hook: (userId: string | null) => void): () => void {
      userChangeHooks.add(hook);
      return () => {
        userChangeHooks.delete(hook);
      };
    },
  };

  return {
    session,
    getSession(query?: RefetchOptions["query"]) {
      return request<SessionData | null>("/get-session", { method: "GET", query });
    },
    signIn: {
      email(body: { email: string; password: string }) {
        return request<unknown>("/sign-in/email", { method: "POST", body });
      },
      social(body: { provider: "google"; idToken: { token: string } }) {
        return request<unknown>("/sign-in/social", { method: "POST", body });
      },
    },
    async signUpWithEmail(email: string, password: string, lang: Lang) {
      const { verifyEmail } = await urls(lang);
      return request<unknown>("/sign-up/email", {
        method: "POST",
        body: { email, password, name: email, locale: lang, callbackURL: verifyEmail },
      });
    },
    async requestPasswordReset(email: string, lang: Lang) {
      const { resetPassword } = await urls(lang);
      return request<unknown>("/request-password-reset", {
        method: "POST",
        body: { email, redirectTo: resetPassword },
      });
    },
    async requestEmailVerification(email: string, lang: Lang) {
      const { verifyEmail } = await urls(lang);
      return request<unknown>("/send-verification-email", {
        method: "POST",
        body: { email, callbackURL: verifyEmail },
      });
    },
    async signOut() {
      // What must still reach the back-end under this session goes first.
      await Promise.allSettled([...beforeSignOut].map((hook) => hook()));
      return request<unknown>("/sign-out", { method: "POST" });
    },
    /** Stops listening to the page's events (tests and page teardown). */
    dispose(): void {
      inFlight?.abort();
      if (readTimer !== null) {
        clearTimeout(readTimer);
      }
      target?.document?.removeEventListener("visibilitychange", onWake);
      target?.removeEventListener("online", onWake);
      readers.clear();
      started = false;
    },
  };
}
