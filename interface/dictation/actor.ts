// The state machine of one signed-in user's dictations: press, release, escape and shutdown
// become microphone capture, a real-time transcription, the rewriting of the final text, an
// optional clean-up, the insertion at the cursor and one terminal record per dictation.
// Two dictations may be alive at once: the foreground slot holds the one being prepared,
// recorded or released; the background slot holds a released one whose result is awaited,
// cleaned up and inserted.

import { markStage } from "./stage-marks.ts";
import { DictationError, errorDetail } from "../frame/errors.ts";
import {
  type CancelReason,
  type DictationSessionRecord,
  type DictationStatus,
  type InsertMethod,
  LEFT_ON_CLIPBOARD,
  sttDurationSecondsOf,
} from "../frame/dictation-outbox.ts";
import type { FocusedApp } from "./insertion-host.ts";
import type { ResolvedProfile } from "./profile-resolver.ts";
import { applyDictionary, applySnippets, type DictionaryEntry, type Snippet } from "./rewriting.ts";

export const SHORT_RELEASE_MS = 200;
export const RELEASE_TAIL_MS = 300;
/**
 * Longest the typing waits for the store to take the record written before it. A store that
 * does not answer within it must not hold the user's text: the text is typed, and the record
 * stays queued in the outbox, which writes it with its next write.
 */
export const RECORD_WRITE_LIMIT_MS = 2000;

export type DictationState =
  | "idle"
  | "preparing"
  | "recording"
  | "finalizing"
  | "refining"
  | "inserting"
  | "completed"
  | "cancelling"
  | "cancelled"
  | "failed";

export type DictationCommand = "press" | "release" | "escape" | "shutdown";

export interface DictationHistoryItem {
  sessionId: string;
  finalText: string;
  rawTranscript: string;
  cleanupApplied: boolean;
  insertMethod: InsertMethod;
  completedAt: Date;
  /** The speech service's connection was lost for good: the end of the text may be missing. */
  speechLost?: true;
}

export interface DictationSnapshot {
  state: DictationState;
  sessionId?: string;
  transcript: string;
  refinementPreview: string;
  history: readonly DictationHistoryItem[];
  error?: { reason: string; message: string };
  terminal?: DictationSessionRecord;
  /**
   * The clock value of the last press that could start nothing (a dictation still waits to be
   * handed over while another is being finished); a new value announces a new refusal.
   */
  pressRefusedAt?: number;
}

export const IDLE_SNAPSHOT: DictationSnapshot = Object.freeze({
  state: "idle",
  transcript: "",
  refinementPreview: "",
  history: Object.freeze([]) as readonly DictationHistoryItem[],
});

/** A microphone stream: PCM chunks until stopped; `stop` never rejects for device problems. */
export interface DictationAudioStream extends AsyncIterable<Uint8Array> {
  stop(): Promise<void>;
}

export interface DictationToken {
  text: string;
  isFinal: boolean;
  language?: string;
}

export interface DictationTranscriptionOptions {
  languageHints: string[];
  lockLanguage?: boolean;
  dictionaryEntries: readonly DictionaryEntry[];
  snippetTriggers: string[];
}

export interface DictationTranscriptionHandle {
  /** The back-end speech session the key was minted with, if any. */
  sttSessionId?: string | null;
  tokens: AsyncIterable<readonly DictationToken[]>;
  /** `cutShort`: the connection was lost, the text holds the words final before. */
  finalize(): Promise<{ text: string; language?: string; cutShort?: boolean }>;
  abort(): void;
}

export interface DictationRefinementHandle {
  chunks: AsyncIterable<string>;
  final(signal?: AbortSignal): Promise<{ text: string; tokensIn: number; tokensOut: number }>;
}

export interface DictationPlatform {
  getFocusedApp(signal: AbortSignal): Promise<FocusedApp>;
  resolveProfile(targetApp: FocusedApp, signal: AbortSignal): Promise<ResolvedProfile>;
  loadDictionary(): DictionaryEntry[];
  loadDefaultLanguages(): string[];
  loadSnippets(profileId: string): Snippet[];
  wait(ms: number, signal: AbortSignal): Promise<void>;
  now?(): number;
  createId?(): string;
}

