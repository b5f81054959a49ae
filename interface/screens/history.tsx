// The dictation history: the user's past dictations grouped by day, with search, filters by
// source application group and period, paging as the list scrolls, a detail dialog that copies
// or deletes one dictation, and the count of dictations still waiting to sync.

import { useQuery } from "@tanstack/react-query";
import { ChevronDown, RefreshCw, Search, Trash2 } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";
import type { DictationProfile, DictationSessionSummary } from "../frame/backend-catalogue.ts";
import { useBackend } from "../frame/backend-client.ts";
import { writeClipboardText } from "../frame/clipboard.ts";
import type { DictationOutbox } from "../frame/dictation-outbox.ts";
import { useI18n } from "../frame/i18n.tsx";
import { findAppByBundleId, HISTORY_SOURCES, historySourceOf, type HistorySource } from "../dictation/app-catalog.ts";
import type { Texts } from "../texts/index.ts";
import {
  Badge,
  bucketByDay,
  Button,
  Card,
  CardHeader,
  Checkbox,
  Dialog,
  DialogContent,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  EmptyState,
  EmptyStateDescription,
  EmptyStateHint,
  EmptyStateTitle,
  Input,
  Kbd,
  KbdCombo,
  Label,
  PageBody,
  Popover,
  PopoverContent,
  PopoverSeparator,
  PopoverTrigger,
  RadioGroup,
  RadioGroupItem,
  ScreenHeader,
  Skeleton,
  useCmdKey,
  useDebouncedValue,
  useLoadMoreSentinel,
  type BadgeProps,
} from "../ui/index.ts";
import { comboGlyphs, comboGlyphText, pageShortcutCombo } from "./combo-glyphs.ts";
import {
  activeFilterCount,
  HISTORY_FILTER_DEBOUNCE_MS,
  historyRequestFilters,
  INITIAL_HISTORY_FILTERS,
  useDictationHistory,
  type HistoryFilters,
  type HistoryRange,
} from "./use-dictation-history.ts";

type HistoryTexts = Texts["history"];

/** The dictation combination shown while the user's own is not known. */
const DEFAULT_DICTATION_COMBO = "Alt+D";

const SOURCE_BADGE: Readonly<Record<HistorySource, BadgeProps["variant"]>> = {
  mail: "aegean",
  chat: "hyacinth",
  code: "patina",
  notes: "gold",
  ai: "default",
  other: "default",
};

const RANGES: readonly { range: HistoryRange; label: (t: HistoryTexts) => string }[] = [
  { range: "today", label: (t) => t.toolbar.ranges.today },
  { range: "7d", label: (t) => t.toolbar.ranges.sevenDays },
  { range: "30d", label: (t) => t.toolbar.ranges.thirtyDays },
  { range: "all", label: (t) => t.toolbar.ranges.allTime },
];

// ---------------------------------------------------------------- formatting

const localeOf = (lang: string) => (lang === "fr" ? "fr-FR" : "en-US");

function sameLocalDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** Hours and minutes, two digits each, on the 24-hour clock. */
export function formatClock(date: Date, lang: string): string {
  return new Intl.DateTimeFormat(localeOf(lang), { hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(date);
}

/** The row's time: the clock for today, else the short weekday. */
export function formatRowTime(date: Date, lang: string, now: Date = new Date()): string {
  if (sameLocalDay(date, now)) return formatClock(date, lang);
  return new Intl.DateTimeFormat(localeOf(lang), { weekday: "short" }).format(date);
}

/** "Today at 09:05", "Yesterday at 09:05", or the long weekday, day and short month " at " the clock. */
export function formatWhen(date: Date, lang: string, t: HistoryTexts, now: Date = new Date()): string {
  const clock = formatClock(date, lang);
  if (sameLocalDay(date, now)) return `${t.modal.todayAtPrefix}${clock}`;
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameLocalDay(date, yesterday)) return `${t.modal.yesterdayAtPrefix}${clock}`;
  const day = new Intl.DateTimeFormat(localeOf(lang), { weekday: "long", day: "numeric", month: "short" }).format(date);
  return `${day}${t.modal.otherDayAtSeparator}${clock}`;
}

/** "—" for no speech, "42s" below a minute, else "1m15s" or "2m". */
export function formatDuration(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !(seconds > 0)) return "—";
  if (seconds < 60) return `${seconds}s`;
  const minutes = Math.floor(seconds / 60);
  const rest = seconds % 60;
  return rest === 0 ? `${minutes}m` : `${minutes}m${rest}s`;
}

