// One meeting capture at a time: permissions, the capture opened on the back-end, the host's
// mixed audio streamed to the speech service with speaker labels, final tokens uploaded as
// segments in batches, and at the end the capture finalised, discarded, or kept in the
// pending file for the next start.

import { AudioSource } from "../dictation/audio-source.ts";
import type { SttSession } from "../dictation/stt-client.ts";
import { HostChannel } from "../frame/host-bridge.ts";
import { audioMixStart, audioMixStop, mapMeetingMixError, onCaptureError } from "./capture-host.ts";
import type { MeetingCaptureControls, MeetingStartFailureReason, MeetingStopReason } from "./capture-controls.ts";
import { isParked, MAX_PENDING_REFUSALS, type PendingSyncEntry, type PendingSyncStore } from "./pending-sync.ts";
import { metaSegment, SegmentBuilder, type MeetingSegment } from "./segments.ts";

export type MeetingTrigger = "calendar" | "mic_detected" | "manual";

export interface MeetingStartRequest {
  meetingId: string | null;
  title: string;
  trigger: MeetingTrigger;
  detectedApp: string | null;
  endTimeMs: number | null;
}

export type MeetingStartResult = { started: true } | { started: false; reason: MeetingStartFailureReason };

export interface MeetingBackend {
  startCapture(input: {
    meetingId?: string;
    trigger: MeetingTrigger;
    microphoneOnly: boolean;
    detectedApp?: string;
  }): Promise<{ captureId: string }>;
  appendSegments(input: { captureId: string; segments: MeetingSegment[] }, signal: AbortSignal): Promise<unknown>;
  finalizeCapture(input: { captureId: string; reason: string }, signal: AbortSignal): Promise<unknown>;
  discardCapture(input: { captureId: string }, signal: AbortSignal): Promise<unknown>;
  recoverInterruptedCaptures(): Promise<{ recovered: number; titles: (string | null)[] }>;
}

export interface CapturePermissions {
  checkMicrophone(): Promise<string>;
  requestMicrophone(): Promise<string>;
  checkSystemAudio(): Promise<string>;
  requestSystemAudio(): Promise<string>;
}

/** The mixed audio of one capture. */
export interface MixSource extends AsyncIterable<Uint8Array> {
  stop(): Promise<void>;
}

export interface ReconnectHooks {
  onAttempt(): void;
  onSuccess(): void;
}

export interface PipelineNotices {
  microphoneDenied(): void;
  systemAudioDegraded(): void;
  startFailed(error: unknown): void;
  /** The data waits in the pending file for the next start. */
  syncPending(): void;
  /** The discard waits in the pending file for the next start. */
  discardPending(): void;
  /** Neither delivered nor kept: the pending file could not be written. */
  syncSaveFailed(): void;
  /** The back-end refused a pending capture for good; it stays on file, no longer sent. */
  syncRefused(title: string): void;
  captureMenu(active: boolean): void;
  captureFinished(title: string, reason: MeetingStopReason): void;
}

export interface MeetingCapturePipelineDeps {
  now(): number;
  userId: string;
  controls: Pick<
    MeetingCaptureControls,
    "beginRecording" | "endRecording" | "publishState" | "setReconnecting" | "drainMuteMarkers" | "isMuted"
  >;
  backend: MeetingBackend;
  pending: Pick<PendingSyncStore, "load" | "save" | "clear">;
  permissions: CapturePermissions;
  openMix(microphoneOnly: boolean): MixSource;
  transcribe(mix: AsyncIterable<Uint8Array>, hooks: ReconnectHooks): Promise<SttSession>;
  notices: PipelineNotices;
  afterStop(): void;
  /** The waits between tries; timers unless a test replaces them. */
  wait?(ms: number): Promise<void>;
}

export const FLUSH_INTERVAL_MS = 30_000;
export const HARD_CAP_MS = 120 * 60_000;
export const DISCARD_UNDER_MS = 15_000;
export const SESSION_FINALIZE_LIMIT_MS = 2000;
export const RETRY_WAITS_MS = [1000, 2000, 5000] as const;
/** A back-end call that has not answered by then counts as failed. */
export const BACKEND_CALL_LIMIT_MS = 20_000;
const STATE_TICK_MS = 1000;
const CAPTURE_ALREADY_ACTIVE = "CAPTURE_ALREADY_ACTIVE";
const CAPTURE_NOT_FOUND = "CAPTURE_NOT_FOUND";

// ---------------------------------------------------------------- the mixed audio

