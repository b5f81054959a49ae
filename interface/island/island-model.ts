// What the island bar shows: an immutable state and the pure transition that turns each
// event (a dictation, meeting or updater message, a preference change, a pointer action or
// the expiry of a passing message) into the next state.

import type { DictationStatus, SttFailureKind } from "../dictation/island-publisher.ts";

export type { DictationStatus, SttFailureKind };

/** How long each passing presentation stays. */
export const ISLAND_SUCCESS_SHOWN_MS = 2000;
export const ISLAND_COPIED_SHOWN_MS = 2000;
export const ISLAND_BLOCKED_SHOWN_MS = 5000;
export const ISLAND_BUSY_SHOWN_MS = 2000;
export const ISLAND_MEETING_COMPLETED_SHOWN_MS = 2000;
/** A capture shorter than this is not announced as completed. */
export const ISLAND_SHORTEST_COMPLETED_MEETING_S = 15;
/** Delay between the state turning hidden and the window being hidden. */
export const ISLAND_HIDE_DELAY_MS = 300;
/** Characters (UTF-16 code units) of the live transcript shown. */
export const ISLAND_TRANSCRIPT_TAIL_CHARS = 72;
/** Characters (UTF-16 code units) of a history preview, the ellipsis included. */
export const ISLAND_HISTORY_PREVIEW_CHARS = 48;
/** The narrowest island, in CSS pixels. */
export const ISLAND_MIN_WIDTH_PX = 184;

/** Why starting a meeting capture failed. */
export type MeetingStartFailure = "microphone" | "capture_active" | "unavailable";

/**
 * Why a meeting capture stopped; `crash` is added by the back-end for recovered captures,
 * `audio_fail` when the meeting's audio died while recording.
 */
export type MeetingStopReason = "user" | "end_time" | "hard_cap" | "soniox_fail" | "mic_released" | "audio_fail" | "crash";

/** How a meeting capture ended, as far as the island reads it. */
export interface IslandMeetingOutcome {
  readonly reason: MeetingStopReason;
  readonly elapsedSeconds: number;
  readonly discarded: boolean;
  /**
   * Where its transcript went: "ended" when delivered; still saving, kept on this computer,
   * partly refused or lost otherwise (the system notification tells which).
   */
  readonly settlement?: "ended" | "saving" | "sync-pending" | "refused" | "lost";
}

export type IslandMeetingState =
  | { readonly kind: "idle" }
  | { readonly kind: "proposed"; readonly starting: boolean; readonly error: MeetingStartFailure | null }
  | {
      readonly kind: "recording";
      readonly muted: boolean;
      readonly reconnecting: boolean;
      readonly elapsedSeconds: number;
    }
  | { readonly kind: "completed"; readonly durationMinutes: number; readonly expiresAtMs: number };

/** One recent dictation offered by the history. */
export interface IslandHistoryItem {
  readonly id: string;
  readonly text: string;
  readonly startedAtMs: number;
}

export type DictatingPhase = "preparing" | "recording";
export type ProcessingPhase = "finalizing" | "refining" | "inserting";
/** Who put the text on the clipboard: the recover or history button, or a paste left unread. */
export type CopiedOrigin = "recovery" | "history" | "dictation";
export type IslandHistoryStatus = "loading" | "ready" | "empty" | "error";

export type IslandPresentation =
  | { readonly kind: "hidden" }
  | { readonly kind: "ambient" }
  | {
      readonly kind: "dictating";
      readonly phase: DictatingPhase;
      readonly profileName: string | null;
      readonly transcript: string;
    }
  | { readonly kind: "processing"; readonly phase: ProcessingPhase }
  | { readonly kind: "success"; readonly wordCount: number; readonly expiresAtMs: number }
  | {
      readonly kind: "recoverable";
      readonly finalText: string;
      readonly wordCount: number;
      readonly occurredAtMs: number;
      readonly copying: boolean;
    }
  | { readonly kind: "stt-blocked"; readonly reason: SttFailureKind; readonly expiresAtMs: number }
  /** A press that could start nothing; `under` comes back when the notice has passed. */
  | { readonly kind: "busy"; readonly expiresAtMs: number; readonly under: IslandPresentation }
  | { readonly kind: "copied"; readonly origin: CopiedOrigin; readonly expiresAtMs: number }
  | {
      readonly kind: "history";
      readonly requestId: number;
      readonly status: IslandHistoryStatus;
      readonly items: readonly IslandHistoryItem[];
      readonly index: number;
      readonly copying: boolean;
    }
  | { readonly kind: "meeting-proposed"; readonly starting: boolean; readonly error: MeetingStartFailure | null }
  | {
      readonly kind: "meeting-recording";
      readonly muted: boolean;
      readonly reconnecting: boolean;
      readonly elapsedSeconds: number;
    }
  | { readonly kind: "meeting-completed"; readonly durationMinutes: number; readonly expiresAtMs: number };

