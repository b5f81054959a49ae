// The real-time speech-to-text client: one WebSocket per transcription, the
// temporary key cached between transcriptions, audio in, token batches out, and
// the final text on finalize. A reconnect policy opens a new socket when one drops
// and sends it again the audio the service had not yet answered with final words;
// meeting capture adds speaker labels.

import { SttError } from "../frame/errors.ts";
import { ChunkQueue } from "./chunk-queue.ts";

export interface SttToken {
  text: string;
  isFinal: boolean;
  language?: string;
  confidence?: number;
  speaker?: string;
  startMs?: number;
  endMs?: number;
}

export interface ReconnectPolicy {
  /** Most attempts in a row without a reply in between. */
  maxAttempts?: number;
  /** Most reconnections over the whole session, replies or not; no bound when absent. */
  maxReconnects?: number;
  delaysMs?: readonly number[];
  bufferMs?: number;
  onAttempt?: (attempt: number) => void;
  onSuccess?: () => void;
}

export interface SttOptions {
  languageHints?: readonly string[];
  lockLanguage?: boolean;
  context?: string;
  enableSpeakerDiarization?: boolean;
  reconnect?: ReconnectPolicy;
}

export interface SttResult {
  text: string;
  language?: string;
  truncated?: true;
  /**
   * The session ended early (a connection lost for good, an error answer, a frame that cannot
   * be read) and the end of the recognition never came: the text holds the words that were
   * final before, and the end of the speech may be missing.
   */
  cutShort?: true;
}

/**
 * A temporary key; `expiresAt` in milliseconds since the epoch or a date (the
 * epoch: use once). `sessionId` is the back-end session minted with the key.
 */
export interface SttTempKey {
  apiKey: string;
  expiresAt: number | Date;
  sessionId?: string;
}

/** The part of the platform's WebSocket the client uses. */
export interface WebSocketLike {
  binaryType: string;
  readyState: number;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: { code: number }) => void) | null;
  send(data: string | ArrayBufferLike | ArrayBufferView): void;
  close(code?: number, reason?: string): void;
}
export type WebSocketCtor = new (url: string, protocols: string[]) => WebSocketLike;

export interface SttSession {
  /** The back-end session the session's key was minted with, if any. */
  sessionId?: string;
  tokens: AsyncIterable<SttToken[]>;
  finalize(): Promise<SttResult>;
  abort(): void;
}

export interface SttClientOptions {
  mint: () => Promise<SttTempKey>;
  baseUrl?: string;
  webSocketCtor?: WebSocketCtor;
  finalizeTimeoutMs?: number;
  refreshSafetyMs?: number;
}

/** The real-time endpoint on the speech service's WebSocket origin. */
export function sttEndpoint(origin: string): string {
  return `${origin.replace(/\/+$/, "")}/transcribe-websocket`;
}

export const DEFAULT_STT_URL = sttEndpoint("wss://stt-rt.soniox.com");
const WS_OPEN = 1;
const DEFAULT_DELAYS = [2000, 5000, 10000] as const;
const SAMPLE_RATE = 16000;
const CONTEXT_LIMIT = 10000;
const CONTROL_MARKER = /^<[A-Za-z_]+>$/;

type Phase =
  | { kind: "connecting" }
  | { kind: "handshaking" }
  | { kind: "streaming"; attemptsUsed: number }
  | { kind: "finishing"; attemptsUsed: number }
  | { kind: "reconnecting"; attempt: number; endMarkerPending: boolean }
  | { kind: "finished"; audioTruncated: boolean }
  | { kind: "aborted"; reason: string };

export class SttClient {
  readonly #mint: () => Promise<SttTempKey>;
  readonly #baseUrl: string;
  readonly #ctor: WebSocketCtor;
  readonly #finalizeTimeoutMs: number;
  readonly #refreshSafetyMs: number;
  #cached: CachedKey | null = null;
  #mintInFlight: Promise<CachedKey> | null = null;

  constructor(options: SttClientOptions) {
    const ctor =
      options.webSocketCtor ??
      (typeof WebSocket === "undefined" ? undefined : (WebSocket as unknown as WebSocketCtor));
    if (ctor === undefined) {
      throw new SttError(
        "No WebSocket constructor available; pass one via webSocketCtor",
        "websocket_missing",
      );
    }
    this.#mint = options.mint;
    this.#baseUrl = options.baseUrl ?? DEFAULT_STT_URL;
    this.#ctor = ctor;
    this.#finalizeTimeoutMs = options.finalizeTimeoutMs ?? 5000;
    this.#refreshSafetyMs = options.refreshSafetyMs ?? 300_000;
  }

