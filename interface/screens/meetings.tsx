// The upcoming calendar meetings: kept in step with the back-end while the screen is shown
// (on opening, at each focus of the main window, on Refresh), with Join for a meeting's
// conference and Capture for a meeting under way.

import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { Mic, RefreshCw, Square, Video } from "lucide-react";
import { useEffect, useReducer, useRef, useState, useSyncExternalStore } from "react";
import { toast } from "sonner";
import type { CalendarSyncSummary, UpcomingMeeting } from "../frame/backend-catalogue.ts";
import { invalidateAfterWrite, useBackend } from "../frame/backend-client.ts";
import { errorDetail } from "../frame/errors.ts";
import { useI18n } from "../frame/i18n.tsx";
import { onMainWindowFocused } from "../frame/main-window.ts";
import { openUrl } from "../frame/shell.ts";
import type { ScreenCaptureControls } from "../meetings/capture-controller.ts";
import { meetingCaptureController } from "../meetings/meetings-environment.ts";
import { useCalendarConnections } from "../meetings/calendar-connections.ts";
import type { Texts } from "../texts/index.ts";
import {
  Badge,
  Button,
  Card,
  EmptyState,
  EmptyStateActions,
  EmptyStateDescription,
  EmptyStateTitle,
  PageBody,
  ScreenHeader,
} from "../ui/index.ts";

type SyncSource = "mount" | "focus" | "manual";

/** Under way from its start (included) to its end (excluded). */
export function isUnderWay(meeting: Pick<UpcomingMeeting, "startTime" | "endTime">, now: Date = new Date()): boolean {
  return meeting.startTime.getTime() <= now.getTime() && now.getTime() < meeting.endTime.getTime();
}

/** "09:05": two-digit hours and minutes on the 24-hour clock. */
export function meetingClock(date: Date, lang: string): string {
  return new Intl.DateTimeFormat(lang === "fr" ? "fr-FR" : "en-GB", {
    hour: "2-digit",
    minute: "2-digit",
    hourCycle: "h23",
  }).format(date);
}

/** The calendars' labels, and "— On n calendars" when more than one holds the meeting. */
export function sourcesLine(meeting: Pick<UpcomingMeeting, "labels" | "sourceCount">, t: Texts["meetings"]): string {
  const labels = meeting.labels.join(" · ");
  return meeting.sourceCount > 1 ? `${labels} — ${t.row.sharedPrefix}${meeting.sourceCount}${t.row.sharedSuffix}` : labels;
}

/** The conference address to hand to the browser, without surrounding blanks; null unless it is https. */
export function joinableLink(link: string | null): string | null {
  if (link === null) return null;
  const trimmed = link.trim();
  try {
    return new URL(trimmed).protocol === "https:" ? trimmed : null;
  } catch {
    return null;
  }
}

/** The longest wait a timer accepts. */
const MAX_TIMER_MS = 2 ** 31 - 1;

/**
 * Milliseconds until the next start or end of a listed meeting after `now`, when a row changes
 * between under way and not; null when none is ahead.
 */
export function nextBoundaryDelayMs(
  meetings: readonly Pick<UpcomingMeeting, "startTime" | "endTime">[],
  now: number,
): number | null {
  let next: number | null = null;
  for (const meeting of meetings) {
    for (const at of [meeting.startTime.getTime(), meeting.endTime.getTime()]) {
      if (at > now && (next === null || at < next)) next = at;
    }
  }
  return next === null ? null : Math.min(next - now, MAX_TIMER_MS);
}

/** Redraws at each start or end of a listed meeting, so Capture appears and goes on time. */
function useRedrawAtBoundaries(meetings: readonly UpcomingMeeting[]): void {
  const [tick, redraw] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    const delay = nextBoundaryDelayMs(meetings, Date.now());
    if (delay === null) return;
    const timer = setTimeout(redraw, delay);
    return () => clearTimeout(timer);
  }, [meetings, tick]);
}

/** What a manual synchronisation tells the user: the meetings added, "up to date", or nothing. */
export function syncToast(summary: CalendarSyncSummary, t: Texts["toasts"]["meetings"]): string | null {
  const { added, updated, deleted } = summary.totalChanges;
  if (added > 0) return `${added}${added === 1 ? t.meetingAddedSingular : t.meetingsAddedPlural}`;
  return added + updated + deleted === 0 ? t.upToDate : null;
}

export interface MeetingsScreenProps {
  controller?: ScreenCaptureControls;
  /** The main window's focus gains; the shell's by default. */
  onFocus?: (handler: () => void) => Promise<() => Promise<void> | void>;
}