export type IslandPresentationKind = IslandPresentation["kind"];

/** A dictated text whose insertion failed, kept until the user copies or dismisses it. */
export interface IslandRecovery {
  readonly finalText: string;
  readonly wordCount: number;
  readonly occurredAtMs: number;
  readonly copying: boolean;
}

/** A success announced while a recording was live, shown once it ends if still fresh. */
export interface IslandHeldSuccess {
  readonly wordCount: number;
  readonly expiresAtMs: number;
}

export interface IslandState {
  readonly alwaysVisible: boolean;
  readonly updateReady: boolean;
  readonly meeting: IslandMeetingState;
  readonly presentation: IslandPresentation;
  /** Texts whose insertion failed, oldest first; the newest is the one offered. */
  readonly recoveries: readonly IslandRecovery[];
  /** The phase of a released dictation being finished, shown when nothing else is. */
  readonly finishing: ProcessingPhase | null;
  readonly heldSuccess: IslandHeldSuccess | null;
}

export type IslandEvent =
  | { readonly kind: "always-visible-changed"; readonly enabled: boolean }
  | { readonly kind: "update-ready-changed"; readonly ready: boolean }
  | {
      readonly kind: "dictation-state-changed";
      readonly status: DictationStatus;
      readonly profileName: string | null;
      readonly nowMs: number;
    }
  | { readonly kind: "dictation-transcript-changed"; readonly text: string }
  | {
      readonly kind: "dictation-inserted";
      readonly wordCount: number;
      readonly occurredAtMs: number;
      readonly nowMs: number;
    }
  /** Pasted without its window being seen to read it: the text waits on the clipboard. */
  | { readonly kind: "dictation-on-clipboard"; readonly occurredAtMs: number; readonly nowMs: number }
  | {
      readonly kind: "dictation-insert-failed";
      readonly finalText: string;
      readonly wordCount: number;
      readonly occurredAtMs: number;
    }
  | { readonly kind: "dictation-stt-blocked"; readonly reason: SttFailureKind; readonly nowMs: number }
  | { readonly kind: "dictation-press-refused"; readonly nowMs: number }
  | { readonly kind: "dictation-result-dismissed"; readonly occurredAtMs: number }
  | { readonly kind: "recovery-copy-started"; readonly occurredAtMs: number }
  | { readonly kind: "recovery-copy-failed"; readonly occurredAtMs: number }
  | { readonly kind: "recovery-copied"; readonly occurredAtMs: number; readonly nowMs: number }
  | { readonly kind: "history-opened"; readonly requestId: number }
  | { readonly kind: "history-loaded"; readonly requestId: number; readonly items: readonly IslandHistoryItem[] }
  | { readonly kind: "history-load-failed"; readonly requestId: number }
  | { readonly kind: "history-moved"; readonly direction: 1 | -1 }
  | { readonly kind: "history-copy-started"; readonly itemId: string }
  | { readonly kind: "history-copy-failed"; readonly itemId: string }
  | { readonly kind: "history-copied"; readonly itemId: string; readonly nowMs: number }
  | { readonly kind: "history-closed" }
  | { readonly kind: "meeting-proposed" }
  | { readonly kind: "meeting-start-requested" }
  | { readonly kind: "meeting-start-failed"; readonly reason: MeetingStartFailure }
  | { readonly kind: "meeting-started" }
  | {
      readonly kind: "meeting-state-changed";
      readonly muted: boolean;
      readonly reconnecting: boolean;
      readonly elapsedSeconds: number;
    }
  | { readonly kind: "meeting-reset" }
  | { readonly kind: "meeting-ended"; readonly outcome: IslandMeetingOutcome | null; readonly nowMs: number }
  | { readonly kind: "transient-expired"; readonly nowMs: number };

export type IslandEventKind = IslandEvent["kind"];

const NO_ITEMS: readonly IslandHistoryItem[] = Object.freeze([]);
const NO_RECOVERIES: readonly IslandRecovery[] = Object.freeze([]);

