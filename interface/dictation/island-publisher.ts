// The island's view of the dictation: the main window turns each actor snapshot into the
// few compact messages the island shows, and keeps what it sent for a replay.

import { LEFT_ON_CLIPBOARD, type DictationSessionRecord } from "../frame/dictation-outbox.ts";
import { windowChannel, type WindowChannel } from "../frame/window-channels.ts";
import type { DictationState } from "./actor.ts";

/** The dictation states the island is told about: the actor's own. */
export type DictationStatus = DictationState;

export type SttFailureKind = "invalid_key" | "no_credit" | "provider_down" | "network";

/** The part of an actor snapshot the publisher reads. */
export interface PublishedSnapshot {
  state: DictationStatus;
  sessionId?: string;
  transcript: string;
  terminal?: Pick<DictationSessionRecord, "id" | "status" | "failureReason" | "finalText" | "endedAt">;
  /** The clock value of the last press that could start nothing. */
  pressRefusedAt?: number;
}

export interface IslandStateFields {
  status: DictationStatus;
  profileName: string | null;
  sttFailure?: SttFailureKind | null;
}

export type IslandResult =
  | { outcome: "inserted"; wordCount: number; occurredAtMs: number }
  /** Pasted without its window being seen to read it: the text is on the clipboard. */
  | { outcome: "on_clipboard"; wordCount: number; occurredAtMs: number }
  | { outcome: "insert_failed"; wordCount: number; occurredAtMs: number; finalText: string };

export interface IslandStreamState {
  state: IslandStateFields;
  result: IslandResult | null;
  transcript: string;
}

export type DictationStreamMessage =
  | { kind: "state"; status: DictationStatus; profileName: string | null; sttFailure: SttFailureKind | null }
  | { kind: "transcript"; text: string }
  | ({ kind: "result" } & IslandResult)
  | { kind: "replay"; snapshot: IslandStreamState }
  | { kind: "result-dismissed"; outcome: "insert_failed"; occurredAtMs: number }
  | { kind: "press-refused"; occurredAtMs: number };

export type DictationAction =
  | { kind: "request-replay" }
  | { kind: "dismiss-result"; outcome: "insert_failed"; occurredAtMs: number };

/** The "dictation:stream" / "dictation:actions" pair. */
export function dictationChannel(): WindowChannel<DictationStreamMessage, DictationAction> {
  return windowChannel<DictationStreamMessage, DictationAction>("dictation");
}

/** How much of the live transcript the island shows. */
export const ISLAND_TRANSCRIPT_CHARS = 240;

/** The number of white-space separated words; 0 for an empty or blank text. */
export function countWords(text: string): number {
  const trimmed = text.trim();
  return trimmed === "" ? 0 : trimmed.split(/\s+/u).length;
}

/** What the island shows for a finished dictation, or null when it shows nothing. */
export function toIslandResult(record: NonNullable<PublishedSnapshot["terminal"]>): IslandResult | null {
  const occurredAtMs = record.endedAt.getTime();
  if (record.status === "done") {
    const outcome = record.failureReason === LEFT_ON_CLIPBOARD ? "on_clipboard" : "inserted";
    return { outcome, wordCount: countWords(record.finalText ?? ""), occurredAtMs };
  }
  if (record.status === "failed" && record.failureReason === "insertion_failed" && record.finalText !== undefined) {
    return {
      outcome: "insert_failed",
      wordCount: countWords(record.finalText),
      occurredAtMs,
      finalText: record.finalText,
    };
  }
  return null;
}

function initialState(): IslandStreamState {
  return { state: { status: "idle", profileName: null }, result: null, transcript: "" };
}

/** The last `ISLAND_TRANSCRIPT_CHARS` characters (code points, so no surrogate is split). */
function transcriptTail(text: string): string {
  const chars = Array.from(text);
  return chars.length <= ISLAND_TRANSCRIPT_CHARS ? text : chars.slice(-ISLAND_TRANSCRIPT_CHARS).join("");
}

export type StreamEmitter = (message: DictationStreamMessage) => void;

/** The default emitter: every window receives the message; emission is not awaited. */
export function dictationStreamEmitter(
  channel: WindowChannel<DictationStreamMessage, DictationAction> = dictationChannel(),
): StreamEmitter {
  return (message) => {
    channel.publishStream(message).catch(() => {
      // Not retried: the next change or a replay request repairs the island.
    });
  };
}

export class IslandPublisher {
  #stored: IslandStreamState = initialState();
  #previousSessionId: string | undefined;
  #announcedTerminal: string | undefined;
  #announcedRefusal: number | undefined;

  constructor(private readonly emit: StreamEmitter = dictationStreamEmitter()) {}

  /** The state a replay carries (a copy). */
  get streamState(): IslandStreamState {
    return structuredClone(this.#stored);
  }

  publishActorSnapshot(
    snapshot: PublishedSnapshot,
    profileName: string | null,
    sttFailure: SttFailureKind | null,
  ): void {
    const stored = this.#stored;
    if (
      snapshot.state === "idle" ||
      (snapshot.state === "preparing" && snapshot.sessionId !== this.#previousSessionId)
    ) {
      stored.result = null;
    }

    const failure = snapshot.state === "failed" ? sttFailure : null;
    const previous = stored.state;
    if (
      previous.status !== snapshot.state ||
      previous.profileName !== profileName ||
      (previous.sttFailure ?? null) !== failure
    ) {
      stored.state = { status: snapshot.state, profileName, sttFailure: failure };
      this.emit({ kind: "state", status: snapshot.state, profileName, sttFailure: failure });
    }

    const live = snapshot.state === "preparing" || snapshot.state === "recording";
    const text = live ? transcriptTail(snapshot.transcript) : "";
    if (text !== stored.transcript) {
      stored.transcript = text;
      this.emit({ kind: "transcript", text });
    }

    const terminal = snapshot.terminal;
    if (terminal !== undefined && terminal.id !== this.#announcedTerminal) {
      this.#announcedTerminal = terminal.id;
      const result = toIslandResult(terminal);
      if (result !== null) {
        stored.result = result;
        this.emit({ kind: "result", ...result });
      }
    }

    // A press that could start nothing is told at once; it is not part of a replay.
    const refused = snapshot.pressRefusedAt;
    if (refused !== undefined && refused !== this.#announcedRefusal) {
      this.#announcedRefusal = refused;
      this.emit({ kind: "press-refused", occurredAtMs: refused });
    }

    this.#previousSessionId = snapshot.sessionId;
  }

  /** The replay message of the current state (for `answerReplayRequests`). */
  replayMessage(): DictationStreamMessage {
    return { kind: "replay", snapshot: this.streamState };
  }

  replay(): void {
    this.emit(this.replayMessage());
  }

  dismissResult(occurredAtMs: number): void {
    const result = this.#stored.result;
    if (result?.outcome !== "insert_failed" || result.occurredAtMs !== occurredAtMs) {
      return;
    }
    this.#stored.result = null;
    this.emit({ kind: "result-dismissed", outcome: "insert_failed", occurredAtMs });
  }

  /**
   * Starts over, for another user's dictations or none. An island that was shown anything is
   * told to drop it, a text waiting to be recovered included.
   */
  reset(): void {
    const shown = JSON.stringify(this.#stored) !== JSON.stringify(initialState());
    this.#stored = initialState();
    this.#previousSessionId = undefined;
    this.#announcedTerminal = undefined;
    this.#announcedRefusal = undefined;
    if (shown) {
      this.replay();
    }
  }
}
