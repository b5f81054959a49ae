// The user's own keys for the speech service and the language model: each key is checked
// against its service before it is stored in the system's secret store, and is shown
// afterwards only masked. The outcome of the last check is kept in the `apiKeys` preferences.

import { Check, ExternalLink, KeyRound, TriangleAlert } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import { toast } from "sonner";
import { useI18n, type UiLanguage } from "../frame/i18n.tsx";
import { loadPreferences, setPreferenceSection, type Preferences } from "../frame/preferences.ts";
import type { SecretProvider } from "../frame/secrets.ts";
import { serviceSettings } from "../frame/service-settings.ts";
import { openUrlOrSay } from "../frame/open-link.ts";
import { deleteSecret, getSecret, mintSonioxTempKey, setSecret } from "../frame/speech-credentials.ts";
import type { Texts } from "../texts/index.ts";
import { Button, Input, PageBody, ScreenHeader } from "../ui/index.ts";

export type ApiKeyStatus = "absent" | "valid" | "error";

export interface ApiKeyEntry {
  status: ApiKeyStatus;
  /** ISO time of the last successful check. */
  validatedAt: string | null;
  /** The stored key as shown, or null when none is stored. */
  masked: string | null;
  busy: boolean;
}

export interface ApiKeyHandle extends ApiKeyEntry {
  /** Checks and stores the typed key; true when stored. Rejects when storing failed. */
  save(text: string): Promise<boolean>;
  /** Checks the stored key again; true when valid. Rejects when reading or recording failed. */
  test(): Promise<boolean>;
  /** Deletes the stored key. Rejects when the secret store refused. */
  remove(): Promise<void>;
}

export const INITIAL_API_KEY_ENTRY: Readonly<ApiKeyEntry> = Object.freeze({
  status: "absent",
  validatedAt: null,
  masked: null,
  busy: false,
});

/** The part of a key that is ever shown: its first 3 and last 4 characters. */
const SHOWN_HEAD = 3;
const SHOWN_TAIL = 4;

/**
 * The key as shown: the first 3 characters, "…" and the last 4. A key too short to hide at
 * least one character in between shows as "…" alone, so no key is ever shown whole.
 */
export function maskKey(key: string): string {
  if (key.length <= SHOWN_HEAD + SHOWN_TAIL) return "…";
  return `${key.slice(0, SHOWN_HEAD)}…${key.slice(-SHOWN_TAIL)}`;
}

// ---------------------------------------------------------------- key checks

/** True when the speech service gives a temporary key for this key. */
export async function checkSonioxKey(key: string, fetchImpl: typeof fetch = fetch): Promise<boolean> {
  try {
    const { sttRestUrl } = await serviceSettings();
    await mintSonioxTempKey({ apiKey: key, userId: "key-validation", expiresInSeconds: 60 }, sttRestUrl, fetchImpl);
    return true;
  } catch {
    return false;
  }
}

export const ANTHROPIC_API_VERSION = "2023-06-01";

/** True when the language model's model list answers with a success status for this key. */
export async function checkAnthropicKey(key: string, fetchImpl: typeof fetch = fetch): Promise<boolean> {
  try {
    const { llmUrl } = await serviceSettings();
    const address = new URL("/v1/models", llmUrl);
    address.search = "limit=1";
    const response = await fetchImpl(address.toString(), {
      method: "GET",
      headers: {
        "x-api-key": key,
        "anthropic-version": ANTHROPIC_API_VERSION,
        "anthropic-dangerous-direct-browser-access": "true",
      },
    });
    return response.ok;
  } catch {
    return false;
  }
}

const KEY_CHECKS: Record<SecretProvider, (key: string) => Promise<boolean>> = {
  soniox: (key) => checkSonioxKey(key),
  anthropic: (key) => checkAnthropicKey(key),
};

// ---------------------------------------------------------------- the hook

type ApiKeyPreferences = Preferences["apiKeys"];

function preferenceKeys(provider: SecretProvider) {
  return provider === "soniox"
    ? ({ status: "sonioxStatus", at: "sonioxValidatedAt" } as const)
    : ({ status: "anthropicStatus", at: "anthropicValidatedAt" } as const);
}

function recordOutcome(provider: SecretProvider, status: ApiKeyStatus, at: string | null): Promise<ApiKeyPreferences> {
  const keys = preferenceKeys(provider);
  return setPreferenceSection("apiKeys", { [keys.status]: status, [keys.at]: at });
}

/** The entry shown at start: no key gives the initial entry; a stored "absent" reads as valid. */
async function loadEntry(provider: SecretProvider): Promise<ApiKeyEntry> {
  const [key, preferences] = await Promise.all([getSecret(provider).catch(() => null), loadPreferences()]);
  if (key === null || key === "") return { ...INITIAL_API_KEY_ENTRY };
  const keys = preferenceKeys(provider);
  const stored = preferences.apiKeys[keys.status];
  return {
    status: stored === "absent" ? "valid" : stored,
    validatedAt: preferences.apiKeys[keys.at],
    masked: maskKey(key),
    busy: false,
  };
}

