// Where each temporary speech key comes from: the user's own key at the speech
// service ("byok"), else the product back-end ("discovery"). Also the page's
// cache of the provider keys held in the system's secret store.

import { type ApiClient, getApiClient } from "./backend-client.ts";
import { SonioxMintError } from "./errors.ts";
import { type SecretProvider, secretsDelete, secretsGet, secretsSet } from "./secrets.ts";
import { serviceSettings } from "./service-settings.ts";

/** A temporary speech key; `sessionId` is the back-end session minted with it, if any. */
export interface SttTempKey {
  apiKey: string;
  expiresAt: Date;
  sessionId?: string;
}

export type SttSource = "discovery" | "byok";
export type SttFailureKind = "invalid_key" | "no_credit" | "provider_down" | "network";
export type SttPurpose = "dictation" | "meeting";

export const TEMP_KEY_LIFETIME_SECONDS = 3600;
const USAGE_TYPE = "transcribe_websocket";
const EPOCH = new Date(0);

// ---- provider keys ----

const secretsCache = new Map<SecretProvider, string | null>();

export async function getSecret(provider: SecretProvider): Promise<string | null> {
  if (secretsCache.has(provider)) {
    return secretsCache.get(provider) ?? null;
  }
  const value = await secretsGet(provider);
  secretsCache.set(provider, value);
  return value;
}

export async function setSecret(provider: SecretProvider, value: string): Promise<void> {
  await secretsSet(provider, value);
  secretsCache.set(provider, value);
}

export async function deleteSecret(provider: SecretProvider): Promise<void> {
  await secretsDelete(provider);
  secretsCache.set(provider, null);
}

/** The user's own speech key; a failure to read it counts as none. */
export async function readOwnSttKey(): Promise<string | null> {
  try {
    return await getSecret("soniox");
  } catch {
    return null;
  }
}

/** Forgets the cached provider keys (tests, and a page that starts over). */
export function resetSecretsCache(): void {
  secretsCache.clear();
}

// ---- the temporary-key request at the speech service ----

export interface MintRequest {
  apiKey: string;
  userId: string;
  expiresInSeconds?: number;
}

/** The temporary-key request is given up after this long without an answer. */
export const MINT_REQUEST_LIMIT_MS = 10_000;

/**
 * Asks the speech service for a temporary key with the user's own key. An
 * error status raises SonioxMintError; no answer at all (or none within the
 * limit) raises the fetch error.
 */
export async function mintSonioxTempKey(
  request: MintRequest,
  restOrigin: string,
  fetchImpl: typeof fetch = fetch,
): Promise<{ apiKey: string; expiresAt: string }> {
  const limit = new AbortController();
  const timer = setTimeout(() => limit.abort(new Error(`no answer within ${MINT_REQUEST_LIMIT_MS / 1000} s`)), MINT_REQUEST_LIMIT_MS);
  try {
    return await requestTempKey(request, restOrigin, fetchImpl, limit.signal);
  } finally {
    clearTimeout(timer);
  }
}

async function requestTempKey(
  request: MintRequest,
  restOrigin: string,
  fetchImpl: typeof fetch,
  signal: AbortSignal,
): Promise<{ apiKey: string; expiresAt: string }> {
  const response = await fetchImpl(`${restOrigin}/v1/auth/temporary-api-key`, {
    signal,
    method: "POST",
    headers: { Authorization: `Bearer ${request.apiKey}`, "Content-Type": "application/json" },
    body: JSON.stringify({
      usage_type: USAGE_TYPE,
      expires_in_seconds: request.expiresInSeconds ?? TEMP_KEY_LIFETIME_SECONDS,
      client_reference_id: request.userId,
    }),
  });
  if (!response.ok) {
    let body = "";
    try {
      body = await response.text();
    } catch {
      body = "";
    }
    throw new SonioxMintError(response.status, body);
  }
  const answer = (await response.json()) as { api_key?: unknown; expires_at?: unknown };
  if (typeof answer.api_key !== "string" || typeof answer.expires_at !== "string") {
    throw new TypeError("temporary key answer without api_key or expires_at");
  }
  return { apiKey: answer.api_key, expiresAt: answer.expires_at };
}

export function classifySonioxMintError(error: unknown): SttFailureKind {
  if (!(error instanceof SonioxMintError)) {
    return "network";
  }
  const status = error.statusCode;
  if (status === 401 || status === 403) {
    return "invalid_key";
  }
  if (status === 402 || /credit|quota|insufficient|balance/i.test(error.body)) {
    return "no_credit";
  }
  return "provider_down";
}

// ---- the credential choice ----

export interface SpeechCredentialsDeps {
  readOwnKey: () => Promise<string | null>;
  mintOwn: (request: MintRequest) => Promise<{ apiKey: string; expiresAt: string }>;
  backend: () => Promise<Pick<ApiClient, "sttCredentials">>;
}

/**
 * The page's speech credentials. One per page; the state is not tied to a
 * user and survives sign-out.
 */
export class SpeechCredentials {
  readonly #deps: SpeechCredentialsDeps;
  #source: SttSource = "discovery";
  #failure: SttFailureKind | null = null;
  #mintedSessionId: string | null = null;

  constructor(deps: SpeechCredentialsDeps) {
    this.#deps = deps;
  }

  getSttSource(): SttSource {
    return this.#source;
  }

  getSttFailure(): SttFailureKind | null {
    return this.#failure;
  }

  peekMintedSessionId(): string | null {
    return this.#mintedSessionId;
  }

  /**
   * Takes the minted session id for a record. Each dictation passes the id
   * its own key was minted with, so overlapping dictations never take each
   * other's; the slot is cleared only when it still holds that id. Without an
   * id, the slot is taken as it is.
   */
  takeMintedSessionId(own?: string | null): string | null {
    if (own === undefined) {
      const id = this.#mintedSessionId;
      this.#mintedSessionId = null;
      return id;
    }
    if (own !== null && this.#mintedSessionId === own) {
      this.#mintedSessionId = null;
    }
    return own;
  }

  async obtainSttKey(userId: string, purpose: SttPurpose): Promise<SttTempKey> {
    const own = await this.#deps.readOwnKey();
    if (own !== null && own !== "") {
      this.#source = "byok";
      try {
        const minted = await this.#deps.mintOwn({
          apiKey: own,
          userId,
          expiresInSeconds: TEMP_KEY_LIFETIME_SECONDS,
        });
        this.#failure = null;
        return { apiKey: minted.apiKey, expiresAt: new Date(minted.expiresAt) };
      } catch (error) {
        this.#failure = classifySonioxMintError(error);
        throw error;
      }
    }
    this.#source = "discovery";
    this.#failure = null;
    const backend = await this.#deps.backend();
    if (purpose === "meeting") {
      const key = await backend.sttCredentials.mintTempKey.query();
      return { apiKey: key.apiKey, expiresAt: new Date(key.expiresAt) };
    }
    const input = this.#mintedSessionId === null ? {} : { supersedesSessionId: this.#mintedSessionId };
    const minted = await backend.sttCredentials.mintDictationSession.mutate(input);
    this.#mintedSessionId = minted.sessionId;
    return { apiKey: minted.apiKey, expiresAt: EPOCH, sessionId: minted.sessionId };
  }
}

/** The page's credentials, wired to the secret store, the speech service and the back-end. */
export const speechCredentials = new SpeechCredentials({
  readOwnKey: readOwnSttKey,
  mintOwn: async (request) => mintSonioxTempKey(request, (await serviceSettings()).sttRestUrl),
  backend: getApiClient,
});