  invalidateCache(): void {
    this.#cached = null;
  }

  /** A key valid for at least the safety margin, minting one when needed. */
  async getValidKey(): Promise<string> {
    return (await this.#validKey()).apiKey;
  }

  async #validKey(): Promise<CachedKey> {
    const cached = this.#cached;
    if (cached !== null && Date.now() < cached.expiresAtMs - this.#refreshSafetyMs) {
      return cached;
    }
    if (this.#mintInFlight === null) {
      this.#mintInFlight = this.#mint()
        .then((key) => {
          const minted: CachedKey = {
            apiKey: key.apiKey,
            expiresAtMs: new Date(key.expiresAt).getTime(),
          };
          if (key.sessionId !== undefined) {
            minted.sessionId = key.sessionId;
          }
          this.#cached = minted;
          return minted;
        })
        .finally(() => {
          this.#mintInFlight = null;
        });
    }
    return this.#mintInFlight;
  }

  async transcribe(audio: AsyncIterable<Uint8Array>, options: SttOptions = {}): Promise<SttSession> {
    const key = await this.#validKey();
    const session = new Session(this, audio, options, key.apiKey, {
      baseUrl: this.#baseUrl,
      ctor: this.#ctor,
      finalizeTimeoutMs: this.#finalizeTimeoutMs,
    });
    const handle = session.handle();
    if (key.sessionId !== undefined) {
      handle.sessionId = key.sessionId;
    }
    return handle;
  }
}

/** The configuration message, fields in the service's order; absent values left out. */
export function configurationMessage(options: SttOptions): string {
  const hints = options.languageHints;
  const config: Record<string, unknown> = {
    model: "stt-rt-v6",
    audio_format: "pcm_s16le",
    sample_rate: SAMPLE_RATE,
    num_channels: 1,
    enable_language_identification: options.lockLanguage !== true,
    enable_endpoint_detection: true,
  };
  if (options.enableSpeakerDiarization === true) {
    config["enable_speaker_diarization"] = true;
  }
  if (hints !== undefined) {
    config["language_hints"] = [...hints];
    if (hints.length > 0) {
      config["language_hints_strict"] = true;
    }
  }
  if (options.context !== undefined) {
    config["context"] = options.context;
  }
  return JSON.stringify(config);
}

export interface ContextEntry {
  term: string;
  variants?: readonly string[];
}

/** The `context` text from the user's dictionary and snippet triggers, or nothing. */
export function buildSttContext(
  dictionaryEntries?: readonly ContextEntry[],
  snippetTriggers?: readonly string[],
): string | undefined {
  const parts: string[] = [];
  const terms = (dictionaryEntries ?? [])
    .filter((entry) => entry.term !== "")
    .map((entry) =>
      entry.variants !== undefined && entry.variants.length > 0
        ? `${entry.term} (${entry.variants.join(", ")})`
        : entry.term,
    );
  if (terms.length > 0) {
    parts.push(`Known terms: ${terms.join(", ")}`);
  }
  const triggers = (snippetTriggers ?? []).map((t) => t.trim()).filter((t) => t !== "");
  if (triggers.length > 0) {
    parts.push(`Voice shortcuts: ${triggers.join(", ")}`);
  }
  if (parts.length === 0) {
    return undefined;
  }
  return parts.join(". ").slice(0, CONTEXT_LIMIT);
}

interface CachedKey {
  apiKey: string;
  expiresAtMs: number;
  sessionId?: string;
}

interface SessionSettings {
  baseUrl: string;
  ctor: WebSocketCtor;
  finalizeTimeoutMs: number;
}

const BYTES_PER_MS = (SAMPLE_RATE / 1000) * 2;

/** Milliseconds of 16-bit mono audio at the service's sample rate in `bytes`. */
function audioMs(bytes: number): number {
  return Math.floor(bytes / BYTES_PER_MS);
}

/** A chunk and its place in the whole audio stream, in bytes. */
interface PlacedChunk {
  chunk: Uint8Array;
  at: number;
}

/**
 * The audio a new connection would need: what went out on the current one but is not yet
 * covered by a final word, and what came while no connection was open. Bounded: past the cap
 * the oldest audio goes (the newest chunk always stays).
 */