export const INITIAL_ISLAND_STATE: IslandState = Object.freeze({
  alwaysVisible: false,
  updateReady: false,
  meeting: Object.freeze({ kind: "idle" }),
  presentation: Object.freeze({ kind: "hidden" }),
  recoveries: NO_RECOVERIES,
  finishing: null,
  heldSuccess: null,
});

/** Every presentation but `hidden` shows the bar. */
export function isVisiblePresentation(presentation: IslandPresentation): boolean {
  return presentation.kind !== "hidden";
}

/** Presentations a change of the meeting never replaces. */
export function isDictationOwned(presentation: IslandPresentation): boolean {
  switch (presentation.kind) {
    case "dictating":
    case "processing":
    case "success":
    case "recoverable":
    case "busy":
      return true;
    case "copied":
      return presentation.origin === "recovery";
    default:
      return false;
  }
}

type PassingPresentation = Extract<IslandPresentation, { expiresAtMs: number }>;

/** Presentations that give way to the base presentation once `expiresAtMs` is reached. */
export function isPassing(presentation: IslandPresentation): presentation is PassingPresentation {
  switch (presentation.kind) {
    case "success":
    case "copied":
    case "stt-blocked":
    case "busy":
    case "meeting-completed":
      return true;
    default:
      return false;
  }
}

/** The meeting presentation when a meeting is under way, else the ambient bar or nothing. */
export function basePresentation(state: Pick<IslandState, "alwaysVisible" | "meeting">): IslandPresentation {
  const meeting = state.meeting;
  switch (meeting.kind) {
    case "proposed":
      return { kind: "meeting-proposed", starting: meeting.starting, error: meeting.error };
    case "recording":
      return {
        kind: "meeting-recording",
        muted: meeting.muted,
        reconnecting: meeting.reconnecting,
        elapsedSeconds: meeting.elapsedSeconds,
      };
    case "completed":
      return {
        kind: "meeting-completed",
        durationMinutes: meeting.durationMinutes,
        expiresAtMs: meeting.expiresAtMs,
      };
    case "idle":
      return state.alwaysVisible ? { kind: "ambient" } : { kind: "hidden" };
  }
}

/**
 * What the bar shows when nothing passing or live claims it: the newest text waiting to be
 * recovered, else a released dictation being finished, else the base presentation.
 */
export function restingPresentation(state: Omit<IslandState, "presentation" | "updateReady" | "heldSuccess">): IslandPresentation {
  const recovery = state.recoveries.at(-1);
  if (recovery !== undefined) {
    return { kind: "recoverable", ...recovery };
  }
  if (state.finishing !== null) {
    return { kind: "processing", phase: state.finishing };
  }
  return basePresentation(state);
}

/**
 * Every field of every meeting sub-state and presentation takes part in equality, compared
 * with `===` (a history list by identity), so two values are equal when they hold the same
 * fields with the same values.
 */
function sameFields(a: object, b: object): boolean {
  const keys = Object.keys(a);
  return (
    keys.length === Object.keys(b).length &&
    keys.every((key) => (a as Record<string, unknown>)[key] === (b as Record<string, unknown>)[key])
  );
}

export function meetingEquals(a: IslandMeetingState, b: IslandMeetingState): boolean {
  return sameFields(a, b);
}

export function presentationEquals(a: IslandPresentation, b: IslandPresentation): boolean {
  return sameFields(a, b);
}

function sameOrBothNull<T extends object>(a: T | null, b: T | null): boolean {
  return a === null || b === null ? a === b : sameFields(a, b);
}

/** Two states that hold the same values in every field. */
function stateEquals(a: IslandState, b: IslandState): boolean {
  return (
    a.alwaysVisible === b.alwaysVisible &&
    a.updateReady === b.updateReady &&
    a.finishing === b.finishing &&
    meetingEquals(a.meeting, b.meeting) &&
    presentationEquals(a.presentation, b.presentation) &&
    sameOrBothNull(a.heldSuccess, b.heldSuccess) &&
    a.recoveries.length === b.recoveries.length &&
    a.recoveries.every((recovery, index) => sameFields(recovery, b.recoveries[index] as IslandRecovery))
  );
}

/** The state with `presentation`, or the state itself when that changes nothing. */
function present(state: IslandState, presentation: IslandPresentation): IslandState {
  return presentationEquals(presentation, state.presentation) ? state : { ...state, presentation };
}

