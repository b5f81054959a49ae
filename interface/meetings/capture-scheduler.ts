// Timers built from the calendar's upcoming meetings: a calendar sync a minute before each
// meeting and a capture proposal ten seconds before it starts.

import type { UpcomingMeeting } from "../frame/backend-catalogue.ts";

/** The fields of an upcoming meeting the schedule reads. */
export type ScheduledMeeting = Pick<UpcomingMeeting, "id" | "title" | "startTime" | "endTime" | "captureDismissedAt">;

export const PRE_SYNC_LEAD_MS = 60_000;
export const PROPOSE_LEAD_MS = 10_000;

export interface MeetingCaptureSchedulerDeps {
  now(): number;
  listUpcoming(): Promise<ScheduledMeeting[]>;
  syncBeforeCapture(): Promise<void>;
  proposeCapture(meeting: ScheduledMeeting): void;
}

interface MeetingTimers {
  syncTimer?: ReturnType<typeof setTimeout>;
  armTimer?: ReturnType<typeof setTimeout>;
}

export class MeetingCaptureScheduler {
  readonly #deps: MeetingCaptureSchedulerDeps;
  readonly #timers = new Map<string, MeetingTimers>();
  #disposed = false;

  constructor(deps: MeetingCaptureSchedulerDeps) {
    this.#deps = deps;
  }

  /** Rebuilds every timer from a fresh list; a failed list leaves the timers as they are. */
  async refresh(): Promise<void> {
    if (this.#disposed) {
      return;
    }
    const meetings = await this.#deps.listUpcoming();
    if (this.#disposed) {
      return;
    }
    this.#clearAll();
    for (const meeting of meetings) {
      this.#schedule(meeting);
    }
  }

  dispose(): void {
    this.#disposed = true;
    this.#clearAll();
  }

  #schedule(meeting: ScheduledMeeting): void {
    if (meeting.captureDismissedAt != null) {
      return;
    }
    const now = this.#deps.now();
    const start = meeting.startTime.getTime();
    if (now >= meeting.endTime.getTime()) {
      return;
    }
    if (now >= start) {
      this.#propose(meeting);
      return;
    }
    const timers: MeetingTimers = {};
    const syncIn = start - PRE_SYNC_LEAD_MS - now;
    if (syncIn > 0) {
      timers.syncTimer = setTimeout(() => {
        this.#deps.syncBeforeCapture().catch(() => {});
      }, syncIn);
    }
    timers.armTimer = setTimeout(() => this.#propose(meeting), Math.max(0, start - PROPOSE_LEAD_MS - now));
    this.#timers.set(meeting.id, timers);
  }

  #propose(meeting: ScheduledMeeting): void {
    if (!this.#disposed) {
      this.#deps.proposeCapture(meeting);
    }
  }

  #clearAll(): void {
    for (const { syncTimer, armTimer } of this.#timers.values()) {
      if (syncTimer !== undefined) clearTimeout(syncTimer);
      if (armTimer !== undefined) clearTimeout(armTimer);
    }
    this.#timers.clear();
  }
}
