// The user's shortcut entries with their update and reset, each written to the back-end first and
// then bound locally, the back-end being rolled back when the local binding fails; and the
// running dictation's snapshot as the practice views follow it.

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useMemo, useSyncExternalStore } from "react";
import type { DictationSnapshot } from "../dictation/actor.ts";
import { dictationController } from "../dictation/runtime.ts";
import { DEFAULT_DICTATION_COMBO, isNativeCombo, rebindAction } from "../dictation/shortcut-registrar.ts";
import { invalidateAfterWrite, useBackend, useBackendClient, type ApiClient } from "../frame/backend-client.ts";
import type { ShortcutEntry } from "../frame/backend-catalogue.ts";
import { ShortcutError } from "../frame/errors.ts";
import { isMacDesktop } from "../frame/platform.ts";

export { DEFAULT_DICTATION_COMBO };

// ---------------------------------------------------------------- dictation snapshot

/** What the practice views read from the dictation engine. */
export interface SnapshotSource {
  subscribe(listener: () => void): () => void;
  getSnapshot(): DictationSnapshot;
}

const ENDED_STATES = new Set(["completed", "cancelled", "failed"]);

export function useDictationSnapshot(source: SnapshotSource = dictationController) {
  const snapshot = useSyncExternalStore(
    (listener) => source.subscribe(listener),
    () => source.getSnapshot(),
  );
  return {
    status: snapshot.state,
    sessionId: snapshot.sessionId,
    transcript: ENDED_STATES.has(snapshot.state) ? "" : snapshot.transcript,
    cleanedPreview: snapshot.refinementPreview,
    error: snapshot.error?.message,
    history: snapshot.history,
  };
}

// ---------------------------------------------------------------- shortcut entries

export const ALREADY_USED_TEXT = "This shortcut is already used by another app.";
export const BIND_FAILED_TEXT = "Failed to bind shortcut.";
export const ROLLBACK_WARNING = "[shortcuts] rollback failed — DB may be out of sync with OS";

/**
 * Away from the native desktop road held combinations cannot be bound: a held default reads
 * "Alt+D", and a held current combination reads as the default.
 */
export function shownEntries(entries: readonly ShortcutEntry[], native: boolean): ShortcutEntry[] {
  if (native) return [...entries];
  return entries.map((entry) => {
    const defaultCombo = isNativeCombo(entry.defaultCombo) ? DEFAULT_DICTATION_COMBO : entry.defaultCombo;
    const currentCombo = isNativeCombo(entry.currentCombo) ? defaultCombo : entry.currentCombo;
    return { ...entry, defaultCombo, currentCombo };
  });
}

/** The error shown for a local binding that failed. */
export function bindFailure(error: unknown): Error {
  if (error instanceof ShortcutError && error.code === "already_registered_os") return new Error(ALREADY_USED_TEXT);
  if (error instanceof Error) return error;
  return new Error(BIND_FAILED_TEXT);
}

/** Binds `combo` locally; when that fails, writes `previousCombo` back and raises the shown error. */
async function bindOrRollBack(api: ApiClient, action: string, combo: string, previousCombo: string): Promise<void> {
  try {
    await rebindAction(action, combo);
  } catch (error) {
    try {
      await api.shortcuts.update.mutate({ action, combo: previousCombo });
    } catch (rollback) {
      console.warn(ROLLBACK_WARNING, rollback);
    }
    throw bindFailure(error);
  }
}

export interface UpdateRequest {
  action: string;
  combo: string;
  previousCombo: string;
}

export interface ResetRequest {
  action: string;
  previousCombo: string;
  defaultCombo: string;
}

export function useShortcuts() {
  const api = useBackend();
  const client = useBackendClient();
  const cache = useQueryClient();
  const list = useQuery(api.shortcuts.list.queryOptions());
  const refresh = () => invalidateAfterWrite(cache, "shortcuts.update");

  const update = useMutation({
    mutationFn: async ({ action, combo, previousCombo }: UpdateRequest) => {
      await client.shortcuts.update.mutate({ action, combo });
      await bindOrRollBack(client, action, combo, previousCombo);
    },
    onSettled: refresh,
  });
  const reset = useMutation({
    mutationFn: async ({ action, previousCombo, defaultCombo }: ResetRequest) => {
      if (isMacDesktop()) await client.shortcuts.reset.mutate({ action });
      else await client.shortcuts.update.mutate({ action, combo: defaultCombo });
      await bindOrRollBack(client, action, defaultCombo, previousCombo);
    },
    onSettled: refresh,
  });

  const native = isMacDesktop();
  const shortcuts = useMemo(() => shownEntries(list.data ?? [], native), [list.data, native]);
  return {
    shortcuts,
    isLoading: list.isLoading,
    error: list.error,
    update: update.mutateAsync,
    reset: reset.mutateAsync,
    isUpdating: update.isPending || reset.isPending,
  };
}
