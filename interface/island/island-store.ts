// The island's state holder: turns operations into events, runs the expiry of passing
// messages, publishes states to the view and shows or hides the island window.

import {
  INITIAL_ISLAND_STATE,
  ISLAND_HIDE_DELAY_MS,
  isPassing,
  isVisiblePresentation,
  reduceIsland,
  type DictationStatus,
  type IslandEvent,
  type IslandHistoryItem,
  type IslandMeetingOutcome,
  type IslandState,
  type MeetingStartFailure,
  type SttFailureKind,
} from "./island-model.ts";

/** The asynchronous steps whose failures the store reports. */
export type IslandOperation = "show" | "hide" | "copy recovery" | "load history" | "copy history";

export interface IslandStoreEnvironment {
  /** Places and shows the island window. */
  showWindow(): Promise<void>;
  hideWindow(): Promise<void>;
  /** Wall-clock time in ms since the Unix epoch. */
  now(): number;
  /** One-shot timer. */
  schedule(callback: () => void, delayMs: number): number;
  cancelSchedule(handle: number): void;
  /** Runs `callback` once before the next display frame. */
  requestFrame(callback: () => void): number;
  cancelFrame(handle: number): void;
  /** Writes `text` to the system clipboard. */
  copyText(text: string): Promise<void>;
  /** The recent dictations, newest first. */
  loadRecentHistory(): Promise<readonly IslandHistoryItem[]>;
  /** A failed asynchronous step; the store goes on. */
  reportError(operation: IslandOperation, error: unknown): void;
}

/** Calls `step`, turning a synchronous throw into a rejected promise. */
function attempt<T>(step: () => Promise<T>): Promise<T> {
  try {
    return Promise.resolve(step());
  } catch (error) {
    return Promise.reject(error);
  }
}

export class IslandStore {
  readonly #env: IslandStoreEnvironment;
  #state: IslandState = INITIAL_ISLAND_STATE;
  #snapshot: IslandState = INITIAL_ISLAND_STATE;
  #listeners = new Set<() => void>();
  #windowShown = false;
  #showPending = false;
  #hidePending = false;
  #hideTimer: number | null = null;
  #expiryTimer: number | null = null;
  #frame: number | null = null;
  #historyRequests = 0;
  #disposed = false;

  constructor(env: IslandStoreEnvironment) {
    this.#env = env;
  }

  /** Adds a listener called after each publication; returns its removal. */
  readonly subscribe = (listener: () => void): (() => void) => {
    if (this.#disposed) {
      return () => {};
    }
    const entry = () => listener();
    this.#listeners.add(entry);
    return () => {
      this.#listeners.delete(entry);
    };
  };

  /** The published state (the newest may still wait for the window to be shown). */
  readonly getSnapshot = (): IslandState => this.#snapshot;

  readonly setAlwaysVisible = (enabled: boolean): void => this.#dispatch({ kind: "always-visible-changed", enabled });

  readonly setUpdateReady = (ready: boolean): void => this.#dispatch({ kind: "update-ready-changed", ready });

  readonly setDictationState = (status: DictationStatus, profileName: string | null): void =>
    this.#dispatch({ kind: "dictation-state-changed", status, profileName, nowMs: this.#env.now() });

  readonly setDictationTranscript = (text: string): void =>
    this.#dispatch({ kind: "dictation-transcript-changed", text });

  readonly setDictationInserted = (wordCount: number, occurredAtMs: number): void =>
    this.#dispatch({ kind: "dictation-inserted", wordCount, occurredAtMs, nowMs: this.#env.now() });

  readonly setDictationOnClipboard = (occurredAtMs: number): void =>
    this.#dispatch({ kind: "dictation-on-clipboard", occurredAtMs, nowMs: this.#env.now() });

  readonly setDictationInsertFailed = (finalText: string, wordCount: number, occurredAtMs: number): void =>
    this.#dispatch({ kind: "dictation-insert-failed", finalText, wordCount, occurredAtMs });

  readonly setDictationSttBlocked = (reason: SttFailureKind): void =>
    this.#dispatch({ kind: "dictation-stt-blocked", reason, nowMs: this.#env.now() });

