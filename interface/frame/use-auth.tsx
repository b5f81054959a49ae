// The view layer's access to the account: the page's account client, the session hook, the
// `useAuth` facade and the `SessionWatcher` that resets the server data when the user changes.

import { type QueryClient, useQueryClient } from "@tanstack/react-query";
import { useLayoutEffect, useMemo, useSyncExternalStore } from "react";
import { getApiClient } from "./backend-client.ts";
import { AuthRequestError, createAuthClient, type AuthClient, type RefetchOptions, type SessionState } from "./auth-client.ts";
import { signInWithGoogle as runGoogleSignIn } from "./google-sign-in.ts";
import { showMainWindow } from "./main-window.ts";
import { serviceSettings } from "./service-settings.ts";
import { openUrl } from "./shell.ts";

/** The page's account client; it sends nothing until the session is first read. */
export const authClient: AuthClient = createAuthClient();

/** Reads the session again when a procedure is answered 401, one read at a time. */
export function rereadOnUnauthorized(client: AuthClient): () => void {
  let reading: Promise<void> | null = null;
  return () => {
    if (reading !== null) {
      return;
    }
    reading = client.session.refetch().finally(() => {
      reading = null;
    });
  };
}

export type SessionView = SessionState & { refetch(options?: RefetchOptions): Promise<void> };

export function useSession(client: AuthClient = authClient): SessionView {
  const state = useSyncExternalStore(client.session.subscribe, client.session.getSnapshot);
  return useMemo(() => ({ ...state, refetch: client.session.refetch }), [state, client]);
}

/** One Google sign-in flow on the page's clients. */
export async function signInWithGoogle(client: AuthClient = authClient): Promise<void> {
  const [settings, api] = await Promise.all([serviceSettings(), getApiClient()]);
  await runGoogleSignIn({
    clientId: settings.oauthClientId,
    endpoint: settings.oauthAuthorizeUrl,
    exchange: (input) => api.auth.googleExchange.mutate(input),
    async signInSocial(token) {
      const answer = await client.signIn.social({ provider: "google", idToken: { token } });
      if (answer.error !== null) {
        throw new AuthRequestError(answer.error);
      }
    },
    refreshSession: () => client.session.refetch(),
    openUrl,
    showMainWindow,
  });
}

export function useAuth(client: AuthClient = authClient) {
  const session = useSession(client);
  return useMemo(
    () => ({
      session,
      signIn: client.signIn,
      signUpWithEmail: client.signUpWithEmail,
      signOut: client.signOut,
      requestEmailVerification: client.requestEmailVerification,
      requestPasswordReset: client.requestPasswordReset,
      signInWithGoogle: () => signInWithGoogle(client),
    }),
    [session, client],
  );
}

export interface SessionWatcherProps {
  /** Re-runs the route guard for the current path. */
  invalidateRouter?: () => void;
  client?: AuthClient;
}

/**
 * Removes everything the server-data cache holds: entries no view shows are dropped, and the
 * ones on screen are emptied (their views show no data) and fetched again.
 */
export function dropServerData(cache: QueryClient): void {
  cache.removeQueries({ type: "inactive" });
  void cache.resetQueries();
}

/**
 * Render-less: when the signed-in user changes (not at the first answer), removes all server
 * data before anything renders for the new user, and re-runs the route guard.
 */
export function SessionWatcher({ invalidateRouter, client = authClient }: SessionWatcherProps): null {
  useSession(client);
  const cache = useQueryClient();
  useLayoutEffect(
    () =>
      client.session.onUserChange(() => {
        dropServerData(cache);
        invalidateRouter?.();
      }),
    [client, cache, invalidateRouter],
  );
  return null;
}
