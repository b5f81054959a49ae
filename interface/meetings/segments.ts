// Meeting segments: final speech tokens with their speaker and times, and mute markers,
// as the back-end stores them.

import type { SttToken } from "../dictation/stt-client.ts";
import type { MeetingSegment } from "../frame/backend-catalogue.ts";
import type { MuteMarker } from "./capture-controls.ts";

export type { MeetingSegment };

export function metaSegment(marker: MuteMarker): MeetingSegment {
  return { type: "meta", text: marker.text, startMs: marker.startMs };
}

/**
 * Turns the final tokens of one capture into segments. Start times strictly increase within
 * the capture (a token without one gets the time since the recording began), an end never
 * precedes its start, and a change of speaker label is reported so the caller can upload.
 */
export class SegmentBuilder {
  #lastStartMs = -1;
  #lastSpeaker: string | null = null;

  /** The batch's final tokens as segments, and whether the speaker changed within it. */
  build(batch: readonly SttToken[], elapsedMs: () => number): { segments: MeetingSegment[]; speakerChanged: boolean } {
    const segments: MeetingSegment[] = [];
    let speakerChanged = false;
    for (const token of batch) {
      if (!token.isFinal) {
        continue;
      }
      if (token.speaker !== undefined) {
        if (this.#lastSpeaker !== null && this.#lastSpeaker !== token.speaker) {
          speakerChanged = true;
        }
        this.#lastSpeaker = token.speaker;
      }
      let startMs = token.startMs ?? elapsedMs();
      if (startMs <= this.#lastStartMs) {
        startMs = this.#lastStartMs + 1;
      }
      this.#lastStartMs = startMs;
      const segment: MeetingSegment = { type: "token", text: token.text, startMs, isFinal: true };
      if (token.speaker !== undefined) segment.speakerLabel = token.speaker;
      if (token.endMs !== undefined) segment.endMs = Math.max(token.endMs, startMs);
      if (token.language !== undefined) segment.language = token.language;
      segments.push(segment);
    }
    return { segments, speakerChanged };
  }
}