export function countWords(text: string | null): number {
  if (text === null) return 0;
  const trimmed = text.trim();
  return trimmed === "" ? 0 : trimmed.split(/\s+/).length;
}

/** The text with every case-insensitive, literal occurrence of `query` marked. */
export function highlight(text: string, query: string): ReactNode {
  const needle = query.trim();
  if (needle === "") return text;
  const pattern = new RegExp(`(${needle.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")})`, "gi");
  return text.split(pattern).map((part, index) =>
    index % 2 === 1 ? (
      <mark key={index} className="bg-transparent font-bold text-primary">
        {part}
      </mark>
    ) : (
      part
    ),
  );
}

// ---------------------------------------------------------------- pieces

function SourceBadge({ bundleId, t }: { bundleId: string | null; t: HistoryTexts }) {
  const source = historySourceOf(bundleId);
  return (
    <Badge variant={SOURCE_BADGE[source]} data-source={source}>
      {t.row.sourcesShort[source]}
    </Badge>
  );
}

function Caps({ combo }: { combo: string }) {
  return <KbdCombo keys={comboGlyphs(combo)} />;
}

function FiltersPopover({
  filters,
  setFilters,
  t,
}: {
  filters: HistoryFilters;
  setFilters: (filters: HistoryFilters) => void;
  t: HistoryTexts;
}) {
  const [open, setOpen] = useState(false);
  const count = activeFilterCount(filters);
  const toggle = (source: HistorySource, on: boolean) => {
    const sources = new Set(filters.sources);
    if (on) sources.add(source);
    else sources.delete(source);
    setFilters({ ...filters, sources });
  };
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <Button>
          {t.toolbar.filtersButton}
          {count > 0 && (
            <Badge variant="terracotta" data-testid="active-filter-count">
              {count}
            </Badge>
          )}
          <ChevronDown />
        </Button>
      </PopoverTrigger>
      <PopoverContent align="end" className="flex w-[240px] flex-col gap-2 p-2.5">
        <div className="text-[10px] font-bold tracking-[0.1em] text-muted-foreground uppercase">{t.toolbar.sourceLabel}</div>
        {HISTORY_SOURCES.map((source) => (
          <Label key={source} className="cursor-pointer normal-case tracking-normal">
            <Checkbox checked={filters.sources.has(source)} onCheckedChange={(state) => toggle(source, state === true)} />
            {t.toolbar.sources[source]}
          </Label>
        ))}
        <PopoverSeparator />
        <div className="text-[10px] font-bold tracking-[0.1em] text-muted-foreground uppercase">{t.toolbar.rangeLabel}</div>
        <RadioGroup
          value={filters.range}
          onValueChange={(range) => setFilters({ ...filters, range: range as HistoryRange })}
          aria-label={t.toolbar.rangeLabel}
        >
          {RANGES.map(({ range, label }) => (
            <Label key={range} className="cursor-pointer normal-case tracking-normal">
              <RadioGroupItem value={range} />
              {label(t)}
            </Label>
          ))}
        </RadioGroup>
        <div className="mt-1 flex flex-row justify-between gap-2">
          <Button variant="ghost" size="sm" onClick={() => setFilters(INITIAL_HISTORY_FILTERS)}>
            {t.toolbar.clearAll}
          </Button>
          <Button variant="primary" size="sm" onClick={() => setOpen(false)}>
            {t.toolbar.apply}
          </Button>
        </div>
      </PopoverContent>
    </Popover>
  );
}

function HistoryRow({
  item,
  query,
  lang,
  t,
  onOpen,
}: {
  item: DictationSessionSummary;
  query: string;
  lang: string;
  t: HistoryTexts;
  onOpen: () => void;
}) {
  return (
    <button
      type="button"
      data-slot="history-row"
      onClick={onOpen}
      className="grid h-10 w-full cursor-pointer grid-cols-[minmax(0,1fr)_auto_3.5rem_4.5rem] items-center gap-3 rounded-sm px-2 text-left hover:bg-elevated"
    >
      <span className="truncate">{item.finalText === null ? "—" : highlight(item.finalText, query)}</span>
      <span className="font-mono text-xs text-muted-foreground">{formatRowTime(item.startedAt, lang)}</span>
      <span className="text-right font-mono text-xs text-muted-foreground">{formatDuration(item.sttDuration)}</span>
      <span className="flex justify-end">
        <SourceBadge bundleId={item.targetAppBundleId} t={t} />
      </span>
    </button>
  );
}

