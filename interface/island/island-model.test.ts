import { describe, expect, it } from "vitest";
import {
  INITIAL_ISLAND_STATE,
  basePresentation,
  presentationEquals,
  reduceIsland,
  type DictationStatus,
  type IslandEvent,
  type IslandHistoryItem,
  type IslandMeetingOutcome,
  type IslandMeetingState,
  type IslandPresentation,
  type IslandState,
} from "./island-model.ts";

const NOW = 1_800_000_000_000;

function state(fields: Partial<IslandState> = {}): IslandState {
  return { ...INITIAL_ISLAND_STATE, ...fields };
}

function run(start: IslandState, ...events: IslandEvent[]): IslandState {
  return events.reduce(reduceIsland, start);
}

const proposed: IslandMeetingState = { kind: "proposed", starting: false, error: null };
const recording: IslandMeetingState = { kind: "recording", muted: false, reconnecting: false, elapsedSeconds: 30 };
const dictating: IslandPresentation = { kind: "dictating", phase: "recording", profileName: null, transcript: "hello" };
const processing: IslandPresentation = { kind: "processing", phase: "finalizing" };
const success: IslandPresentation = { kind: "success", wordCount: 3, expiresAtMs: NOW + 1000 };
const recoverable: IslandPresentation = {
  kind: "recoverable",
  finalText: "lost words",
  wordCount: 2,
  occurredAtMs: NOW - 100,
  copying: false,
};
/** The bar offering `recoverable`, kept in the state's recoveries as the reducer keeps it. */
const offering = (fields: Partial<IslandState> = {}): IslandState =>
  state({
    ...fields,
    presentation: recoverable,
    recoveries: [{ finalText: "lost words", wordCount: 2, occurredAtMs: NOW - 100, copying: false }],
  });
const blocked: IslandPresentation = { kind: "stt-blocked", reason: "no_credit", expiresAtMs: NOW + 5000 };
const copiedHistory: IslandPresentation = { kind: "copied", origin: "history", expiresAtMs: NOW + 2000 };
const items: IslandHistoryItem[] = [
  { id: "a", text: "newest", startedAtMs: NOW - 10_000 },
  { id: "b", text: "older", startedAtMs: NOW - 20_000 },
];
const historyReady: IslandPresentation = { kind: "history", requestId: 4, status: "ready", items, index: 0, copying: false };
const ambient = state({ alwaysVisible: true, presentation: { kind: "ambient" } });