class ReconnectBuffer {
  readonly #cap: number;
  #chunks: PlacedChunk[] = [];
  #total = 0;

  constructor(bufferMs: number) {
    this.#cap = bufferMs * BYTES_PER_MS;
  }

  add(placed: PlacedChunk): void {
    this.#chunks.push(placed);
    this.#total += placed.chunk.byteLength;
    while (this.#total > this.#cap && this.#chunks.length > 1) {
      this.#total -= (this.#chunks.shift() as PlacedChunk).chunk.byteLength;
    }
  }

  /** Forgets the audio before `position`, which the service has answered for good. */
  acknowledge(position: number): void {
    while (this.#chunks.length > 0) {
      const first = this.#chunks[0] as PlacedChunk;
      if (first.at + first.chunk.byteLength > position) {
        return;
      }
      this.#chunks.shift();
      this.#total -= first.chunk.byteLength;
    }
  }

  /**
   * The audio to send again from `from` on (a chunk that straddles it is cut there), with the
   * stream position of its first byte; the buffer keeps it until it is acknowledged.
   */
  replay(from: number, end: number): { start: number; chunks: Uint8Array[] } {
    const first = this.#chunks[0];
    if (first === undefined) {
      return { start: end, chunks: [] };
    }
    const start = Math.max(from, first.at);
    const chunks = this.#chunks.map(({ chunk, at }) =>
      at >= start ? chunk : chunk.subarray(Math.min(chunk.byteLength, start - at)),
    );
    return { start, chunks: chunks.filter((chunk) => chunk.byteLength > 0) };
  }
}

class Session {
  readonly #client: SttClient;
  readonly #audio: AsyncIterable<Uint8Array>;
  readonly #options: SttOptions;
  readonly #policy: ReconnectPolicy | undefined;
  readonly #settings: SessionSettings;
  readonly #tokens = new ChunkQueue<SttToken[]>(300);
  readonly #intake = new ChunkQueue<Uint8Array>(300);
  readonly #buffer: ReconnectBuffer | null;
  #finals: string[] = [];
  #language: string | undefined;
  #truncated = false;
  #dropWarned = false;
  #phase: Phase = { kind: "connecting" };
  #pumpStarted = false;
  #socket: WebSocketLike | null = null;
  #holderClosed = false;
  #reopenTimer: ReturnType<typeof setTimeout> | null = null;
  #finalize: Promise<SttResult> | null = null;
  #resolveFinalize: ((result: SttResult) => void) | null = null;
  #rejectFinalize: ((error: unknown) => void) | null = null;
  #finalizeTimer: ReturnType<typeof setTimeout> | null = null;
  // Positions in the whole audio stream, in bytes. The service's times restart at 0 on each
  // connection: they count from the stream position of the connection's first byte.
  #position = 0;
  #connectionStart = 0;
  #acknowledged = 0;
  // A socket dropped at least once; `#lostFor` is the error once the session cannot go on.
  #dropped = false;
  #lostFor: SttError | null = null;
  #reconnects = 0;
  // Final words that came without times acknowledge no audio: after a drop their audio is sent
  // again and the service says them again. `#unanchored` holds those said since the last
  // acknowledged position; a new connection's first final words that repeat them, in order,
  // are taken as already said (`#repeat`, their text with the blanks left out, still to come).
  #unanchored: string[] = [];
  #repeat = "";

  constructor(
    client: SttClient,
    audio: AsyncIterable<Uint8Array>,
    options: SttOptions,
    key: string,
    settings: SessionSettings,
  ) {
    this.#client = client;
    this.#audio = audio;
    this.#options = options;
    this.#policy = options.reconnect;
    this.#settings = settings;
    this.#buffer = this.#policy ? new ReconnectBuffer(this.#policy.bufferMs ?? 30000) : null;
    this.#open(key);
    void this.#runIntake();
  }

  handle(): SttSession {
    return {
      tokens: this.#tokens,
      finalize: () => this.#finalizeOnce(),
      abort: () => this.#abort(),
    };
  }

  // ---- socket holder ----

