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
import { DeliveryQueue } from "./delivery-queue.ts";
import {
  isParked,
  MAX_PENDING_REFUSALS,
  type CaptureStartInput,
  type PendingSyncEntry,
  type PendingSyncStore,
} from "./pending-sync.ts";
import { metaSegment, SegmentBuilder, type MeetingSegment } from "./segments.ts";

export type MeetingTrigger = CaptureStartInput["trigger"];

export interface MeetingStartRequest {
  meetingId: string | null;
  title: string;
  trigger: MeetingTrigger;
  detectedApp: string | null;
  endTimeMs: number | null;
}

export type MeetingStartResult = { started: true } | { started: false; reason: MeetingStartFailureReason };

export interface MeetingBackend {
  startCapture(input: CaptureStartInput): Promise<{ captureId: string }>;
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
  /** What the running capture heard could not be kept on file: a quit now would lose what is not yet delivered. */
  recordingSaveFailed(): void;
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
  /** The user's delivery queue in this page, shared by every engine of that user; a new one when absent. */
  queue?: DeliveryQueue;
  /**
   * Who is signed in on the page now (null: nobody), whose session the back-end calls carry;
   * `userId` throughout when absent.
   */
  signedInUser?(): string | null;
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
/** How the name of a capture the back-end has not accepted yet begins. */
const LOCAL_CAPTURE_PREFIX = "local:";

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

/** The code of a refusal for a body too large to pass (a proxy's 413). */
export const PAYLOAD_TOO_LARGE = "PAYLOAD_TOO_LARGE";

function httpStatusOf(error: unknown): number | null {
  const failure = error as { data?: { httpStatus?: unknown }; meta?: { response?: { status?: unknown } } } | null;
  const status = failure?.data?.httpStatus ?? failure?.meta?.response?.status;
  return typeof status === "number" ? status : null;
}

function codeOf(error: unknown): string {
  const data = (error as { data?: { featureCode?: unknown; code?: unknown } } | null)?.data;
  const code = data?.featureCode ?? data?.code;
  if (typeof code === "string") {
    return code;
  }
  return httpStatusOf(error) === 413 ? PAYLOAD_TOO_LARGE : "REFUSED";
}

/**
 * A refusal that trying again cannot change: a client error of the back-end or of a proxy on
 * the way (a body too large included), except a lost session (401), a time-out (408) and a
 * rate limit (429).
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

/** The first segments of `segments` that fit one call: at least one, at most the caps and `most`. */
export function nextBatch(segments: readonly MeetingSegment[], most: number = MAX_BATCH_SEGMENTS): MeetingSegment[] {
  let bytes = 2;
  let count = 0;
  const cap = Math.max(1, Math.min(most, MAX_BATCH_SEGMENTS));
  while (count < segments.length && count < cap) {
    const size = JSON.stringify(segments[count]).length + 1;
    if (count > 0 && bytes + size > MAX_BATCH_BYTES) {
      break;
    }
    bytes += size;
    count += 1;
  }
  return segments.slice(0, count);
}

/** The batch was too large for the way to the back-end, and a smaller one may pass. */
function mayHalve(delivery: Delivery, batch: readonly MeetingSegment[]): boolean {
  return delivery.kind === "refused" && delivery.code === PAYLOAD_TOO_LARGE && batch.length > 1;
}

/** The capture itself is gone: no segment of it can be delivered any more. */
function isCaptureGone(delivery: Delivery): boolean {
  return delivery.kind === "refused" && delivery.code === CAPTURE_NOT_FOUND;
}

/** A name this computer gave a capture the back-end had not accepted yet. */
function isLocalName(captureId: string): boolean {
  return captureId.startsWith(LOCAL_CAPTURE_PREFIX);
}

/** A stopped capture the back-end holds open until its finalisation or discard reaches it. */
function awaitsClosing(entry: PendingSyncEntry): boolean {
  return entry.opening === undefined && entry.open !== true && entry.finalized !== true && !isParked(entry);
}

/** How opening a capture on the back-end ended. */
type Opening = { kind: "opened"; captureId: string } | Exclude<Delivery, { kind: "delivered" }>;

/**
 * Where an entry being delivered lives: the pending file, or the memory of the stopped capture
 * that settles it (whose every change also goes to the file). Each step reads it afresh.
 */
interface EntrySource {
  read(): Promise<PendingSyncEntry | null>;
  write(entry: PendingSyncEntry): Promise<void>;
  clear(): Promise<void>;
}

/**
 * How the delivery of one entry ended: everything delivered and the entry gone; the back-end
 * did not answer and the entry holds what is left; or some segments (or the finalisation)
 * were refused for good, everything else delivered, and the entry holds the refused part.
 */
type EntryDelivery = { kind: "delivered" } | { kind: "failed" } | { kind: "refused"; parked: boolean };

/** The reason the back-end receives: only the contract's five; lost audio ends the stream. */
export function backendReason(reason: MeetingStopReason): Exclude<MeetingStopReason, "audio_fail"> {
  return reason === "audio_fail" ? "soniox_fail" : reason;
}

// ---------------------------------------------------------------- the pipeline

/** Numbers the starts of the page, so that each holds the delivery queue under its own name. */
let startCount = 0;

/** How a stopped capture's delivery ended, once it has. */
type Settlement = Exclude<MeetingCaptureSettlement, "saving">;

interface ActiveCapture {
  /** The back-end's id, or this computer's own name when the back-end had not accepted the start. */
  captureId: string;
  /** The back-end's id; null until the back-end has accepted the capture. */
  backendId: string | null;
  /** What the capture's start asks the back-end for. */
  opening: CaptureStartInput;
  /** The hold of the start that began the capture. */
  startHold: string;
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
  /** Set by the stop: the reason, and whether the capture is to be discarded. */
  closing: { reason: MeetingStopReason; discard: boolean } | null;
  cancelTimers: Array<() => void>;
  flushTimer: ReturnType<typeof setTimeout> | null;
  /** A flush waits in the delivery queue. */
  flushQueued: boolean;
  /** The most segments of one upload; halved each time a proxy finds a body too large. */
  batchLimit: number;
  /** The frame count and monotonic time at which the mix last delivered a new frame. */
  frames: { count: number; atMono: number };
  tokensLoop: Promise<void>;
  /** The writes of the capture's pending entry, one after another, the latest state last. */
  journal: Promise<void>;
  journalDirty: boolean;
  /** The last write of the entry failed. */
  journalFailed: boolean;
  stopped: Promise<void> | null;
}

export class MeetingCapturePipeline {
  readonly #deps: MeetingCapturePipelineDeps;
  readonly #wait: (ms: number) => Promise<void>;
  readonly #mono: () => number;
  readonly #queue: DeliveryQueue;
  #capture: ActiveCapture | null = null;
  #starting: Promise<MeetingStartResult> | null = null;
  /** A stop asked for while a start was in progress; the start honours it once it has a capture. */
  #stopAfterStart: MeetingStopReason | null = null;
  #resuming: Promise<void> | null = null;
  /** Settles of stopped captures still delivering in the background. */
  readonly #settling = new Set<Promise<unknown>>();
  /** A mix failure noticed before the capture it belongs to exists. */
  #mixFailedEarly = false;