/** The host's meeting mix as an audio source: `audio_mix_start` on a fresh channel. */
export function createMeetingMixSource(microphoneOnly: boolean): AudioSource {
  return new AudioSource({
    async start(onChunk) {
      await audioMixStart(microphoneOnly, new HostChannel<number[]>(onChunk));
    },
    stop: () => audioMixStop(),
    listenError: (handler) => onCaptureError(handler),
    mapError: (text) => mapMeetingMixError(text),
  });
}

// ---------------------------------------------------------------- delivery with retries

export type Delivery = { kind: "delivered" } | { kind: "failed" } | { kind: "refused"; code: string };

function httpStatusOf(error: unknown): number | null {
  const data = (error as { data?: { httpStatus?: unknown } } | null)?.data;
  return typeof data?.httpStatus === "number" ? data.httpStatus : null;
}

function codeOf(error: unknown): string {
  const data = (error as { data?: { featureCode?: unknown; code?: unknown } } | null)?.data;
  const code = data?.featureCode ?? data?.code;
  return typeof code === "string" ? code : "REFUSED";
}

/**
 * A refusal that trying again cannot change: a client error of the back-end, except a lost
 * session (401), a time-out (408) and a rate limit (429).
 */
export function isPermanentRefusal(error: unknown): boolean {
  const status = httpStatusOf(error);
  return status !== null && status >= 400 && status < 500 && ![401, 408, 429].includes(status);
}

/** Runs `call` with a signal that aborts it after the limit; the time-out rejects. */
export function withCallLimit<T>(call: (signal: AbortSignal) => Promise<T>, limitMs = BACKEND_CALL_LIMIT_MS): Promise<T> {
  const controller = new AbortController();
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => {
      controller.abort();
      reject(new Error(`no answer within ${limitMs} ms`));
    }, limitMs);
    call(controller.signal).then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

/**
 * The call, then after 1, 2 and 5 s again: delivered at the first success, failed after the
 * fourth failure, refused at once on a permanent refusal.
 */
export async function sendWithRetries(
  call: (signal: AbortSignal) => Promise<unknown>,
  wait: (ms: number) => Promise<void>,
): Promise<Delivery> {
  for (let attempt = 0; ; attempt += 1) {
    try {
      await withCallLimit(call);
      return { kind: "delivered" };
    } catch (error) {
      if (isPermanentRefusal(error)) {
        return { kind: "refused", code: codeOf(error) };
      }
      const pause = RETRY_WAITS_MS[attempt];
      if (pause === undefined) {
        return { kind: "failed" };
      }
      await wait(pause);
    }
  }
}

// ---------------------------------------------------------------- the pipeline

interface ActiveCapture {
  captureId: string;
  title: string;
  trigger: MeetingTrigger;
  mix: MixSource;
  session: SttSession;
  startedAtMs: number;
  buffer: MeetingSegment[];
  segments: SegmentBuilder;
  phase: "recording" | "stopping";
  timers: ReturnType<typeof setTimeout>[];
  tick: ReturnType<typeof setInterval> | null;
  flushTimer: ReturnType<typeof setTimeout> | null;
  tokensLoop: Promise<void>;
  /** The uploads of this capture, one after another; the stop waits for them. */
  uploads: Promise<void>;
  /** The journal of undelivered segments, written one at a time. */
  journal: Promise<void>;
  journalDirty: boolean;
  settled: Promise<void> | null;
}

export class MeetingCapturePipeline {
  readonly #deps: MeetingCapturePipelineDeps;
  readonly #wait: (ms: number) => Promise<void>;
  #capture: ActiveCapture | null = null;
  #starting: Promise<MeetingStartResult> | null = null;
  #resuming: Promise<void> | null = null;
  /** A mix failure noticed before the capture it belongs to exists. */
  #mixFailedEarly = false;

  constructor(deps: MeetingCapturePipelineDeps) {
    this.#deps = deps;
    this.#wait = deps.wait ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
  }

  isActive(): boolean {
    return this.#capture !== null;
  }

  activeTrigger(): MeetingTrigger | null {
    return this.#capture?.trigger ?? null;
  }