  #open(key: string): void {
    if (this.#holderClosed) {
      return;
    }
    const socket = new this.#settings.ctor(this.#settings.baseUrl, ["soniox-api-key", key]);
    socket.binaryType = "arraybuffer";
    this.#socket = socket;
    socket.onopen = () => {
      if (this.#socket === socket) {
        this.#onOpen();
      }
    };
    socket.onmessage = (event) => {
      if (this.#socket === socket) {
        this.#onReply(event.data);
      }
    };
    let dropped = false;
    socket.onerror = () => {
      if (this.#socket === socket && !dropped) {
        dropped = true;
        this.#onDrop("socket error", undefined);
      }
    };
    socket.onclose = (event) => {
      if (this.#socket === socket && !dropped) {
        dropped = true;
        this.#onDrop(`socket closed (${event.code})`, event.code);
      }
    };
  }

  #closeHolder(): void {
    this.#holderClosed = true;
    if (this.#reopenTimer !== null) {
      clearTimeout(this.#reopenTimer);
      this.#reopenTimer = null;
    }
    const socket = this.#socket;
    this.#socket = null;
    if (socket !== null) {
      try {
        socket.close();
      } catch {
        // Already closing.
      }
    }
  }

  #send(data: string | Uint8Array): void {
    const socket = this.#socket;
    if (socket !== null && socket.readyState === WS_OPEN) {
      socket.send(data);
    }
  }

  // ---- intake and pump ----

  async #runIntake(): Promise<void> {
    try {
      for await (const chunk of this.#audio) {
        if (this.#phase.kind === "aborted") {
          break;
        }
        this.#intake.push(chunk);
        if (this.#intake.dropped > 0 && !this.#dropWarned) {
          this.#dropWarned = true;
          this.#truncated = true;
          console.warn(
            `soniox: audio buffer saturated, dropping oldest chunks (${this.#intake.dropped} so far)`,
          );
        }
      }
    } catch {
      this.#truncated = true;
    } finally {
      this.#intake.close();
    }
  }

  async #runPump(): Promise<void> {
    try {
      for await (const chunk of this.#intake) {
        const phase = this.#phase;
        if (phase.kind === "aborted") {
          return;
        }
        if (phase.kind !== "streaming" && this.#buffer === null) {
          return;
        }
        const at = this.#position;
        this.#position += chunk.byteLength;
        this.#buffer?.add({ chunk, at });
        if (phase.kind === "streaming") {
          this.#send(chunk);
        }
      }
      this.#endAudio();
    } catch (error) {
      this.#rejectFinalize?.(error);
      this.#tokens.fail(error);
    }
  }

  #endAudio(): void {
    const phase = this.#phase;
    if (phase.kind === "streaming") {
      this.#phase = { kind: "finishing", attemptsUsed: phase.attemptsUsed };
      this.#send("");
    } else if (phase.kind === "reconnecting") {
      this.#phase = { ...phase, endMarkerPending: true };
    }
  }

  // ---- socket events ----

  #onOpen(): void {
    const phase = this.#phase;
    if (phase.kind === "connecting") {
      this.#phase = { kind: "handshaking" };
    } else if (phase.kind !== "reconnecting") {
      return;
    }
    this.#send(configurationMessage(this.#options));
    if (phase.kind === "reconnecting") {
      this.#phase = { kind: "streaming", attemptsUsed: phase.attempt };
      // The new connection hears again everything the service had not answered for good.
      const replay = this.#buffer?.replay(this.#acknowledged, this.#position) ?? {
        start: this.#position,
        chunks: [],
      };
      if (replay.start > this.#acknowledged) {
        // Audio the service never answered for went out of the buffer: it is lost.
        this.#truncated = true;
      }
      this.#connectionStart = replay.start;
      this.#repeat = blankless(this.#unanchored.join(""));
      for (const chunk of replay.chunks) {
        this.#send(chunk);
      }
      this.#policy?.onSuccess?.();
    } else {
      this.#phase = { kind: "streaming", attemptsUsed: 0 };
    }
    if (!this.#pumpStarted) {
      this.#pumpStarted = true;
      void this.#runPump();
    }
    if (phase.kind === "reconnecting" && phase.endMarkerPending) {
      this.#endAudio();
    }
  }

  #onReply(data: unknown): void {
    if (this.#phase.kind === "finished" || this.#phase.kind === "aborted") {
      return;
    }
    let text: string;
    if (typeof data === "string") {
      text = data;
    } else if (data instanceof ArrayBuffer || ArrayBuffer.isView(data)) {
      const bytes = data instanceof ArrayBuffer ? new Uint8Array(data) : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
      text = new TextDecoder().decode(bytes);
    } else {
      this.#lose(new SttError("non-text message received", "protocol"));
      return;
    }
    let reply: unknown;
    try {
      reply = JSON.parse(text);
    } catch {
      this.#lose(new SttError(`invalid JSON: ${text}`, "protocol"));
      return;
    }
    const problem = shapeProblem(reply);
    if (problem !== null) {
      this.#lose(new SttError(`unexpected wire frame: ${problem}`, "protocol"));
      return;
    }
    const frame = reply as WireReply;
    if (this.#phase.kind === "streaming" || this.#phase.kind === "finishing") {
      this.#phase = { ...this.#phase, attemptsUsed: 0 };
    }
    if (frame.error_code !== undefined) {
      const message = frame.error_message ?? "soniox error";
      if (frame.error_code === 401) {
        this.#client.invalidateCache();
        this.#lose(new SttError(message, "auth_failed", { wireCode: 401 }));
      } else {
        this.#lose(new SttError(message, "protocol", { wireCode: frame.error_code }));
      }
      return;
    }
    const batch: SttToken[] = [];
    const offsetMs = audioMs(this.#connectionStart);
    // The provisional words that repeat what is still to be said again are not shown twice.
    let provisionalRepeat: string | null = null;
    for (const wire of frame.tokens ?? []) {
      // A final word covers the audio up to its end: that audio is not sent again after a
      // drop. A final word without times acknowledges nothing (its audio is sent again).
      if (wire.is_final && wire.end_ms !== undefined) {
        this.#acknowledge(this.#connectionStart + Math.round(wire.end_ms) * BYTES_PER_MS);
        this.#unanchored = [];
      }
      if (CONTROL_MARKER.test(wire.text)) {
        continue;
      }
      const key = blankless(wire.text);
      if (wire.is_final && this.#repeat !== "") {
        if (this.#repeat.startsWith(key)) {
          // Said already, before the drop.
          this.#repeat = this.#repeat.slice(key.length);
          continue;
        }
        // The service says something else: the repeat is over.
        this.#repeat = "";
      }
      if (!wire.is_final) {
        provisionalRepeat ??= this.#repeat;
        if (provisionalRepeat !== "" && key !== "" && provisionalRepeat.startsWith(key)) {
          provisionalRepeat = provisionalRepeat.slice(key.length);
          continue;
        }
        provisionalRepeat = "";
      } else if (wire.end_ms === undefined) {
        this.#unanchored.push(wire.text);
      }
      const token: SttToken = { text: wire.text, isFinal: wire.is_final };
      if (wire.language !== undefined) token.language = wire.language;
      if (wire.confidence !== undefined) token.confidence = wire.confidence;
      if (wire.speaker !== undefined) token.speaker = wire.speaker;
      if (wire.start_ms !== undefined) token.startMs = wire.start_ms + offsetMs;
      if (wire.end_ms !== undefined) token.endMs = wire.end_ms + offsetMs;
      batch.push(token);
    }
    if (batch.length > 0) {
      for (const token of batch) {
        if (token.isFinal) {
          this.#finals.push(token.text);
        }
        if (this.#language === undefined && token.language !== undefined) {
          this.#language = token.language;
        }
      }
      this.#tokens.push(batch);
    }
    const phase = this.#phase;
    if (frame.finished === true && (phase.kind === "streaming" || phase.kind === "finishing")) {
      this.#phase = { kind: "finished", audioTruncated: this.#truncated };
      this.#tokens.close();
      this.#settleFinalize();
      this.#closeHolder();
    }
  }

  #onDrop(reason: string, closeCode: number | undefined): void {
    const phase = this.#phase;
    if (phase.kind === "finished" || phase.kind === "aborted") {
      return;
    }
    // A connection opened again after the end of audio is in its final wait at once: its
    // attempts count on as they do while streaming.
    const attempt =
      phase.kind === "streaming" || phase.kind === "finishing"
        ? phase.attemptsUsed + 1
        : phase.kind === "reconnecting"
          ? phase.attempt + 1
          : 1;
    const policy = this.#policy;
    this.#dropped = true;
    if (
      policy === undefined ||
      attempt > (policy.maxAttempts ?? 3) ||
      this.#reconnects >= (policy.maxReconnects ?? Infinity)
    ) {
      this.#socket = null;
      this.#lose(new SttError(reason, "disconnected", { wireCode: closeCode }));
      return;
    }
    this.#reconnects += 1;
    const endMarkerPending =
      (phase.kind === "reconnecting" && phase.endMarkerPending) || phase.kind === "finishing";
    this.#phase = { kind: "reconnecting", attempt, endMarkerPending };
    this.#socket = null;
    policy.onAttempt?.(attempt);
    const delays = policy.delaysMs ?? DEFAULT_DELAYS;
    const delay = delays[Math.min(attempt, delays.length) - 1] ?? 0;
    this.#reopenTimer = setTimeout(() => {
      this.#reopenTimer = null;
      this.#client.getValidKey().then(
        (key) => this.#open(key),
        (error: unknown) =>
          this.#lose(new SttError(`mint failed: ${describe(error)}`, "auth_failed", { cause: error })),
      );
    }, delay);
  }

  #acknowledge(position: number): void {
    if (position > this.#acknowledged) {
      this.#acknowledged = position;
      this.#buffer?.acknowledge(position);
    }
  }

  /**
   * The session cannot go on (no connection came back, or the service refused it, answered an
   * error or sent a frame that cannot be read): it ends, and a finalize (waiting or to come)
   * answers at once with the words final so far, or fails with `error` when there are none.
   */
  #lose(error: SttError): void {
    if (this.#phase.kind === "finished" || this.#phase.kind === "aborted") {
      return;
    }
    this.#phase = { kind: "aborted", reason: error.message };
    this.#lostFor = error;
    this.#tokens.fail(error);
    this.#closeHolder();
    this.#settleCutShort(error);
  }

  /** Settles a waiting finalize with the words final so far, or with `error` when none came. */
  #settleCutShort(error: SttError): void {
    const resolve = this.#resolveFinalize;
    const reject = this.#rejectFinalize;
    if (resolve === null || reject === null) {
      return;
    }
    this.#clearFinalizeHooks();
    if (this.#finals.length > 0) {
      resolve({ ...this.#result(), cutShort: true });
    } else {
      reject(error);
    }
  }

  // ---- ends ----

  #abort(): void {
    if (this.#phase.kind !== "finished" && this.#phase.kind !== "aborted") {
      this.#phase = { kind: "aborted", reason: "aborted by caller" };
    }
    this.#intake.close();
    this.#closeHolder();
    this.#tokens.close();
  }

  #result(): SttResult {
    const result: SttResult = { text: this.#finals.join("") };
    if (this.#language !== undefined) {
      result.language = this.#language;
    }
    if (this.#phase.kind === "finished" && this.#phase.audioTruncated) {
      result.truncated = true;
    }
    return result;
  }

  #finalizeOnce(): Promise<SttResult> {
    if (this.#finalize !== null) {
      return this.#finalize;
    }
    this.#intake.close();
    if (this.#phase.kind === "finished") {
      this.#finalize = Promise.resolve(this.#result());
      return this.#finalize;
    }
    this.#finalize = new Promise<SttResult>((resolve, reject) => {
      this.#resolveFinalize = resolve;
      this.#rejectFinalize = reject;
      this.#finalizeTimer = setTimeout(() => {
        this.#finalizeTimer = null;
        const timeout = new SttError(
          `finalize timeout (${this.#settings.finalizeTimeoutMs}ms)`,
          "disconnected",
        );
        if (this.#dropped) {
          // The end did not come back after a drop: the words final so far still count.
          this.#settleCutShort(timeout);
        } else {
          this.#clearFinalizeHooks();
          reject(timeout);
        }
        this.#closeHolder();
      }, this.#settings.finalizeTimeoutMs);
    });
    const lost = this.#lostFor;
    if (lost !== null) {
      this.#settleCutShort(lost);
    }
    return this.#finalize;
  }

  #settleFinalize(): void {
    const resolve = this.#resolveFinalize;
    this.#clearFinalizeHooks();
    resolve?.(this.#result());
  }

  #clearFinalizeHooks(): void {
    if (this.#finalizeTimer !== null) {
      clearTimeout(this.#finalizeTimer);
      this.#finalizeTimer = null;
    }
    this.#resolveFinalize = null;
    this.#rejectFinalize = null;
  }
}

