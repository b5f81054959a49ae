import { describe, expect, it } from "vitest";
import type { SttToken } from "../dictation/stt-client.ts";
import { metaSegment, SegmentBuilder } from "./segments.ts";

const final = (text: string, extra: Partial<SttToken> = {}): SttToken => ({ text, isFinal: true, ...extra });

describe("segment building", () => {
  it.each([
    {
      name: "only final tokens, with their fields",
      batches: [[final("Hi", { speaker: "1", startMs: 100, endMs: 300, language: "en" }), { text: " th", isFinal: false }]],
      segments: [{ type: "token", text: "Hi", speakerLabel: "1", startMs: 100, endMs: 300, language: "en", isFinal: true }],
      changes: [false],
    },
    {
      name: "two tokens of speaker 1 then one of speaker 2: one change after the batch",
      batches: [[final("a", { speaker: "1", startMs: 10 }), final("b", { speaker: "1", startMs: 20 }), final("c", { speaker: "2", startMs: 30 })]],
      segments: [
        { type: "token", text: "a", speakerLabel: "1", startMs: 10, isFinal: true },
        { type: "token", text: "b", speakerLabel: "1", startMs: 20, isFinal: true },
        { type: "token", text: "c", speakerLabel: "2", startMs: 30, isFinal: true },
      ],
      changes: [true],
    },
    {
      name: "a token without a start 5 s in, after one at 7000: 7001",
      batches: [[final("a", { startMs: 7000 })], [final("b")]],
      segments: [
        { type: "token", text: "a", startMs: 7000, isFinal: true },
        { type: "token", text: "b", startMs: 7001, isFinal: true },
      ],
      changes: [false, false],
    },
    {
      name: "a time that goes back is raised, and its end never precedes its start",
      batches: [[final("a", { startMs: 5000, endMs: 5200 })], [final("b", { startMs: 40, endMs: 120 })]],
      segments: [
        { type: "token", text: "a", startMs: 5000, endMs: 5200, isFinal: true },
        { type: "token", text: "b", startMs: 5001, endMs: 5001, isFinal: true },
      ],
      changes: [false, false],
    },
    {
      name: "a speaker change across batches counts in the later batch",
      batches: [[final("a", { speaker: "1", startMs: 1 })], [final("b", { startMs: 2 })], [final("c", { speaker: "2", startMs: 3 })]],
      segments: [
        { type: "token", text: "a", speakerLabel: "1", startMs: 1, isFinal: true },
        { type: "token", text: "b", startMs: 2, isFinal: true },
        { type: "token", text: "c", speakerLabel: "2", startMs: 3, isFinal: true },
      ],
      changes: [false, false, true],
    },
  ])("$name", ({ batches, segments, changes }) => {
    const builder = new SegmentBuilder();
    const built = batches.map((batch) => builder.build(batch, () => 5000));
    expect(built.flatMap((b) => b.segments)).toEqual(segments);
    expect(built.map((b) => b.speakerChanged)).toEqual(changes);
  });

  it("turns mute markers into meta segments", () => {
    expect([metaSegment({ text: "mute_start", startMs: 4000 }), metaSegment({ text: "mute_end", startMs: 6500 })]).toEqual([
      { type: "meta", text: "mute_start", startMs: 4000 },
      { type: "meta", text: "mute_end", startMs: 6500 },
    ]);
  });
});
