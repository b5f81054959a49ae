// The block builder as a table: speaker runs, muted stretches, names given by the user, labels
// that name nobody; plus titles, colours and the time of a muted stretch.

import { describe, expect, it } from "vitest";
import type { SpeakerName, StoredMeetingSegment } from "../frame/backend-catalogue.ts";
import { textTables } from "../texts/index.ts";
import {
  buildTranscriptBlocks,
  captureDurationMs,
  muteSpan,
  formatMuteTime,
  resolveCaptureTitle,
  speakerColour,
  speakers,
  type TranscriptBlock,
} from "./meeting-transcript.view.ts";

const en = textTables.en.transcripts.transcript;
const fr = textTables.fr.transcripts.transcript;
const TEXTS = { speakerFallbackPrefix: en.speakerFallbackPrefix, speakerUnassigned: en.speakerUnassigned };

const token = (id: string, text: string, speakerLabel: string | undefined, startMs: number, endMs?: number): StoredMeetingSegment => ({
  id,
  type: "token",
  text,
  ...(speakerLabel === undefined ? {} : { speakerLabel }),
  startMs,
  ...(endMs === undefined ? {} : { endMs }),
  isFinal: true,
});
const meta = (id: string, text: "mute_start" | "mute_end", startMs: number): StoredMeetingSegment => ({ id, type: "meta", text, startMs });

/** A compact view of the blocks: "speech <name> <text> [ids]" or "mute <start>-<end>". */
const shape = (blocks: TranscriptBlock[]) =>
  blocks.map((b) => (b.kind === "mute" ? `mute ${b.startMs}-${b.endMs}` : `${b.displayName}: ${b.text} [${b.segmentIds.join(",")}]`));

describe("buildTranscriptBlocks", () => {
  const cases: [string, StoredMeetingSegment[], SpeakerName[], number | null, string[]][] = [
    [
      "one speaker's run split by a muted stretch",
      [token("a", "Hello", "1", 0), token("b", " there", "1", 500), meta("m1", "mute_start", 60_000), meta("m2", "mute_end", 75_000), token("c", "Again", "1", 80_000)],
      [],
      100_000,
      ["Speaker 1: Hello there [a,b]", "mute 60000-75000", "Speaker 1: Again [c]"],
    ],
    [
      "segments out of order, ties by id",
      [token("b", " world", "2", 10), token("a", "Hi", "2", 10), token("c", "Yo", "3", 5)],
      [],
      1_000,
      ["Speaker 3: Yo [c]", "Speaker 2: Hi world [a,b]"],
    ],
    [
      "a name the user gave replaces the fallback",
      [token("a", "Bonjour", "2", 0), token("b", "Salut", "3", 10)],
      [{ speakerLabel: "2", displayName: "Ada" }],
      1_000,
      ["Ada: Bonjour [a]", "Speaker 3: Salut [b]"],
    ],
    [
      "label 0, a negative label and no label name nobody",
      [token("a", "x", "0", 0), token("b", "y", "-3", 10), token("c", "z", undefined, 20)],
      [],
      1_000,
      ["Unassigned: x [a]", "Unassigned: y [b]", "Unassigned: z [c]"],
    ],
    [
      "a name given to label 0 is shown like any other",
      [token("a", "x", "0", 0), token("b", "y", "-3", 10)],
      [{ speakerLabel: "0", displayName: "Guest" }],
      1_000,
      ["Guest: x [a]", "Unassigned: y [b]"],
    ],
    [
      "a stretch left open ends at the capture's duration",
      [token("a", "Bye", "1", 0), meta("m1", "mute_start", 5_000)],
      [],
      9_000,
      ["Speaker 1: Bye [a]", "mute 5000-9000"],
    ],
    [
      "a stretch left open in a capture that has no end stays open",
      [token("a", "Bye", "1", 0), meta("m1", "mute_start", 60_000), token("b", "Still here", "2", 70_000)],
      [],
      null,
      ["Speaker 1: Bye [a]", "mute 60000-null", "Speaker 2: Still here [b]"],
    ],
    [
      "a stretch that starts after the capture's end never ends before it starts",
      [token("a", "Bye", "1", 0), meta("m1", "mute_start", 6_100_000)],
      [],
      2_700_000,
      ["Speaker 1: Bye [a]", "mute 6100000-null"],
    ],
    [
      "a second mute_start while muted and a mute_end without a start are ignored",
      [meta("m0", "mute_end", 1), meta("m1", "mute_start", 10), meta("m2", "mute_start", 20), meta("m3", "mute_end", 30)],
      [],
      100,
      ["mute 10-30"],
    ],
    ["blanks around a block's text are trimmed", [token("a", "  padded  ", "1", 0)], [], 10, ["Speaker 1: padded [a]"]],
  ];
  it.each(cases)("%s", (_name, segments, names, duration, expected) => {
    expect(shape(buildTranscriptBlocks(segments, names, duration, TEXTS))).toEqual(expected);
  });

  it("keeps the end of the last segment that has one, and the first segment's id", () => {
    const [block] = buildTranscriptBlocks([token("a", "x", "1", 0, 400), token("b", "y", "1", 500), token("c", "z", "1", 900, 1200)], [], 0, TEXTS);
    expect(block).toMatchObject({ kind: "speech", id: "a", startMs: 0, endMs: 1200 });
  });

  it("names speakers in French from the French table", () => {
    const blocks = buildTranscriptBlocks([token("a", "x", "4", 0), token("b", "y", undefined, 1)], [], 0, {
      speakerFallbackPrefix: fr.speakerFallbackPrefix,
      speakerUnassigned: fr.speakerUnassigned,
    });
    expect(shape(blocks)).toEqual(["Speaker 4: x [a]", "Non attribué: y [b]"]);
  });
});

