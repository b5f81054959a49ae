// The generic list module: one server list read through the server-data cache plus its save and
// remove writes, each write marking stale what the procedure catalogue says it changes.

import {
  useMutation,
  useQuery,
  useQueryClient,
  type QueryKey,
  type UseMutationOptions,
  type UseQueryOptions,
} from "@tanstack/react-query";
import { invalidateAfterWrite, useBackend } from "../frame/backend-client.ts";

type Backend = ReturnType<typeof useBackend>;

/** The three server operations of a list, as cache-bound options of the back-end client. */
export interface CrudOperations<TList, TError, TKey extends QueryKey, TSaveInput, TSaved, TRemoveInput, TRemoved> {
  list: UseQueryOptions<TList, TError, TList, TKey>;
  save: UseMutationOptions<TSaved, TError, TSaveInput>;
  remove: UseMutationOptions<TRemoved, TError, TRemoveInput>;
  /** The procedure names of the two writes, for the refresh that follows their success. */
  writes: { save: string; remove: string };
}

export interface CrudModule<TItem, TError, TSaveInput, TSaved, TRemoveInput, TRemoved> {
  items: TItem[];
  isLoading: boolean;
  error: TError | null;
  /** Resolves with the back-end's answer, or fails with its error. */
  save: (input: TSaveInput) => Promise<TSaved>;
  remove: (input: TRemoveInput) => Promise<TRemoved>;
  isSaving: boolean;
  isRemoving: boolean;
}

/**
 * Makes a list module from a provider of the server operations and a selector that turns the
 * list's data (undefined while loading or after a failure) into the items shown.
 */
export function createCrudHooks<TList, TItem, TError, TKey extends QueryKey, TSaveInput, TSaved, TRemoveInput, TRemoved>(
  provide: (api: Backend) => CrudOperations<TList, TError, TKey, TSaveInput, TSaved, TRemoveInput, TRemoved>,
  select: (data: TList | undefined) => TItem[],
): () => CrudModule<TItem, TError, TSaveInput, TSaved, TRemoveInput, TRemoved> {
  return function useCrud() {
    const operations = provide(useBackend());
    const cache = useQueryClient();
    const list = useQuery(operations.list);
    const refreshAfter = (procedure: string) => () => invalidateAfterWrite(cache, procedure);
    const save = useMutation({ ...operations.save, onSuccess: refreshAfter(operations.writes.save) });
    const remove = useMutation({ ...operations.remove, onSuccess: refreshAfter(operations.writes.remove) });
    return {
      items: select(list.data),
      isLoading: list.isLoading,
      error: list.error,
      save: save.mutateAsync,
      remove: remove.mutateAsync,
      isSaving: save.isPending,
      isRemoving: remove.isPending,
    };
  };
}