/** The presentation of `next`, keeping the current object when it is equal. */
function rebased(current: IslandPresentation, next: Pick<IslandState, "alwaysVisible" | "meeting">): IslandPresentation {
  const base = basePresentation(next);
  return presentationEquals(base, current) ? current : base;
}

/** A new meeting sub-state; the presentation follows it unless a dictation owns the bar. */
function setMeeting(state: IslandState, meeting: IslandMeetingState): IslandState {
  if (meetingEquals(meeting, state.meeting)) {
    return state;
  }
  const next = { ...state, meeting };
  return isDictationOwned(state.presentation) ? next : { ...next, presentation: restingPresentation(next) };
}

function completedMeeting(state: IslandState, outcome: IslandMeetingOutcome | null, nowMs: number): IslandMeetingState {
  if (
    outcome === null ||
    state.meeting.kind !== "recording" ||
    outcome.discarded ||
    outcome.reason === "soniox_fail" ||
    outcome.reason === "audio_fail" ||
    outcome.reason === "crash" ||
    // The check mark says the transcript is there; anything else is the notification's to tell.
    (outcome.settlement !== undefined && outcome.settlement !== "ended") ||
    outcome.elapsedSeconds < ISLAND_SHORTEST_COMPLETED_MEETING_S
  ) {
    return { kind: "idle" };
  }
  return {
    kind: "completed",
    durationMinutes: Math.max(1, Math.floor(outcome.elapsedSeconds / 60)),
    expiresAtMs: nowMs + ISLAND_MEETING_COMPLETED_SHOWN_MS,
  };
}

/** Preference and updater events; undefined when the event is not one of them. */
function reducePreference(state: IslandState, event: IslandEvent): IslandState | undefined {
  switch (event.kind) {
    case "always-visible-changed": {
      if (event.enabled === state.alwaysVisible) {
        return state;
      }
      const p = state.presentation;
      const follows =
        p.kind === "hidden" ||
        p.kind === "ambient" ||
        p.kind === "history" ||
        (p.kind === "copied" && p.origin === "history");
      const presentation = follows ? rebased(p, { alwaysVisible: event.enabled, meeting: state.meeting }) : p;
      return { ...state, alwaysVisible: event.enabled, presentation };
    }
    case "update-ready-changed":
      return event.ready === state.updateReady ? state : { ...state, updateReady: event.ready };
    default:
      return undefined;
  }
}

function reduceMeeting(state: IslandState, event: IslandEvent): IslandState | undefined {
  const meeting = state.meeting;
  switch (event.kind) {
    case "meeting-proposed":
      return setMeeting(state, { kind: "proposed", starting: false, error: null });
    case "meeting-start-requested":
      return meeting.kind === "proposed" ? setMeeting(state, { kind: "proposed", starting: true, error: null }) : state;
    case "meeting-start-failed":
      return meeting.kind === "proposed"
        ? setMeeting(state, { kind: "proposed", starting: false, error: event.reason })
        : state;
    case "meeting-started":
      return setMeeting(state, { kind: "recording", muted: false, reconnecting: false, elapsedSeconds: 0 });
    case "meeting-state-changed":
      return meeting.kind === "recording"
        ? setMeeting(state, {
            kind: "recording",
            muted: event.muted,
            reconnecting: event.reconnecting,
            elapsedSeconds: event.elapsedSeconds,
          })
        : state;
    case "meeting-reset":
      return setMeeting(state, { kind: "idle" });
    case "meeting-ended":
      return setMeeting(state, completedMeeting(state, event.outcome, event.nowMs));
    case "transient-expired":
      return meeting.kind === "completed" && event.nowMs >= meeting.expiresAtMs
        ? setMeeting(state, { kind: "idle" })
        : undefined;
    default:
      return undefined;
  }
}

function reducePassing(state: IslandState, event: IslandEvent): IslandState | undefined {
  if (event.kind !== "transient-expired") {
    return undefined;
  }
  const p = state.presentation;
  if (p.kind === "busy") {
    if (event.nowMs < p.expiresAtMs) {
      return state;
    }
    // A passing message under the notice finishes its course; otherwise the bar rests on what
    // the dictations hold now, which may have moved on while the notice was shown.
    const under = p.under;
    const passing = (under.kind === "success" || under.kind === "copied" || under.kind === "stt-blocked") && event.nowMs < under.expiresAtMs;
    return present(state, passing ? under : restingPresentation(state));
  }
  const expires = (p.kind === "success" || p.kind === "copied" || p.kind === "stt-blocked") && event.nowMs >= p.expiresAtMs;
  return expires ? present(state, restingPresentation(state)) : state;
}

