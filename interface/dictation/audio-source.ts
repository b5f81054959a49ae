// Audio from a host capture as an asynchronous stream of PCM chunks: the generic
// source over a capture command, a channel and an error event, and the dictation
// microphone built on it.

import type { AppError } from "../frame/errors.ts";
import { errorDetail } from "../frame/errors.ts";
import { HostChannel } from "../frame/host-bridge.ts";
import type { AudioPreferences } from "../frame/preferences.ts";
import { ChunkQueue } from "./chunk-queue.ts";
import {
  mapMicrophoneError,
  microphoneStart,
  microphoneStop,
  onMicrophoneError,
  type PcmChunkMessage,
} from "./microphone-host.ts";

/** How long stop() waits for the host's empty end-of-stream chunk. */
export const END_OF_STREAM_WAIT_MS = 150;

export interface AudioSourceDefinition {
  /** Starts the host capture; completes when the host command has answered. */
  start(onChunk: (bytes: PcmChunkMessage) => void): Promise<void>;
  /** Asks the host to stop the capture. */
  stop(): Promise<void>;
  /** Subscribes to the capture's error event; resolves with the unsubscribe operation. */
  listenError(handler: (text: string) => void): Promise<() => void | Promise<void>>;
  /** Turns an error text into the source's own error. */
  mapError(text: string): AppError;
}

export class AudioSource implements AsyncIterable<Uint8Array> {
  readonly #definition: AudioSourceDefinition;
  readonly #queue = new ChunkQueue<Uint8Array>(300);
  #stopping = false;
  #ended = false;
  #onEnded: (() => void) | null = null;
  #unsubscribe: (() => void | Promise<void>) | null = null;
  #stopped: Promise<void> | null = null;
  /** Settles once the host has answered the start, a failure already in the queue. */
  readonly #startAnswered: Promise<void>;
  #answerStart: () => void = () => undefined;

  constructor(definition: AudioSourceDefinition) {
    this.#definition = definition;
    this.#startAnswered = new Promise<void>((resolve) => (this.#answerStart = resolve));
    void this.#start();
  }

  /** Chunks dropped because the reader fell behind. */
  get dropped(): number {
    return this.#queue.dropped;
  }

  async *[Symbol.asyncIterator](): AsyncGenerator<Uint8Array, void, undefined> {
    let finished = false;
    try {
      for await (const chunk of this.#queue) {
        yield chunk;
      }
      finished = true;
    } finally {
      // A reader that leaves early, or raises into the iteration, stops the source.
      if (!finished) {
        await this.stop();
      }
    }
  }

  /** Stops the capture; a second call returns at once. */
  stop(): Promise<void> {
    if (this.#stopping) {
      return this.#stopped ?? Promise.resolve();
    }
    this.#stopping = true;
    this.#stopped = this.#stop();
    return this.#stopped;
  }

  async #stop(): Promise<void> {
    try {
      await this.#definition.stop();
    } catch {
      // A failed stop is ignored: the wait below still ends.
    }
    await this.#waitForEnd();
    // The error handler is gone as soon as the removal starts; the host's answer to it is not
    // waited for, since the end of the stream is what the reader and the release tail wait on.
    void this.#unlisten();
    // The stream ends once the start has been answered too: the host answers a start before the
    // stop that came after it, but the answers may reach the page in either order, and a start
    // that failed (a sound server that stopped answering) is the reader's to learn.
    void this.#startAnswered.then(() => this.#queue.close());
  }

  #waitForEnd(): Promise<void> {
    if (this.#ended) {
      return Promise.resolve();
    }
    return new Promise<void>((resolve) => {
      const timer = setTimeout(() => {
        this.#onEnded = null;
        resolve();
      }, END_OF_STREAM_WAIT_MS);
      this.#onEnded = () => {
        clearTimeout(timer);
        resolve();
      };
    });
  }

  async #unlisten(): Promise<void> {
    const unsubscribe = this.#unsubscribe;
    this.#unsubscribe = null;
    if (unsubscribe !== null) {
      try {
        await unsubscribe();
      } catch {
        // Nothing more to receive either way.
      }
    }
  }

  #onChunk = (bytes: PcmChunkMessage): void => {
    if (bytes.length === 0) {
      this.#ended = true;
      this.#onEnded?.();
      return;
    }
    this.#queue.push(Uint8Array.from(bytes));
  };

  async #start(): Promise<void> {
    try {
      this.#unsubscribe = await this.#definition.listenError((text) => {
        this.#queue.fail(this.#definition.mapError(text));
      });
      if (this.#stopping) {
        this.#answerStart();
        await this.#unlisten();
        return;
      }
      await this.#definition.start(this.#onChunk);
      this.#answerStart();
      if (this.#stopping) {
        try {
          await this.#definition.stop();
        } catch {
          // The capture was stopped before it answered; nothing else to do.
        }
      }
    } catch (error) {
      this.#queue.fail(this.#definition.mapError(errorDetail(error)));
      this.#answerStart();
      if (this.#stopping) {
        await this.#unlisten();
      } else {
        await this.stop();
      }
    }
  }
}

export interface MicrophoneSourceOptions {
  sampleRate?: number;
  deviceLabel?: string | null;
  keepWarm?: boolean;
}

/**
 * The host runs one dictation capture, and its stop names none: each source is numbered, and
 * the number of the source that last started a capture is kept here.
 */
let sourcesMade = 0;
let latestCapture = 0;

/** The dictation microphone: `microphone_start` on a fresh channel, warm stop by default. */
export function createMicrophoneSource(options: MicrophoneSourceOptions = {}): AudioSource {
  const sampleRate = options.sampleRate ?? 16000;
  const deviceLabel = options.deviceLabel ?? null;
  const keepWarm = options.keepWarm ?? true;
  const own = ++sourcesMade;
  return new AudioSource({
    async start(onChunk) {
      latestCapture = own;
      const channel = new HostChannel<PcmChunkMessage>(onChunk);
      await microphoneStart({ sampleRate, deviceLabel, channel });
    },
    // Once a later source has started, the capture running is that source's: a stop sent
    // now (a start that answered after its dictation was cancelled) must leave it alone.
    stop: () => (latestCapture > own ? Promise.resolve() : microphoneStop(keepWarm)),
    listenError: (handler) => onMicrophoneError(handler),
    mapError: (text) => mapMicrophoneError(text),
  });
}

/** The dictation actor's `audio` dependency: one microphone per dictation. */
export interface DictationAudio {
  start(options?: { deviceLabel?: string | null }): AudioSource;
}

export function createDictationAudio(
  readPreferences: () => AudioPreferences,
  makeSource: (options: MicrophoneSourceOptions) => AudioSource = createMicrophoneSource,
): DictationAudio {
  return {
    start(options) {
      const audio = readPreferences();
      return makeSource({
        sampleRate: 16000,
        deviceLabel: options?.deviceLabel ?? audio.inputDeviceLabel ?? null,
        keepWarm: audio.keepWarm ?? true,
      });
    },
  };
}