  start(request: MeetingStartRequest): Promise<MeetingStartResult> {
    if (this.#capture !== null || this.#starting !== null) {
      return Promise.resolve({ started: false, reason: "capture_active" });
    }
    const starting = this.#startWithRecovery(request).finally(() => {
      this.#starting = null;
    });
    this.#starting = starting;
    return starting;
  }

  async stop(reason: MeetingStopReason): Promise<void> {
    if (this.#starting !== null) {
      await this.#starting.catch(() => undefined);
    }
    const capture = this.#capture;
    if (capture === null) {
      return;
    }
    if (capture.settled === null) {
      capture.settled = this.#stop(capture, reason);
    }
    return capture.settled;
  }

  /** Sends this user's pending entries again; a call while one runs shares it. */
  resumePending(): Promise<void> {
    if (this.#resuming === null) {
      this.#resuming = this.#resume().finally(() => {
        this.#resuming = null;
      });
    }
    return this.#resuming;
  }

  // ---- start ----

  async #startWithRecovery(request: MeetingStartRequest): Promise<MeetingStartResult> {
    try {
      return await this.#attempt(request);
    } catch (first) {
      if (codeOf(first) !== CAPTURE_ALREADY_ACTIVE || this.#capture !== null) {
        this.#deps.notices.startFailed(first);
        return { started: false, reason: "unavailable" };
      }
      try {
        await this.resumePending();
        await this.#deps.backend.recoverInterruptedCaptures();
      } catch {
        this.#deps.notices.startFailed(first);
        return { started: false, reason: "capture_active" };
      }
      try {
        return await this.#attempt(request);
      } catch (second) {
        this.#deps.notices.startFailed(second);
        const again = codeOf(second) === CAPTURE_ALREADY_ACTIVE && this.#capture === null;
        return { started: false, reason: again ? "capture_active" : "unavailable" };
      }
    }
  }

  async #attempt(request: MeetingStartRequest): Promise<MeetingStartResult> {
    const { permissions, notices, backend } = this.#deps;
    if (!(await granted(permissions.checkMicrophone, permissions.requestMicrophone))) {
      notices.microphoneDenied();
      return { started: false, reason: "microphone" };
    }
    const microphoneOnly = !(await granted(permissions.checkSystemAudio, permissions.requestSystemAudio));
    if (microphoneOnly) {
      notices.systemAudioDegraded();
    }
    const input: Parameters<MeetingBackend["startCapture"]>[0] = { trigger: request.trigger, microphoneOnly };
    if (request.meetingId !== null) input.meetingId = request.meetingId;
    if (request.detectedApp !== null) input.detectedApp = request.detectedApp;
    const { captureId } = await backend.startCapture(input);

    this.#mixFailedEarly = false;
    const mix = this.#deps.openMix(microphoneOnly);
    let session: SttSession;
    try {
      session = await this.#deps.transcribe(this.#watchMix(mix), {
        onAttempt: () => this.#deps.controls.setReconnecting(true),
        onSuccess: () => this.#deps.controls.setReconnecting(false),
      });
    } catch (error) {
      await mix.stop().catch(() => undefined);
      await withCallLimit((signal) => backend.finalizeCapture({ captureId, reason: "soniox_fail" }, signal)).catch(
        () => undefined,
      );
      notices.startFailed(error);
      return { started: false, reason: "unavailable" };
    }

    const now = this.#deps.now();
    const capture: ActiveCapture = {
      captureId,
      title: request.title,
      trigger: request.trigger,
      mix,
      session,
      startedAtMs: now,
      buffer: [],
      segments: new SegmentBuilder(),
      phase: "recording",
      timers: [],
      tick: null,
      flushTimer: null,
      tokensLoop: Promise.resolve(),
      uploads: Promise.resolve(),
      journal: Promise.resolve(),
      journalDirty: false,
      settled: null,
    };
    this.#capture = capture;
    capture.tokensLoop = this.#readTokens(capture);
    this.#deps.controls.beginRecording();
    notices.captureMenu(true);
    if (request.endTimeMs !== null && request.endTimeMs > now) {
      capture.timers.push(setTimeout(() => void this.stop("end_time"), request.endTimeMs - now));
    }
    capture.timers.push(setTimeout(() => void this.stop("hard_cap"), HARD_CAP_MS));
    capture.tick = setInterval(() => this.#deps.controls.publishState(), STATE_TICK_MS);
    this.#armFlush(capture);
    if (this.#mixFailedEarly) {
      void this.stop("audio_fail");
    }
    return { started: true };
  }

  /** The mix as the speech session reads it; a failure of the mix stops the capture. */
  async *#watchMix(mix: MixSource): AsyncGenerator<Uint8Array, void, undefined> {
    try {
      yield* mix;
    } catch (error) {
      if (this.#capture === null) {
        this.#mixFailedEarly = true;
      } else if (this.#capture.mix === mix) {
        void this.stop("audio_fail");
      }
      throw error;
    }
  }

  // ---- recording ----

  async #readTokens(capture: ActiveCapture): Promise<void> {
    try {
      for await (const batch of capture.session.tokens) {
        if (this.#capture !== capture) {
          continue;
        }
        const { segments, speakerChanged } = capture.segments.build(batch, () => this.#deps.now() - capture.startedAtMs);
        if (segments.length === 0) {
          continue;
        }
        capture.buffer.push(...segments);
        this.#writeJournal(capture);
        if (speakerChanged) {
          void this.#flush(capture);
        }
      }
    } catch {
      // The speech stream failed for good.
      if (capture.phase === "recording") {
        void this.stop("soniox_fail");
      }
    }
  }

  #armFlush(capture: ActiveCapture): void {
    if (capture.flushTimer !== null) {
      clearTimeout(capture.flushTimer);
    }
    capture.flushTimer = setTimeout(() => void this.#flush(capture), FLUSH_INTERVAL_MS);
  }

  /** Uploads what the buffer holds; the segments leave the buffer only once accepted. */
  #flush(capture: ActiveCapture): Promise<void> {
    if (this.#capture !== capture || capture.phase !== "recording") {
      return Promise.resolve();
    }
    this.#armFlush(capture);
    capture.uploads = capture.uploads.then(async () => {
      if (capture.phase !== "recording") {
        return;
      }
      capture.buffer.push(...this.#deps.controls.drainMuteMarkers().map(metaSegment));
      const batch = capture.buffer.slice();
      if (batch.length === 0) {
        return;
      }
      try {
        await withCallLimit((signal) =>
          this.#deps.backend.appendSegments({ captureId: capture.captureId, segments: batch }, signal),
        );
      } catch {
        return; // Kept for the next flush or the stop.
      }
      capture.buffer.splice(0, batch.length);
      this.#writeJournal(capture);
    });
    return capture.uploads;
  }

  /**
   * Keeps the running capture's undelivered segments in the pending file, so that a program
   * killed while recording sends them at its next start. One write at a time, the latest
   * state last.
   */
  #writeJournal(capture: ActiveCapture): void {
    if (capture.journalDirty) {
      return;
    }
    capture.journalDirty = true;
    capture.journal = capture.journal.then(async () => {
      capture.journalDirty = false;
      if (capture.phase !== "recording") {
        return;
      }
      await this.#deps.pending
        .save({ ...this.#entryOf(capture, "user"), open: true })
        .catch(() => undefined);
    });
  }

  #entryOf(capture: ActiveCapture, reason: MeetingStopReason): PendingSyncEntry {
    return {
      captureId: capture.captureId,
      userId: this.#deps.userId,
      title: capture.title,
      startedAtMs: capture.startedAtMs,
      reason,
      segments: capture.buffer.slice(),
    };
  }

  // ---- stop ----

  async #stop(capture: ActiveCapture, reason: MeetingStopReason): Promise<void> {
    capture.phase = "stopping";
    const elapsed = Math.max(0, Math.floor((this.#deps.now() - capture.startedAtMs) / 1000));
    const discard = reason === "user" && elapsed * 1000 < DISCARD_UNDER_MS;
    for (const timer of capture.timers) clearTimeout(timer);
    if (capture.tick !== null) clearInterval(capture.tick);
    if (capture.flushTimer !== null) clearTimeout(capture.flushTimer);

    await finishSession(capture.session);
    await capture.mix.stop().catch(() => undefined);
    await capture.tokensLoop;
    // An upload in flight when the stop began settles first: what it delivered leaves the
    // buffer, what it did not stays for the final upload.
    await capture.uploads;
    await capture.journal;

    const settlement = discard ? await this.#settleDiscard(capture, reason) : await this.#settleFinal(capture, reason);

    this.#capture = null;
    this.#deps.controls.endRecording({ reason, elapsedSeconds: elapsed, discarded: discard, settlement });
    this.#deps.notices.captureMenu(false);
    if (!discard) {
      this.#deps.notices.captureFinished(capture.title, reason);
    }
    this.#deps.afterStop();
  }

  async #settleDiscard(capture: ActiveCapture, reason: MeetingStopReason) {
    const delivery = await sendWithRetries(
      (signal) => this.#deps.backend.discardCapture({ captureId: capture.captureId }, signal),
      this.#wait,
    );
    if (delivery.kind === "delivered" || (delivery.kind === "refused" && delivery.code === CAPTURE_NOT_FOUND)) {
      await this.#deps.pending.clear(this.#deps.userId, capture.captureId).catch(() => undefined);
      return "ended" as const;
    }
    capture.buffer = [];
    return this.#keepPending({ ...this.#entryOf(capture, reason), discard: true }, delivery);
  }

  async #settleFinal(capture: ActiveCapture, reason: MeetingStopReason) {
    capture.buffer.push(...this.#deps.controls.drainMuteMarkers().map(metaSegment));
    if (this.#deps.controls.isMuted()) {
      capture.buffer.push({ type: "meta", text: "mute_end", startMs: this.#deps.now() - capture.startedAtMs });
    }
    const batch = capture.buffer.slice();
    let delivery: Delivery = { kind: "delivered" };
    if (batch.length > 0) {
      delivery = await sendWithRetries(
        (signal) => this.#deps.backend.appendSegments({ captureId: capture.captureId, segments: batch }, signal),
        this.#wait,
      );
      if (delivery.kind === "delivered") {
        capture.buffer.splice(0, batch.length);
      }
    }
    if (delivery.kind === "delivered") {
      delivery = await sendWithRetries(
        (signal) => this.#deps.backend.finalizeCapture({ captureId: capture.captureId, reason }, signal),
        this.#wait,
      );
      if (delivery.kind === "delivered") {
        await this.#deps.pending.clear(this.#deps.userId, capture.captureId).catch(() => undefined);
        return "ended" as const;
      }
    }
    return this.#keepPending(this.#entryOf(capture, reason), delivery);
  }

  async #keepPending(entry: PendingSyncEntry, delivery: Delivery) {
    if (delivery.kind === "refused") {
      entry.refusals = 1;
      entry.refusedCode = delivery.code;
    }
    try {
      await this.#deps.pending.save(entry);
    } catch {
      this.#deps.notices.syncSaveFailed();
      return "lost" as const;
    }
    if (entry.discard === true) {
      this.#deps.notices.discardPending();
    } else {
      this.#deps.notices.syncPending();
    }
    return "sync-pending" as const;
  }

  // ---- resume ----

  async #resume(): Promise<void> {
    const { pending, userId } = this.#deps;
    let entries: PendingSyncEntry[];
    try {
      entries = await pending.load(userId);
    } catch {
      return;
    }
    for (const stored of entries) {
      // The running capture's own journal is not an earlier run's.
      if (isParked(stored) || stored.captureId === this.#capture?.captureId) {
        continue;
      }
      const entry = { ...stored, segments: [...stored.segments] };
      const delivery = await this.#resumeEntry(entry);
      if (delivery.kind === "delivered") {
        await pending.clear(userId, entry.captureId).catch(() => undefined);
      } else if (delivery.kind === "refused") {
        entry.refusals = (entry.refusals ?? 0) + 1;
        entry.refusedCode = delivery.code;
        await pending.save(entry).catch(() => undefined);
        if (entry.refusals >= MAX_PENDING_REFUSALS) {
          this.#deps.notices.syncRefused(entry.title);
        }
      }
    }
  }

  async #resumeEntry(entry: PendingSyncEntry): Promise<Delivery> {
    const { backend, pending } = this.#deps;
    const captureId = entry.captureId;
    if (entry.discard === true) {
      const delivery = await sendWithRetries((signal) => backend.discardCapture({ captureId }, signal), this.#wait);
      return delivery.kind === "refused" && delivery.code === CAPTURE_NOT_FOUND ? { kind: "delivered" } : delivery;
    }
    if (entry.segments.length > 0) {
      const segments = entry.segments;
      const delivery = await sendWithRetries((signal) => backend.appendSegments({ captureId, segments }, signal), this.#wait);
      if (delivery.kind !== "delivered") {
        return delivery;
      }
      // Delivered once: a later resume must not send them again.
      entry.segments = [];
      await pending.save(entry).catch(() => undefined);
    }
    if (entry.open === true) {
      // A capture the program left while recording: the back-end's recovery closes it.
      return { kind: "delivered" };
    }
    return sendWithRetries((signal) => backend.finalizeCapture({ captureId, reason: entry.reason }, signal), this.#wait);
  }
}

async function granted(check: () => Promise<string>, request: () => Promise<string>): Promise<boolean> {
  if ((await check()) === "granted") {
    return true;
  }
  return (await request()) === "granted";
}

/** Finalizes the speech session within the pipeline's limit; aborts it otherwise. */
async function finishSession(session: SttSession): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<"late">((resolve) => {
    timer = setTimeout(() => resolve("late"), SESSION_FINALIZE_LIMIT_MS);
  });
  const outcome = await Promise.race([session.finalize().then(() => "done" as const, () => "failed" as const), limit]);
  clearTimeout(timer);
  if (outcome !== "done") {
    try {
      session.abort();
    } catch {
      // Already over.
    }
  }
}