/** Whether a recording is live: it owns the bar, and results wait until it ends. */
function isLive(presentation: IslandPresentation): boolean {
  return presentation.kind === "dictating";
}

/**
 * The live recording (if any) has ended: a success held meanwhile is shown while still fresh,
 * otherwise the bar rests.
 */
function afterLive(state: IslandState, nowMs: number): IslandState {
  const held = state.heldSuccess;
  const next = { ...state, heldSuccess: null };
  if (held !== null && nowMs < held.expiresAtMs) {
    return { ...next, presentation: { kind: "success", wordCount: held.wordCount, expiresAtMs: held.expiresAtMs } };
  }
  return { ...next, presentation: restingPresentation(next) };
}

function dictationStatusChanged(state: IslandState, status: DictationStatus, profileName: string | null, nowMs: number): IslandState {
  const p = state.presentation;
  switch (status) {
    case "preparing":
    case "recording":
      return {
        ...state,
        finishing: null,
        presentation: {
          kind: "dictating",
          phase: status,
          profileName,
          transcript: p.kind === "dictating" ? p.transcript : "",
        },
      };
    case "finalizing":
    case "refining":
    case "inserting": {
      const next = { ...state, finishing: status };
      if (isLive(p) || state.heldSuccess !== null) {
        return afterLive(next, nowMs);
      }
      // A passing message runs its course; a text to recover stays on offer.
      return p.kind === "success" || p.kind === "copied" || p.kind === "stt-blocked" || p.kind === "recoverable"
        ? next
        : { ...next, presentation: restingPresentation(next) };
    }
    case "completed":
      // The result that follows decides what is shown.
      return { ...state, finishing: null };
    case "idle": {
      // The user's dictations are over (sign-out, another user): nothing of them stays.
      const next = { ...state, finishing: null, heldSuccess: null, recoveries: NO_RECOVERIES };
      return p.kind === "stt-blocked" ? next : { ...next, presentation: basePresentation(next) };
    }
    case "failed":
    case "cancelling":
    case "cancelled": {
      const next = { ...state, finishing: null };
      if (p.kind === "stt-blocked") {
        return next;
      }
      if (isLive(p) || state.heldSuccess !== null) {
        return afterLive(next, nowMs);
      }
      return p.kind === "success" || p.kind === "copied" ? next : { ...next, presentation: restingPresentation(next) };
    }
  }
}

/** The state without the recovery of `occurredAtMs`; the bar rests if it was offering it. */
function withoutRecovery(state: IslandState, occurredAtMs: number, shown: (next: IslandState) => IslandPresentation): IslandState {
  const recoveries = state.recoveries.filter((recovery) => recovery.occurredAtMs !== occurredAtMs);
  if (recoveries.length === state.recoveries.length) {
    return state;
  }
  const next = { ...state, recoveries };
  const p = state.presentation;
  const offered = p.kind === "recoverable" && p.occurredAtMs === occurredAtMs;
  return offered ? { ...next, presentation: shown(next) } : next;
}