  constructor(deps: MeetingCapturePipelineDeps) {
    this.#deps = deps;
    this.#wait = deps.wait ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
    this.#mono = deps.monotonic ?? (() => performance.now());
    this.#queue = deps.queue ?? new DeliveryQueue();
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
    const hold = `starting:${(startCount += 1)}`;
    this.#queue.hold(hold);
    const starting = this.#startOnce(request, hold).finally(() => {
      this.#queue.release(hold);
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

  /**
   * Sends this user's pending entries again, in the delivery queue after what is already in
   * it; a call while one waits or runs shares it.
   */
  resumePending(): Promise<void> {
    if (this.#resuming === null) {
      this.#resuming = this.#queue
        .run(() => this.#resume())
        .finally(() => {
          this.#resuming = null;
        });
    }
    return this.#resuming;
  }

  /**
   * At the engine's start: the pending entries, then the captures an earlier run left open on
   * the back-end, closed by its recovery. The recovery is left out while a capture of this
   * page is still open (recording, starting or saving): it would close that one as a crash.
   */
  recoverAtStart(): Promise<{ recovered: number; titles: (string | null)[] }> {
    return this.#queue.run(async () => {
      await this.#resume();
      if (this.#queue.holdsAny()) {
        return { recovered: 0, titles: [] };
      }
      return this.#deps.backend.recoverInterruptedCaptures();
    });
  }