  readonly setDictationPressRefused = (): void =>
    this.#dispatch({ kind: "dictation-press-refused", nowMs: this.#env.now() });

  readonly dismissDictationFailure = (occurredAtMs: number): void =>
    this.#dispatch({ kind: "dictation-result-dismissed", occurredAtMs });

  readonly setMeetingProposal = (): void => this.#dispatch({ kind: "meeting-proposed" });

  readonly requestMeetingStart = (): void => this.#dispatch({ kind: "meeting-start-requested" });

  readonly setMeetingStartFailed = (reason: MeetingStartFailure): void =>
    this.#dispatch({ kind: "meeting-start-failed", reason });

  readonly setMeetingStarted = (): void => this.#dispatch({ kind: "meeting-started" });

  readonly setMeetingState = (muted: boolean, reconnecting: boolean, elapsedSeconds: number): void =>
    this.#dispatch({ kind: "meeting-state-changed", muted, reconnecting, elapsedSeconds });

  readonly resetMeeting = (): void => this.#dispatch({ kind: "meeting-reset" });

  readonly setMeetingEnded = (outcome: IslandMeetingOutcome | null): void =>
    this.#dispatch({ kind: "meeting-ended", outcome, nowMs: this.#env.now() });

  /**
   * Copies the text of the shown failed insertion. Resolves to that result's `occurredAtMs`
   * when the copy succeeded, else null.
   */
  readonly recoverText = async (): Promise<number | null> => {
    const p = this.#state.presentation;
    if (p.kind !== "recoverable" || p.copying) {
      return null;
    }
    const { finalText, occurredAtMs } = p;
    this.#dispatch({ kind: "recovery-copy-started", occurredAtMs });
    try {
      await attempt(() => this.#env.copyText(finalText));
    } catch (error) {
      this.#dispatch({ kind: "recovery-copy-failed", occurredAtMs });
      this.#env.reportError("copy recovery", error);
      return null;
    }
    this.#dispatch({ kind: "recovery-copied", occurredAtMs, nowMs: this.#env.now() });
    return occurredAtMs;
  };

  /** Turns the ambient bar into the list of recent dictations. */
  readonly openHistory = async (): Promise<void> => {
    const state = this.#state;
    if (!state.alwaysVisible || state.presentation.kind !== "ambient") {
      return;
    }
    const requestId = ++this.#historyRequests;
    this.#dispatch({ kind: "history-opened", requestId });
    let items: readonly IslandHistoryItem[];
    try {
      items = await attempt(() => this.#env.loadRecentHistory());
    } catch (error) {
      this.#dispatch({ kind: "history-load-failed", requestId });
      this.#env.reportError("load history", error);
      return;
    }
    this.#dispatch({ kind: "history-loaded", requestId, items });
  };

  /** Copies the shown history item. */
  readonly copyHistory = async (): Promise<void> => {
    const p = this.#state.presentation;
    if (p.kind !== "history" || p.status !== "ready" || p.copying) {
      return;
    }
    const item = p.items[p.index];
    if (item === undefined) {
      return;
    }
    this.#dispatch({ kind: "history-copy-started", itemId: item.id });
    try {
      await attempt(() => this.#env.copyText(item.text));
    } catch (error) {
      this.#dispatch({ kind: "history-copy-failed", itemId: item.id });
      this.#env.reportError("copy history", error);
      return;
    }
    this.#dispatch({ kind: "history-copied", itemId: item.id, nowMs: this.#env.now() });
  };

  readonly closeHistory = (): void => this.#dispatch({ kind: "history-closed" });

  readonly moveHistory = (direction: 1 | -1): void => this.#dispatch({ kind: "history-moved", direction });

  /** Stops the store for good: timers, frame and listeners go, the window is hidden. */
  readonly dispose = (): void => {
    if (this.#disposed) {
      return;
    }
    this.#disposed = true;
    this.#cancelHide();
    this.#cancelExpiry();
    this.#cancelFrame();
    this.#listeners.clear();
    this.#state = INITIAL_ISLAND_STATE;
    this.#snapshot = INITIAL_ISLAND_STATE;
    this.#hideWindow();
  };

  #dispatch(event: IslandEvent): void {
    if (this.#disposed) {
      return;
    }
    const next = reduceIsland(this.#state, event);
    if (next === this.#state) {
      return;
    }
    this.#state = next;
    this.#armExpiry();
    if (isVisiblePresentation(next.presentation)) {
      this.#reveal();
    } else {
      this.#publish(next);
      this.#armHide();
    }
  }

  #armExpiry(): void {
    this.#cancelExpiry();
    const { presentation, meeting } = this.#state;
    const deadlines: number[] = [];
    if (isPassing(presentation)) {
      deadlines.push(presentation.expiresAtMs);
    }
    if (meeting.kind === "completed") {
      deadlines.push(meeting.expiresAtMs);
    }
    if (deadlines.length === 0) {
      return;
    }
    const delay = Math.max(0, Math.min(...deadlines) - this.#env.now());
    this.#expiryTimer = this.#env.schedule(() => {
      this.#expiryTimer = null;
      const before = this.#state;
      this.#dispatch({ kind: "transient-expired", nowMs: this.#env.now() });
      // A timer that fires a little early (or a clock set back) changes nothing; wait again
      // rather than leave the passing message up for good.
      if (this.#state === before && !this.#disposed) {
        this.#armExpiry();
      }
    }, delay);
  }

  #cancelExpiry(): void {
    if (this.#expiryTimer !== null) {
      this.#env.cancelSchedule(this.#expiryTimer);
    }
    this.#expiryTimer = null;
  }

