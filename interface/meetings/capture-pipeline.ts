// One meeting capture at a time: permissions, the capture opened on the back-end, the host's
// mixed audio streamed to the speech service with speaker labels, final tokens uploaded as
// segments in batches, and at the end the capture finalised, discarded, or kept in the
// pending file for the next start.

import { AudioSource } from "../dictation/audio-source.ts";
import type { SttSession } from "../dictation/stt-client.ts";
import { HostChannel } from "../frame/host-bridge.ts";
import { audioMixStart, audioMixStop, mapMeetingMixError, onCaptureError } from "./capture-host.ts";
import type {
  MeetingCaptureControls,
  MeetingCaptureSettlement,
  MeetingStartFailureReason,
  MeetingStopReason,
} from "./capture-controls.ts";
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
  /** Completes once the host's mix has opened; rejects when it refused to. */
  readonly started: Promise<void>;
  /** Frames the host has delivered so far, read or not. */
  framesReceived(): number;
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
  /** Sent once the capture's data has gone where it goes: delivered, kept pending, or lost. */
  captureFinished(title: string, reason: MeetingStopReason, settlement: MeetingCaptureSettlement): void;
}

export interface MeetingCapturePipelineDeps {
  /** Wall clock, milliseconds since the epoch: what the pending file records. */
  now(): number;
  /** A clock that never steps, for recording times; performance.now() unless a test replaces it. */
  monotonic?(): number;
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
/**
 * A back-end call that has not answered by then counts as failed. The contract has no
 * idempotency key, so a call cut too early is stored twice once sent again: well above the
 * slowest answer a working back-end gives.
 */
export const BACKEND_CALL_LIMIT_MS = 90_000;
/** The most segments in one `meetings.appendSegments` call. */
export const MAX_BATCH_SEGMENTS = 400;
/** The most bytes of segments (as JSON) in one call; bodies are capped on the way. */
export const MAX_BATCH_BYTES = 256 * 1024;
/** How long the host's mix and the speech service may take to open at start. */
export const TRANSCRIBER_START_LIMIT_MS = 15_000;
/** How long Stop waits for the delivery before it reports the capture as still saving. */
export const STOP_SETTLE_GRACE_MS = 5000;
/** How long a stop waits for a start in progress before it leaves the stop to the start. */
export const STOP_START_WAIT_MS = 2000;
/** No frame from the host for this long while recording: the audio is lost. */
export const AUDIO_SILENCE_LIMIT_MS = 10_000;
/** The longest delay a timer of the page takes in one go. */
const MAX_TIMER_DELAY_MS = 2 ** 31 - 1;
const STATE_TICK_MS = 1000;
const CAPTURE_ALREADY_ACTIVE = "CAPTURE_ALREADY_ACTIVE";
const CAPTURE_NOT_FOUND = "CAPTURE_NOT_FOUND";

// ---------------------------------------------------------------- the mixed audio

/** The host's meeting mix as an audio source: `audio_mix_start` on a fresh channel. */
export function createMeetingMixSource(microphoneOnly: boolean): MixSource {
  let frames = 0;
  let opened!: () => void;
  let refused!: (error: unknown) => void;
  const started = new Promise<void>((resolve, reject) => {
    opened = resolve;
    refused = reject;
  });
  // Awaited only by the start; a refusal nobody awaits is not an unhandled one.
  started.catch(() => undefined);
  const source = new AudioSource({
    async start(onChunk) {
      const channel = new HostChannel<number[]>((chunk) => {
        frames += 1;
        onChunk(chunk);
      });
      try {
        await audioMixStart(microphoneOnly, channel);
        opened();
      } catch (error) {
        refused(mapMeetingMixError(error));
        throw error;
      }
    },
    stop: () => audioMixStop(),
    listenError: (handler) => onCaptureError(handler),
    mapError: (text) => mapMeetingMixError(text),
  });
  return Object.assign(source, { started, framesReceived: () => frames });
}

/** A timeout of any length: delays past the timer's range are chained. Returns the cancel. */
export function setLongTimeout(fire: () => void, delayMs: number): () => void {
  let timer: ReturnType<typeof setTimeout>;
  const arm = (left: number) => {
    timer = setTimeout(
      () => (left > MAX_TIMER_DELAY_MS ? arm(left - MAX_TIMER_DELAY_MS) : fire()),
      Math.min(left, MAX_TIMER_DELAY_MS),
    );
  };
  arm(Math.max(0, delayMs));
  return () => clearTimeout(timer);
}

/** Rejects when `promise` has not settled within the limit; a late value goes to `late`. */
export function withinLimit<T>(promise: Promise<T>, limitMs: number, what: string, late: (value: T) => void): Promise<T> {
  let timedOut = false;
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => {
      timedOut = true;
      reject(new Error(`${what} did not answer within ${Math.round(limitMs / 1000)} s`));
    }, limitMs);
    promise.then(
      (value) => {
        clearTimeout(timer);
        if (timedOut) late(value);
        else resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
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
    const delivery = await sendOnce(call);
    if (delivery.kind !== "failed") {
      return delivery;
    }
    const pause = RETRY_WAITS_MS[attempt];
    if (pause === undefined) {
      return delivery;
    }
    await wait(pause);
  }
}

/** One try of the call, within the call limit. */
export async function sendOnce(call: (signal: AbortSignal) => Promise<unknown>): Promise<Delivery> {
  try {
    await withCallLimit(call);
    return { kind: "delivered" };
  } catch (error) {
    return isPermanentRefusal(error) ? { kind: "refused", code: codeOf(error) } : { kind: "failed" };
  }
}

/** The first segments of `segments` that fit one call: at least one, at most the caps. */
export function nextBatch(segments: readonly MeetingSegment[]): MeetingSegment[] {
  let bytes = 2;
  let count = 0;
  while (count < segments.length && count < MAX_BATCH_SEGMENTS) {
    const size = JSON.stringify(segments[count]).length + 1;
    if (count > 0 && bytes + size > MAX_BATCH_BYTES) {
      break;
    }
    bytes += size;
    count += 1;
  }
  return segments.slice(0, count);
}

/** The capture itself is gone: no segment of it can be delivered any more. */
function isCaptureGone(delivery: Delivery): boolean {
  return delivery.kind === "refused" && delivery.code === CAPTURE_NOT_FOUND;
}

/**
 * Sends the segments oldest first in bounded batches. Each batch leaves the list once the
 * back-end has taken it (`progress` hears what is left after each one); a batch refused for
 * good is set aside and the batches after it still go. Answers delivered when everything was
 * taken; otherwise the last failure and what is left (set-aside batches first, in order).
 */
export async function deliverInBatches(
  segments: readonly MeetingSegment[],
  send: (batch: MeetingSegment[]) => Promise<Delivery>,
  progress: (left: MeetingSegment[]) => Promise<void>,
): Promise<{ delivery: Delivery; left: MeetingSegment[] }> {
  let queue = segments.slice();
  const setAside: MeetingSegment[] = [];
  let refusal: Delivery | null = null;
  while (queue.length > 0) {
    const batch = nextBatch(queue);
    const delivery = await send(batch);
    if (delivery.kind === "failed" || isCaptureGone(delivery)) {
      return { delivery, left: [...setAside, ...queue] };
    }
    queue = queue.slice(batch.length);
    if (delivery.kind === "refused") {
      setAside.push(...batch);
      refusal = delivery;
    }
    await progress([...setAside, ...queue]);
  }
  return { delivery: refusal ?? { kind: "delivered" }, left: setAside };
}

/** The reason the back-end receives: only the contract's five; lost audio ends the stream. */
export function backendReason(reason: MeetingStopReason): Exclude<MeetingStopReason, "audio_fail"> {
  return reason === "audio_fail" ? "soniox_fail" : reason;
}

// ---------------------------------------------------------------- the pipeline

type Settlement = Exclude<MeetingCaptureSettlement, "saving">;

interface ActiveCapture {
  captureId: string;
  title: string;
  trigger: MeetingTrigger;
  mix: MixSource;
  session: SttSession;
  startedAtMs: number;
  /** The monotonic clock when the capture began recording. */
  startedMono: number;
  /** Segments not yet delivered, oldest first. */
  buffer: MeetingSegment[];
  /** Segments the back-end refused for good during the recording; offered again at the stop. */
  refused: MeetingSegment[];
  segments: SegmentBuilder;
  phase: "recording" | "stopping";
  cancelTimers: Array<() => void>;
  flushTimer: ReturnType<typeof setTimeout> | null;
  /** The frame count and monotonic time at which the mix last delivered a new frame. */
  frames: { count: number; atMono: number };
  tokensLoop: Promise<void>;
  /** The uploads of this capture, one after another; the settle waits for them. */
  uploads: Promise<void>;
  /** The writes of the capture's pending entry, one after another, the latest state last. */
  journal: Promise<void>;
  journalDirty: boolean;
  stopped: Promise<void> | null;
}

export class MeetingCapturePipeline {
  readonly #deps: MeetingCapturePipelineDeps;
  readonly #wait: (ms: number) => Promise<void>;
  readonly #mono: () => number;
  #capture: ActiveCapture | null = null;
  #starting: Promise<MeetingStartResult> | null = null;
  /** A stop asked for while a start was in progress; the start honours it once it has a capture. */
  #stopAfterStart: MeetingStopReason | null = null;
  #resuming: Promise<void> | null = null;
  /** Settles of stopped captures still delivering in the background. */
  readonly #settling = new Set<Promise<unknown>>();
  /** The captures those settles deliver; a resume leaves their entries to them. */
  readonly #settlingIds = new Set<string>();
  /** A mix failure noticed before the capture it belongs to exists. */
  #mixFailedEarly = false;