function DetailDialog({
  item,
  profiles,
  lang,
  t,
  onClose,
  onDelete,
}: {
  item: DictationSessionSummary;
  profiles: readonly DictationProfile[];
  lang: string;
  t: HistoryTexts;
  onClose: () => void;
  onDelete: () => void;
}) {
  const text = item.finalText ?? "";
  const appName = findAppByBundleId(item.targetAppBundleId)?.name ?? item.targetAppName ?? t.modal.unknownApp;
  const words = countWords(item.finalText);
  const profile = item.profileId === null ? undefined : profiles.find((p) => p.id === item.profileId);
  const meta = [
    formatWhen(item.startedAt, lang, t),
    formatDuration(item.sttDuration),
    `${words} ${words === 1 ? t.modal.wordSingular : t.modal.wordPlural}`,
    ...(profile === undefined ? [] : [profile.name]),
  ].join(" · ");

  const copy = () => {
    if (text === "") return;
    writeClipboardText(text).then(
      () => toast.success(t.modal.copySuccess),
      () => toast.error(t.modal.copyFailure),
    );
  };
  useCmdKey("Enter", copy);
  useCmdKey("Backspace", onDelete);

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent size="lg" height="auto" aria-describedby={undefined}>
        <DialogHeader className="justify-start gap-2.5">
          <SourceBadge bundleId={item.targetAppBundleId} t={t} />
          <DialogTitle>{appName}</DialogTitle>
        </DialogHeader>
        <div className="flex flex-col gap-3 p-3.5">
          <div data-slot="history-meta" className="font-mono text-xs text-muted-foreground">
            {meta}
          </div>
          <button
            type="button"
            title={t.modal.copyToCopy}
            onClick={copy}
            className="max-h-[320px] cursor-pointer overflow-y-auto rounded-sm border-2 border-border-subtle bg-canvas p-3 text-left whitespace-pre-wrap"
          >
            {item.finalText ?? "—"}
          </button>
        </div>
        <DialogFooter>
          <div className="flex flex-row items-center gap-3 text-xs text-muted-foreground">
            <span className="inline-flex items-center gap-1.5">
              <Caps combo={pageShortcutCombo("Enter")} />
              {t.modal.copyButton}
            </span>
            <span className="inline-flex items-center gap-1.5">
              <Kbd>{t.toolbar.escKey}</Kbd>
              {t.modal.closeButton}
            </span>
          </div>
          <Button variant="danger" size="sm" onClick={onDelete}>
            <Trash2 />
            {t.modal.deleteButton}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

// ---------------------------------------------------------------- the screen

export interface HistoryScreenProps {
  /** The outbox whose waiting dictations are counted; the page's own by default. */
  outbox?: Pick<DictationOutbox, "subscribe" | "getPendingCount" | "clear">;
}

export function HistoryScreen({ outbox }: HistoryScreenProps = {}) {
  const { t: texts, lang } = useI18n();
  const t = texts.history;
  const api = useBackend();
  const [search, setSearch] = useState("");
  const [filters, setFilters] = useState<HistoryFilters>(INITIAL_HISTORY_FILTERS);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const searchField = useRef<HTMLInputElement>(null);

  // Built when the search or the filters change (so "since" is taken then), not at each page.
  const requestFilters = useMemo(() => historyRequestFilters(search, filters), [search, filters]);
  const listFilters = useDebouncedValue(requestFilters, HISTORY_FILTER_DEBOUNCE_MS);
  const history = useDictationHistory(listFilters, outbox === undefined ? {} : { outbox });

  const profiles = useQuery(api.profiles.list.queryOptions()).data ?? [];
  const shortcuts = useQuery(api.shortcuts.list.queryOptions()).data;
  const dictationCombo = shortcuts?.find((entry) => entry.action === "dictation")?.currentCombo ?? DEFAULT_DICTATION_COMBO;

  const selected = selectedId === null ? undefined : history.items.find((item) => item.id === selectedId);
  useEffect(() => {
    // The dialog goes once its dictation leaves the loaded list (deleted or filtered away).
    if (selectedId !== null && selected === undefined) setSelectedId(null);
  }, [selectedId, selected]);

  useCmdKey("f", () => searchField.current?.focus());
  const sentinel = useLoadMoreSentinel(history.hasMore, history.loadMore);

  const remove = (id: string) => {
    if (history.isDeleting) return;
    history.remove(id).then(
      () => setSelectedId((current) => (current === id ? null : current)),
      // The dialog stays open and the list unchanged.
      () => {},
    );
  };

  const buckets = bucketByDay(history.items, (item) => item.startedAt, {
    today: t.list.bucketToday,
    yesterday: t.list.bucketYesterday,
    thisWeek: t.list.bucketThisWeek,
    thisMonth: t.list.bucketThisMonth,
    earlier: t.list.bucketEarlier,
  });
  const activeQuery = listFilters?.query ?? "";

  let list: ReactNode;
  if (history.isLoading) {
    list = (
      <div className="flex flex-col gap-2" data-slot="history-loading">
        {[0, 1, 2].map((key) => (
          <Skeleton key={key} className="h-10" />
        ))}
      </div>
    );
  } else if (history.items.length === 0) {
    list =
      listFilters !== undefined ? (
        <EmptyState>
          <EmptyStateTitle>{t.empty.noMatchTitle}</EmptyStateTitle>
          <EmptyStateDescription>{t.empty.noMatchDescription}</EmptyStateDescription>
        </EmptyState>
      ) : (
        <EmptyState>
          <EmptyStateTitle>{t.empty.noItemsTitle}</EmptyStateTitle>
          <EmptyStateDescription>{t.empty.noItemsDescription}</EmptyStateDescription>
          <EmptyStateHint data-slot="history-hint">
            {t.empty.hintHold}
            <Caps combo={dictationCombo} />
            <span className="text-muted-foreground">{t.empty.hintAnywhere}</span>
          </EmptyStateHint>
        </EmptyState>
      );
  } else {
    list = buckets.map((bucket) => (
      <Card key={bucket.label} data-slot="history-bucket" className="gap-0.5">
        <CardHeader>
          <span>{bucket.label}</span>
          <span>{bucket.items.length}</span>
        </CardHeader>
        {bucket.items.map((item) => (
          <HistoryRow key={item.id} item={item} query={activeQuery} lang={lang} t={t} onOpen={() => setSelectedId(item.id)} />
        ))}
      </Card>
    ));
  }

  return (
    <div className="flex h-full min-h-0 flex-col">
      <ScreenHeader
        title={t.header.title}
        subtitle={t.header.subtitle}
        actions={
          <Button size="icon-sm" aria-label={t.header.refreshAria} onClick={history.refresh}>
            <RefreshCw />
          </Button>
        }
      />
      <PageBody>
        {history.pendingCount > 0 && (
          <p role="status" className="font-mono text-xs text-muted-foreground">
            {history.pendingCount === 1
              ? t.pendingSync.one
              : t.pendingSync.many.replace("{count}", String(history.pendingCount))}
          </p>
        )}
        <div className="flex flex-row items-center gap-2">
          <div className="relative flex-1">
            <Input
              ref={searchField}
              size="lg"
              className="pr-16 pl-8"
              placeholder={t.toolbar.searchPlaceholder}
              value={search}
              onChange={(event) => setSearch(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Escape" && search !== "") {
                  event.preventDefault();
                  setSearch("");
                }
              }}
            />
            {/* After the field: its focus lift (a transform) paints it over earlier siblings. */}
            <Search
              data-slot="search-icon"
              className="pointer-events-none absolute top-1/2 left-2.5 size-3.5 -translate-y-1/2 text-muted-foreground"
            />
            <Kbd className="absolute top-1/2 right-2.5 -translate-y-1/2" data-slot="search-key">
              {search === "" ? comboGlyphText(pageShortcutCombo("F")) : t.toolbar.escKey}
            </Kbd>
          </div>
          <FiltersPopover filters={filters} setFilters={setFilters} t={t} />
        </div>
        {list}
        <div ref={sentinel} data-slot="load-more" aria-hidden="true" />
        {history.isLoadingMore && <p className="text-center font-mono text-xs text-muted-foreground">{t.list.loadingMore}</p>}
      </PageBody>
      {selected !== undefined && (
        <DetailDialog
          item={selected}
          profiles={profiles}
          lang={lang}
          t={t}
          onClose={() => setSelectedId(null)}
          onDelete={() => remove(selected.id)}
        />
      )}
    </div>
  );
}

export const component = HistoryScreen;
