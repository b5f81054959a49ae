// The profiles module: the user's dictation profiles and the instruction templates, with the
// writes of the profiles screen. Every successful write reloads the cached profile list, so each
// view that shows profiles follows.

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback } from "react";
import { invalidateAfterWrite, useBackend } from "../frame/backend-client.ts";
import type { DictationProfile, ProfileMatcher } from "../frame/backend-catalogue.ts";
import { createCrudHooks } from "./create-crud-hooks.ts";

/** The fields of a profile the editor copies as they are. */
export type ProfilePlainFields = Pick<
  DictationProfile,
  "name" | "priority" | "promptContent" | "languages" | "cleanupEnabled" | "cleanupModel"
>;

/** What `profiles.save` takes; `id` is absent for a new profile. */
export interface ProfileSaveInput extends ProfilePlainFields {
  id?: string;
  matcher: ProfileMatcher;
}

export function pickProfilePlainFields(profile: ProfilePlainFields): ProfilePlainFields {
  return {
    name: profile.name,
    priority: profile.priority,
    promptContent: profile.promptContent,
    languages: [...profile.languages],
    cleanupEnabled: profile.cleanupEnabled,
    cleanupModel: profile.cleanupModel,
  };
}

const useProfileList = createCrudHooks(
  (api) => ({
    list: api.profiles.list.queryOptions(),
    save: api.profiles.save.mutationOptions(),
    remove: api.profiles.delete.mutationOptions(),
    writes: { save: "profiles.save", remove: "profiles.delete" },
  }),
  (data: DictationProfile[] | undefined) => data ?? [],
);

export function useProfiles() {
  const api = useBackend();
  const cache = useQueryClient();
  const list = useProfileList();
  const templates = useQuery(api.profiles.listTemplates.queryOptions());
  const duplication = useMutation({
    ...api.profiles.duplicate.mutationOptions(),
    onSuccess: () => invalidateAfterWrite(cache, "profiles.duplicate"),
  });

  const { save: saveProfile, remove: removeProfile } = list;
  const save = useCallback((input: ProfileSaveInput) => saveProfile(input), [saveProfile]);
  const remove = useCallback((id: string) => removeProfile({ id }), [removeProfile]);
  const setCleanup = useCallback(
    (profile: DictationProfile, enabled: boolean) =>
      saveProfile({
        id: profile.id,
        ...pickProfilePlainFields(profile),
        matcher: profile.matcher,
        cleanupEnabled: enabled,
      }),
    [saveProfile],
  );
  const { mutateAsync: duplicateProfile } = duplication;
  const duplicate = useCallback(
    (sourceId: string, name: string) => duplicateProfile({ sourceId, name }),
    [duplicateProfile],
  );

  return {
    profiles: list.items,
    templates: templates.data ?? [],
    isLoading: list.isLoading,
    error: list.error,
    save,
    remove,
    setCleanup,
    duplicate,
    isSaving: list.isSaving,
    isDeleting: list.isRemoving,
    isDuplicating: duplication.isPending,
  };
}