  constructor(deps: MeetingCapturePipelineDeps) {
    this.#deps = deps;
    this.#wait = deps.wait ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
    this.#mono = deps.monotonic ?? (() => performance.now());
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
    this.#stopAfterStart = null;
    const starting = this.#startWithRecovery(request).finally(() => {
      this.#starting = null;
    });
    this.#starting = starting;
    return starting;
  }

  /**
   * Stops the running capture. Completes once everything heard is on file and the capture is
   * forgotten; the delivery goes on in the background when it takes longer than a moment
   * (see `settled`).
   */
  async stop(reason: MeetingStopReason): Promise<void> {
    if (this.#starting !== null) {
      this.#stopAfterStart ??= reason;
      const starting = this.#starting.catch(() => undefined);
      let timer: ReturnType<typeof setTimeout> | undefined;
      await Promise.race([starting, new Promise((resolve) => (timer = setTimeout(resolve, STOP_START_WAIT_MS)))]);
      clearTimeout(timer);
    }
    const capture = this.#capture;
    if (capture === null) {
      return;
    }
    capture.stopped ??= this.#stop(capture, reason);
    return capture.stopped;
  }

  /** Completes when every stopped capture's delivery has ended, however it ended. */
  async settled(): Promise<void> {
    while (this.#settling.size > 0) {
      await Promise.allSettled([...this.#settling]);
    }
  }

  async #settledWithin(limitMs: number): Promise<void> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    await Promise.race([this.settled(), new Promise((resolve) => (timer = setTimeout(resolve, limitMs)))]);
    clearTimeout(timer);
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
        // A capture stopped a moment ago may still be delivering: the recovery would close it
        // as interrupted under its own settle.
        await this.#settledWithin(STOP_SETTLE_GRACE_MS);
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
    const limit = this.#mono() + TRANSCRIBER_START_LIMIT_MS;
    try {
      await withinLimit(mix.started, TRANSCRIBER_START_LIMIT_MS, "The audio capture", () => undefined);
    } catch (error) {
      // Nothing was recorded: the capture opened on the back-end goes away again.
      await mix.stop().catch(() => undefined);
      await sendOnce((signal) => backend.discardCapture({ captureId }, signal));
      notices.startFailed(error);
      return { started: false, reason: "unavailable" };
    }
    let session: SttSession;
    try {
      session = await withinLimit(
        this.#deps.transcribe(this.#watchMix(mix), {
          onAttempt: () => this.#deps.controls.setReconnecting(true),
          onSuccess: () => this.#deps.controls.setReconnecting(false),
        }),
        Math.max(0, limit - this.#mono()),
        "The speech service",
        (late) => abortQuietly(late),
      );
    } catch (error) {
      await mix.stop().catch(() => undefined);
      await sendOnce((signal) => backend.finalizeCapture({ captureId, reason: "soniox_fail" }, signal));
      notices.startFailed(error);
      return { started: false, reason: "unavailable" };
    }

    const capture: ActiveCapture = {
      captureId,
      title: request.title,
      trigger: request.trigger,
      mix,
      session,
      startedAtMs: this.#deps.now(),
      startedMono: this.#mono(),
      buffer: [],
      refused: [],
      segments: new SegmentBuilder(),
      phase: "recording",
      cancelTimers: [],
      flushTimer: null,
      frames: { count: mix.framesReceived(), atMono: this.#mono() },
      tokensLoop: Promise.resolve(),
      uploads: Promise.resolve(),
      journal: Promise.resolve(),
      journalDirty: false,
      stopped: null,
    };
    this.#capture = capture;
    capture.tokensLoop = this.#readTokens(capture);
    this.#deps.controls.beginRecording();
    notices.captureMenu(true);
    const now = this.#deps.now();
    if (request.endTimeMs !== null && request.endTimeMs > now) {
      capture.cancelTimers.push(setLongTimeout(() => void this.stop("end_time"), request.endTimeMs - now));
    }
    capture.cancelTimers.push(setLongTimeout(() => void this.stop("hard_cap"), HARD_CAP_MS));
    const tick = setInterval(() => this.#tick(capture), STATE_TICK_MS);
    capture.cancelTimers.push(() => clearInterval(tick));
    this.#armFlush(capture);
    if (this.#mixFailedEarly) {
      void this.stop("audio_fail");
    } else if (this.#stopAfterStart !== null) {
      void this.stop(this.#stopAfterStart);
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

  /** Each second: the state to the island, and a mix that stopped delivering ends the capture. */
  #tick(capture: ActiveCapture): void {
    this.#deps.controls.publishState();
    const count = capture.mix.framesReceived();
    const now = this.#mono();
    if (count !== capture.frames.count) {
      capture.frames = { count, atMono: now };
    } else if (now - capture.frames.atMono >= AUDIO_SILENCE_LIMIT_MS && capture.phase === "recording") {
      void this.stop("audio_fail");
    }
  }

  async #readTokens(capture: ActiveCapture): Promise<void> {
    try {
      for await (const batch of capture.session.tokens) {
        if (this.#capture !== capture) {
          continue;
        }
        const { segments, speakerChanged } = capture.segments.build(batch, () => this.#mono() - capture.startedMono);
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

  /** Uploads what the buffer holds, batch by batch; a batch leaves the buffer once accepted. */
  #flush(capture: ActiveCapture): Promise<void> {
    if (this.#capture !== capture || capture.phase !== "recording") {
      return Promise.resolve();
    }
    this.#armFlush(capture);
    capture.uploads = capture.uploads.then(async () => {
      if (capture.phase !== "recording") {
        return;
      }
      const markers = this.#deps.controls.drainMuteMarkers().map(metaSegment);
      if (markers.length > 0) {
        capture.buffer.push(...markers);
        this.#writeJournal(capture);
      }
      while (capture.phase === "recording" && capture.buffer.length > 0) {
        const batch = nextBatch(capture.buffer);
        const delivery = await sendOnce((signal) =>
          this.#deps.backend.appendSegments({ captureId: capture.captureId, segments: batch }, signal),
        );
        if (delivery.kind === "failed" || isCaptureGone(delivery)) {
          return; // Kept for the next flush or the stop.
        }
        capture.buffer.splice(0, batch.length);
        if (delivery.kind === "refused") {
          capture.refused.push(...batch);
        }
        this.#writeJournal(capture);
      }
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
        return; // The stop writes the entry itself from here on.
      }
      await this.#deps.pending.save({ ...this.#entryOf(capture, "user"), open: true }).catch(() => undefined);
    });
  }

  #entryOf(capture: ActiveCapture, reason: MeetingStopReason): PendingSyncEntry {
    return {
      captureId: capture.captureId,
      userId: this.#deps.userId,
      title: capture.title,
      startedAtMs: capture.startedAtMs,
      reason: backendReason(reason),
      segments: [...capture.refused, ...capture.buffer],
    };
  }

  // ---- stop ----

  async #stop(capture: ActiveCapture, reason: MeetingStopReason): Promise<void> {
    capture.phase = "stopping";
    const elapsed = Math.max(0, Math.floor((this.#mono() - capture.startedMono) / 1000));
    const discard = reason === "user" && elapsed * 1000 < DISCARD_UNDER_MS;
    for (const cancel of capture.cancelTimers) cancel();
    if (capture.flushTimer !== null) clearTimeout(capture.flushTimer);

    await finishSession(capture.session);
    await capture.mix.stop().catch(() => undefined);
    await capture.tokensLoop;

    // Everything heard is in the buffer now; it goes on file before any delivery starts, so a
    // program ended during the settle still sends it at its next start.
    if (!discard) {
      capture.buffer.push(...this.#deps.controls.drainMuteMarkers().map(metaSegment));
      if (this.#deps.controls.isMuted()) {
        capture.buffer.push({ type: "meta", text: "mute_end", startMs: Math.round(this.#mono() - capture.startedMono) });
      }
    }
    const entry: PendingSyncEntry = discard
      ? { ...this.#entryOf(capture, reason), segments: [], discard: true }
      : this.#entryOf(capture, reason);
    await capture.journal;
    await this.#deps.pending.save(entry).catch(() => undefined);

    const settle = (discard ? this.#settleDiscard(capture, entry) : this.#settleFinal(capture, entry)).catch(
      () => "sync-pending" as const,
    );
    this.#settling.add(settle);
    this.#settlingIds.add(capture.captureId);
    void settle.finally(() => {
      this.#settling.delete(settle);
      this.#settlingIds.delete(capture.captureId);
    });
    let grace: ReturnType<typeof setTimeout> | undefined;
    const quick = await Promise.race([
      settle,
      new Promise<null>((resolve) => (grace = setTimeout(() => resolve(null), STOP_SETTLE_GRACE_MS))),
    ]);
    clearTimeout(grace);

    this.#capture = null;
    this.#deps.controls.endRecording({ reason, elapsedSeconds: elapsed, discarded: discard, settlement: quick ?? "saving" });
    this.#deps.notices.captureMenu(false);
    if (!discard) {
      if (quick !== null) {
        this.#deps.notices.captureFinished(capture.title, reason, quick);
      } else {
        void settle.then((settlement) => this.#deps.notices.captureFinished(capture.title, reason, settlement));
      }
    }
    this.#deps.afterStop();
  }

  async #settleDiscard(capture: ActiveCapture, entry: PendingSyncEntry): Promise<Settlement> {
    await capture.uploads;
    const delivery = await sendWithRetries(
      (signal) => this.#deps.backend.discardCapture({ captureId: capture.captureId }, signal),
      this.#wait,
    );
    if (delivery.kind === "delivered" || isCaptureGone(delivery)) {
      await this.#deps.pending.clear(this.#deps.userId, capture.captureId).catch(() => undefined);
      return "ended";
    }
    return this.#keepPending(entry, delivery);
  }

  async #settleFinal(capture: ActiveCapture, entry: PendingSyncEntry): Promise<Settlement> {
    // An upload in flight when the stop began settles first: what it delivered leaves the
    // buffer, what it did not goes with the final upload.
    await capture.uploads;
    const { backend, pending } = this.#deps;
    const captureId = capture.captureId;
    const delivery = await this.#deliverSegments(entry, [...capture.refused, ...capture.buffer]);
    if (delivery.kind !== "delivered") {
      return this.#keepPending(entry, delivery);
    }
    const finalized = await sendWithRetries(
      (signal) => backend.finalizeCapture({ captureId, reason: entry.reason }, signal),
      this.#wait,
    );
    if (finalized.kind !== "delivered") {
      return this.#keepPending(entry, finalized);
    }
    await pending.clear(this.#deps.userId, captureId).catch(() => undefined);
    return "ended";
  }

  /**
   * Sends the entry's segments in batches. Each batch leaves the entry on file once taken, so
   * that a later resume never sends it again; the entry ends holding what is left.
   */
  async #deliverSegments(entry: PendingSyncEntry, segments: MeetingSegment[]): Promise<Delivery> {
    const { backend, pending } = this.#deps;
    const captureId = entry.captureId;
    const { delivery, left } = await deliverInBatches(
      segments,
      (batch) => sendWithRetries((signal) => backend.appendSegments({ captureId, segments: batch }, signal), this.#wait),
      async (rest) => {
        entry.segments = rest;
        await pending.save(entry).catch(() => undefined);
      },
    );
    entry.segments = left;
    return delivery;
  }

  async #keepPending(entry: PendingSyncEntry, delivery: Delivery): Promise<Settlement> {
    if (delivery.kind === "refused") {
      entry.refusals = 1;
      entry.refusedCode = delivery.code;
    }
    try {
      await this.#deps.pending.save(entry);
    } catch {
      this.#deps.notices.syncSaveFailed();
      return "lost";
    }
    if (entry.discard === true) {
      this.#deps.notices.discardPending();
    } else {
      this.#deps.notices.syncPending();
    }
    return "sync-pending";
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
      // The running capture's own journal is not an earlier run's, and a stopped capture
      // still settling is delivered by its own settle.
      if (isParked(stored) || stored.captureId === this.#capture?.captureId || this.#isSettling(stored.captureId)) {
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

  #isSettling(captureId: string): boolean {
    return this.#settlingIds.has(captureId);
  }

  async #resumeEntry(entry: PendingSyncEntry): Promise<Delivery> {
    const { backend } = this.#deps;
    const captureId = entry.captureId;
    if (entry.discard === true) {
      const delivery = await sendWithRetries((signal) => backend.discardCapture({ captureId }, signal), this.#wait);
      return isCaptureGone(delivery) ? { kind: "delivered" } : delivery;
    }
    if (entry.segments.length > 0) {
      const delivery = await this.#deliverSegments(entry, entry.segments);
      if (delivery.kind !== "delivered") {
        return delivery;
      }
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

function abortQuietly(session: SttSession): void {
  try {
    session.abort();
  } catch {
    // Already over.
  }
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
    abortQuietly(session);
  }
}
