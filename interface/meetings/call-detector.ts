// Call detection from the host's microphone-usage events: a call application taking the
// microphone is offered as a capture, and a call capture stops two minutes after the
// microphone is released.

import type { MicUsageChange } from "./capture-host.ts";
import type { MeetingProposal } from "./capture-controls.ts";

/** At most one call proposal in this span. */
export const CALL_PROPOSAL_SPACING_MS = 10 * 60_000;
/** How long a released microphone may stay released before the call capture stops. */
export const DEFAULT_CALL_RELEASE_STOP_MS = 2 * 60_000;

export interface CallCaptureDetectorDeps {
  now(): number;
  isCaptureActive(): boolean;
  isCallCaptureActive(): boolean;
  isProposalArmed(): boolean;
  hasCalendarMeetingNow(): Promise<boolean>;
  proposeCallCapture(proposal: MeetingProposal): void;
  stopCallCapture(): void;
  /** The wait after the release, read at each release; two minutes unless a test sets it. */
  releaseStopMs?: () => number;
}

/** "Call <app> — HH:MM" with the local time of `atMs` in 24-hour form. */
export function callProposalTitle(app: string, atMs: number): string {
  const at = new Date(atMs);
  const two = (n: number) => String(n).padStart(2, "0");
  return `Call ${app} — ${two(at.getHours())}:${two(at.getMinutes())}`;
}

export class CallCaptureDetector {
  readonly #deps: CallCaptureDetectorDeps;
  #lastProposalMs: number | null = null;
  #releaseTimer: ReturnType<typeof setTimeout> | null = null;
  /** The last event said the microphone was released (no call application holds it). */
  #released = false;
  #disposed = false;

  constructor(deps: CallCaptureDetectorDeps) {
    this.#deps = deps;
  }

  async handle(change: MicUsageChange): Promise<void> {
    if (this.#disposed) {
      return;
    }
    this.#released = !change.active;
    if (!change.active) {
      if (this.#deps.isCallCaptureActive()) {
        this.#armRelease();
      }
      return;
    }
    this.#cancelRelease();
    if (this.#deps.isCaptureActive() || this.#deps.isProposalArmed() || this.#recentlyProposed()) {
      return;
    }
    let calendarMeetingNow = false;
    try {
      calendarMeetingNow = await this.#deps.hasCalendarMeetingNow();
    } catch {
      calendarMeetingNow = false;
    }
    if (calendarMeetingNow || this.#disposed) {
      return;
    }
    // The checks ran before the calendar answered; a capture or another proposal may have
    // come meanwhile.
    if (this.#deps.isCaptureActive() || this.#deps.isProposalArmed() || this.#recentlyProposed()) {
      return;
    }
    const now = this.#deps.now();
    this.#lastProposalMs = now;
    this.#deps.proposeCallCapture({
      source: "call",
      title: callProposalTitle(change.app, now),
      meetingId: null,
      detectedApp: change.app,
      endTimeMs: null,
    });
  }

  /**
   * A capture has begun. A call capture started after its application had already released
   * the microphone (the call ended while the proposal was shown) gets its release wait now.
   */
  captureStarted(): void {
    if (!this.#disposed && this.#released && this.#deps.isCallCaptureActive()) {
      this.#armRelease();
    }
  }

  dispose(): void {
    this.#disposed = true;
    this.#cancelRelease();
  }

  #armRelease(): void {
    this.#cancelRelease();
    this.#releaseTimer = setTimeout(() => {
      this.#releaseTimer = null;
      if (this.#deps.isCallCaptureActive()) {
        this.#deps.stopCallCapture();
      }
    }, this.#deps.releaseStopMs?.() ?? DEFAULT_CALL_RELEASE_STOP_MS);
  }

  #recentlyProposed(): boolean {
    return this.#lastProposalMs !== null && this.#deps.now() - this.#lastProposalMs < CALL_PROPOSAL_SPACING_MS;
  }

  #cancelRelease(): void {
    if (this.#releaseTimer !== null) {
      clearTimeout(this.#releaseTimer);
      this.#releaseTimer = null;
    }
  }
}
