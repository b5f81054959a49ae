// The captured meetings: full-text search, filters, the captures still waiting to be sent, and
// the history in day groups, paged as the list scrolls.

import { Link, useNavigate } from "@tanstack/react-router";
import { Search } from "lucide-react";
import { useMemo, useState, type ReactNode } from "react";
import type { MeetingHistoryItem, TranscriptSearchResult } from "../frame/backend-catalogue.ts";
import { errorDetail } from "../frame/errors.ts";
import { useI18n } from "../frame/i18n.tsx";
import { useCalendarConnections } from "../meetings/calendar-connections.ts";
import type { PendingSyncControls } from "../meetings/capture-controller.ts";
import { meetingCaptureController } from "../meetings/meetings-environment.ts";
import { resolveCaptureTitle } from "../meetings/meeting-transcript.view.ts";
import {
  DURATION_STEPS,
  INITIAL_TRANSCRIPT_FILTERS,
  isFiltered,
  procedureFilters,
  useMeetingHistory,
  useTranscriptSearch,
  type TranscriptFilters,
} from "../meetings/use-meeting-history.ts";
import type { Texts } from "../texts/index.ts";
import {
  Badge,
  bucketByDay,
  Button,
  Card,
  CardHeader,
  EmptyState,
  EmptyStateActions,
  EmptyStateDescription,
  EmptyStateTitle,
  Input,
  Kbd,
  PageBody,
  ScreenHeader,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
  useLoadMoreSentinel,
} from "../ui/index.ts";
import { formatDayMonth, formatShortStart, metaParts, Snippet } from "./transcript-pieces.tsx";

type HistoryTexts = Texts["transcripts"]["history"];

const titleTexts = (t: HistoryTexts) => ({ callPrefix: t.row.callPrefix, untitled: t.row.untitled });

