// What the user sees of meeting capture: the phase (idle, armed with a proposal, recording),
// the capture microphone's mute with its markers, and the publication of that state to the
// island on "meetings:capture-stream".

/** One offer to capture. */
export interface MeetingProposal {
  source: "calendar" | "call";
  title: string;
  meetingId: string | null;
  detectedApp: string | null;
  endTimeMs: number | null;
}

export type MeetingCapturePhase = "idle" | "armed" | "recording";

export interface MeetingCaptureSnapshot {
  phase: MeetingCapturePhase;
  proposal: MeetingProposal | null;
  muted: boolean;
  reconnecting: boolean;
  elapsedSeconds: number;
}

/** Why a capture stopped. `audio_fail`: the mixed audio died while recording. */
export type MeetingStopReason = "user" | "end_time" | "hard_cap" | "soniox_fail" | "mic_released" | "audio_fail";

/**
 * Where a stopped capture's data went: "ended" (delivered, or discarded), "sync-pending"
 * (kept in the pending file for a later try), "refused" (saved with what the server took; the
 * part it refused for good is kept in the pending file, no longer sent by itself), "lost"
 * (neither delivered nor kept), "saving" (on file and still being delivered when the stop
 * came back; the notification tells the end).
 */
export type MeetingCaptureSettlement = "ended" | "sync-pending" | "refused" | "lost" | "saving";

export interface MeetingCaptureOutcome {
  reason: MeetingStopReason;
  elapsedSeconds: number;
  discarded: boolean;
  settlement: MeetingCaptureSettlement;
}

export type MeetingStartFailureReason = "capture_active" | "microphone" | "unavailable";

export type MeetingCaptureStreamMessage =
  | { kind: "propose"; proposal: MeetingProposal }
  | { kind: "started" }
  | { kind: "start-failed"; reason: MeetingStartFailureReason }
  | { kind: "state"; muted: boolean; reconnecting: boolean; elapsedSeconds: number }
  | { kind: "replay"; snapshot: MeetingCaptureSnapshot }
  | { kind: "ended"; outcome: MeetingCaptureOutcome | null };

export type MeetingCaptureAction =
  | { kind: "start" }
  | { kind: "stop" }
  | { kind: "toggle-mute" }
  | { kind: "dismiss" }
  | { kind: "request-replay" };

export interface MuteMarker {
  text: "mute_start" | "mute_end";
  startMs: number;
}

/** A calendar proposal lives until 5 minutes after its anchor (or now); a call one 30 s. */
export const CALENDAR_PROPOSAL_LIFETIME_MS = 5 * 60_000;
export const CALL_PROPOSAL_LIFETIME_MS = 30_000;

export interface MeetingCaptureControlsDeps {
  now(): number;
  /** Mutes the meeting mix's own microphone. */
  setMicrophoneMuted(muted: boolean): Promise<void>;
  publishStream(message: MeetingCaptureStreamMessage): void;
  syncTrayMute(muted: boolean): Promise<void>;
  onMuteError(error: unknown, muting: boolean): void;
  notifyArmed(proposal: MeetingProposal): Promise<void>;
  notifyBusy(proposal: MeetingProposal): Promise<void>;
}

export class MeetingCaptureControls {
  readonly #deps: MeetingCaptureControlsDeps;
  #phase: MeetingCapturePhase = "idle";
  #proposal: MeetingProposal | null = null;
  #muted = false;
  #reconnecting = false;
  #recordingStart: number | null = null;
  #generation = 0;
  #markers: MuteMarker[] = [];
  readonly #proposed = new Set<string>();
  readonly #busyNotified = new Set<string>();
  #expiry: ReturnType<typeof setTimeout> | null = null;
  #disposed = false;

  constructor(deps: MeetingCaptureControlsDeps) {
    this.#deps = deps;
  }