  #reveal(): void {
    this.#cancelHide();
    if (this.#hidePending) {
      // The window is on its way out; it is shown again once the hide completed.
      return;
    }
    if (this.#windowShown) {
      this.#publish(this.#state);
      return;
    }
    if (this.#showPending) {
      return;
    }
    this.#showPending = true;
    attempt(() => this.#env.showWindow()).then(
      () => {
        this.#showPending = false;
        this.#windowShown = true;
        if (this.#disposed) {
          this.#hideWindow();
        } else if (isVisiblePresentation(this.#state.presentation)) {
          this.#requestPublishFrame();
        } else {
          this.#armHide();
        }
      },
      (error: unknown) => {
        this.#showPending = false;
        this.#env.reportError("show", error);
      },
    );
  }

  #requestPublishFrame(): void {
    this.#cancelFrame();
    this.#frame = this.#env.requestFrame(() => {
      this.#frame = null;
      if (isVisiblePresentation(this.#state.presentation)) {
        this.#publish(this.#state);
      }
    });
  }

  #cancelFrame(): void {
    if (this.#frame !== null) {
      this.#env.cancelFrame(this.#frame);
    }
    this.#frame = null;
  }

  #armHide(): void {
    this.#cancelHide();
    if (!this.#windowShown) {
      return;
    }
    this.#hideTimer = this.#env.schedule(() => {
      this.#hideTimer = null;
      if (!isVisiblePresentation(this.#state.presentation)) {
        this.#hideWindow();
      }
    }, ISLAND_HIDE_DELAY_MS);
  }

  #cancelHide(): void {
    if (this.#hideTimer !== null) {
      this.#env.cancelSchedule(this.#hideTimer);
    }
    this.#hideTimer = null;
  }

  /** Hides the window when it is shown and no hide is already under way. */
  #hideWindow(): void {
    if (!this.#windowShown || this.#hidePending) {
      return;
    }
    this.#hidePending = true;
    attempt(() => this.#env.hideWindow()).then(
      () => {
        this.#hidePending = false;
        this.#windowShown = false;
        if (!this.#disposed && isVisiblePresentation(this.#state.presentation)) {
          this.#reveal();
        }
      },
      (error: unknown) => {
        this.#hidePending = false;
        this.#env.reportError("hide", error);
        if (!this.#disposed && isVisiblePresentation(this.#state.presentation)) {
          this.#reveal();
        }
      },
    );
  }

  #publish(state: IslandState): void {
    if (state === this.#snapshot) {
      return;
    }
    this.#snapshot = state;
    for (const listener of [...this.#listeners]) {
      listener();
    }
  }
}
