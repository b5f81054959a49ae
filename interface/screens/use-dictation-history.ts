// The dictation history's data: the back-end's dictations page by page for one set of request
// filters, the deletion of one or all of them, and the count of finished dictations still
// waiting in the local outbox.

import { useInfiniteQuery, useMutation, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useSyncExternalStore } from "react";
import type { DictationHistoryFilters, DictationSessionSummary } from "../frame/backend-catalogue.ts";
import { invalidateAfterWrite, useBackend, useBackendClient } from "../frame/backend-client.ts";
import { dictationOutbox, type DictationOutbox } from "../frame/dictation-outbox.ts";
import { bundleIdsOfSources, HISTORY_SOURCES, type HistorySource } from "../dictation/app-catalog.ts";
import { clearDictationOutbox } from "./reset-data-dialog.tsx";

/** Dictations asked for per page. */
export const HISTORY_PAGE_SIZE = 50;
/** The request filters reach the list this long after their last change. */
export const HISTORY_FILTER_DEBOUNCE_MS = 300;

export type HistoryRange = "today" | "7d" | "30d" | "all";

export interface HistoryFilters {
  sources: ReadonlySet<HistorySource>;
  range: HistoryRange;
}

export const INITIAL_HISTORY_FILTERS: HistoryFilters = { sources: new Set(HISTORY_SOURCES), range: "all" };

const DAY_MS = 86_400_000;

function sinceOf(range: HistoryRange, now: Date): Date | undefined {
  switch (range) {
    case "today":
      return new Date(now.getFullYear(), now.getMonth(), now.getDate());
    case "7d":
      return new Date(now.getTime() - 7 * DAY_MS);
    case "30d":
      return new Date(now.getTime() - 30 * DAY_MS);
    case "all":
      return undefined;
  }
}

/**
 * The `filters` of the list request: only the keys that restrict, or undefined when nothing
 * does (the list is then unfiltered).
 */
export function historyRequestFilters(
  search: string,
  filters: HistoryFilters,
  now: Date = new Date(),
): DictationHistoryFilters | undefined {
  const request: DictationHistoryFilters = {};
  const query = search.trim();
  if (query !== "") request.query = query;
  const since = sinceOf(filters.range, now);
  if (since !== undefined) request.since = since;
  if (HISTORY_SOURCES.some((source) => !filters.sources.has(source))) {
    if (filters.sources.has("other")) {
      const unselected = new Set(HISTORY_SOURCES.filter((source) => !filters.sources.has(source)));
      request.apps = { kind: "except", bundleIds: bundleIdsOfSources(unselected) };
    } else {
      request.apps = { kind: "only", bundleIds: bundleIdsOfSources(filters.sources) };
    }
  }
  return Object.keys(request).length === 0 ? undefined : request;
}

/** Groups left out plus one for a limited period. */
export function activeFilterCount(filters: HistoryFilters): number {
  const left = HISTORY_SOURCES.filter((source) => !filters.sources.has(source)).length;
  return left + (filters.range === "all" ? 0 : 1);
}

type OutboxView = Pick<DictationOutbox, "subscribe" | "getPendingCount" | "clear">;


/** A delivery with more records behind it waits this long for the next one before the read. */
export const DELIVERY_SETTLE_MS = 300;
/** …and never longer than this after the first delivery it waits for. */
export const DELIVERY_SETTLE_MAX_MS = 2000;

/**
 * Reads the list again after the outbox delivers, for the page's life from the first time the
 * history is shown: a delivery made while another screen is open marks the list stale, so it is
 * read again when the history opens. Deliveries that arrive while a read is on its way share one
 * further read, however many there are. One follower per outbox and cache.
 */
const followers = new WeakMap<OutboxView, WeakSet<QueryClient>>();

