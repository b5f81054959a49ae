// The captured meetings as the transcripts list reads them: the history page by page, the
// captures still waiting to be sent, and the full-text search.

import { useInfiniteQuery, useQuery } from "@tanstack/react-query";
import type { CaptureTrigger, ConferenceProvider, MeetingHistoryFilters } from "../frame/backend-catalogue.ts";
import { useBackend } from "../frame/backend-client.ts";
import { useDebouncedValue } from "../ui/index.ts";
import { useAuth } from "../frame/use-auth.tsx";
import { PENDING_SYNC_QUERY_KEY, pendingSyncStore, type PendingSyncSummary } from "./pending-sync.ts";

export const MEETING_HISTORY_PAGE_SIZE = 20;
export const SEARCH_DEBOUNCE_MS = 300;
export const MIN_SEARCH_LENGTH = 2;

export const DURATION_STEPS = [5, 15, 30, 60] as const;

export interface TranscriptFilters {
  origin: "all" | CaptureTrigger;
  provider: "all" | ConferenceProvider;
  minDurationMinutes: 0 | (typeof DURATION_STEPS)[number];
  connectionId: string;
}

export const INITIAL_TRANSCRIPT_FILTERS: TranscriptFilters = {
  origin: "all",
  provider: "all",
  minDurationMinutes: 0,
  connectionId: "all",
};

export function isFiltered(filters: TranscriptFilters): boolean {
  return (
    filters.origin !== "all" ||
    filters.provider !== "all" ||
    filters.minDurationMinutes > 0 ||
    filters.connectionId !== "all"
  );
}

/** Only the filters that are set; nothing at all when none is. */
export function procedureFilters(filters: TranscriptFilters): MeetingHistoryFilters | undefined {
  if (!isFiltered(filters)) return undefined;
  return {
    ...(filters.origin === "all" ? {} : { triggers: [filters.origin] }),
    ...(filters.provider === "all" ? {} : { providers: [filters.provider] }),
    ...(filters.minDurationMinutes > 0
      ? { minDurationSeconds: (filters.minDurationMinutes * 60) as NonNullable<MeetingHistoryFilters["minDurationSeconds"]> }
      : {}),
    ...(filters.connectionId === "all" ? {} : { connectionIds: [filters.connectionId] }),
  };
}

/** A capture of the signed-in user still waiting to be sent. */
export type PendingCapture = PendingSyncSummary;

export function useMeetingHistory(filters: MeetingHistoryFilters | undefined) {
  const api = useBackend();
  const list = useInfiniteQuery(
    api.meetings.listHistory.infiniteQueryOptions(
      filters === undefined ? { limit: MEETING_HISTORY_PAGE_SIZE } : { limit: MEETING_HISTORY_PAGE_SIZE, filters },
      { getNextPageParam: (page) => page.nextCursor ?? undefined },
    ),
  );
  // Only the signed-in user's entries: another account's captures are never shown.
  const userId = useAuth().session.data?.user.id ?? null;
  const pending = useQuery({
    queryKey: [...PENDING_SYNC_QUERY_KEY, userId],
    queryFn: (): Promise<PendingCapture[]> => (userId === null ? Promise.resolve([]) : pendingSyncStore.summaries(userId)),
    staleTime: 0,
  });
  return {
    items: list.data?.pages.flatMap((page) => page.items) ?? [],
    pendingSync: pending.data ?? [],
    isLoading: list.isLoading,
    error: list.error,
    isFetching: list.isFetching,
    /** Reads the history again from its first page (after a failed load). */
    refetch: list.refetch,
    hasNextPage: list.hasNextPage,
    isFetchingNextPage: list.isFetchingNextPage,
    fetchNextPage: list.fetchNextPage,
  };
}

export function useTranscriptSearch(text: string, filters: MeetingHistoryFilters | undefined) {
  const api = useBackend();
  const activeQuery = useDebouncedValue(text.trim(), SEARCH_DEBOUNCE_MS);
  const isActive = activeQuery.length >= MIN_SEARCH_LENGTH;
  const search = useQuery({
    ...api.meetings.searchTranscripts.queryOptions(
      filters === undefined ? { query: activeQuery } : { query: activeQuery, filters },
    ),
    enabled: isActive,
  });
  return {
    isActive,
    activeQuery,
    results: isActive ? (search.data?.results ?? []) : [],
    isSearching: isActive && search.isFetching,
    error: isActive ? search.error : null,
    retry: () => search.refetch(),
  };
}