function reduceDictation(state: IslandState, event: IslandEvent): IslandState | undefined {
  const p = state.presentation;
  switch (event.kind) {
    case "dictation-state-changed":
      return dictationStatusChanged(state, event.status, event.profileName, event.nowMs);
    case "dictation-transcript-changed":
      return p.kind === "dictating" ? present(state, { ...p, transcript: event.text }) : state;
    case "dictation-inserted": {
      const expiresAtMs = event.occurredAtMs + ISLAND_SUCCESS_SHOWN_MS;
      if (isLive(p)) {
        return expiresAtMs <= event.nowMs ? state : { ...state, heldSuccess: { wordCount: event.wordCount, expiresAtMs } };
      }
      return expiresAtMs <= event.nowMs
        ? present(state, restingPresentation(state))
        : present(state, { kind: "success", wordCount: event.wordCount, expiresAtMs });
    }
    case "dictation-on-clipboard": {
      // Never "inserted": the text was not seen to go in. Shown like a copy, once the recording
      // (if any) has ended, and only while fresh.
      const expiresAtMs = event.occurredAtMs + ISLAND_COPIED_SHOWN_MS;
      if (isLive(p)) {
        return state;
      }
      return expiresAtMs <= event.nowMs
        ? present(state, restingPresentation(state))
        : present(state, { kind: "copied", origin: "dictation", expiresAtMs });
    }
    case "dictation-insert-failed": {
      const known = state.recoveries.some((recovery) => recovery.occurredAtMs === event.occurredAtMs);
      const recoveries = known
        ? state.recoveries
        : [
            ...state.recoveries,
            { finalText: event.finalText, wordCount: event.wordCount, occurredAtMs: event.occurredAtMs, copying: false },
          ];
      const next = { ...state, recoveries };
      if (isLive(p) || (known && p.kind !== "recoverable")) {
        return next;
      }
      return { ...next, presentation: restingPresentation(next) };
    }
    case "dictation-stt-blocked":
      return {
        ...state,
        finishing: null,
        heldSuccess: null,
        presentation: { kind: "stt-blocked", reason: event.reason, expiresAtMs: event.nowMs + ISLAND_BLOCKED_SHOWN_MS },
      };
    case "dictation-press-refused":
      return present(state, {
        kind: "busy",
        expiresAtMs: event.nowMs + ISLAND_BUSY_SHOWN_MS,
        under: p.kind === "busy" ? p.under : p,
      });
    case "dictation-result-dismissed":
      return withoutRecovery(state, event.occurredAtMs, restingPresentation);
    case "recovery-copy-started":
    case "recovery-copy-failed": {
      const copying = event.kind === "recovery-copy-started";
      const recoveries = state.recoveries.map((recovery) =>
        recovery.occurredAtMs === event.occurredAtMs ? { ...recovery, copying } : recovery,
      );
      const next = { ...state, recoveries };
      return p.kind === "recoverable" && p.occurredAtMs === event.occurredAtMs ? { ...next, presentation: { ...p, copying } } : next;
    }
    case "recovery-copied":
      return withoutRecovery(state, event.occurredAtMs, () => ({
        kind: "copied",
        origin: "recovery",
        expiresAtMs: event.nowMs + ISLAND_COPIED_SHOWN_MS,
      }));
    default:
      return undefined;
  }
}

function reduceHistory(state: IslandState, event: IslandEvent): IslandState | undefined {
  const p = state.presentation;
  const history = p.kind === "history" ? p : undefined;
  const ready = history?.status === "ready" ? history : undefined;
  const atIndex = (itemId: string) => (ready?.items[ready.index]?.id === itemId ? ready : undefined);
  switch (event.kind) {
    case "history-opened":
      return state.alwaysVisible && p.kind === "ambient"
        ? present(state, {
            kind: "history",
            requestId: event.requestId,
            status: "loading",
            items: NO_ITEMS,
            index: 0,
            copying: false,
          })
        : state;
    case "history-loaded":
      return history?.requestId === event.requestId
        ? present(state, {
            kind: "history",
            requestId: event.requestId,
            status: event.items.length > 0 ? "ready" : "empty",
            items: event.items,
            index: 0,
            copying: false,
          })
        : state;
    case "history-load-failed":
      return history?.requestId === event.requestId
        ? present(state, { ...history, status: "error", items: NO_ITEMS, index: 0, copying: false })
        : state;
    case "history-moved": {
      if (!ready || ready.copying) {
        return state;
      }
      const index = Math.min(Math.max(ready.index + event.direction, 0), ready.items.length - 1);
      return present(state, { ...ready, index });
    }
    case "history-copy-started":
    case "history-copy-failed": {
      const current = atIndex(event.itemId);
      return current ? present(state, { ...current, copying: event.kind === "history-copy-started" }) : state;
    }
    case "history-copied":
      return atIndex(event.itemId)
        ? present(state, { kind: "copied", origin: "history", expiresAtMs: event.nowMs + ISLAND_COPIED_SHOWN_MS })
        : state;
    case "history-closed":
      return history || (p.kind === "copied" && p.origin === "history")
        ? present(state, restingPresentation(state))
        : state;
    default:
      return undefined;
  }
}

const STEPS = [reducePreference, reduceMeeting, reducePassing, reduceDictation, reduceHistory] as const;

/**
 * The state after `event`. When the event changes nothing the very same `state` object is
 * returned, so callers detect "no change" by identity.
 */
export function reduceIsland(state: IslandState, event: IslandEvent): IslandState {
  for (const step of STEPS) {
    const next = step(state, event);
    if (next !== undefined) {
      return next === state || stateEquals(next, state) ? state : next;
    }
  }
  return state;
}
