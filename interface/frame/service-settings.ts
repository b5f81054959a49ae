// The addresses of the outside services. Inside the shell they come from the host (which
// applies the local-run overrides); a plain browser page uses the build's values.

import { invokeCommand, isInsideShell } from "./host-bridge.ts";

export interface ServiceSettings {
  backendUrl: string;
  websiteUrl: string;
  sttRestUrl: string;
  sttWebSocketUrl: string;
  sttConsoleUrl: string;
  llmUrl: string;
  oauthAuthorizeUrl: string;
  oauthClientId: string;
  /** How long a detected call may leave the microphone before its capture stops (ms). */
  callReleaseStopMs: number;
}

const BUILD_SETTINGS: ServiceSettings = {
  backendUrl: import.meta.env.VITE_ORVANE_BACKEND_URL ?? "https://api.orvane.app",
  websiteUrl: import.meta.env.VITE_ORVANE_WEBSITE_URL ?? "https://orvane.app",
  sttRestUrl: "https://api.soniox.com",
  sttWebSocketUrl: "wss://stt-rt.soniox.com",
  sttConsoleUrl: "https://console.soniox.com",
  llmUrl: "https://api.anthropic.com",
  oauthAuthorizeUrl: "https://accounts.google.com/o/oauth2/v2/auth",
  oauthClientId: import.meta.env.VITE_ORVANE_OAUTH_CLIENT_ID ?? "",
  callReleaseStopMs: 120_000,
};

let pending: Promise<ServiceSettings> | null = null;

/** The service addresses, read once per page. A failed read is tried again at the next call. */
export function serviceSettings(): Promise<ServiceSettings> {
  if (pending === null) {
    pending = isInsideShell()
      ? invokeCommand<ServiceSettings>("plugin:app|service_settings")
      : Promise.resolve(BUILD_SETTINGS);
    pending.catch(() => {
      pending = null;
    });
  }
  return pending;
}

/** Forgets the settings read so far (tests switch between shell and browser). */
export function resetServiceSettings(): void {
  pending = null;
}