describe("speakers", () => {
  it("lists each labelled speaker once, in order of first appearance, label 0 included", () => {
    const blocks = buildTranscriptBlocks(
      [token("a", "x", "2", 0), token("b", "y", "0", 1), token("c", "z", "2", 2), token("d", "w", undefined, 3)],
      [{ speakerLabel: "2", displayName: "Ada" }],
      0,
      TEXTS,
    );
    expect(speakers(blocks)).toEqual([
      { speakerLabel: "2", displayName: "Ada" },
      { speakerLabel: "0", displayName: "Unassigned" },
    ]);
  });
});

describe("titles, colours and times", () => {
  const titles = { callPrefix: "Call ", untitled: "Untitled meeting" };
  it.each([
    [{ titleSnapshot: "Snap", currentMeetingTitle: "Now", detectedApp: "Zoom" }, "Snap"],
    [{ titleSnapshot: null, currentMeetingTitle: "Now", detectedApp: "Zoom" }, "Now"],
    [{ titleSnapshot: null, currentMeetingTitle: null, detectedApp: "Zoom" }, "Call Zoom"],
    [{ titleSnapshot: null, currentMeetingTitle: null, detectedApp: null }, "Untitled meeting"],
  ])("%j is titled %s", (capture, title) => {
    expect(resolveCaptureTitle(capture, titles)).toBe(title);
  });

  it.each([
    ["1", "green"],
    ["8", "blue"],
    ["9", "green"],
    ["0", "muted"],
    ["-1", "muted"],
    ["abc", "muted"],
    [null, "muted"],
  ])("label %s is %s", (label, colour) => {
    expect(speakerColour(label)).toBe(colour);
  });

  it.each([
    [0, "0:00"],
    [-5_000, "0:00"],
    [125_000, "2:05"],
    [59 * 60_000 + 59_499, "59:59"],
    [3_725_000, "1:02:05"],
  ])("%i ms reads %s", (ms, text) => {
    expect(formatMuteTime(ms)).toBe(text);
  });

  it.each([
    [{ startMs: 60_000, endMs: 75_000 }, "1:00–1:15"],
    [{ startMs: 60_000, endMs: null }, "from 1:00"],
    [{ startMs: 3_725_000, endMs: null }, "from 1:02:05"],
  ])("the muted stretch %j reads %s", (times, text) => {
    expect(muteSpan({ kind: "mute", id: "m", ...times }, "from ")).toBe(text);
  });

  it("a capture that has not ended has no duration", () => {
    const startedAt = new Date(2026, 2, 3, 14, 0);
    expect(captureDurationMs({ startedAt, endedAt: null })).toBeNull();
    expect(captureDurationMs({ startedAt, endedAt: new Date(startedAt.getTime() + 90_000) })).toBe(90_000);
  });
});
