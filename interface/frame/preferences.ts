// The user's settings on this machine: "preferences.json", one object per section, always
// read merged over the defaults so that a missing or partial file gives a complete set.

import { z } from "zod";
import { errorDetail, PreferencesError } from "./errors.ts";
import { openStore, type KeyValueStore } from "./store.ts";
import { preferencesChannel, type PreferencesChange } from "./window-channels.ts";
import type { UnlistenFn } from "./host-bridge.ts";

export const PREFERENCES_FILE = "preferences.json";

const apiKeyStatus = z.enum(["absent", "valid", "error"]);

/** The type each known key must have; a stored value of another type reads as the default. */
const KEY_SCHEMAS = {
  behavior: { startInMenuBar: z.boolean(), hideDockIcon: z.boolean(), playSoundOnRecord: z.boolean() },
  notifications: { systemMode: z.enum(["errors", "all", "off"]), menuBarIndicator: z.enum(["dot", "timer"]) },
  updates: { automatic: z.boolean() },
  audio: {
    duckOtherApps: z.boolean(),
    duckPercent: z.number().min(0).max(100),
    inputDeviceLabel: z.string().nullable(),
    keepWarm: z.boolean(),
  },
  dictation: { defaultLanguages: z.array(z.string()) },
  meetings: { proposeDetectedCalls: z.boolean() },
  island: { alwaysVisible: z.boolean() },
  apiKeys: {
    sonioxStatus: apiKeyStatus,
    sonioxValidatedAt: z.string().nullable(),
    anthropicStatus: apiKeyStatus,
    anthropicValidatedAt: z.string().nullable(),
  },
} as const;

type KeySchemas = typeof KEY_SCHEMAS;

/** The eight sections with every key. */
export type Preferences = {
  [S in keyof KeySchemas]: { [K in keyof KeySchemas[S]]: z.infer<KeySchemas[S][K]> };
};
export type PreferenceSection = keyof Preferences;

/** The sections in file order. */
export const PREFERENCE_SECTIONS = Object.keys(KEY_SCHEMAS) as PreferenceSection[];

function deepFreeze<T>(value: T): T {
  if (typeof value === "object" && value !== null) {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
}

export const PreferenceDefaults: Readonly<Preferences> = deepFreeze({
  behavior: { startInMenuBar: false, hideDockIcon: false, playSoundOnRecord: true },
  notifications: { systemMode: "errors", menuBarIndicator: "dot" },
  updates: { automatic: true },
  audio: { duckOtherApps: false, duckPercent: 50, inputDeviceLabel: null, keepWarm: true },
  dictation: { defaultLanguages: ["fr", "en"] },
  meetings: { proposeDetectedCalls: true },
  island: { alwaysVisible: false },
  apiKeys: {
    sonioxStatus: "absent",
    sonioxValidatedAt: null,
    anthropicStatus: "absent",
    anthropicValidatedAt: null,
  },
});

export type PreferencesListener = <S extends PreferenceSection>(section: S, values: Preferences[S]) => void;

// Page state: the cached preferences (none before the first load) and the in-page listeners.
let cached: Preferences | undefined;
const listeners = new Set<PreferencesListener>();
// Writes of one section run one after another, so that overlapping writes keep both changes.
const writeQueues = new Map<PreferenceSection, Promise<unknown>>();

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function schemaOf(section: PreferenceSection, key: string): z.ZodType | undefined {
  const schemas = KEY_SCHEMAS[section] as Record<string, z.ZodType>;
  return Object.hasOwn(schemas, key) ? schemas[key] : undefined;
}

/**
 * The default section overlaid key by key with the stored object. Keys the interface does not
 * know are kept; a known key whose stored value has the wrong type keeps its default; a stored
 * section that is not an object counts as absent.
 */
function mergeStored<S extends PreferenceSection>(section: S, stored: unknown): Preferences[S] {
  const merged: Record<string, unknown> = structuredClone(PreferenceDefaults[section]);
  if (isPlainObject(stored)) {
    for (const [key, value] of Object.entries(stored)) {
      const schema = schemaOf(section, key);
      if (schema === undefined || schema.safeParse(value).success) {
        merged[key] = value;
      }
    }
  }
  return merged as Preferences[S];
}

function checkedPatch(section: string, patch: unknown): Record<string, unknown> {
  if (!(PREFERENCE_SECTIONS as string[]).includes(section)) {
    throw new Error(`unknown preference section "${section}"`);
  }
  if (!isPlainObject(patch)) {
    throw new Error(`the values of section "${section}" must be an object`);
  }
  const checked: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(patch)) {
    if (value === undefined) continue;
    const schema = schemaOf(section as PreferenceSection, key);
    if (schema === undefined) {
      throw new Error(`unknown preference ${section}.${key}`);
    }
    if (!schema.safeParse(value).success) {
      throw new Error(`invalid value for ${section}.${key}: ${JSON.stringify(value)}`);
    }
    checked[key] = value;
  }
  return checked;
}

