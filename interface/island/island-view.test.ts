import { describe, expect, it } from "vitest";
import { INITIAL_ISLAND_STATE, type IslandPresentation, type IslandState } from "./island-model.ts";
import {
  historyPreview,
  isInteractive,
  isUpdateBadgeVisible,
  toIslandView,
  transcriptTail,
  type IslandView,
} from "./island-view.ts";

function view(presentation: IslandPresentation, fields: Partial<IslandState> = {}): IslandView {
  return toIslandView({ ...INITIAL_ISLAND_STATE, ...fields, presentation });
}

const items = [
  { id: "a", text: "first\n dictation", startedAtMs: 1000 },
  { id: "b", text: "second", startedAtMs: 500 },
];

describe("toIslandView", () => {
  it.each<[IslandPresentation, string]>([
    [{ kind: "hidden" }, "184px"],
    [{ kind: "ambient" }, "184px"],
    [{ kind: "dictating", phase: "recording", profileName: null, transcript: " \n " }, "max(184px, 300px)"],
    [{ kind: "dictating", phase: "recording", profileName: null, transcript: "hi" }, "max(184px, 460px)"],
    [{ kind: "processing", phase: "inserting" }, "max(184px, 230px)"],
    [{ kind: "success", wordCount: 1, expiresAtMs: 0 }, "max(184px, 220px)"],
    [{ kind: "recoverable", finalText: "x", wordCount: 1, occurredAtMs: 0, copying: false }, "max(184px, 310px)"],
    [{ kind: "stt-blocked", reason: "network", expiresAtMs: 0 }, "max(184px, 300px)"],
    [{ kind: "copied", origin: "recovery", expiresAtMs: 0 }, "max(184px, 280px)"],
    [{ kind: "meeting-proposed", starting: false, error: null }, "max(184px, 372px)"],
    [{ kind: "meeting-proposed", starting: false, error: "microphone" }, "max(184px, 440px)"],
    [{ kind: "meeting-recording", muted: false, reconnecting: false, elapsedSeconds: 3 }, "max(184px, 390px)"],
    [{ kind: "meeting-completed", durationMinutes: 2, expiresAtMs: 0 }, "max(184px, 270px)"],
    [{ kind: "history", requestId: 1, status: "loading", items: [], index: 0, copying: false }, "max(184px, 360px)"],
    [{ kind: "history", requestId: 1, status: "empty", items: [], index: 0, copying: false }, "max(184px, 360px)"],
    [{ kind: "history", requestId: 1, status: "ready", items, index: 0, copying: false }, "max(184px, 380px)"],
  ])("%o is %s wide", (presentation, width) => {
    const result = view(presentation);
    expect(result.kind).toBe(presentation.kind);
    expect(result.width).toBe(width);
  });

  it("gives the fields of a kind and nothing of the state's bookkeeping", () => {
    expect(view({ kind: "success", wordCount: 4, expiresAtMs: 9 })).toEqual({
      kind: "success",
      width: "max(184px, 220px)",
      wordCount: 4,
    });
    expect(view({ kind: "meeting-recording", muted: true, reconnecting: false, elapsedSeconds: 425 })).toEqual({
      kind: "meeting-recording",
      width: "max(184px, 390px)",
      muted: true,
      reconnecting: false,
      elapsedSeconds: 425,
    });
  });

  it("shows the history item at the index with its position", () => {
    expect(view({ kind: "history", requestId: 1, status: "ready", items, index: 0, copying: true })).toEqual({
      kind: "history",
      width: "max(184px, 380px)",
      status: "ready",
      preview: "first dictation",
      startedAtMs: 1000,
      position: 1,
      total: 2,
      copying: true,
    });
    expect(view({ kind: "history", requestId: 1, status: "ready", items, index: 5, copying: false })).toEqual({
      kind: "history",
      width: "max(184px, 360px)",
      status: "empty",
    });
  });
});

describe("shortened texts", () => {
  it("keeps a short transcript whole after normalising its white space", () => {
    expect(transcriptTail("\t a\u00a0\u0085b\u3000 c \n")).toBe("a b c");
    expect(transcriptTail("x".repeat(72))).toBe("x".repeat(72));
  });

  it("starts a long transcript on a word", () => {
    const text = `${"a".repeat(40)} ${"b".repeat(20)} ${"c".repeat(38)}`;
    expect(text).toHaveLength(100);
    expect(transcriptTail(text)).toBe(`${"b".repeat(20)} ${"c".repeat(38)}`);
  });

  it("keeps all 72 characters when they hold no space", () => {
    expect(transcriptTail(`head ${"y".repeat(95)}`)).toBe("y".repeat(72));
  });

  it.each([
    ["a".repeat(48), "a".repeat(48)],
    ["b".repeat(60), `${"b".repeat(47)}…`],
    [`${"c".repeat(46)}  d${"e".repeat(20)}`, `${"c".repeat(46)}…`],
    ["  two\n\nlines  ", "two lines"],
  ])("previews %j as %j", (text, expected) => {
    expect(historyPreview(text)).toBe(expected);
  });
});

describe("predicates", () => {
  it.each<[IslandPresentation, boolean]>([
    [{ kind: "hidden" }, false],
    [{ kind: "ambient" }, true],
    [{ kind: "processing", phase: "refining" }, true],
    [{ kind: "meeting-completed", durationMinutes: 1, expiresAtMs: 0 }, true],
  ])("the update badge over %o: %s", (presentation, visible) => {
    const state = { ...INITIAL_ISLAND_STATE, presentation };
    expect(isUpdateBadgeVisible({ ...state, updateReady: true })).toBe(visible);
    expect(isUpdateBadgeVisible(state)).toBe(false);
  });

  it.each<[IslandPresentation, boolean]>([
    [{ kind: "hidden" }, false],
    [{ kind: "ambient" }, true],
    [{ kind: "dictating", phase: "preparing", profileName: null, transcript: "" }, false],
    [{ kind: "processing", phase: "refining" }, false],
    [{ kind: "success", wordCount: 1, expiresAtMs: 0 }, false],
    [{ kind: "recoverable", finalText: "x", wordCount: 1, occurredAtMs: 0, copying: true }, true],
    [{ kind: "stt-blocked", reason: "network", expiresAtMs: 0 }, false],
    [{ kind: "copied", origin: "recovery", expiresAtMs: 0 }, false],
    [{ kind: "copied", origin: "history", expiresAtMs: 0 }, true],
    [{ kind: "history", requestId: 1, status: "loading", items: [], index: 0, copying: false }, true],
    [{ kind: "meeting-proposed", starting: true, error: null }, true],
    [{ kind: "meeting-recording", muted: false, reconnecting: false, elapsedSeconds: 0 }, true],
    [{ kind: "meeting-completed", durationMinutes: 1, expiresAtMs: 0 }, false],
  ])("%o takes the mouse: %s", (presentation, interactive) => {
    expect(isInteractive(view(presentation))).toBe(interactive);
  });
});