  propose(proposal: MeetingProposal, anchorMs?: number): void {
    if (this.#disposed) {
      return;
    }
    if (this.#phase === "recording") {
      const key = proposal.meetingId ?? proposal.title;
      if (!this.#busyNotified.has(key)) {
        this.#busyNotified.add(key);
        this.#deps.notifyBusy(proposal).catch(() => {});
      }
      return;
    }
    if (proposal.meetingId !== null) {
      if (this.#proposed.has(proposal.meetingId)) {
        return;
      }
      this.#proposed.add(proposal.meetingId);
    }
    this.#phase = "armed";
    this.#proposal = proposal;
    this.#muted = false;
    this.#reconnecting = false;
    this.#recordingStart = null;
    this.#markers = [];
    this.#deps.publishStream({ kind: "propose", proposal });
    this.#deps.notifyArmed(proposal).catch(() => {});
    const now = this.#deps.now();
    const lifetime = proposal.source === "calendar" ? CALENDAR_PROPOSAL_LIFETIME_MS : CALL_PROPOSAL_LIFETIME_MS;
    const expiresAt = Math.max((anchorMs ?? now) + lifetime, now + lifetime);
    this.#clearExpiry();
    this.#expiry = setTimeout(() => {
      this.#expiry = null;
      this.dismiss();
    }, expiresAt - now);
  }

  dismiss(): void {
    if (this.#phase !== "armed") {
      return;
    }
    this.#clearExpiry();
    this.#reset();
    this.#deps.publishStream({ kind: "ended", outcome: null });
  }

  beginRecording(): void {
    this.#clearExpiry();
    this.#generation += 1;
    this.#recordingStart = this.#deps.now();
    this.#markers = [];
    this.#phase = "recording";
    this.#muted = false;
    this.#reconnecting = false;
    this.#deps.publishStream({ kind: "started" });
  }

  reportStartFailure(reason: MeetingStartFailureReason): void {
    if (this.#phase === "armed") {
      this.#deps.publishStream({ kind: "start-failed", reason });
    }
  }

  endRecording(outcome: MeetingCaptureOutcome): void {
    if (this.#phase !== "recording") {
      return;
    }
    this.#reset();
    this.#deps.publishStream({ kind: "ended", outcome });
  }

  setReconnecting(flag: boolean): void {
    if (this.#phase !== "recording" || this.#reconnecting === flag) {
      return;
    }
    this.#reconnecting = flag;
    this.publishState();
  }

  publishState(): void {
    this.#deps.publishStream({
      kind: "state",
      muted: this.#muted,
      reconnecting: this.#reconnecting,
      elapsedSeconds: this.#elapsedSeconds(),
    });
  }

  replay(): void {
    this.#deps.publishStream({ kind: "replay", snapshot: this.snapshot() });
  }

  snapshot(): MeetingCaptureSnapshot {
    return {
      phase: this.#phase,
      proposal: this.#proposal,
      muted: this.#muted,
      reconnecting: this.#reconnecting,
      elapsedSeconds: this.#elapsedSeconds(),
    };
  }

  async toggleMute(): Promise<void> {
    if (this.#phase !== "recording") {
      return;
    }
    const generation = this.#generation;
    const target = !this.#muted;
    const current = () => this.#generation === generation && this.#phase === "recording";
    try {
      await this.#deps.setMicrophoneMuted(target);
    } catch (error) {
      this.#deps.onMuteError(error, target);
      if (current()) {
        this.#deps.syncTrayMute(this.#muted).catch(() => {});
      }
      return;
    }
    if (!current()) {
      return;
    }
    this.#muted = target;
    this.#markers.push({
      text: target ? "mute_start" : "mute_end",
      startMs: this.#deps.now() - (this.#recordingStart ?? this.#deps.now()),
    });
    this.publishState();
    this.#deps.syncTrayMute(target).catch(() => {});
  }

  isRecording(): boolean {
    return this.#phase === "recording";
  }

  isMuted(): boolean {
    return this.#muted;
  }

  armedProposal(): MeetingProposal | null {
    return this.#phase === "armed" ? this.#proposal : null;
  }

  drainMuteMarkers(): MuteMarker[] {
    return this.#markers.splice(0);
  }

  /**
   * Ends the controls with their engine: a proposal still offered is withdrawn from the
   * island (it could no longer be started), and nothing is proposed any more.
   */
  dispose(): void {
    this.dismiss();
    this.#clearExpiry();
    this.#disposed = true;
  }

  #elapsedSeconds(): number {
    if (this.#recordingStart === null) {
      return 0;
    }
    return Math.max(0, Math.floor((this.#deps.now() - this.#recordingStart) / 1000));
  }

  #reset(): void {
    this.#phase = "idle";
    this.#proposal = null;
    this.#muted = false;
    this.#reconnecting = false;
    this.#recordingStart = null;
  }

  #clearExpiry(): void {
    if (this.#expiry !== null) {
      clearTimeout(this.#expiry);
      this.#expiry = null;
    }
  }
}
