// The generic list module of the editing screens: one list read, a save and a remove write,
// all through the server-data cache. Each successful write marks stale what it changes, so
// every view of the list follows.

import {
  useMutation,
  useQuery,
  useQueryClient,
  type QueryKey,
  type UseMutationOptions,
  type UseQueryOptions,
} from "@tanstack/react-query";
import { invalidateAfterWrite } from "../frame/backend-client.ts";

/** The three server operations of a list module, as cache-bound options. */
export interface CrudOperations<TData, TSaveInput, TSaved, TRemoveInput, TRemoved, TError, TKey extends QueryKey = QueryKey> {
  list: UseQueryOptions<TData, TError, TData, TKey>;
  save: UseMutationOptions<TSaved, TError, TSaveInput>;
  remove: UseMutationOptions<TRemoved, TError, TRemoveInput>;
}

/** The procedure paths of the two writes, whose refresh rules apply after each success. */
export interface CrudWrites {
  save: string;
  remove: string;
}

export interface CrudModule<TItem, TSaveInput, TSaved, TRemoveInput, TRemoved, TError> {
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
 * Makes a list module hook from a hook giving the three operations and a selector turning the
 * list's data (undefined while loading or after a failure) into items.
 */
export function createCrudHooks<TData, TItem, TSaveInput, TSaved, TRemoveInput, TRemoved, TError, TKey extends QueryKey>(
  useOperations: () => CrudOperations<TData, TSaveInput, TSaved, TRemoveInput, TRemoved, TError, TKey>,
  writes: CrudWrites,
  select: (data: TData | undefined) => TItem[],
): () => CrudModule<TItem, TSaveInput, TSaved, TRemoveInput, TRemoved, TError> {
  return function useCrud() {
    const cache = useQueryClient();
    const operations = useOperations();
    const list = useQuery(operations.list);
    const save = useMutation({
      ...operations.save,
      onSuccess: () => invalidateAfterWrite(cache, writes.save),
    });
    const remove = useMutation({
      ...operations.remove,
      onSuccess: () => invalidateAfterWrite(cache, writes.remove),
    });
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