function FilterSelect({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: string;
  options: readonly { value: string; label: string }[];
  onChange: (value: string) => void;
}) {
  return (
    <label className="flex flex-col gap-1">
      <span className="text-[10px] font-bold tracking-[0.1em] text-muted-foreground uppercase">{label}</span>
      <Select value={value} onValueChange={onChange}>
        <SelectTrigger size="sm" aria-label={label} className="min-w-[120px]">
          <SelectValue />
        </SelectTrigger>
        <SelectContent>
          {options.map((option) => (
            <SelectItem key={option.value} value={option.value}>
              {option.label}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
    </label>
  );
}

function HistoryRow({ item, lang, t }: { item: MeetingHistoryItem; lang: string; t: HistoryTexts }) {
  return (
    <Link
      to="/transcripts/$captureId"
      params={{ captureId: item.captureId }}
      data-slot="transcript-row"
      className="flex flex-row items-center gap-3 rounded-sm px-2 py-1.5 hover:bg-elevated"
    >
      <div className="flex min-w-0 flex-1 flex-col">
        <span className="flex flex-row items-center gap-2">
          <span className="truncate font-bold">{resolveCaptureTitle(item, titleTexts(t))}</span>
          {item.status !== "done" && <Badge variant="gold">{t.row.partialBadge}</Badge>}
        </span>
        <span className="truncate font-mono text-xs text-muted-foreground">
          {[formatShortStart(item.startedAt, lang), ...metaParts(item, t)].join(" · ")}
        </span>
      </div>
      {item.connectionLabels.map((label) => (
        <Badge key={label}>{label}</Badge>
      ))}
    </Link>
  );
}

function SearchResult({ result, query, lang, t }: { result: TranscriptSearchResult; query: string; lang: string; t: HistoryTexts }) {
  const search = result.firstMatchSegmentId === undefined ? { q: query } : { match: result.firstMatchSegmentId, q: query };
  return (
    <Link
      to="/transcripts/$captureId"
      params={{ captureId: result.captureId }}
      search={search}
      data-slot="search-result"
      className="flex flex-col gap-1 rounded-sm px-2 py-1.5 hover:bg-elevated"
    >
      <span className="flex flex-row items-center gap-2">
        <span className="truncate font-bold">{resolveCaptureTitle(result, titleTexts(t))}</span>
        <Badge variant={result.matchCount === 0 ? "default" : "aegean"}>
          {result.matchCount === 0
            ? t.search.titleOnly
            : `${result.matchCount} ${result.matchCount === 1 ? t.search.matchSingular : t.search.matchPlural}`}
        </Badge>
        <span className="ml-auto font-mono text-xs text-muted-foreground">{formatDayMonth(result.startedAt, lang)}</span>
      </span>
      <span data-slot="snippet" className="text-sm text-secondary-foreground">
        <Snippet text={result.snippet} />
      </span>
    </Link>
  );
}

export function TranscriptsScreen({ pending = meetingCaptureController }: { pending?: PendingSyncControls } = {}) {
  const { t: texts, lang } = useI18n();
  const t = texts.transcripts.history;
  const navigate = useNavigate();
  const [text, setText] = useState("");
  const [filters, setFilters] = useState<TranscriptFilters>(INITIAL_TRANSCRIPT_FILTERS);
  const requestFilters = useMemo(() => procedureFilters(filters), [filters]);
  const history = useMeetingHistory(requestFilters);
  const search = useTranscriptSearch(text, requestFilters);
  const { connections } = useCalendarConnections();
  const filtered = isFiltered(filters);
  const { hasNextPage, isFetchingNextPage, fetchNextPage } = history;
  const sentinel = useLoadMoreSentinel(hasNextPage && !search.isActive, () => {
    if (hasNextPage && !isFetchingNextPage) void fetchNextPage();
  });
  const set = (patch: Partial<TranscriptFilters>) => setFilters((current) => ({ ...current, ...patch }));

  let body: ReactNode;
  if (search.isActive) {
    body =
      search.error !== null && search.results.length === 0 ? (
        !search.isSearching && (
          <EmptyState data-slot="search-failed">
            <EmptyStateTitle>{t.search.failedTitle}</EmptyStateTitle>
            <EmptyStateDescription>{errorDetail(search.error)}</EmptyStateDescription>
            <EmptyStateActions>
              <Button variant="primary" onClick={() => void search.retry()}>
                {t.search.failedAction}
              </Button>
            </EmptyStateActions>
          </EmptyState>
        )
      ) : search.results.length === 0 ? (
        !search.isSearching && (
          <EmptyState>
            <EmptyStateTitle>{t.search.noResultsTitle}</EmptyStateTitle>
          </EmptyState>
        )
      ) : (
        <Card className="gap-0.5">
          {search.results.map((result) => (
            <SearchResult key={result.captureId} result={result} query={search.activeQuery} lang={lang} t={t} />
          ))}
        </Card>
      );
  } else {
    const buckets = bucketByDay(history.items, (item) => item.startedAt, t.buckets);
    body = (
      <>
        {!filtered && history.pendingSync.length > 0 && (
          <Card data-slot="pending-sync" className="gap-0.5">
            <CardHeader>
              <span>{t.pendingSync.title}</span>
              <span>{history.pendingSync.length}</span>
            </CardHeader>
            {history.pendingSync.map((entry) => (
              <div key={entry.captureId} className="flex flex-col px-2 py-1.5">
                <span className="flex flex-row items-center gap-2">
                  <span data-slot="pending-title" className="truncate font-bold">{entry.title || t.pendingSync.untitled}</span>
                  {entry.parked ? (
                    <Badge variant="crimson">{t.pendingSync.refusedBadge}</Badge>
                  ) : (
                    <Badge variant="gold">{t.pendingSync.title}</Badge>
                  )}
                  {entry.parked && (
                    <span className="ml-auto flex flex-row gap-1">
                      <Button size="sm" variant="primary" onClick={() => void pending.retryPending(entry.captureId)}>
                        {t.pendingSync.retry}
                      </Button>
                      <Button size="sm" variant="danger" onClick={() => void pending.discardPending(entry.captureId)}>
                        {t.pendingSync.discard}
                      </Button>
                    </span>
                  )}
                </span>
                <span className="font-mono text-xs text-muted-foreground">
                  {formatShortStart(new Date(entry.startedAtMs), lang)} ·{" "}
                  {entry.parked ? t.pendingSync.refusedDescription : t.pendingSync.description}
                </span>
              </div>
            ))}
          </Card>
        )}
        {!history.isLoading && history.items.length === 0 ? (
          history.error !== null ? (
            <EmptyState>
              <EmptyStateTitle>{t.empty.loadFailedTitle}</EmptyStateTitle>
              <EmptyStateDescription>{t.empty.loadFailedDescription}</EmptyStateDescription>
              <EmptyStateActions>
                <Button variant="primary" disabled={history.isFetching} onClick={() => void history.refetch()}>
                  {t.empty.loadFailedAction}
                </Button>
              </EmptyStateActions>
            </EmptyState>
          ) : filtered ? (
            <EmptyState>
              <EmptyStateTitle>{t.empty.noResultsTitle}</EmptyStateTitle>
              <EmptyStateActions>
                <Button onClick={() => setFilters(INITIAL_TRANSCRIPT_FILTERS)}>{t.empty.noResultsAction}</Button>
              </EmptyStateActions>
            </EmptyState>
          ) : (
            <EmptyState>
              <EmptyStateTitle>{t.empty.noCapturesTitle}</EmptyStateTitle>
              <EmptyStateDescription>{t.empty.noCapturesDescription}</EmptyStateDescription>
              <EmptyStateActions>
                <Button variant="primary" onClick={() => void navigate({ to: "/meetings" })}>
                  {t.empty.noCapturesAction}
                </Button>
              </EmptyStateActions>
            </EmptyState>
          )
        ) : (
          buckets.map((bucket) => (
            <Card key={bucket.label} data-slot="transcript-bucket" className="gap-0.5">
              <CardHeader>
                <span>{bucket.label}</span>
                <span>{bucket.items.length}</span>
              </CardHeader>
              {bucket.items.map((item) => (
                <HistoryRow key={item.captureId} item={item} lang={lang} t={t} />
              ))}
            </Card>
          ))
        )}
        <div ref={sentinel} data-slot="load-more" aria-hidden="true" />
        {isFetchingNextPage && <p className="text-center font-mono text-xs text-muted-foreground">{t.loadingMore}</p>}
      </>
    );
  }

  return (
    <div className="flex h-full min-h-0 flex-col">
      <ScreenHeader title={t.header.title} subtitle={t.header.subtitle} />
      <PageBody className="flex flex-col gap-3">
        <div className="relative">
          <Search className="pointer-events-none absolute top-1/2 left-2.5 size-3.5 -translate-y-1/2 text-muted-foreground" />
          <Input
            size="lg"
            className="pr-12 pl-8"
            placeholder={t.search.placeholder}
            value={text}
            onChange={(event) => setText(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Escape" && text !== "") {
                event.preventDefault();
                setText("");
              }
            }}
          />
          {text !== "" && <Kbd className="absolute top-1/2 right-2.5 -translate-y-1/2">Esc</Kbd>}
        </div>
        <div data-slot="transcript-filters" className="flex flex-row flex-wrap items-end gap-3">
          <FilterSelect
            label={t.filters.originLabel}
            value={filters.origin}
            onChange={(origin) => set({ origin: origin as TranscriptFilters["origin"] })}
            options={[
              { value: "all", label: t.filters.originAll },
              { value: "calendar", label: t.filters.originCalendar },
              { value: "manual", label: t.filters.originManual },
              { value: "mic_detected", label: t.filters.originCall },
            ]}
          />
          <FilterSelect
            label={t.filters.providerLabel}
            value={filters.provider}
            onChange={(provider) => set({ provider: provider as TranscriptFilters["provider"] })}
            options={[
              { value: "all", label: t.filters.providerAll },
              { value: "google_meet", label: "Google Meet" },
              { value: "zoom", label: "Zoom" },
              { value: "teams", label: "Teams" },
              { value: "other", label: t.filters.providerOther },
            ]}
          />
          <FilterSelect
            label={t.filters.durationLabel}
            value={String(filters.minDurationMinutes)}
            onChange={(minutes) => set({ minDurationMinutes: Number(minutes) as TranscriptFilters["minDurationMinutes"] })}
            options={[
              { value: "0", label: t.filters.durationAny },
              ...DURATION_STEPS.map((n) => ({ value: String(n), label: `${t.filters.durationPrefix}${n} min` })),
            ]}
          />
          {connections.length > 0 && (
            <FilterSelect
              label={t.filters.connectionLabel}
              value={filters.connectionId}
              onChange={(connectionId) => set({ connectionId })}
              options={[
                { value: "all", label: t.filters.connectionAll },
                ...connections.map((connection) => ({ value: connection.id, label: connection.label })),
              ]}
            />
          )}
          {filtered && (
            <Button variant="ghost" size="sm" onClick={() => setFilters(INITIAL_TRANSCRIPT_FILTERS)}>
              {t.filters.clearAll}
            </Button>
          )}
        </div>
        {body}
      </PageBody>
    </div>
  );
}

export const component = TranscriptsScreen;