function describeFailure(operation: string, provider: SecretProvider, error: unknown): void {
  // Only the operation and the error's kind: a message could carry what was sent.
  const kind = error instanceof Error ? error.name : typeof error;
  console.warn(`[api-keys] ${operation} of the ${provider} key failed (${kind})`);
}

function useProviderKey(provider: SecretProvider, alive: { current: boolean }): ApiKeyHandle {
  const [entry, setEntry] = useState<ApiKeyEntry>(INITIAL_API_KEY_ENTRY);
  const update = useCallback(
    (change: (current: ApiKeyEntry) => ApiKeyEntry) => {
      if (alive.current) setEntry(change);
    },
    [alive],
  );

  useEffect(() => {
    loadEntry(provider).then(
      (loaded) => update(() => loaded),
      () => undefined,
    );
  }, [provider, update]);

  const setBusy = useCallback((busy: boolean) => update((current) => ({ ...current, busy })), [update]);

  const save = useCallback(
    async (text: string) => {
      const key = text.trim();
      if (key === "") return false;
      setBusy(true);
      try {
        if (!(await KEY_CHECKS[provider](key))) return false;
        await setSecret(provider, key);
        const now = new Date().toISOString();
        await recordOutcome(provider, "valid", now);
        update(() => ({ status: "valid", validatedAt: now, masked: maskKey(key), busy: false }));
        return true;
      } catch (error) {
        describeFailure("saving", provider, error);
        throw error;
      } finally {
        setBusy(false);
      }
    },
    [provider, setBusy, update],
  );

  const test = useCallback(async () => {
    setBusy(true);
    try {
      const key = await getSecret(provider);
      if (key === null || key === "") return false;
      const valid = await KEY_CHECKS[provider](key);
      const at = valid ? new Date().toISOString() : null;
      await recordOutcome(provider, valid ? "valid" : "error", at);
      update((current) => ({ ...current, status: valid ? "valid" : "error", validatedAt: at }));
      return valid;
    } catch (error) {
      describeFailure("testing", provider, error);
      throw error;
    } finally {
      setBusy(false);
    }
  }, [provider, setBusy, update]);

  const remove = useCallback(async () => {
    try {
      await deleteSecret(provider);
    } catch (error) {
      describeFailure("removing", provider, error);
      throw error;
    }
    // The key is gone from the secret store: the card shows that even if the outcome cannot
    // be recorded (the next start finds no key either way).
    update(() => ({ ...INITIAL_API_KEY_ENTRY }));
    await recordOutcome(provider, "absent", null).catch((error: unknown) => describeFailure("recording the removal", provider, error));
  }, [provider, update]);

  return useMemo(() => ({ ...entry, save, test, remove }), [entry, save, test, remove]);
}

/** Each provider's key state and operations; loaded once when the user of the hook mounts. */
export function useApiKeys(): { soniox: ApiKeyHandle; anthropic: ApiKeyHandle } {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const soniox = useProviderKey("soniox", alive);
  const anthropic = useProviderKey("anthropic", alive);
  return { soniox, anthropic };
}

// ---------------------------------------------------------------- the card

type ApiKeysTexts = Texts["apiKeys"];

function validatedDate(iso: string | null, lang: UiLanguage): string {
  if (iso === null) return "";
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return "";
  return new Intl.DateTimeFormat(lang === "fr" ? "fr-FR" : "en-GB", {
    day: "numeric",
    month: "short",
    year: "numeric",
  }).format(date);
}

function KeyStatus({ entry, copy, lang }: { entry: ApiKeyEntry; copy: ApiKeysTexts; lang: UiLanguage }) {
  if (entry.masked === null) {
    return <span className="text-[10px] text-muted-foreground">{copy.status.absent}</span>;
  }
  if (entry.status === "error") {
    return (
      <span className="flex items-center gap-1 text-[10px] font-bold text-crimson">
        <TriangleAlert className="size-3" />
        {copy.status.error}
      </span>
    );
  }
  return (
    <span className="flex items-center gap-1 text-[10px] font-bold text-patina">
      <Check className="size-3" strokeWidth={3} />
      {`${copy.status.validPrefix}${validatedDate(entry.validatedAt, lang)}`}
    </span>
  );
}

export interface ApiKeyCardProps {
  entry: ApiKeyHandle;
  name: string;
  role: string;
  hint?: string;
  copy: ApiKeysTexts;
  lang: UiLanguage;
}