interface WireToken {
  text: string;
  is_final: boolean;
  language?: string;
  confidence?: number;
  speaker?: string;
  start_ms?: number;
  end_ms?: number;
}

interface WireReply {
  tokens?: WireToken[];
  finished?: boolean;
  error_code?: number;
  error_message?: string;
}

/** A text with its blanks left out: how repeated words are matched. */
function blankless(text: string): string {
  return text.replace(/\s+/g, "");
}

function describe(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** What does not fit the reply's shape, or null when it fits. */
function shapeProblem(value: unknown): string | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) {
    return "not an object";
  }
  const reply = value as Record<string, unknown>;
  const optional = (key: string, type: string): string | null =>
    reply[key] === undefined || typeof reply[key] === type ? null : `${key} is not a ${type}`;
  const problem =
    optional("finished", "boolean") ?? optional("error_code", "number") ?? optional("error_message", "string");
  if (problem !== null) {
    return problem;
  }
  if (reply["tokens"] === undefined) {
    return null;
  }
  if (!Array.isArray(reply["tokens"])) {
    return "tokens is not a list";
  }
  for (const [index, token] of (reply["tokens"] as unknown[]).entries()) {
    if (typeof token !== "object" || token === null) {
      return `tokens[${index}] is not an object`;
    }
    const t = token as Record<string, unknown>;
    if (typeof t["text"] !== "string") return `tokens[${index}].text is not a text`;
    if (typeof t["is_final"] !== "boolean") return `tokens[${index}].is_final is not a boolean`;
    for (const [key, type] of [
      ["language", "string"],
      ["confidence", "number"],
      ["speaker", "string"],
      ["start_ms", "number"],
      ["end_ms", "number"],
    ] as const) {
      if (t[key] !== undefined && typeof t[key] !== type) {
        return `tokens[${index}].${key} is not a ${type}`;
      }
    }
  }
  return null;
}