export function MeetingsScreen({ controller = meetingCaptureController, onFocus = onMainWindowFocused }: MeetingsScreenProps = {}) {
  const { t: texts, lang } = useI18n();
  const t = texts.meetings;
  const api = useBackend();
  const cache = useQueryClient();
  const navigate = useNavigate();
  const upcoming = useQuery(api.meetings.listUpcoming.queryOptions());
  const { connections, isLoading: connectionsLoading, loadFailed: connectionsFailed } = useCalendarConnections();
  const capture = useSyncExternalStore(controller.onCaptureState, controller.captureState);
  const sync = useMutation({
    ...api.meetings.syncNow.mutationOptions(),
    onSuccess: () => {
      void invalidateAfterWrite(cache, "meetings.syncNow");
      void controller.refreshSchedule();
    },
  });
  const syncRef = useRef(sync.mutateAsync);
  syncRef.current = sync.mutateAsync;
  // Every synchronisation of this screen counts, not only the latest one.
  const [syncsRunning, setSyncsRunning] = useState(0);
  const runSync = (source: SyncSource) => {
    setSyncsRunning((n) => n + 1);
    return syncRef.current({ source }).finally(() => setSyncsRunning((n) => n - 1));
  };
  const syncing = syncsRunning > 0;

  useEffect(() => {
    runSync("mount").catch(() => {});
    let stop: (() => Promise<void> | void) | null = null;
    let gone = false;
    onFocus(() => {
      runSync("focus").catch(() => {});
    }).then(
      (unlisten) => {
        if (gone) void unlisten();
        else stop = unlisten;
      },
      () => {},
    );
    return () => {
      gone = true;
      void stop?.();
    };
    // Once per opening of the screen.
  }, []);

  const refresh = () => {
    runSync("manual").then(
      (summary) => {
        const text = syncToast(summary, texts.toasts.meetings);
        if (text !== null) toast.success(text);
      },
      () => {},
    );
  };

  const join = (meeting: UpcomingMeeting) => {
    const link = joinableLink(meeting.conferenceLink);
    if (link === null) {
      toast.error(texts.toasts.meetings.joinRefused);
      return;
    }
    openUrl(link).catch((error: unknown) => toast.error(`${texts.toasts.meetings.joinFailed}${errorDetail(error)}`));
  };

  const meetings = upcoming.data ?? [];
  useRedrawAtBoundaries(meetings);
  // A connection list that failed to load says nothing about the calendars: the meetings still show.
  const connectionsKnown = !connectionsLoading && !connectionsFailed;
  const loaded = !upcoming.isLoading && !connectionsLoading;
  const count = meetings.length;
  const now = new Date();

  return (
    <div className="flex h-full min-h-0 flex-col">
      <ScreenHeader
        title={t.header.title}
        subtitle={count === 0 ? t.header.subtitleEmpty : `${count} ${count === 1 ? t.header.subtitleSingular : t.header.subtitlePlural}`}
        actions={
          <Button disabled={syncing} onClick={refresh}>
            <RefreshCw className={syncing ? "animate-spin" : undefined} />
            {syncing ? t.header.refreshing : t.header.refresh}
          </Button>
        }
      />
      <PageBody className="flex flex-col gap-3">
        {loaded && connectionsKnown && connections.length === 0 ? (
          <EmptyState>
            <EmptyStateTitle>{t.emptyNoConnections.title}</EmptyStateTitle>
            <EmptyStateDescription>{t.emptyNoConnections.description}</EmptyStateDescription>
            <EmptyStateActions>
              <Button variant="primary" onClick={() => void navigate({ to: "/calendars" })}>
                {t.emptyNoConnections.action}
              </Button>
            </EmptyStateActions>
          </EmptyState>
        ) : loaded && count === 0 ? (
          <EmptyState>
            <EmptyStateTitle>{t.emptyNoMeetings.title}</EmptyStateTitle>
            <EmptyStateDescription>{t.emptyNoMeetings.description}</EmptyStateDescription>
          </EmptyState>
        ) : (
          count > 0 && (
            <Card className="gap-0">
              {meetings.map((meeting) => {
                const live = isUnderWay(meeting, now);
                const captured = capture.phase !== "idle" && capture.meetingId === meeting.id;
                return (
                  <div key={meeting.id} data-slot="meeting-row" data-under-way={live} className="flex flex-row items-center gap-3 py-2">
                    <span className="w-12 shrink-0 font-mono text-sm font-bold">{meetingClock(meeting.startTime, lang)}</span>
                    <div className="flex min-w-0 flex-1 flex-col">
                      <span className="truncate font-bold">{meeting.title}</span>
                      <span className="truncate font-mono text-xs text-muted-foreground">{sourcesLine(meeting, t)}</span>
                    </div>
                    {captured ? (
                      <>
                        <Badge variant="crimson" data-slot="capture-state">
                          {capture.phase === "recording" ? t.row.recording : t.row.starting}
                        </Badge>
                        <Button variant="danger" size="sm" onClick={() => void controller.settleCapture()}>
                          <Square />
                          {t.row.stop}
                        </Button>
                      </>
                    ) : (
                      live && (
                        <Button
                          variant="primary"
                          size="sm"
                          disabled={capture.phase !== "idle"}
                          title={capture.phase !== "idle" ? t.row.captureBusy : undefined}
                          onClick={() => controller.startManualCapture(meeting)}
                        >
                          <Mic />
                          {t.row.capture}
                        </Button>
                      )
                    )}
                    <Button variant={live ? "default" : "primary"} size="sm" onClick={() => join(meeting)}>
                      <Video />
                      {t.row.join}
                    </Button>
                  </div>
                );
              })}
            </Card>
          )
        )}
      </PageBody>
    </div>
  );
}

export const component = MeetingsScreen;