function followOutboxDeliveries(outbox: OutboxView, cache: QueryClient): () => void {
  const caches = followers.get(outbox) ?? new WeakSet<QueryClient>();
  followers.set(outbox, caches);
  if (!caches.has(cache)) {
    caches.add(cache);
    let waiting = outbox.getPendingCount();
    let reading: Promise<void> | null = null;
    let again = false;
    const reread = () => {
      if (reading !== null) {
        again = true;
        return;
      }
      reading = (async () => {
        do {
          again = false;
          await invalidateAfterWrite(cache, "dictation.endSession").catch(() => undefined);
        } while (again);
      })().finally(() => {
        reading = null;
      });
    };
    // While the outbox is still delivering a queue, the read waits for it to finish (or for a
    // pause between deliveries, or at the latest the longest wait), so a queue costs one read.
    let settle: ReturnType<typeof setTimeout> | null = null;
    let firstWaitingAt = 0;
    const readNow = () => {
      if (settle !== null) clearTimeout(settle);
      settle = null;
      reread();
    };
    // Each change is seen here, even two between renders. A record that leaves the outbox has
    // reached the back-end (or was dropped): the list is read again, as after any other write.
    outbox.subscribe(() => {
      const now = outbox.getPendingCount();
      if (now < waiting) {
        const at = Date.now();
        if (settle === null) firstWaitingAt = at;
        if (now === 0 || at - firstWaitingAt >= DELIVERY_SETTLE_MAX_MS) {
          readNow();
        } else {
          if (settle !== null) clearTimeout(settle);
          settle = setTimeout(readNow, DELIVERY_SETTLE_MS);
        }
      }
      waiting = now;
    });
  }
  // The follower outlives the screen; leaving it stops nothing.
  return () => undefined;
}

export interface DictationHistoryOptions {
  /** The outbox whose waiting records are counted and cleared; the page's own by default. */
  outbox?: OutboxView;
}

export function useDictationHistory(
  filters: DictationHistoryFilters | undefined,
  { outbox = dictationOutbox }: DictationHistoryOptions = {},
) {
  const api = useBackend();
  const client = useBackendClient();
  const cache = useQueryClient();

  const list = useInfiniteQuery(
    api.dictation.listSessions.infiniteQueryOptions(
      filters === undefined ? { limit: HISTORY_PAGE_SIZE } : { limit: HISTORY_PAGE_SIZE, filters },
      // A page without a next cursor (absent or null) is the last.
      { getNextPageParam: (page) => page.nextCursor ?? undefined },
    ),
  );

  const deletion = useMutation(
    api.dictation.deleteSession.mutationOptions({
      onSuccess: () => {
        void invalidateAfterWrite(cache, "dictation.deleteSession");
      },
    }),
  );

  const clearing = useMutation({
    mutationFn: async () => {
      const answer = await client.dictation.clearAllSessions.mutate();
      void invalidateAfterWrite(cache, "dictation.clearAllSessions");
      await clearDictationOutbox(outbox);
      return answer;
    },
  });

  useEffect(() => followOutboxDeliveries(outbox, cache), [outbox, cache]);

  // The count is rendered after the task that changed it: a dictation stores its record just
  // before its text is typed, and the typing must not wait for this page to render.
  const subscribe = useCallback(
    (listener: () => void) => {
      let pending: ReturnType<typeof setTimeout> | undefined;
      const stop = outbox.subscribe(() => {
        pending ??= setTimeout(() => {
          pending = undefined;
          listener();
        }, 0);
      });
      return () => {
        clearTimeout(pending);
        stop();
      };
    },
    [outbox],
  );
  const pendingCount = useSyncExternalStore(subscribe, () => outbox.getPendingCount());

  const items: DictationSessionSummary[] = list.data?.pages.flatMap((page) => page.items) ?? [];
  const { hasNextPage, isFetchingNextPage, fetchNextPage, refetch } = list;

  const loadMore = useCallback(() => {
    if (hasNextPage && !isFetchingNextPage) void fetchNextPage();
  }, [hasNextPage, isFetchingNextPage, fetchNextPage]);

  return {
    items,
    hasMore: hasNextPage,
    isLoading: list.isLoading,
    isLoadingMore: isFetchingNextPage,
    error: list.error,
    loadMore,
    refresh: useCallback(() => void refetch(), [refetch]),
    remove: useCallback(async (id: string) => deletion.mutateAsync({ id }), [deletion.mutateAsync]),
    isDeleting: deletion.isPending,
    clearAll: clearing.mutateAsync,
    isClearing: clearing.isPending,
    clearError: clearing.error,
    pendingCount,
  };
}
