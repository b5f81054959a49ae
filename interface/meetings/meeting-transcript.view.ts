// A meeting transcript as the user reads it: the capture's title, the segments built into
// speaker blocks and muted stretches, the speakers with their names and colours.

import type { SpeakerName, StoredMeetingSegment } from "../frame/backend-catalogue.ts";

export interface CaptureTitleFields {
  titleSnapshot: string | null;
  currentMeetingTitle: string | null;
  detectedApp: string | null;
}

export interface TitleTexts {
  callPrefix: string;
  untitled: string;
}

/** The stored title, else the meeting's current one, else "Call <app>", else the untitled text. */
export function resolveCaptureTitle(capture: CaptureTitleFields, texts: TitleTexts): string {
  if (capture.titleSnapshot) return capture.titleSnapshot;
  if (capture.currentMeetingTitle) return capture.currentMeetingTitle;
  if (capture.detectedApp) return `${texts.callPrefix}${capture.detectedApp}`;
  return texts.untitled;
}

export interface SpeechBlock {
  kind: "speech";
  id: string;
  segmentIds: string[];
  speakerLabel: string | null;
  displayName: string;
  startMs: number;
  endMs: number;
  text: string;
}

export interface MuteBlock {
  kind: "mute";
  id: string;
  startMs: number;
  /** null: still muted when a capture that has no end stopped sending. */
  endMs: number | null;
}

export type TranscriptBlock = SpeechBlock | MuteBlock;

export interface SpeakerTexts {
  speakerFallbackPrefix: string;
  speakerUnassigned: string;
}

/** No label, or one that reads as an integer of 0 or less: nobody in particular. */
function isUnassigned(label: string | null): boolean {
  if (label === null) return true;
  const n = Number(label);
  return Number.isInteger(n) && n <= 0;
}

/** The name the user gave the label, else "Unassigned" for nobody in particular, else "Speaker <label>". */
export function speakerDisplayName(label: string | null, names: readonly SpeakerName[], texts: SpeakerTexts): string {
  const named = label === null ? undefined : names.find((name) => name.speakerLabel === label);
  if (named !== undefined) return named.displayName;
  return isUnassigned(label) ? texts.speakerUnassigned : `${texts.speakerFallbackPrefix}${label}`;
}

/**
 * Segments in time order (ties by id), turned into speech runs and muted stretches. A stretch
 * still open at the end runs to `durationMs`, or stays open when the capture has no end (null)
 * or ended before the stretch began.
 */
export function buildTranscriptBlocks(
  segments: readonly StoredMeetingSegment[],
  speakerNames: readonly SpeakerName[],
  durationMs: number | null,
  texts: SpeakerTexts,
): TranscriptBlock[] {
  const sorted = [...segments].sort((a, b) => a.startMs - b.startMs || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  const blocks: TranscriptBlock[] = [];
  let openMute: MuteBlock | null = null;
  for (const segment of sorted) {
    if (segment.type === "meta") {
      if (segment.text === "mute_start" && openMute === null) {
        openMute = { kind: "mute", id: segment.id, startMs: segment.startMs, endMs: segment.startMs };
        blocks.push(openMute);
      } else if (segment.text === "mute_end" && openMute !== null) {
        openMute.endMs = segment.startMs;
        openMute = null;
      }
      continue;
    }
    const label = segment.speakerLabel ?? null;
    const last = blocks.at(-1);
    if (last !== undefined && last.kind === "speech" && last.speakerLabel === label) {
      last.segmentIds.push(segment.id);
      last.text += segment.text;
      if (segment.endMs !== undefined) last.endMs = segment.endMs;
      continue;
    }
    blocks.push({
      kind: "speech",
      id: segment.id,
      segmentIds: [segment.id],
      speakerLabel: label,
      displayName: speakerDisplayName(label, speakerNames, texts),
      startMs: segment.startMs,
      endMs: segment.endMs ?? segment.startMs,
      text: segment.text,
    });
  }
  // A stretch that starts after the capture's recorded end has no known end: it stays open
  // rather than ending before it starts.
  if (openMute !== null) openMute.endMs = durationMs !== null && durationMs >= openMute.startMs ? durationMs : null;
  for (const block of blocks) {
    if (block.kind === "speech") block.text = block.text.trim();
  }
  return blocks;
}

/** The capture's length in milliseconds, or null while it has no end. */
export function captureDurationMs(capture: { startedAt: Date; endedAt: Date | null }): number | null {
  return capture.endedAt === null ? null : capture.endedAt.getTime() - capture.startedAt.getTime();
}

export interface Speaker {
  speakerLabel: string;
  displayName: string;
}

/** Each distinct non-empty label, in order of first appearance, with its display name. */
export function speakers(blocks: readonly TranscriptBlock[]): Speaker[] {
  const seen = new Map<string, string>();
  for (const block of blocks) {
    if (block.kind === "speech" && block.speakerLabel !== null && block.speakerLabel !== "" && !seen.has(block.speakerLabel)) {
      seen.set(block.speakerLabel, block.displayName);
    }
  }
  return [...seen].map(([speakerLabel, displayName]) => ({ speakerLabel, displayName }));
}

/** The eight speaker colours, taken in turn by speaker number (label 1 is green, 8 is blue). */
export const SPEAKER_COLOURS = [
  ["blue", "#4f8fe6"],
  ["green", "#4caf6a"],
  ["orange", "#e8833a"],
  ["purple", "#9b6ad6"],
  ["pink", "#e0609e"],
  ["cyan", "#2bb3c8"],
  ["amber", "#d9a21b"],
  ["red", "#d9493a"],
] as const;

/** The speaker's colour name, or "muted" (the muted text colour) for a label that is no number above 0. */
export function speakerColour(label: string | null): string {
  const n = label === null || label.trim() === "" ? Number.NaN : Number(label);
  if (!Number.isInteger(n) || n <= 0) return "muted";
  return SPEAKER_COLOURS[n % SPEAKER_COLOURS.length]![0];
}

/** "1:00–1:15", or "from 1:00" (with the given prefix) for a stretch that never ended. */
export function muteSpan(block: MuteBlock, fromPrefix: string): string {
  const start = formatMuteTime(block.startMs);
  return block.endMs === null ? `${fromPrefix}${start}` : `${start}–${formatMuteTime(block.endMs)}`;
}

/** m:ss below an hour, else h:mm:ss. */
export function formatMuteTime(ms: number): string {
  const s = Math.max(0, Math.round(ms / 1000));
  const m = Math.floor(s / 60);
  const ss = String(s % 60).padStart(2, "0");
  if (m < 60) return `${m}:${ss}`;
  return `${Math.floor(m / 60)}:${String(m % 60).padStart(2, "0")}:${ss}`;
}
