// What the island bar renders for a state: the kind, the bar's width and the shortened texts.

import {
  ISLAND_HISTORY_PREVIEW_CHARS,
  ISLAND_MIN_WIDTH_PX,
  ISLAND_TRANSCRIPT_TAIL_CHARS,
  type IslandPresentation,
  type IslandPresentationKind,
  type IslandState,
} from "./island-model.ts";

/** A CSS length: "184px" or "max(184px, <W>px)". */
export type IslandWidth = string;

/** The view of presentation kind `K`: its kind, the width and the presentation's fields `F`. */
type ViewOf<K extends IslandPresentationKind, F extends keyof PresentationOf<K> = never> = Pick<
  PresentationOf<K>,
  "kind" | F
> & { readonly width: IslandWidth };

type PresentationOf<K extends IslandPresentationKind> = Extract<IslandPresentation, { kind: K }>;

export type IslandView =
  | ViewOf<"hidden">
  | ViewOf<"ambient">
  | ViewOf<"dictating", "phase" | "profileName" | "transcript">
  | ViewOf<"processing", "phase">
  | ViewOf<"success", "wordCount">
  | ViewOf<"recoverable", "copying">
  | ViewOf<"stt-blocked", "reason">
  | ViewOf<"busy">
  | ViewOf<"copied", "origin">
  | ViewOf<"meeting-proposed", "starting" | "error">
  | ViewOf<"meeting-recording", "muted" | "reconnecting" | "elapsedSeconds">
  | ViewOf<"meeting-completed", "durationMinutes">
  | { readonly kind: "history"; readonly width: IslandWidth; readonly status: "loading" | "empty" | "error" }
  | {
      readonly kind: "history";
      readonly width: IslandWidth;
      readonly status: "ready";
      readonly preview: string;
      readonly startedAtMs: number;
      readonly position: number;
      readonly total: number;
      readonly copying: boolean;
    };

export type IslandViewKind = IslandView["kind"];

function width(ownPx: number): IslandWidth {
  return `max(${ISLAND_MIN_WIDTH_PX}px, ${ownPx}px)`;
}

/** Every run of Unicode white space becomes one space; both ends are trimmed. */
export function normalizeWhiteSpace(text: string): string {
  return text.replace(/\p{White_Space}+/gu, " ").replace(/^ | $/g, "");
}

/**
 * The end of the live transcript: at most 72 UTF-16 code units, starting on a word unless
 * those units hold no space at all.
 */
export function transcriptTail(text: string): string {
  const normalized = normalizeWhiteSpace(text);
  if (normalized.length <= ISLAND_TRANSCRIPT_TAIL_CHARS) {
    return normalized;
  }
  const last = normalized.slice(-ISLAND_TRANSCRIPT_TAIL_CHARS);
  const space = last.indexOf(" ");
  return space < 0 ? last : last.slice(space + 1);
}

/** A history text shortened to 48 UTF-16 code units, the last of them an ellipsis. */
export function historyPreview(text: string): string {
  const normalized = normalizeWhiteSpace(text);
  if (normalized.length <= ISLAND_HISTORY_PREVIEW_CHARS) {
    return normalized;
  }
  return `${normalized.slice(0, ISLAND_HISTORY_PREVIEW_CHARS - 1).replace(/\p{White_Space}+$/u, "")}…`;
}

export function toIslandView(state: IslandState): IslandView {
  const p = state.presentation;
  switch (p.kind) {
    case "hidden":
    case "ambient":
      return { kind: p.kind, width: `${ISLAND_MIN_WIDTH_PX}px` };
    case "dictating": {
      const transcript = transcriptTail(p.transcript);
      return {
        kind: "dictating",
        width: width(transcript === "" ? 300 : 460),
        phase: p.phase,
        profileName: p.profileName,
        transcript,
      };
    }
    case "processing":
      return { kind: "processing", width: width(230), phase: p.phase };
    case "success":
      return { kind: "success", width: width(220), wordCount: p.wordCount };
    case "recoverable":
      return { kind: "recoverable", width: width(310), copying: p.copying };
    case "stt-blocked":
      return { kind: "stt-blocked", width: width(300), reason: p.reason };
    case "busy":
      return { kind: "busy", width: width(300) };
    case "copied":
      return { kind: "copied", width: width(280), origin: p.origin };
    case "meeting-proposed":
      return { kind: "meeting-proposed", width: width(p.error === null ? 372 : 440), starting: p.starting, error: p.error };
    case "meeting-recording":
      return {
        kind: "meeting-recording",
        width: width(390),
        muted: p.muted,
        reconnecting: p.reconnecting,
        elapsedSeconds: p.elapsedSeconds,
      };
    case "meeting-completed":
      return { kind: "meeting-completed", width: width(270), durationMinutes: p.durationMinutes };
    case "history": {
      if (p.status !== "ready") {
        return { kind: "history", width: width(360), status: p.status };
      }
      const item = p.items[p.index];
      if (item === undefined) {
        return { kind: "history", width: width(360), status: "empty" };
      }
      return {
        kind: "history",
        width: width(380),
        status: "ready",
        preview: historyPreview(item.text),
        startedAtMs: item.startedAtMs,
        position: p.index + 1,
        total: p.items.length,
        copying: p.copying,
      };
    }
  }
}

/** The restart badge shows over every visible bar while an update waits. */
export function isUpdateBadgeVisible(state: IslandState): boolean {
  return state.updateReady && state.presentation.kind !== "hidden";
}

/** Whether the bar itself takes the mouse. */
export function isInteractive(view: IslandView): boolean {
  switch (view.kind) {
    case "ambient":
    case "recoverable":
    case "history":
    case "meeting-proposed":
    case "meeting-recording":
      return true;
    case "copied":
      return view.origin === "history";
    default:
      return false;
  }
}