export interface DictationActorDeps {
  userId: string;
  audio: { start(): DictationAudioStream };
  transcription: {
    transcribe(
      audio: AsyncIterable<Uint8Array>,
      options: DictationTranscriptionOptions,
      signal: AbortSignal,
    ): Promise<DictationTranscriptionHandle>;
  };
  refinement?: {
    refine(
      text: string,
      profile: ResolvedProfile,
      userId: string,
      signal: AbortSignal,
    ): DictationRefinementHandle;
  };
  insertion: {
    /** Asks what the focused element is as the text goes in, then types or pastes it there. */
    insertAtCursor(text: string, signal: AbortSignal): Promise<{ method: InsertMethod; leftOnClipboard?: true }>;
  };
  platform: DictationPlatform;
  /**
   * Stores the dictation's record, as known just before its text is typed, so that a run
   * ended during the typing (even killed) still leaves it; the outcome's record completes it.
   * The typing waits for it to be on file: for the write's answer, or, once `sent` has been
   * called, only for the write to have gone to the host, which takes the page's calls in the
   * order they were sent and writes the file before it takes the next.
   */
  beforeInsert?(record: DictationSessionRecord, sent: () => void): Promise<void>;
}

export interface DictationActor {
  send(command: DictationCommand): Promise<void>;
  subscribe(listener: (snapshot: DictationSnapshot) => void): () => void;
  getSnapshot(): DictationSnapshot;
  hasActiveSession(): boolean;
  /** True while the foreground dictation was pressed and not yet released. */
  isHeld(): boolean;
  /** True while a dictation holds the foreground slot: the one Escape cancels. */
  hasForegroundSession(): boolean;
}

const ID_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";

/** 21 symbols drawn at random from the URL-safe alphabet. */
export function createSessionId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(21));
  let id = "";
  for (const byte of bytes) {
    id += ID_ALPHABET[byte & 63];
  }
  return id;
}

export const PHASE_ABORTED = "Dictation phase aborted";

function abortError(): Error {
  const error = new Error(PHASE_ABORTED);
  error.name = "AbortError";
  return error;
}

/** `work`, or an AbortError as soon as the signal aborts. */
export function abortable<T>(work: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) {
    work.catch(() => {});
    return Promise.reject(abortError());
  }
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortError());
    signal.addEventListener("abort", onAbort, { once: true });
    work.then(
      (value) => {
        signal.removeEventListener("abort", onAbort);
        resolve(value);
      },
      (error: unknown) => {
        signal.removeEventListener("abort", onAbort);
        reject(error);
      },
    );
  });
}

interface Session {
  id: string;
  startedAt: Date;
  pressedAt: number;
  audio: DictationAudioStream;
  controller: AbortController;
  liveController: AbortController;
  firstAudioChunkObserved: boolean;
  releaseRequested: boolean;
  dictionary: DictionaryEntry[];
  buffer: { committed: string; provisional: string };
  llmTokens: number;
  targetApp?: FocusedApp;
  profile?: ResolvedProfile;
  transcription?: DictationTranscriptionHandle;
  finalTranscript?: { text: string; language?: string };
  refinedText?: string;
  finalText?: string;
  insertMethod?: InsertMethod;
  failureReason?: string;
  /** Set as the microphone hands over its first chunk, whoever reads it. */
  microphoneStarted: boolean;
  /** The microphone's failure, as soon as its reader meets it. */
  microphoneFailure?: unknown;
  /** The speech service's connection was lost: the text is what was final before. */
  speechLost?: boolean;
  /** Ends the release tail at once (a new press waits for this dictation's microphone). */
  cutTail: () => void;
  tailCut: Promise<void>;
}

/** A press accepted while the released dictation still held the foreground slot. */
interface PendingPress {
  released: boolean;
  started: Promise<void>;
  start: (preparation: Promise<void>) => void;
  releaseDone: Promise<void>;
  finishRelease: (completion: Promise<void>) => void;
}

function pendingPress(): PendingPress {
  let start: (preparation: Promise<void>) => void = noop;
  let finishRelease: (completion: Promise<void>) => void = noop;
  const started = new Promise<void>((resolve) => (start = (preparation) => resolve(preparation)));
  const releaseDone = new Promise<void>((resolve) => (finishRelease = (completion) => resolve(completion)));
  return { released: false, started, start, releaseDone, finishRelease };
}

interface Outcome {
  status: DictationStatus;
  endedAt: number;
  failureReason?: string;
  cancelReason?: CancelReason;
  insertMethod?: InsertMethod;
}

type Patch = { [K in keyof DictationSnapshot]?: DictationSnapshot[K] | undefined };

interface Completion {
  completion: Promise<void>;
}

const SETTLED: Completion = { completion: Promise.resolve() };

function noop(): void {}

/** The microphone of a released dictation failed before it gave any audio. */
class MicrophoneNeverStarted extends Error {
  constructor(cause: unknown) {
    super(errorDetail(cause), { cause });
    this.name = "MicrophoneNeverStarted";
  }
}