describe("reduceIsland", () => {
  it.each<[string, IslandState, IslandEvent]>([
    ["same preference", ambient, { kind: "always-visible-changed", enabled: true }],
    ["same update flag", state(), { kind: "update-ready-changed", ready: false }],
    ["start request without proposal", state(), { kind: "meeting-start-requested" }],
    ["start failure without proposal", state(), { kind: "meeting-start-failed", reason: "microphone" }],
    ["meeting state without recording", state(), { kind: "meeting-state-changed", muted: true, reconnecting: false, elapsedSeconds: 3 }],
    [
      "repeated meeting tick",
      state({ meeting: recording, presentation: basePresentation({ alwaysVisible: false, meeting: recording }) }),
      { kind: "meeting-state-changed", muted: false, reconnecting: false, elapsedSeconds: 30 },
    ],
    ["reset while idle", state(), { kind: "meeting-reset" }],
    ["completed status while processing", state({ presentation: processing }), { kind: "dictation-state-changed", status: "completed", profileName: null, nowMs: NOW }],
    ["failed status after recoverable", offering(), { kind: "dictation-state-changed", status: "failed", profileName: null, nowMs: NOW }],
    ["idle status during notice", state({ presentation: blocked }), { kind: "dictation-state-changed", status: "idle", profileName: null, nowMs: NOW }],
    ["failed status during notice", state({ presentation: blocked }), { kind: "dictation-state-changed", status: "failed", profileName: null, nowMs: NOW }],
    ["transcript when not dictating", ambient, { kind: "dictation-transcript-changed", text: "x" }],
    ["same transcript", state({ presentation: dictating }), { kind: "dictation-transcript-changed", text: "hello" }],
    ["dismiss of another result", offering(), { kind: "dictation-result-dismissed", occurredAtMs: 1 }],
    ["copy of another result", offering(), { kind: "recovery-copied", occurredAtMs: 1, nowMs: NOW }],
    ["expiry before its time", state({ presentation: success }), { kind: "transient-expired", nowMs: NOW + 999 }],
    ["history without ambient bar", state(), { kind: "history-opened", requestId: 1 }],
    ["older history answer", state({ alwaysVisible: true, presentation: historyReady }), { kind: "history-loaded", requestId: 3, items: [] }],
    ["move before the first item", state({ alwaysVisible: true, presentation: historyReady }), { kind: "history-moved", direction: -1 }],
    ["copy of an item not shown", state({ alwaysVisible: true, presentation: historyReady }), { kind: "history-copied", itemId: "b", nowMs: NOW }],
    ["close without history", ambient, { kind: "history-closed" }],
  ])("leaves the very same state: %s", (_name, start, event) => {
    expect(reduceIsland(start, event)).toBe(start);
  });

  it.each<[string, IslandPresentation, boolean, IslandMeetingState, IslandPresentation["kind"]]>([
    ["hidden, turned on", { kind: "hidden" }, true, { kind: "idle" }, "ambient"],
    ["ambient, turned off", { kind: "ambient" }, false, { kind: "idle" }, "hidden"],
    ["history, turned off", historyReady, false, { kind: "idle" }, "hidden"],
    ["history, turned off during a meeting", historyReady, false, proposed, "meeting-proposed"],
    ["copied from history, turned off", copiedHistory, false, { kind: "idle" }, "hidden"],
    ["success, turned on", success, true, { kind: "idle" }, "success"],
    ["success, turned off", success, false, { kind: "idle" }, "success"],
  ])("always visible: %s", (_name, presentation, enabled, meeting, expected) => {
    const next = reduceIsland(state({ alwaysVisible: !enabled, meeting, presentation }), {
      kind: "always-visible-changed",
      enabled,
    });
    expect(next.alwaysVisible).toBe(enabled);
    expect(next.presentation.kind).toBe(expected);
  });

  it("changes the update flag without touching the presentation", () => {
    const start = state({ presentation: dictating });
    const next = reduceIsland(start, { kind: "update-ready-changed", ready: true });
    expect(next).toEqual({ ...start, updateReady: true });
    expect(next.presentation).toBe(start.presentation);
  });

  it.each<[string, IslandMeetingOutcome | null, IslandMeetingState]>([
    ["no outcome", null, { kind: "idle" }],
    ["14 s", { reason: "user", elapsedSeconds: 14, discarded: false }, { kind: "idle" }],
    ["15 s", { reason: "user", elapsedSeconds: 15, discarded: false }, { kind: "completed", durationMinutes: 1, expiresAtMs: NOW + 2000 }],
    ["119 s", { reason: "end_time", elapsedSeconds: 119, discarded: false }, { kind: "completed", durationMinutes: 1, expiresAtMs: NOW + 2000 }],
    ["120 s", { reason: "hard_cap", elapsedSeconds: 120, discarded: false }, { kind: "completed", durationMinutes: 2, expiresAtMs: NOW + 2000 }],
    ["discarded", { reason: "user", elapsedSeconds: 600, discarded: true }, { kind: "idle" }],
    ["speech failure", { reason: "soniox_fail", elapsedSeconds: 600, discarded: false }, { kind: "idle" }],
    ["audio failure", { reason: "audio_fail", elapsedSeconds: 600, discarded: false }, { kind: "idle" }],
    ["crash", { reason: "crash", elapsedSeconds: 600, discarded: false }, { kind: "idle" }],
    ["its transcript delivered", { reason: "user", elapsedSeconds: 600, discarded: false, settlement: "ended" }, { kind: "completed", durationMinutes: 10, expiresAtMs: NOW + 2000 }],
    ["its transcript still saving", { reason: "user", elapsedSeconds: 600, discarded: false, settlement: "saving" }, { kind: "idle" }],
    ["its transcript kept for later", { reason: "user", elapsedSeconds: 600, discarded: false, settlement: "sync-pending" }, { kind: "idle" }],
    ["part of its transcript refused", { reason: "user", elapsedSeconds: 600, discarded: false, settlement: "refused" }, { kind: "idle" }],
    ["its transcript lost", { reason: "user", elapsedSeconds: 600, discarded: false, settlement: "lost" }, { kind: "idle" }],
  ])("a recording that ended with %s", (_name, outcome, expected) => {
    const start = state({ meeting: recording, presentation: basePresentation({ alwaysVisible: false, meeting: recording }) });
    const next = reduceIsland(start, { kind: "meeting-ended", outcome, nowMs: NOW });
    expect(next.meeting).toEqual(expected);
    expect(next.presentation).toEqual(basePresentation(next));
  });

  it("ends a proposal as idle whatever the outcome says", () => {
    const next = reduceIsland(state({ meeting: proposed }), {
      kind: "meeting-ended",
      outcome: { reason: "user", elapsedSeconds: 600, discarded: false },
      nowMs: NOW,
    });
    expect(next.meeting).toEqual({ kind: "idle" });
  });

  it("walks a proposal through start, failure and recording", () => {
    const steps: [IslandEvent, IslandPresentation][] = [
      [{ kind: "meeting-proposed" }, { kind: "meeting-proposed", starting: false, error: null }],
      [{ kind: "meeting-start-requested" }, { kind: "meeting-proposed", starting: true, error: null }],
      [{ kind: "meeting-start-failed", reason: "capture_active" }, { kind: "meeting-proposed", starting: false, error: "capture_active" }],
      [{ kind: "meeting-started" }, { kind: "meeting-recording", muted: false, reconnecting: false, elapsedSeconds: 0 }],
      [
        { kind: "meeting-state-changed", muted: true, reconnecting: true, elapsedSeconds: 5 },
        { kind: "meeting-recording", muted: true, reconnecting: true, elapsedSeconds: 5 },
      ],
      [{ kind: "meeting-reset" }, { kind: "ambient" }],
    ];
    let current = ambient;
    for (const [event, expected] of steps) {
      current = reduceIsland(current, event);
      expect(current.presentation).toEqual(expected);
    }
  });

  it("keeps a dictation over a meeting change and shows the meeting once the dictation ends", () => {
    const during = reduceIsland(state({ presentation: dictating }), { kind: "meeting-proposed" });
    expect(during.meeting).toEqual(proposed);
    expect(during.presentation).toBe(dictating);
    const after = reduceIsland(during, { kind: "dictation-state-changed", status: "cancelled", profileName: null, nowMs: NOW });
    expect(after.presentation).toEqual({ kind: "meeting-proposed", starting: false, error: null });
  });

  it("replaces a blocked notice with a proposal at once", () => {
    const next = reduceIsland(state({ presentation: blocked }), { kind: "meeting-proposed" });
    expect(next.presentation.kind).toBe("meeting-proposed");
  });

  it.each<[string, IslandPresentation, DictationStatus, IslandPresentation]>([
    ["preparing keeps nothing", ambient.presentation, "preparing", { kind: "dictating", phase: "preparing", profileName: "Mail", transcript: "" }],
    ["recording keeps the transcript", dictating, "recording", { kind: "dictating", phase: "recording", profileName: "Mail", transcript: "hello" }],
    ["refining", dictating, "refining", { kind: "processing", phase: "refining" }],
    ["preparing replaces a notice", blocked, "preparing", { kind: "dictating", phase: "preparing", profileName: "Mail", transcript: "" }],
    ["cancelled returns to base", processing, "cancelled", { kind: "ambient" }],
    ["failed returns to base", processing, "failed", { kind: "ambient" }],
    ["idle ends a success", success, "idle", { kind: "ambient" }],
  ])("dictation status: %s", (_name, presentation, status, expected) => {
    const event: IslandEvent = { kind: "dictation-state-changed", status, profileName: "Mail", nowMs: NOW };
    expect(reduceIsland(state({ alwaysVisible: true, presentation }), event).presentation).toEqual(expected);
  });

  it("shows a fresh insertion until 2000 ms after the dictation ended", () => {
    const inserted = run(
      state({ presentation: processing }),
      { kind: "dictation-state-changed", status: "completed", profileName: null, nowMs: NOW },
      { kind: "dictation-inserted", wordCount: 7, occurredAtMs: NOW, nowMs: NOW + 300 },
    );
    expect(inserted.presentation).toEqual({ kind: "success", wordCount: 7, expiresAtMs: NOW + 2000 });
    expect(reduceIsland(inserted, { kind: "transient-expired", nowMs: NOW + 1999 })).toBe(inserted);
    expect(reduceIsland(inserted, { kind: "transient-expired", nowMs: NOW + 2000 }).presentation).toEqual({ kind: "hidden" });
  });

  it("shows a pasted text its window was not seen to read as on the clipboard, never as inserted", () => {
    const left = run(
      state({ presentation: processing }),
      { kind: "dictation-state-changed", status: "completed", profileName: null, nowMs: NOW },
      { kind: "dictation-on-clipboard", occurredAtMs: NOW, nowMs: NOW + 300 },
    );
    expect(left.presentation).toEqual({ kind: "copied", origin: "dictation", expiresAtMs: NOW + 2000 });
    expect(reduceIsland(left, { kind: "transient-expired", nowMs: NOW + 2000 }).presentation).toEqual({ kind: "hidden" });
    const stale = reduceIsland(state({ presentation: processing }), {
      kind: "dictation-on-clipboard",
      occurredAtMs: NOW - 2000,
      nowMs: NOW,
    });
    expect(stale.presentation).toEqual({ kind: "hidden" });
  });

  it("does not show a replayed insertion older than 2000 ms", () => {
    const next = reduceIsland(state({ presentation: processing }), {
      kind: "dictation-inserted",
      wordCount: 7,
      occurredAtMs: NOW - 2000,
      nowMs: NOW,
    });
    expect(next.presentation).toEqual({ kind: "hidden" });
  });

  it("tells a press that could start nothing for 2000 ms over the dictation, which then comes back", () => {
    const busy = run(state({ presentation: processing, finishing: "finalizing" }), { kind: "dictation-press-refused", nowMs: NOW });
    expect(busy.presentation).toEqual({ kind: "busy", expiresAtMs: NOW + 2000, under: processing });
    // A second refusal restarts the notice over the same dictation.
    const again = run(busy, { kind: "dictation-press-refused", nowMs: NOW + 500 });
    expect(again.presentation).toEqual({ kind: "busy", expiresAtMs: NOW + 2500, under: processing });
    expect(run(again, { kind: "transient-expired", nowMs: NOW + 2499 })).toBe(again);
    expect(run(again, { kind: "transient-expired", nowMs: NOW + 2500 }).presentation).toEqual(processing);
    // The dictation moving on replaces the notice at once.
    const moved = run(busy, { kind: "dictation-state-changed", status: "inserting", profileName: null, nowMs: NOW });
    expect(moved.presentation).toEqual({ kind: "processing", phase: "inserting" });
  });

  it("keeps a blocked notice for 5000 ms", () => {
    const next = run(
      state(),
      { kind: "dictation-stt-blocked", reason: "invalid_key", nowMs: NOW },
      { kind: "dictation-state-changed", status: "idle", profileName: null, nowMs: NOW },
    );
    expect(next.presentation).toEqual({ kind: "stt-blocked", reason: "invalid_key", expiresAtMs: NOW + 5000 });
    expect(reduceIsland(next, { kind: "transient-expired", nowMs: NOW + 5000 }).presentation).toEqual({ kind: "hidden" });
  });

  it("copies a failed insertion and ignores answers about another result", () => {
    const failed = reduceIsland(state(), {
      kind: "dictation-insert-failed",
      finalText: "lost words",
      wordCount: 2,
      occurredAtMs: NOW - 100,
    });
    expect(failed.presentation).toEqual(recoverable);
    const copying = reduceIsland(failed, { kind: "recovery-copy-started", occurredAtMs: NOW - 100 });
    expect(copying.presentation).toEqual({ ...recoverable, copying: true });
    expect(reduceIsland(copying, { kind: "recovery-copy-failed", occurredAtMs: 5 })).toBe(copying);
    expect(reduceIsland(copying, { kind: "recovery-copy-failed", occurredAtMs: NOW - 100 }).presentation).toEqual(recoverable);
    expect(reduceIsland(copying, { kind: "recovery-copied", occurredAtMs: NOW - 100, nowMs: NOW }).presentation).toEqual({
      kind: "copied",
      origin: "recovery",
      expiresAtMs: NOW + 2000,
    });
    expect(reduceIsland(failed, { kind: "dictation-result-dismissed", occurredAtMs: NOW - 100 }).presentation).toEqual({
      kind: "hidden",
    });
  });

  it("expires a completed meeting first, then a passing dictation under it", () => {
    const start = state({ meeting: { kind: "completed", durationMinutes: 1, expiresAtMs: NOW }, presentation: success });
    const first = reduceIsland(start, { kind: "transient-expired", nowMs: NOW + 1000 });
    expect(first.meeting).toEqual({ kind: "idle" });
    expect(first.presentation).toBe(success);
    expect(reduceIsland(first, { kind: "transient-expired", nowMs: NOW + 1000 }).presentation).toEqual({ kind: "hidden" });
  });

  describe("history", () => {
    const opened = reduceIsland(ambient, { kind: "history-opened", requestId: 4 });

    it("loads, moves within bounds, copies and closes", () => {
      expect(opened.presentation).toEqual({ kind: "history", requestId: 4, status: "loading", items: [], index: 0, copying: false });
      const ready = reduceIsland(opened, { kind: "history-loaded", requestId: 4, items });
      expect(ready.presentation).toEqual(historyReady);
      const older = reduceIsland(ready, { kind: "history-moved", direction: 1 });
      expect(older.presentation).toMatchObject({ index: 1 });
      expect(reduceIsland(older, { kind: "history-moved", direction: 1 })).toBe(older);
      const copying = reduceIsland(older, { kind: "history-copy-started", itemId: "b" });
      expect(copying.presentation).toMatchObject({ copying: true });
      expect(reduceIsland(copying, { kind: "history-moved", direction: -1 })).toBe(copying);
      expect(reduceIsland(copying, { kind: "history-copy-failed", itemId: "b" }).presentation).toMatchObject({ copying: false });
      const copied = reduceIsland(copying, { kind: "history-copied", itemId: "b", nowMs: NOW });
      expect(copied.presentation).toEqual({ ...copiedHistory, expiresAtMs: NOW + 2000 });
      expect(reduceIsland(copied, { kind: "history-closed" }).presentation).toEqual({ kind: "ambient" });
    });

    it.each<[string, IslandEvent, Partial<IslandPresentation>]>([
      ["an empty list", { kind: "history-loaded", requestId: 4, items: [] }, { status: "empty" }],
      ["a failure", { kind: "history-load-failed", requestId: 4 }, { status: "error", items: [] }],
    ])("shows %s", (_name, event, expected) => {
      expect(reduceIsland(opened, event).presentation).toMatchObject(expected);
    });

    it("ignores the answer of a load the user left", () => {
      const left = reduceIsland(opened, { kind: "history-closed" });
      expect(left.presentation).toEqual({ kind: "ambient" });
      expect(reduceIsland(left, { kind: "history-loaded", requestId: 4, items })).toBe(left);
    });

    it("treats lists as equal only when they are the same object", () => {
      expect(presentationEquals(historyReady, { ...historyReady, items: [...items] })).toBe(false);
      expect(presentationEquals(historyReady, { ...historyReady })).toBe(true);
    });
  });
});

