// The preferences in the main window's views: the relay that tells the other window about
// each write, and the hook the settings screens read and write through.

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect } from "react";
import { setDockIconVisible } from "./main-window.ts";
import {
  loadPreferences,
  PreferenceDefaults,
  setPreferenceSection,
  subscribePreferences,
  type PreferenceSection,
  type Preferences,
} from "./preferences.ts";
import { preferencesChannel } from "./window-channels.ts";

/** The server-data cache entry of the preferences. */
export const PREFERENCES_QUERY_KEY = ["preferences"] as const;

/**
 * Render-less member of the main window's boot set: broadcasts every section written in this
 * page as "preferences:changed", and shows or hides the taskbar entry when `behavior` changes.
 */
export function PreferencesRelay(): null {
  useEffect(
    () =>
      subscribePreferences((section, values) => {
        preferencesChannel.publishStream({ section, values }).catch(() => {
          // Not retried: the island reads the store again when it reloads.
        });
        if (section === "behavior") {
          const behavior = values as Preferences["behavior"];
          setDockIconVisible(!behavior.hideDockIcon).catch(() => {
            // The setting is saved either way; the host applies it at the next start.
          });
        }
      }),
    [],
  );
  return null;
}

export interface UsePreferences {
  /** The loaded preferences, or the defaults while loading or after a failed load. */
  preferences: Readonly<Preferences>;
  isLoading: boolean;
  /** The load failure, if any. */
  error: Error | null;
  /**
   * Writes one section. Resolves once the write ended; a failed write leaves the shown values
   * as they were and is only logged (the screens show nothing for it).
   */
  update: <S extends PreferenceSection>(section: S, values: Partial<Preferences[S]>) => Promise<void>;
  isUpdating: boolean;
}

interface SectionWrite {
  section: PreferenceSection;
  values: Partial<Preferences[PreferenceSection]>;
}

export function usePreferences(): UsePreferences {
  const cache = useQueryClient();
  const query = useQuery({ queryKey: PREFERENCES_QUERY_KEY, queryFn: loadPreferences });
  const mutation = useMutation({
    mutationFn: ({ section, values }: SectionWrite) => setPreferenceSection(section, values),
    onSuccess: (merged, { section }) => {
      cache.setQueryData<Preferences>(PREFERENCES_QUERY_KEY, (current) => ({
        ...(current ?? (PreferenceDefaults as Preferences)),
        [section]: merged,
      }));
    },
  });
  const { mutateAsync } = mutation;
  const update = useCallback(
    async <S extends PreferenceSection>(section: S, values: Partial<Preferences[S]>) => {
      try {
        await mutateAsync({ section, values });
      } catch (error) {
        console.error("[preferences] write failed", error);
      }
    },
    [mutateAsync],
  );
  return {
    preferences: query.data ?? PreferenceDefaults,
    isLoading: query.isLoading,
    error: query.error,
    update,
    isUpdating: mutation.isPending,
  };
}