export function ApiKeyCard({ entry, name, role, hint, copy, lang }: ApiKeyCardProps) {
  const [editing, setEditing] = useState(false);
  const [typed, setTyped] = useState("");
  const [invalid, setInvalid] = useState(false);
  const stored = entry.masked !== null;

  const closeEditor = () => {
    setEditing(false);
    setTyped("");
    setInvalid(false);
  };

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (typed.trim() === "" || entry.busy) return;
    setInvalid(false);
    let accepted: boolean;
    try {
      accepted = await entry.save(typed);
    } catch {
      return;
    }
    if (!accepted) {
      setInvalid(true);
      return;
    }
    toast.success(copy.toasts.saved);
    closeEditor();
  };

  const test = async () => {
    let valid: boolean;
    try {
      valid = await entry.test();
    } catch {
      return;
    }
    if (valid) toast.success(copy.toasts.testOk);
    else toast.error(copy.toasts.testFailed);
  };

  const remove = async () => {
    try {
      await entry.remove();
    } catch {
      return;
    }
    toast.info(copy.toasts.removed);
  };

  return (
    <div data-slot="api-key-card" aria-label={name} role="group" className="flex flex-col gap-3 rounded-lg border-2 border-border bg-surface p-4">
      <div className="flex items-start justify-between gap-3">
        <div className="flex items-start gap-2">
          <KeyRound className="mt-0.5 size-4 text-muted-foreground" />
          <div className="flex flex-col">
            <span className="text-[11px] font-medium">{name}</span>
            <span className="text-[10px] text-muted-foreground">{role}</span>
            {hint !== undefined && <span className="text-[10px] text-muted-foreground">{hint}</span>}
          </div>
        </div>
        <KeyStatus entry={entry} copy={copy} lang={lang} />
      </div>
      {editing || !stored ? (
        <form className="flex flex-col gap-2" onSubmit={(event) => void submit(event)}>
          <Input
            type="password"
            autoComplete="off"
            spellCheck={false}
            aria-label={name}
            aria-invalid={invalid || undefined}
            placeholder={copy.editor.placeholder}
            value={typed}
            onChange={(event) => {
              setTyped(event.target.value);
              setInvalid(false);
            }}
          />
          {invalid && <p className="text-[10px] font-bold text-crimson">{copy.editor.invalid}</p>}
          <div className="flex gap-2">
            <Button type="submit" size="sm" variant="primary" disabled={entry.busy || typed.trim() === ""}>
              {entry.busy ? copy.actions.saving : copy.actions.save}
            </Button>
            {stored && (
              <Button size="sm" variant="ghost" onClick={closeEditor}>
                {copy.actions.cancel}
              </Button>
            )}
          </div>
        </form>
      ) : (
        <div className="flex items-center justify-between gap-2">
          <span data-slot="masked-key" className="font-mono text-[10px] text-muted-foreground">
            {entry.masked}
          </span>
          <div className="flex gap-2">
            <Button size="sm" variant="default" disabled={entry.busy} onClick={() => void test()}>
              {entry.busy ? copy.actions.testing : copy.actions.test}
            </Button>
            <Button size="sm" variant="default" onClick={() => setEditing(true)}>
              {copy.actions.replace}
            </Button>
            <Button size="sm" variant="ghost" onClick={() => void remove()}>
              {copy.actions.remove}
            </Button>
          </div>
        </div>
      )}
    </div>
  );
}

// ---------------------------------------------------------------- the tutorial

/** The speech service's web console, when it is an https address. */
function useConsoleAddress(): URL | null {
  const [address, setAddress] = useState<URL | null>(null);
  useEffect(() => {
    let current = true;
    serviceSettings().then(
      (settings) => {
        try {
          const url = new URL(settings.sttConsoleUrl);
          if (current && url.protocol === "https:") setAddress(url);
        } catch {
          // No usable address: the button stays without effect.
        }
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, []);
  return address;
}

export function SonioxKeyTutorial({ copy }: { copy: ApiKeysTexts }) {
  const address = useConsoleAddress();
  const host = address?.host ?? "";
  return (
    <div data-slot="soniox-key-tutorial" className="flex flex-col gap-2">
      <Button
        size="sm"
        variant="default"
        className="self-start"
        disabled={address === null}
        onClick={() => {
          if (address !== null) openUrlOrSay(address.toString(), "api keys");
        }}
      >
        <ExternalLink />
        {copy.tutorial.createKey}
      </Button>
      <ol className="list-decimal pl-5 text-[10px] text-muted-foreground">
        <li>{copy.tutorial.step1.replace("{host}", () => host)}</li>
        <li>{copy.tutorial.step2}</li>
        <li>{copy.tutorial.step3}</li>
      </ol>
    </div>
  );
}

// ---------------------------------------------------------------- the screen

export function ApiKeysScreen() {
  const { t, lang } = useI18n();
  const copy = t.apiKeys;
  const keys = useApiKeys();
  return (
    <div data-slot="api-keys-screen" className="flex h-full min-h-0 flex-col">
      <ScreenHeader title={copy.title} subtitle={copy.subtitle} />
      <PageBody>
        <div className="flex flex-col gap-4">
          <ApiKeyCard entry={keys.soniox} name={copy.soniox.name} role={copy.soniox.role} copy={copy} lang={lang} />
          {keys.soniox.masked === null && <SonioxKeyTutorial copy={copy} />}
          <ApiKeyCard
            entry={keys.anthropic}
            name={copy.anthropic.name}
            role={copy.anthropic.role}
            hint={copy.anthropic.optional}
            copy={copy}
            lang={lang}
          />
        </div>
      </PageBody>
    </div>
  );
}

export const component = ApiKeysScreen;