describe("two dictations that overlap", () => {
  // The main window publishes the first dictation's result while the second one is under way.
  const status = (value: DictationStatus, nowMs = NOW): IslandEvent => ({
    kind: "dictation-state-changed",
    status: value,
    profileName: null,
    nowMs,
  });
  const words = (text: string): IslandEvent => ({ kind: "dictation-transcript-changed", text });
  const live = (transcript: string): IslandPresentation => ({ kind: "dictating", phase: "recording", profileName: null, transcript });
  const FIRST = NOW - 400;
  const SECOND = NOW + 5000;
  const firstLost: IslandEvent = { kind: "dictation-insert-failed", finalText: "first words", wordCount: 2, occurredAtMs: FIRST };
  const secondLost: IslandEvent = { kind: "dictation-insert-failed", finalText: "second words", wordCount: 2, occurredAtMs: SECOND };
  const recoverFirst: IslandPresentation = { kind: "recoverable", finalText: "first words", wordCount: 2, occurredAtMs: FIRST, copying: false };
  const recoverSecond: IslandPresentation = { kind: "recoverable", finalText: "second words", wordCount: 2, occurredAtMs: SECOND, copying: false };
  const secondUnderWay = [status("finalizing"), status("preparing"), status("recording"), words("second take")];

  type Step = [IslandEvent, IslandPresentation];

  function walk(steps: Step[]): IslandState {
    let current = ambient;
    steps.forEach(([event, expected], index) => {
      current = reduceIsland(current, event);
      expect({ step: index, presentation: current.presentation }).toEqual({ step: index, presentation: expected });
    });
    return current;
  }

  const underWay = (): Step[] =>
    secondUnderWay.map((event, index) => [event, index === 0 ? { kind: "processing", phase: "finalizing" } : index < 3 ? { kind: "dictating", phase: index === 1 ? "preparing" : "recording", profileName: null, transcript: "" } : live("second take")]);

  it("the first one's success never takes the bar from a live recording, nor hides it", () => {
    walk([
      ...underWay(),
      [{ kind: "dictation-inserted", wordCount: 4, occurredAtMs: NOW, nowMs: NOW + 10 }, live("second take")],
      [{ kind: "transient-expired", nowMs: NOW + 2500 }, live("second take")],
      [words("second take goes on"), live("second take goes on")],
      // Released after the first one's success ran out: the second one's progress shows.
      [status("finalizing", NOW + 3000), { kind: "processing", phase: "finalizing" }],
    ]);
  });

  it("a success that is still fresh when the recording ends is shown then", () => {
    walk([
      ...underWay(),
      [{ kind: "dictation-inserted", wordCount: 4, occurredAtMs: NOW, nowMs: NOW + 10 }, live("second take")],
      [status("finalizing", NOW + 500), { kind: "success", wordCount: 4, expiresAtMs: NOW + 2000 }],
      [{ kind: "transient-expired", nowMs: NOW + 2000 }, { kind: "processing", phase: "finalizing" }],
    ]);
  });

  it("the first one's failed insertion waits for the recording to end and outlives the second one", () => {
    walk([
      ...underWay(),
      [firstLost, live("second take")],
      [words("second take goes on"), live("second take goes on")],
      [status("finalizing"), recoverFirst],
      [status("inserting"), recoverFirst],
      [status("completed"), recoverFirst],
      [{ kind: "dictation-inserted", wordCount: 3, occurredAtMs: SECOND, nowMs: SECOND + 10 }, { kind: "success", wordCount: 3, expiresAtMs: SECOND + 2000 }],
      [{ kind: "transient-expired", nowMs: SECOND + 2000 }, recoverFirst],
      [{ kind: "recovery-copied", occurredAtMs: FIRST, nowMs: SECOND + 3000 }, { kind: "copied", origin: "recovery", expiresAtMs: SECOND + 5000 }],
      [{ kind: "transient-expired", nowMs: SECOND + 5000 }, { kind: "ambient" }],
    ]);
  });

  it("a text shown as recoverable stays so through the next dictation, until copied or dismissed", () => {
    walk([
      [firstLost, recoverFirst],
      [status("preparing"), { kind: "dictating", phase: "preparing", profileName: null, transcript: "" }],
      [status("recording"), { kind: "dictating", phase: "recording", profileName: null, transcript: "" }],
      [status("finalizing"), recoverFirst],
      [status("failed"), recoverFirst],
      [status("preparing"), { kind: "dictating", phase: "preparing", profileName: null, transcript: "" }],
      [status("cancelled"), recoverFirst],
      [status("preparing"), { kind: "dictating", phase: "preparing", profileName: null, transcript: "" }],
      [status("finalizing"), recoverFirst],
      [status("failed"), recoverFirst],
      [secondLost, recoverSecond],
      [{ kind: "dictation-result-dismissed", occurredAtMs: SECOND }, recoverFirst],
      [{ kind: "recovery-copy-started", occurredAtMs: FIRST }, { ...recoverFirst, copying: true }],
      [{ kind: "recovery-copied", occurredAtMs: FIRST, nowMs: SECOND }, { kind: "copied", origin: "recovery", expiresAtMs: SECOND + 2000 }],
      [{ kind: "transient-expired", nowMs: SECOND + 2000 }, { kind: "ambient" }],
    ]);
  });

  it("a replay of the text already shown changes nothing, and a stale success does not bury it", () => {
    const shown = walk([[firstLost, recoverFirst]]);
    expect(reduceIsland(shown, firstLost)).toBe(shown);
    expect(reduceIsland(shown, { kind: "dictation-inserted", wordCount: 1, occurredAtMs: NOW - 5000, nowMs: NOW }).presentation).toEqual(recoverFirst);
  });

  it("the end of the user's dictations (idle) takes every kept text away", () => {
    walk([
      [firstLost, recoverFirst],
      [status("preparing"), { kind: "dictating", phase: "preparing", profileName: null, transcript: "" }],
      [status("idle"), { kind: "ambient" }],
      [status("preparing"), { kind: "dictating", phase: "preparing", profileName: null, transcript: "" }],
      [status("finalizing"), { kind: "processing", phase: "finalizing" }],
    ]);
  });
});