  /** Sends a parked entry again (Retry in the transcripts list), after what is already queued. */
  retryPending(captureId: string): Promise<void> {
    return this.#queue.run(async () => {
      if (this.#queue.isHeld(captureId)) {
        return;
      }
      const source = this.#fileSource(captureId);
      const entry = await source.read();
      if (entry === null) {
        return;
      }
      const { refusals: _refusals, refusedCode: _code, ...fresh } = entry;
      await source.write(fresh);
      const delivery = await this.#deliverEntry(source);
      if (delivery.kind === "refused") {
        this.#deps.notices.syncRefused(entry.title);
      } else if (delivery.kind === "failed") {
        this.#deps.notices.syncPending();
      }
    });
  }

  /** Gives up a pending entry (Discard in the transcripts list): it leaves the file, never sent. */
  discardPending(captureId: string): Promise<void> {
    return this.#queue.run(async () => {
      if (!this.#queue.isHeld(captureId)) {
        await this.#deps.pending.clear(this.#deps.userId, captureId);
      }
    });
  }

  // ---- start ----

  async #startOnce(request: MeetingStartRequest, hold: string): Promise<MeetingStartResult> {
    try {
      return await this.#attempt(request, hold);
    } catch (error) {
      this.#deps.notices.startFailed(error);
      return { started: false, reason: "unavailable" };
    }
  }

  async #attempt(request: MeetingStartRequest, hold: string): Promise<MeetingStartResult> {
    const { permissions, notices, backend } = this.#deps;
    if (!(await granted(permissions.checkMicrophone, permissions.requestMicrophone))) {
      notices.microphoneDenied();
      return { started: false, reason: "microphone" };
    }
    const microphoneOnly = !(await granted(permissions.checkSystemAudio, permissions.requestSystemAudio));
    if (microphoneOnly) {
      notices.systemAudioDegraded();
    }
    const input: CaptureStartInput = { trigger: request.trigger, microphoneOnly };
    if (request.meetingId !== null) input.meetingId = request.meetingId;
    if (request.detectedApp !== null) input.detectedApp = request.detectedApp;
    let backendId: string | null;
    try {
      backendId = (await backend.startCapture(input)).captureId;
    } catch (error) {
      if (codeOf(error) !== CAPTURE_ALREADY_ACTIVE) {
        throw error;
      }
      // Another capture is still open on the back-end, most often the last one of this page
      // while it saves: the meeting is recorded at once, on file under a name of its own, and
      // opened on the back-end once it accepts it.
      backendId = null;
    }
    const captureId = backendId ?? `${LOCAL_CAPTURE_PREFIX}${crypto.randomUUID()}`;
    this.#queue.hold(captureId);
    try {
      return await this.#record(request, { captureId, backendId, opening: input, startHold: hold });
    } finally {
      if (this.#capture?.captureId !== captureId) {
        this.#queue.release(captureId);
      }
    }
  }

  async #record(
    request: MeetingStartRequest,
    names: Pick<ActiveCapture, "captureId" | "backendId" | "opening" | "startHold">,
  ): Promise<MeetingStartResult> {
    const { notices, backend } = this.#deps;
    const { backendId } = names;
    this.#mixFailedEarly = false;
    const mix = this.#deps.openMix(names.opening.microphoneOnly);
    const limit = this.#mono() + TRANSCRIBER_START_LIMIT_MS;
    try {
      await withinLimit(mix.started, TRANSCRIBER_START_LIMIT_MS, "The audio capture", () => undefined);
    } catch (error) {
      // Nothing was recorded: the capture opened on the back-end goes away again.
      await mix.stop().catch(() => undefined);
      if (backendId !== null) {
        await sendOnce((signal) => backend.discardCapture({ captureId: backendId }, signal));
      }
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
      if (backendId !== null) {
        await sendOnce((signal) => backend.finalizeCapture({ captureId: backendId, reason: "soniox_fail" }, signal));
      }
      notices.startFailed(error);
      return { started: false, reason: "unavailable" };
    }

    const capture: ActiveCapture = {
      ...names,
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
      closing: null,
      cancelTimers: [],
      flushTimer: null,
      flushQueued: false,
      batchLimit: MAX_BATCH_SEGMENTS,
      frames: { count: mix.framesReceived(), atMono: this.#mono() },
      tokensLoop: Promise.resolve(),
      journal: Promise.resolve(),
      journalDirty: false,
      journalFailed: false,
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
    if (capture.backendId === null) {
      // Opened as soon as the delivery queue reaches it, right after the capture before it.
      void this.#flush(capture);
    } else {
      this.#armFlush(capture);
    }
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

  /**
   * Uploads what the buffer holds, batch by batch, in the delivery queue; a batch leaves the
   * buffer, and the entry on file, once accepted.
   */
  #flush(capture: ActiveCapture): Promise<void> {
    if (this.#capture !== capture || capture.phase !== "recording") {
      return Promise.resolve();
    }
    this.#armFlush(capture);
    if (capture.flushQueued) {
      return Promise.resolve();
    }
    capture.flushQueued = true;
    return this.#queue.run(async () => {
      capture.flushQueued = false;
      if (capture.phase !== "recording") {
        return; // The stop's settle sends everything.
      }
      const markers = this.#deps.controls.drainMuteMarkers().map(metaSegment);
      if (markers.length > 0) {
        capture.buffer.push(...markers);
        this.#writeJournal(capture);
      }
      const captureId = capture.backendId ?? (await this.#openLive(capture));
      if (captureId === null) {
        return; // Kept on file until the back-end accepts the capture.
      }
      while (capture.phase === "recording" && capture.buffer.length > 0) {
        const batch = nextBatch(capture.buffer, capture.batchLimit);
        const delivery = await this.#send(
          (signal) => this.#deps.backend.appendSegments({ captureId, segments: batch }, signal),
          "once",
        );
        if (mayHalve(delivery, batch)) {
          capture.batchLimit = Math.floor(batch.length / 2);
          continue;
        }
        if (delivery.kind === "failed" || isCaptureGone(delivery)) {
          return; // Kept for the next flush or the stop.
        }
        // Whatever the phase now: the accepted batch leaves the entry on file at once.
        capture.buffer.splice(0, batch.length);
        capture.batchLimit = Math.min(MAX_BATCH_SEGMENTS, capture.batchLimit * 2);
        if (delivery.kind === "refused") {
          capture.refused.push(...batch);
        }
        this.#writeJournal(capture);
      }
    });
  }

  /**
   * Opens on the back-end a capture recording under a name of this computer; its id goes to
   * the file with the capture's next write. Null while the back-end does not accept it.
   */
  async #openLive(capture: ActiveCapture): Promise<string | null> {
    const opened = await this.#open(capture.opening, [capture.captureId, capture.startHold]);
    if (opened.kind !== "opened") {
      return null; // Refused for good: the stop's delivery counts it.
    }
    capture.backendId = opened.captureId;
    this.#queue.hold(opened.captureId);
    this.#writeJournal(capture);
    return opened.captureId;
  }

  /**
   * Keeps the capture's undelivered segments in the pending file, so that a program killed
   * while recording, stopping or saving sends them at its next start. One write at a time,
   * the latest state last.
   */
  #writeJournal(capture: ActiveCapture): void {
    if (capture.journalDirty) {
      return;
    }
    capture.journalDirty = true;
    capture.journal = capture.journal.then(async () => {
      capture.journalDirty = false;
      try {
        await this.#deps.pending.save(this.#entryOf(capture));
        capture.journalFailed = false;
      } catch {
        // Told once while recording, and again only after a write went through meanwhile.
        if (!capture.journalFailed && capture.phase === "recording") {
          this.#deps.notices.recordingSaveFailed();
        }
        capture.journalFailed = true;
      }
    });
  }

  /** The capture's pending entry as its memory holds it now. */
  #entryOf(capture: ActiveCapture): PendingSyncEntry {
    const entry: PendingSyncEntry = {
      captureId: capture.captureId,
      userId: this.#deps.userId,
      title: capture.title,
      startedAtMs: capture.startedAtMs,
      reason: backendReason(capture.closing?.reason ?? "user"),
      segments: [...capture.refused, ...capture.buffer],
    };
    if (capture.backendId === null) {
      entry.opening = capture.opening;
    } else if (capture.backendId !== capture.captureId) {
      entry.backendCaptureId = capture.backendId;
    }
    if (capture.closing === null) {
      entry.open = true;
    } else if (capture.closing.discard) {
      entry.segments = [];
      entry.discard = true;
    }
    return entry;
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
    capture.closing = { reason, discard };
    this.#writeJournal(capture);
    await capture.journal;

    const settle = this.#queue.run(() => this.#settle(capture)).catch(() => "sync-pending" as const);
    this.#settling.add(settle);
    void settle.finally(() => this.#settling.delete(settle));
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

  /**
   * The stopped capture's delivery, in the queue after its last upload: from its memory, each
   * step written to the file. The capture is released to the resumes once it ends.
   */
  async #settle(capture: ActiveCapture): Promise<Settlement> {
    try {
      await capture.journal;
      let current: PendingSyncEntry | null = this.#entryOf(capture);
      let onFile = !capture.journalFailed;
      const source: EntrySource = {
        read: async () => current,
        write: async (entry) => {
          current = entry;
          onFile = await this.#deps.pending.save(entry).then(
            () => true,
            () => false,
          );
        },
        clear: async () => {
          current = null;
          await this.#deps.pending.clear(this.#deps.userId, capture.captureId).catch(() => undefined);
        },
      };
      const delivery = await this.#deliverEntry(source);
      if (delivery.kind === "delivered") {
        return "ended";
      }
      if (!onFile && current !== null) {
        await source.write(current);
      }
      if (!onFile) {
        this.#deps.notices.syncSaveFailed();
        return "lost";
      }
      if (delivery.kind === "refused" && delivery.parked) {
        return "refused";
      }
      if (capture.closing?.discard === true) {
        this.#deps.notices.discardPending();
      } else {
        this.#deps.notices.syncPending();
      }
      return "sync-pending";
    } finally {
      this.#queue.release(capture.captureId);
      if (capture.backendId !== null) {
        this.#queue.release(capture.backendId);
      }
    }
  }

  /**
   * Delivers one entry, reading it afresh before each step: its segments oldest first in
   * bounded batches (each leaves the entry once taken; a body too large for the way is sent
   * again in halves down to one segment), then its finalisation, or its discard. Segments
   * refused for good are set aside at the front of the entry and the rest still go; the
   * capture is then finalised with what was delivered and the entry parked with the refused
   * part.
   */
  async #deliverEntry(source: EntrySource): Promise<EntryDelivery> {
    const { backend } = this.#deps;
    let first = await source.read();
    if (first === null) {
      return { kind: "delivered" };
    }
    if (first.opening !== undefined) {
      if (first.discard === true) {
        await source.clear(); // The back-end never had it.
        return { kind: "delivered" };
      }
      const opened = await this.#open(first.opening, [first.captureId]);
      if (opened.kind === "failed") {
        return opened;
      }
      if (opened.kind === "refused") {
        return this.#refused(source, first, opened.code, 0);
      }
      const { opening: _opening, ...rest } = first;
      first = { ...rest, backendCaptureId: opened.captureId };
      await source.write(first);
    }
    const captureId = first.backendCaptureId ?? first.captureId;
    if (first.discard === true) {
      const delivery = await this.#send((signal) => backend.discardCapture({ captureId }, signal));
      if (delivery.kind === "delivered" || isCaptureGone(delivery)) {
        await source.clear();
        return { kind: "delivered" };
      }
      return delivery.kind === "failed" ? delivery : this.#refused(source, first, delivery.code, 0);
    }
    let setAside = 0;
    let most = MAX_BATCH_SEGMENTS;
    let refusal: string | null = null;
    for (;;) {
      const entry = await source.read();
      if (entry === null) {
        return { kind: "delivered" };
      }
      const rest = entry.segments.slice(setAside);
      if (rest.length === 0) {
        break;
      }
      const batch = nextBatch(rest, most);
      const delivery = await this.#send((signal) => backend.appendSegments({ captureId, segments: batch }, signal));
      if (mayHalve(delivery, batch)) {
        most = Math.floor(batch.length / 2);
        continue;
      }
      if (delivery.kind === "failed") {
        return delivery;
      }
      // Past a refusal, or after a batch that went, the batches grow back.
      most = Math.min(MAX_BATCH_SEGMENTS, most * 2);
      if (delivery.kind === "refused") {
        refusal = delivery.code;
        // Nothing of a capture that is gone can go; the rest is refused with it.
        setAside += isCaptureGone(delivery) ? rest.length : batch.length;
        continue;
      }
      const now = (await source.read()) ?? entry;
      await source.write({
        ...now,
        segments: [...now.segments.slice(0, setAside), ...now.segments.slice(setAside + batch.length)],
      });
    }
    const entry = (await source.read()) ?? first;
    if (entry.open !== true && entry.finalized !== true) {
      const finalized = await this.#send((signal) => backend.finalizeCapture({ captureId, reason: entry.reason }, signal));
      if (finalized.kind === "failed") {
        return finalized;
      }
      if (finalized.kind === "refused") {
        return this.#refused(source, entry, finalized.code, entry.refusals ?? 0);
      }
      if (refusal !== null) {
        // Finalised with what was delivered: only the refused part stays.
        entry.finalized = true;
      }
    }
    if (refusal !== null) {
      return this.#refused(source, entry, refusal, MAX_PENDING_REFUSALS - 1);
    }
    await source.clear();
    return { kind: "delivered" };
  }

  /**
   * Opens a capture on the back-end. While another is open there, the stopped captures on
   * file are delivered first (their finalisation closes theirs), and what is still open is
   * closed by the back-end's recovery only when nothing of this page or on file still
   * needs it open; then one more try.
   */
  async #open(input: CaptureStartInput, mine: readonly string[]): Promise<Opening> {
    const { backend } = this.#deps;
    for (let round = 0; ; round += 1) {
      // Opened under another account's session, the capture would be stored in that account.
      if (!this.#ownSession()) {
        return { kind: "failed" };
      }
      let failure: unknown;
      try {
        return { kind: "opened", captureId: (await withCallLimit(() => backend.startCapture(input))).captureId };
      } catch (error) {
        failure = error;
      }
      if (codeOf(failure) !== CAPTURE_ALREADY_ACTIVE) {
        const refused = isPermanentRefusal(failure) && this.#ownSession();
        return refused ? { kind: "refused", code: codeOf(failure) } : { kind: "failed" };
      }
      if (round > 0) {
        return { kind: "failed" };
      }
      await this.#resume(true);
      if (!(await this.#mayRecover(mine))) {
        return { kind: "failed" };
      }
      try {
        await withCallLimit(() => backend.recoverInterruptedCaptures());
      } catch {
        return { kind: "failed" };
      }
    }
  }

  /**
   * The back-end's recovery closes every capture open there as interrupted: not while a capture
   * of this page other than `mine` is open there or starting, nor while a stopped capture on
   * file waits for its finalisation or discard.
   */
  async #mayRecover(mine: readonly string[]): Promise<boolean> {
    if (this.#queue.holdsAny((id) => !mine.includes(id) && !isLocalName(id))) {
      return false;
    }
    const entries = await this.#deps.pending.load(this.#deps.userId).catch(() => null);
    return entries !== null && !entries.some((entry) => !mine.includes(entry.captureId) && awaitsClosing(entry));
  }

  /**
   * A delivery to the back-end, with retries unless `once`. A refusal answered while another
   * account (or none) was signed in, when the call went or when its answer came, is that
   * session's answer, not the back-end's word on this user's capture (another account's session
   * does not find it): it counts as no answer, and the entry waits as it is for its user.
   */
  async #send(call: (signal: AbortSignal) => Promise<unknown>, tries: "retried" | "once" = "retried"): Promise<Delivery> {
    const ownedAtCall = this.#ownSession();
    const delivery = tries === "once" ? await sendOnce(call) : await sendWithRetries(call, this.#wait);
    return delivery.kind === "refused" && !(ownedAtCall && this.#ownSession()) ? { kind: "failed" } : delivery;
  }

  /** Whether the page's session is this pipeline's user's now. */
  #ownSession(): boolean {
    return this.#deps.signedInUser === undefined || this.#deps.signedInUser() === this.#deps.userId;
  }

  /** Counts a refusal for good on the entry; parked (kept, no longer sent) once they add up. */
  async #refused(source: EntrySource, entry: PendingSyncEntry, code: string, before: number): Promise<EntryDelivery> {
    const refused: PendingSyncEntry = { ...entry, refusals: Math.max(before, entry.refusals ?? 0) + 1, refusedCode: code };
    await source.write(refused);
    return { kind: "refused", parked: isParked(refused) };
  }

  /** The user's entry on file, read afresh at each step. */
  #fileSource(captureId: string): EntrySource {
    const { pending, userId } = this.#deps;
    return {
      read: async () => (await pending.load(userId)).find((entry) => entry.captureId === captureId) ?? null,
      write: (entry) => pending.save(entry),
      clear: () => pending.clear(userId, captureId),
    };
  }

  // ---- resume ----

  /**
   * Runs in the delivery queue: every entry not held by a capture of this page, not parked;
   * those the back-end holds first, then those it has not accepted yet (`openedOnly` leaves
   * them out).
   */
  async #resume(openedOnly = false): Promise<void> {
    let ids: string[];
    try {
      const entries = await this.#deps.pending.load(this.#deps.userId);
      const opened = entries.filter((entry) => entry.opening === undefined);
      ids = [...opened, ...(openedOnly ? [] : entries.filter((entry) => entry.opening !== undefined))].map((entry) => entry.captureId);
    } catch {
      return;
    }
    for (const captureId of ids) {
      // A capture of this page still holds its own segments in memory: its entry is a journal.
      if (this.#queue.isHeld(captureId)) {
        continue;
      }
      const source = this.#fileSource(captureId);
      const entry = await source.read().catch(() => null);
      if (entry === null || isParked(entry)) {
        continue;
      }
      const delivery = await this.#deliverEntry(source).catch(() => ({ kind: "failed" }) as const);
      if (delivery.kind === "refused" && delivery.parked) {
        this.#deps.notices.syncRefused(entry.title);
      }
    }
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
