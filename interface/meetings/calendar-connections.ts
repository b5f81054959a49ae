// The user's calendar connections: the Google consent for a calendar (the same loopback flow as
// Google sign-in, with a time limit and offline access; the back-end exchanges the code), and
// the shared operations that the calendars, meetings and transcripts screens read.

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback, useState } from "react";
import type { CalendarConnection } from "../frame/backend-catalogue.ts";
import { featureCodeOf, getApiClient, invalidateAfterWrite, useBackend, useBackendClient } from "../frame/backend-client.ts";
import { withGoogleConsent } from "../frame/google-sign-in.ts";
import { serviceSettings } from "../frame/service-settings.ts";
import { openUrl } from "../frame/shell.ts";

export const CALENDAR_SCOPES = ["openid", "email", "https://www.googleapis.com/auth/calendar.events.readonly"] as const;
export const CALENDAR_CONSENT_TIMEOUT_MS = 300_000;

export type ConnectionStatus = "active" | "reauth_required" | "error";

export function connectionStatus(connection: CalendarConnection): ConnectionStatus {
  if (connection.reauthRequired) return "reauth_required";
  return connection.lastSyncError !== null ? "error" : "active";
}

export interface CalendarConsentDeps {
  clientId: string;
  endpoint?: string;
  exchange(input: { code: string; codeVerifier: string; redirectUri: string }): Promise<{ upcomingCount: number }>;
  openUrl(url: string): Promise<void>;
  timeoutMs?: number;
}

/**
 * One consent in the system browser for a calendar; resolves with the new connection's number
 * of upcoming meetings. The listener is closed whatever happens, and a consent that fails
 * before the exchange leaves no connection behind.
 */
export function connectGoogleCalendar(deps: CalendarConsentDeps): Promise<{ upcomingCount: number }> {
  return withGoogleConsent(
    {
      clientId: deps.clientId,
      ...(deps.endpoint === undefined ? {} : { endpoint: deps.endpoint }),
      scopes: CALENDAR_SCOPES,
      prompt: "consent select_account",
      accessType: "offline",
      timeoutMs: deps.timeoutMs ?? CALENDAR_CONSENT_TIMEOUT_MS,
      openUrl: deps.openUrl,
    },
    (grant) => deps.exchange(grant),
  );
}

/** The consent on the page's own clients and settings. */
async function connectOnPage(): Promise<{ upcomingCount: number }> {
  const [settings, api] = await Promise.all([serviceSettings(), getApiClient()]);
  return connectGoogleCalendar({
    clientId: settings.oauthClientId,
    endpoint: settings.oauthAuthorizeUrl,
    exchange: (input) => api.meetings.connectGoogle.mutate(input),
    openUrl,
  });
}

export interface ConnectNotices {
  connected(upcomingCount: number): void;
  /** The failure's message, or null when it has none. */
  failed(message: string | null): void;
}

function messageOf(error: unknown): string | null {
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return message === "" ? null : message;
}

export function useCalendarConnections(connect: () => Promise<{ upcomingCount: number }> = connectOnPage) {
  const api = useBackend();
  const client = useBackendClient();
  const cache = useQueryClient();
  const list = useQuery(api.meetings.listConnections.queryOptions());
  const [isConnecting, setConnecting] = useState(false);
  const refreshLists = useCallback(() => invalidateAfterWrite(cache, "meetings.connectGoogle"), [cache]);

  const rename = useMutation({
    ...api.meetings.renameConnection.mutationOptions(),
    onSuccess: () => refreshLists(),
  });
  const disconnect = useMutation({
    ...api.meetings.disconnectConnection.mutationOptions(),
    onSuccess: () => refreshLists(),
    onError: (error) => {
      // Already gone: the lists catch up, and the user is told nothing.
      if (featureCodeOf(error) === "CONNECTION_NOT_FOUND") void refreshLists();
    },
  });

  const connectGoogle = useCallback(
    async (notices: ConnectNotices) => {
      setConnecting(true);
      try {
        const { upcomingCount } = await connect();
        await refreshLists();
        notices.connected(upcomingCount);
      } catch (error) {
        notices.failed(messageOf(error));
      } finally {
        setConnecting(false);
      }
    },
    [connect, refreshLists],
  );

  return {
    connections: list.data ?? [],
    isLoading: list.isLoading,
    /** The list could not be read: `connections` is then empty without meaning "none". */
    loadFailed: list.isError,
    connectGoogle,
    isConnecting,
    rename: (connectionId: string, label: string) => rename.mutateAsync({ connectionId, label }),
    disconnect: (connectionId: string) => disconnect.mutateAsync({ connectionId }),
    isDisconnecting: disconnect.isPending,
    fetchUpcomingCount: (connectionId: string) => client.meetings.countUpcomingForConnection.query({ connectionId }),
  };
}