// ---- the dictation adapter ----

export interface TranscriptionHints {
  languageHints: readonly string[];
  lockLanguage: boolean;
  dictionaryEntries?: readonly ContextEntry[];
  snippetTriggers?: readonly string[];
}

export interface TranscriptionHandle {
  /** The back-end speech session this dictation's key was minted with, if any. */
  sttSessionId: string | null;
  tokens: AsyncIterable<Pick<SttToken, "text" | "isFinal" | "language">[]>;
  finalize(): Promise<Pick<SttResult, "text" | "language" | "cutShort">>;
  abort(): void;
}

/**
 * A dictation whose socket drops tries again a quarter of a second later, then twice more,
 * all within about three and a half seconds: inside the wait for the final answer. A
 * connection that answers and drops again is tried at most five times in one dictation.
 */
export const DICTATION_RECONNECT: Readonly<ReconnectPolicy> = Object.freeze({
  maxAttempts: 3,
  maxReconnects: 5,
  delaysMs: Object.freeze([250, 1000, 2000]),
});

/** The dictation actor's `transcription` dependency over a client. */
export class SttTranscription {
  readonly #client: SttClient;

  constructor(client: SttClient) {
    this.#client = client;
  }

  async transcribe(
    audio: AsyncIterable<Uint8Array>,
    hints: TranscriptionHints,
    signal: AbortSignal,
  ): Promise<TranscriptionHandle> {
    if (signal.aborted) {
      throw new Error("Transcription aborted");
    }
    const options: SttOptions = {
      languageHints: hints.languageHints,
      lockLanguage: hints.lockLanguage,
      reconnect: { ...DICTATION_RECONNECT },
    };
    const context = buildSttContext(hints.dictionaryEntries, hints.snippetTriggers);
    if (context !== undefined) {
      options.context = context;
    }
    const session = await this.#client.transcribe(audio, options);
    if (signal.aborted) {
      try {
        session.abort();
      } catch {
        // Already over.
      }
      throw new Error("Transcription aborted");
    }
    return {
      sttSessionId: session.sessionId ?? null,
      tokens: reduceBatches(session.tokens),
      finalize: async () => {
        const result = await session.finalize();
        const final: Pick<SttResult, "text" | "language" | "cutShort"> = { text: result.text };
        if (result.language !== undefined) final.language = result.language;
        if (result.cutShort === true) final.cutShort = true;
        return final;
      },
      abort: () => session.abort(),
    };
  }
}

async function* reduceBatches(
  batches: AsyncIterable<SttToken[]>,
): AsyncGenerator<Pick<SttToken, "text" | "isFinal" | "language">[]> {
  for await (const batch of batches) {
    yield batch.map((token) =>
      token.language === undefined
        ? { text: token.text, isFinal: token.isFinal }
        : { text: token.text, isFinal: token.isFinal, language: token.language },
    );
  }
}