/** The clean-up's answer when it holds text: one that is blank leaves the rewritten text in place. */
function usableRefinement(session: Session): string | undefined {
  const refined = session.refinedText;
  return refined !== undefined && refined.trim() !== "" ? refined : undefined;
}

/** Builds a snapshot without the keys a patch set to undefined (they are absent). */
function merge(base: DictationSnapshot, patch: Patch): DictationSnapshot {
  const next: Record<string, unknown> = { ...base, ...patch };
  for (const key of Object.keys(next)) {
    if (next[key] === undefined) {
      delete next[key];
    }
  }
  return next as unknown as DictationSnapshot;
}

class Actor implements DictationActor {
  readonly #deps: DictationActorDeps;
  readonly #now: () => number;
  readonly #createId: () => string;
  readonly #listeners = new Set<(snapshot: DictationSnapshot) => void>();
  #snapshot: DictationSnapshot = IDLE_SNAPSHOT;
  #foreground: Session | null = null;
  #background: Session | null = null;
  #backgroundCompletion: Promise<void> | null = null;
  #pendingPress: PendingPress | null = null;
  #insertionQueue: Promise<void> = Promise.resolve();
  #mailbox: Promise<void> = Promise.resolve();

  constructor(deps: DictationActorDeps) {
    this.#deps = deps;
    this.#now = deps.platform.now ?? (() => Date.now());
    this.#createId = deps.platform.createId ?? createSessionId;
  }

  // ---------------------------------------------------------------- interface