function preferencesStore(): Promise<KeyValueStore> {
  return openStore(PREFERENCES_FILE);
}

/** Reads every section merged over its defaults and makes the result the page's cache. */
export async function loadPreferences(): Promise<Preferences> {
  try {
    const store = await preferencesStore();
    const sections = await Promise.all(
      PREFERENCE_SECTIONS.map(async (section) => [section, mergeStored(section, await store.get(section))] as const),
    );
    const loaded = Object.fromEntries(sections) as Preferences;
    cached = loaded;
    return loaded;
  } catch (error) {
    throw new PreferencesError(`loadPreferences failed: ${errorDetail(error)}`, "load_failed", { cause: error });
  }
}

async function writeSection<S extends PreferenceSection>(
  section: S,
  patch: Partial<Preferences[S]>,
): Promise<Preferences[S]> {
  const checked = checkedPatch(section, patch);
  const store = await preferencesStore();
  const stored = await store.get(section);
  const merged = { ...mergeStored(section, stored), ...structuredClone(checked) } as Preferences[S];
  await store.set(section, merged);
  try {
    await store.save();
  } catch (error) {
    // The file keeps the old section; so must the host's copy, or a later write would save
    // a change the user was told had failed.
    try {
      await (stored === undefined ? store.delete(section) : store.set(section, stored));
    } catch {
      // The save failure below is what the caller needs to know.
    }
    throw error;
  }
  if (cached !== undefined) {
    cached = { ...cached, [section]: merged };
  }
  for (const listener of [...listeners]) {
    try {
      listener(section, merged);
    } catch (error) {
      // One listener's fault neither hides the write from the others nor undoes it.
      console.error("[preferences] listener failed", error);
    }
  }
  return merged;
}

/**
 * Writes one section: default, then stored, then the patch (shallow: a list or object value
 * replaces the earlier one whole); saves the file at once, updates the cache when there is
 * one, tells the in-page listeners and resolves with the merged section.
 */
export function setPreferenceSection<S extends PreferenceSection>(
  section: S,
  patch: Partial<Preferences[S]>,
): Promise<Preferences[S]> {
  const previous = writeQueues.get(section) ?? Promise.resolve();
  const write = previous
    .catch(() => undefined)
    .then(() => writeSection(section, patch))
    .catch((error: unknown) => {
      throw new PreferencesError(`setPreferenceSection failed: ${errorDetail(error)}`, "save_failed", {
        cause: error,
      });
    });
  writeQueues.set(section, write);
  void write.then(
    () => undefined,
    () => undefined,
  ).finally(() => {
    if (writeQueues.get(section) === write) writeQueues.delete(section);
  });
  return write;
}

/** The preferences as last loaded in this page, or undefined before the first load. */
export function getCachedPreferences(): Preferences | undefined {
  return cached;
}

/** The listener hears (section, merged values) after every successful write in this page. */
export function subscribePreferences(listener: PreferencesListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** The audio preferences a dictation's microphone reads. */
export interface AudioPreferences {
  inputDeviceLabel?: string | null;
  keepWarm?: boolean;
}

/** The audio section for code that must not wait: the cached one, else the defaults. */
export function cachedAudioPreferences(): AudioPreferences {
  return (getCachedPreferences() ?? PreferenceDefaults).audio;
}

/**
 * The island's follow of `island.alwaysVisible`: listens to "preferences:changed" first,
 * then loads the preferences (the defaults when that fails), and applies a value received in
 * the meantime in preference to the loaded one; later changes of the section apply as they
 * come. A failed registration rejects; the result removes the listener.
 */
export async function followIslandAlwaysVisible(apply: (enabled: boolean) => void): Promise<UnlistenFn> {
  let received: boolean | undefined;
  const unlisten = await preferencesChannel.subscribeStream((change: PreferencesChange) => {
    const values = change.values as { alwaysVisible?: unknown } | null;
    if (change.section !== "island" || typeof values?.alwaysVisible !== "boolean") return;
    received = values.alwaysVisible;
    apply(received);
  });
  let preferences: Readonly<Preferences>;
  try {
    preferences = await loadPreferences();
  } catch (error) {
    console.error("[island] preferences load failed", error);
    preferences = PreferenceDefaults;
  }
  apply(received ?? preferences.island.alwaysVisible);
  return unlisten;
}