  send(command: DictationCommand): Promise<void> {
    switch (command) {
      case "press":
        return this.#press();
      case "release": {
        const pending = this.#pendingPress;
        if (pending !== null && !pending.released) {
          // The key of a press still waiting for its dictation to start came up.
          pending.released = true;
          return pending.releaseDone;
        }
        const session = this.#foreground;
        if (session !== null) {
          session.releaseRequested = true;
        }
        return this.#runInMailbox(() => this.#handleRelease()).then((result) => result.completion);
      }
      case "escape":
        this.#foreground?.controller.abort();
        return this.#runInMailbox(async () => {
          const session = this.#foreground;
          if (session !== null) {
            await this.#cancelSession(session, "esc");
          }
        });
      case "shutdown":
        this.#dropPendingPress();
        this.#foreground?.controller.abort();
        this.#background?.controller.abort();
        return this.#runInMailbox(() => this.#shutdown());
    }
  }

  subscribe(listener: (snapshot: DictationSnapshot) => void): () => void {
    this.#listeners.add(listener);
    return () => {
      this.#listeners.delete(listener);
    };
  }

  getSnapshot(): DictationSnapshot {
    return this.#snapshot;
  }

  hasActiveSession(): boolean {
    return this.#foreground !== null || this.#background !== null;
  }

  isHeld(): boolean {
    const pending = this.#pendingPress;
    if (pending !== null) {
      return !pending.released;
    }
    return this.#foreground !== null && !this.#foreground.releaseRequested;
  }

  hasForegroundSession(): boolean {
    return this.#foreground !== null;
  }

  // ---------------------------------------------------------------- mailbox and publication

  #runInMailbox<T>(step: () => T | Promise<T>): Promise<T> {
    const run = this.#mailbox.then(step);
    this.#mailbox = run.then(noop, (error: unknown) => {
      console.error("[dictation] mailbox event failed", error);
    });
    return run;
  }

  /** Queues a step nobody awaits; its failure is only logged by the mailbox. */
  #queue(step: () => unknown): void {
    this.#runInMailbox(step).catch(noop);
  }

  #publish(next: DictationSnapshot): void {
    this.#snapshot = next;
    for (const listener of [...this.#listeners]) {
      try {
        listener(next);
      } catch (error) {
        console.error("[dictation] listener failed", error);
      }
    }
  }

  #publishDirect(patch: Patch): void {
    this.#publish(merge(this.#snapshot, patch));
  }

  #patchForeground(session: Session, patch: Patch): void {
    if (this.#foreground === session) {
      this.#publishDirect({ ...patch, terminal: undefined });
    }
  }

  #patchBackground(session: Session, patch: Patch): void {
    if (this.#background === session && this.#foreground === null) {
      this.#publishDirect({ ...patch, terminal: undefined });
    }
  }

  #publishTerminal(outcome: {
    state: DictationState;
    terminal: DictationSessionRecord | undefined;
    error?: { reason: string; message: string };
    history?: readonly DictationHistoryItem[];
  }): void {
    const history = outcome.history ?? this.#snapshot.history;
    if (this.#foreground !== null) {
      this.#publishDirect({ terminal: outcome.terminal, history });
      return;
    }
    this.#publishDirect({
      state: outcome.state,
      error: outcome.error,
      terminal: outcome.terminal,
      history,
    });
  }

  // ---------------------------------------------------------------- press and preparation

  #press(): Promise<void> {
    const held = this.#foreground;
    if (held !== null) {
      return this.#pressWhileHeld(held);
    }
    return this.#startSession();
  }

  /**
   * A press while a dictation holds the foreground slot. The same key still down does nothing.
   * A press after that dictation's release is accepted when it can be handed over at once: its
   * tail ends now (its audio kept) and the new dictation starts as soon as its microphone has
   * stopped. Otherwise (another dictation is still being finished, or a press already waits)
   * the press can start nothing, and the user is told at once.
   */
  #pressWhileHeld(held: Session): Promise<void> {
    const pending = this.#pendingPress;
    if (!held.releaseRequested || (pending !== null && !pending.released)) {
      return Promise.resolve();
    }
    if (pending !== null || this.#background !== null) {
      this.#publishDirect({ pressRefusedAt: this.#now() });
      return Promise.resolve();
    }
    const accepted = pendingPress();
    this.#pendingPress = accepted;
    held.cutTail();
    return accepted.started;
  }

  /** Starts the press that waited for the foreground slot, now free. */
  #startPendingPress(): void {
    const pending = this.#pendingPress;
    if (pending === null || this.#foreground !== null) {
      return;
    }
    this.#pendingPress = null;
    pending.start(this.#startSession());
    const session = this.#foreground as Session | null;
    if (!pending.released || session === null) {
      pending.finishRelease(Promise.resolve());
      return;
    }
    session.releaseRequested = true;
    pending.finishRelease(this.#runInMailbox(() => this.#handleRelease()).then((result) => result.completion));
  }

  #dropPendingPress(): void {
    const pending = this.#pendingPress;
    this.#pendingPress = null;
    pending?.start(Promise.resolve());
    pending?.finishRelease(Promise.resolve());
  }

  #startSession(): Promise<void> {
    let session: Session;
    try {
      session = this.#createSession();
    } catch (error) {
      this.#publishDirect({ state: "failed", error: { reason: "start_failed", message: errorDetail(error) } });
      return Promise.resolve();
    }
    this.#foreground = session;
    this.#publishDirect({
      state: "preparing",
      sessionId: session.id,
      transcript: "",
      refinementPreview: "",
      error: undefined,
      terminal: undefined,
    });
    return this.#runInMailbox(() => this.#prepareSession(session));
  }

  #createSession(): Session {
    const pressedAt = this.#now();
    const id = this.#createId();
    const source = this.#deps.audio.start();
    const session: Session = {
      id,
      startedAt: new Date(pressedAt),
      pressedAt,
      audio: source,
      controller: new AbortController(),
      liveController: new AbortController(),
      firstAudioChunkObserved: false,
      releaseRequested: false,
      dictionary: [],
      buffer: { committed: "", provisional: "" },
      llmTokens: 0,
      microphoneStarted: false,
      cutTail: noop,
      tailCut: Promise.resolve(),
    };
    session.tailCut = new Promise<void>((resolve) => (session.cutTail = resolve));
    session.audio = this.#observe(session, source);
    return session;
  }

  /** The microphone stream that reports its first chunk and its failure to the session. */
  #observe(session: Session, source: DictationAudioStream): DictationAudioStream {
    const onFirstChunk = () => {
      session.microphoneStarted = true;
      this.#onFirstChunk(session);
    };
    const onError = (error: unknown) => {
      session.microphoneFailure ??= error;
      this.#onAudioError(session, error);
    };
    async function* observed(): AsyncGenerator<Uint8Array, void, undefined> {
      let first = true;
      try {
        for await (const chunk of source) {
          if (first) {
            first = false;
            onFirstChunk();
          }
          yield chunk;
        }
      } catch (error) {
        onError(error);
        throw error;
      }
    }
    return { [Symbol.asyncIterator]: observed, stop: () => source.stop() };
  }

  async #prepareSession(session: Session): Promise<void> {
    const signal = session.controller.signal;
    const platform = this.#deps.platform;
    try {
      session.targetApp = await abortable(platform.getFocusedApp(signal), signal);
      const profile = await abortable(platform.resolveProfile(session.targetApp, signal), signal);
      session.profile = profile;
      session.dictionary = platform.loadDictionary();
      let languageHints = profile.languages;
      if (languageHints.length === 0) {
        languageHints = platform.loadDefaultLanguages();
      }
      if (languageHints.length === 0) {
        languageHints = ["fr", "en"];
      }
      const options: DictationTranscriptionOptions = {
        languageHints: [...languageHints],
        dictionaryEntries: session.dictionary,
        snippetTriggers: platform.loadSnippets(profile.id).map((snippet) => snippet.triggerPhrase),
      };
      if (languageHints.length === 1) {
        options.lockLanguage = true;
      }
      const pending = this.#deps.transcription.transcribe(session.audio, options, signal);
      pending.then((handle) => {
        // A socket opened for a session cancelled meanwhile is closed at once.
        if (signal.aborted && session.transcription !== handle) {
          try {
            handle.abort();
          } catch {
            // Already over.
          }
        }
      }, noop);
      session.transcription = await abortable(pending, signal);
      if (this.#foreground !== session || signal.aborted) {
        return;
      }
      void this.#pumpLive(session, session.transcription);
      this.#enterRecordingIfReady(session);
    } catch (error) {
      if (signal.aborted) {
        return;
      }
      await this.#failStart(session, error);
    }
  }

  #onFirstChunk(session: Session): void {
    this.#queue(() => {
      if (
        this.#foreground !== session ||
        session.controller.signal.aborted ||
        session.firstAudioChunkObserved
      ) {
        return;
      }
      session.firstAudioChunkObserved = true;
      this.#enterRecordingIfReady(session);
    });
  }

  #enterRecordingIfReady(session: Session): void {
    if (
      this.#foreground === session &&
      session.transcription !== undefined &&
      session.firstAudioChunkObserved &&
      !session.releaseRequested
    ) {
      this.#patchForeground(session, { state: "recording" });
    }
  }

  async #pumpLive(session: Session, transcription: DictationTranscriptionHandle): Promise<void> {
    const live = session.liveController.signal;
    // Iterated by hand: stopping the pump must not end the token stream the finalize reads.
    const iterator = transcription.tokens[Symbol.asyncIterator]();
    try {
      for (;;) {
        const next = await iterator.next();
        if (next.done === true || live.aborted || this.#foreground !== session) {
          return;
        }
        const batch = next.value;
        this.#queue(() => this.#appendBatch(session, batch));
      }
    } catch (error) {
      if (!live.aborted) {
        console.warn("[dictation] live transcript pump interrupted", error);
      }
    }
  }

  #appendBatch(session: Session, batch: readonly DictationToken[]): void {
    if (this.#foreground !== session) {
      return;
    }
    const buffer = session.buffer;
    buffer.committed += batch
      .filter((token) => token.isFinal)
      .map((token) => token.text)
      .join("");
    buffer.provisional = batch
      .filter((token) => !token.isFinal)
      .map((token) => token.text)
      .join("");
    this.#patchForeground(session, { transcript: buffer.committed + buffer.provisional });
  }

  #onAudioError(session: Session, error: unknown): void {
    this.#queue(async () => {
      if (
        this.#foreground !== session ||
        session.releaseRequested ||
        session.controller.signal.aborted
      ) {
        return;
      }
      if (this.#snapshot.state === "preparing") {
        await this.#failStart(session, error);
      } else if (this.#snapshot.state === "recording") {
        session.failureReason = "audio_lost";
        await this.#beginFinalizing(session);
      }
    });
  }

  // ---------------------------------------------------------------- release and hand-over

  async #handleRelease(): Promise<Completion> {
    const session = this.#foreground;
    if (session === null) {
      return SETTLED;
    }
    const state = this.#snapshot.state;
    if (!(state === "recording" || (state === "preparing" && session.transcription !== undefined))) {
      return SETTLED;
    }
    const { committed, provisional } = session.buffer;
    if (this.#now() - session.pressedAt < SHORT_RELEASE_MS && committed === "" && provisional === "") {
      await this.#cancelSession(session, "short_release");
      return SETTLED;
    }
    return this.#beginFinalizing(session);
  }

  async #beginFinalizing(session: Session): Promise<Completion> {
    const signal = session.controller.signal;
    this.#patchForeground(session, { state: "finalizing" });
    session.liveController.abort();
    try {
      // The microphone keeps capturing during the tail, unless a new press ends it.
      await abortable(
        Promise.race([this.#deps.platform.wait(RELEASE_TAIL_MS, signal), session.tailCut]),
        signal,
      );
      await session.audio.stop();
      markStage("tailEnd");
    } catch (error) {
      if (!signal.aborted) {
        await this.#failForeground(session, "stt_timeout", error);
      }
      return SETTLED;
    }
    return this.#moveToBackground(session);
  }

  #moveToBackground(session: Session): Completion {
    if (this.#foreground !== session || session.controller.signal.aborted) {
      return SETTLED;
    }
    if (this.#background === null) {
      this.#foreground = null;
      this.#background = session;
      this.#publishDirect({ terminal: undefined });
      const pipeline = this.#runBackgroundPipeline(session);
      this.#backgroundCompletion = pipeline;
      this.#startPendingPress();
      return { completion: pipeline };
    }
    // The session keeps the foreground slot (new presses stay ignored) until the running
    // pipeline has ended.
    const running = this.#backgroundCompletion ?? Promise.resolve();
    return {
      completion: running
        .then(() => this.#runInMailbox(() => this.#moveToBackground(session)))
        .then((next) => next.completion),
    };
  }

  async #runBackgroundPipeline(session: Session): Promise<void> {
    const signal = session.controller.signal;
    let phase: "finalizing" | "refining" | "inserting" = "finalizing";
    try {
      const transcription = session.transcription;
      if (transcription === undefined) {
        throw new DictationError("Dictation transcription missing", "TRANSCRIPTION_MISSING");
      }
      const profile = session.profile;
      if (profile === undefined) {
        throw new DictationError("Dictation profile missing", "PROFILE_MISSING");
      }
      const final = await abortable(transcription.finalize(), signal).finally(() =>
        this.#throwIfMicrophoneNeverStarted(session),
      );
      markStage("finalAnswer");
      if (final.cutShort === true) {
        // The words final before the connection was lost are typed; the record keeps them and
        // says, as for a lost microphone, that the text is partial.
        session.speechLost = true;
        session.failureReason = "audio_lost";
      }
      const dictionaryRewrite = applyDictionary(final.text, session.dictionary).result;
      const rewritten = applySnippets(
        dictionaryRewrite,
        this.#deps.platform.loadSnippets(profile.id),
      ).result;
      markStage("rewritten");
      await this.#runInMailbox(() => {
        if (this.#background !== session) {
          return;
        }
        session.finalTranscript =
          final.language === undefined ? { text: rewritten } : { text: rewritten, language: final.language };
        this.#patchBackground(session, { transcript: rewritten });
      });

      const refinement = this.#deps.refinement;
      if (profile.cleanupEnabled && refinement !== undefined && session.finalTranscript !== undefined) {
        phase = "refining";
        await this.#refine(session, refinement, profile, session.finalTranscript.text);
      }

      phase = "inserting";
      const insertion = this.#insertionQueue.then(() => this.#insert(session, profile));
      this.#insertionQueue = insertion.catch(noop);
      await insertion;
    } catch (error) {
      if (signal.aborted) {
        return;
      }
      try {
        session.transcription?.abort();
      } catch {
        // Already over.
      }
      if (error instanceof MicrophoneNeverStarted) {
        await this.#runInMailbox(() => this.#failUnstarted(session, error.cause)).catch(noop);
        return;
      }
      const reason =
        phase === "finalizing" ? "stt_timeout" : phase === "inserting" ? "insertion_failed" : "unknown";
      await this.#runInMailbox(() => this.#failBackground(session, reason, error)).catch(noop);
    }
  }

  /**
   * A dictation released before its microphone failed to start sent no audio at all: it fails
   * with the microphone's own words rather than ending as an empty text.
   */
  #throwIfMicrophoneNeverStarted(session: Session): void {
    if (!session.microphoneStarted && session.microphoneFailure !== undefined) {
      throw new MicrophoneNeverStarted(session.microphoneFailure);
    }
  }

  async #refine(
    session: Session,
    refinement: NonNullable<DictationActorDeps["refinement"]>,
    profile: ResolvedProfile,
    text: string,
  ): Promise<void> {
    const signal = session.controller.signal;
    await this.#runInMailbox(() =>
      this.#patchBackground(session, { state: "refining", refinementPreview: "" }),
    );
    try {
      const handle = refinement.refine(text, profile, this.#deps.userId, signal);
      void this.#pumpPreview(session, handle.chunks);
      const result = await abortable(handle.final(signal), signal);
      await this.#runInMailbox(() => {
        if (this.#background === session) {
          session.refinedText = result.text;
          session.llmTokens = result.tokensIn + result.tokensOut;
        }
      });
    } catch (error) {
      if (signal.aborted) {
        throw error;
      }
      console.warn("[dictation] refinement failed, falling back to raw transcript", error);
    }
  }

  async #pumpPreview(session: Session, chunks: AsyncIterable<string>): Promise<void> {
    const signal = session.controller.signal;
    try {
      for await (const piece of chunks) {
        if (signal.aborted || this.#background !== session) {
          return;
        }
        this.#queue(() =>
          this.#patchBackground(session, { refinementPreview: this.#snapshot.refinementPreview + piece }),
        );
      }
    } catch (error) {
      if (!signal.aborted) {
        console.warn("[dictation] refinement preview stream interrupted", error);
      }
    }
  }

  async #insert(session: Session, profile: ResolvedProfile): Promise<void> {
    const signal = session.controller.signal;
    if (signal.aborted) {
      throw abortError();
    }
    const finalTranscript = session.finalTranscript;
    if (finalTranscript === undefined) {
      throw new DictationError("Dictation final transcript missing", "FINAL_TRANSCRIPT_MISSING");
    }
    const refined = usableRefinement(session);
    const finalText = profile.cleanupEnabled && refined !== undefined ? refined : finalTranscript.text;
    session.finalText = finalText;
    // The record is on file before the first key goes, so that it outlives a kill during the
    // typing. Its write starts first, and the host writes it while the state is published. The
    // insertion asks what has focus only then, as the text goes in.
    const stored = this.#storeBeforeInsert(session);
    await this.#runInMailbox(() => this.#patchBackground(session, { state: "inserting" }));
    await stored;
    if (signal.aborted) {
      throw abortError();
    }
    const result = await abortable(this.#deps.insertion.insertAtCursor(finalText, signal), signal);
    if (result.leftOnClipboard === true) {
      // Pasted, but its window was not seen to read it: the record says where the text is.
      session.failureReason = LEFT_ON_CLIPBOARD;
    }
    const endedAt = this.#now();
    await this.#runInMailbox(() => this.#completeSession(session, { insertMethod: result.method, endedAt }));
  }

  /**
   * Stores the record as known before the typing. Settles once the write has gone to the host,
   * which writes it before it takes the typing command sent after, or else once the write has
   * answered; at most after `RECORD_WRITE_LIMIT_MS`. A failed or unanswered write is only logged
   * (the outbox keeps the record and writes it again).
   */
  async #storeBeforeInsert(session: Session): Promise<void> {
    const beforeInsert = this.#deps.beforeInsert;
    if (beforeInsert === undefined) {
      return;
    }
    const signal = session.controller.signal;
    const limit = new AbortController();
    try {
      let sent: () => void = () => {};
      const gone = new Promise<void>((resolve) => {
        sent = resolve;
      });
      const record = this.#buildSessionRecord(session, { status: "done", endedAt: this.#now() });
      const write = beforeInsert(record, sent).catch((error: unknown) => {
        if (!signal.aborted) {
          console.error("[dictation] record not stored before insertion", error);
        }
      });
      const timedOut = this.#deps.platform.wait(RECORD_WRITE_LIMIT_MS, limit.signal).then(() => {
        throw new Error(`record write unanswered after ${RECORD_WRITE_LIMIT_MS} ms`);
      });
      await abortable(Promise.race([gone, write, timedOut]), signal);
    } catch (error) {
      if (!signal.aborted) {
        console.error("[dictation] record not stored before insertion", error);
      }
    } finally {
      limit.abort();
    }
  }

  // ---------------------------------------------------------------- endings

  #completeSession(session: Session, done: { insertMethod: InsertMethod; endedAt: number }): void {
    if (this.#background !== session) {
      return;
    }
    session.insertMethod = done.insertMethod;
    const outcome: Outcome = { status: "done", endedAt: done.endedAt, insertMethod: done.insertMethod };
    if (session.failureReason !== undefined) {
      outcome.failureReason = session.failureReason;
    }
    const record = this.#buildSessionRecord(session, outcome);
    const item = this.#buildHistoryItem(session, done.endedAt);
    this.#background = null;
    this.#publishTerminal({ state: "completed", terminal: record, history: [item, ...this.#snapshot.history] });
  }

  #failBackground(session: Session, reason: string, error: unknown): void {
    if (this.#background !== session) {
      return;
    }
    const record = this.#buildSessionRecord(session, {
      status: "failed",
      endedAt: this.#now(),
      failureReason: reason,
    });
    this.#background = null;
    this.#publishTerminal({
      state: "failed",
      terminal: record,
      error: { reason, message: errorDetail(error) },
    });
  }

  /** As a failed start, for a released dictation whose microphone never gave any audio. */
  #failUnstarted(session: Session, error: unknown): void {
    if (this.#background !== session) {
      return;
    }
    this.#background = null;
    this.#publishTerminal({
      state: "failed",
      terminal: undefined,
      error: { reason: "start_failed", message: errorDetail(error) },
    });
  }

  async #failForeground(session: Session, reason: string, error: unknown): Promise<void> {
    await this.#stopSession(session);
    if (this.#foreground !== session) {
      return;
    }
    const record = this.#buildSessionRecord(session, {
      status: "failed",
      endedAt: this.#now(),
      failureReason: reason,
    });
    this.#foreground = null;
    this.#publishDirect({ state: "failed", error: { reason, message: errorDetail(error) }, terminal: record });
    this.#startPendingPress();
  }

  async #failStart(session: Session, error: unknown): Promise<void> {
    // A socket opened before the microphone failed is closed with it.
    await this.#stopSession(session);
    if (this.#foreground === session) {
      this.#foreground = null;
      this.#publishDirect({ state: "failed", error: { reason: "start_failed", message: errorDetail(error) } });
      this.#startPendingPress();
    }
  }

  async #cancelSession(session: Session, reason: CancelReason): Promise<void> {
    this.#patchForeground(session, { state: "cancelling" });
    session.controller.abort();
    session.liveController.abort();
    await this.#stopSession(session);
    const inForeground = this.#foreground === session;
    if (!inForeground && this.#background !== session) {
      return;
    }
    const record =
      session.profile !== undefined && session.targetApp !== undefined
        ? this.#buildSessionRecord(session, { status: "cancelled", endedAt: this.#now(), cancelReason: reason })
        : undefined;
    if (inForeground) {
      this.#foreground = null;
    } else {
      this.#background = null;
    }
    this.#publishTerminal({ state: "cancelled", terminal: record });
    if (inForeground) {
      this.#startPendingPress();
    }
  }

  /** Stops the microphone and aborts the transcription together; failures are ignored. */
  async #stopSession(session: Session): Promise<void> {
    const abortTranscription = async () => {
      session.transcription?.abort();
    };
    await Promise.allSettled([session.audio.stop(), abortTranscription()]);
  }

  async #shutdown(): Promise<void> {
    const foreground = this.#foreground;
    const background = this.#background;
    if (foreground === null && background === null) {
      this.#publishDirect({ state: "idle", sessionId: undefined, terminal: undefined });
      return;
    }
    if (foreground !== null) {
      await this.#cancelSession(foreground, "app_shutdown");
    }
    if (background !== null) {
      await this.#cancelSession(background, "app_shutdown");
    }
  }

  // ---------------------------------------------------------------- records

  #buildSessionRecord(session: Session, outcome: Outcome): DictationSessionRecord {
    if (session.profile === undefined) {
      throw new DictationError("Dictation profile missing", "PROFILE_MISSING");
    }
    if (session.targetApp === undefined) {
      throw new DictationError("Dictation target app missing", "TARGET_APP_MISSING");
    }
    const endedAt = new Date(outcome.endedAt);
    const record: DictationSessionRecord = {
      id: session.id,
      userId: this.#deps.userId,
      profileId: session.profile.id,
      status: outcome.status,
      startedAt: session.startedAt,
      endedAt,
      sttDurationSeconds: sttDurationSecondsOf(session.startedAt, endedAt),
      llmTokens: session.llmTokens,
      targetApp: { ...session.targetApp },
    };
    const keepsText =
      outcome.status === "done" ||
      outcome.status === "cancelled" ||
      outcome.failureReason === "insertion_failed";
    if (keepsText && session.finalText !== undefined) {
      record.finalText = session.finalText;
    }
    if (outcome.status === "done" && outcome.insertMethod !== undefined) {
      record.insertMethod = outcome.insertMethod;
    }
    if (outcome.cancelReason !== undefined) {
      record.cancelReason = outcome.cancelReason;
    }
    if (outcome.failureReason !== undefined) {
      record.failureReason = outcome.failureReason;
    }
    const sttSessionId = session.transcription?.sttSessionId;
    if (sttSessionId !== undefined && sttSessionId !== null) {
      record.sttSessionId = sttSessionId;
    }
    return record;
  }

  #buildHistoryItem(session: Session, endedAt: number): DictationHistoryItem {
    const item: DictationHistoryItem = {
      sessionId: session.id,
      finalText: session.finalText ?? "",
      rawTranscript: session.finalTranscript?.text ?? "",
      cleanupApplied: usableRefinement(session) !== undefined,
      insertMethod: session.insertMethod ?? "clipboard",
      completedAt: new Date(endedAt),
    };
    if (session.speechLost === true) {
      item.speechLost = true;
    }
    return item;
  }
}

export function createDictationActor(deps: DictationActorDeps): DictationActor {
  return new Actor(deps);
}
