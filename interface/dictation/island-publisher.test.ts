import { afterEach, describe, expect, it } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";
import { answerReplayRequests, subscribeWithReplay } from "../frame/window-channels.ts";
import {
  IslandPublisher,
  countWords,
  dictationChannel,
  dictationStreamEmitter,
  type DictationStreamMessage,
  type PublishedSnapshot,
} from "./island-publisher.ts";

function publisher() {
  const sent: DictationStreamMessage[] = [];
  return { sent, island: new IslandPublisher((message) => sent.push(message)) };
}

const ENDED = new Date("2026-12-16T12:00:00.000Z");

function terminal(id: string, status: "done" | "failed" | "cancelled", finalText?: string, failureReason?: string) {
  return {
    id,
    status,
    endedAt: ENDED,
    ...(finalText === undefined ? {} : { finalText }),
    ...(failureReason === undefined ? {} : { failureReason }),
  };
}

const snap = (state: PublishedSnapshot["state"], extra: Partial<PublishedSnapshot> = {}): PublishedSnapshot => ({
  state,
  sessionId: "s1",
  transcript: "",
  ...extra,
});

describe("a press that could start nothing", () => {
  it("is told once per refusal, whatever the snapshots that carry it on", () => {
    const { sent, island } = publisher();
    island.publishActorSnapshot(snap("finalizing"), null, null);
    island.publishActorSnapshot(snap("finalizing", { pressRefusedAt: 100 }), null, null);
    island.publishActorSnapshot(snap("inserting", { pressRefusedAt: 100 }), null, null);
    island.publishActorSnapshot(snap("inserting", { pressRefusedAt: 300 }), null, null);
    expect(sent.filter((m) => m.kind === "press-refused")).toEqual([
      { kind: "press-refused", occurredAtMs: 100 },
      { kind: "press-refused", occurredAtMs: 300 },
    ]);
    // Not part of what a reconnecting island is told.
    expect(JSON.stringify(island.replayMessage())).not.toContain("press-refused");
  });
});

describe("countWords", () => {
  it.each([
    ["", 0],
    ["   \n ", 0],
    ["Bonjour à tous", 3],
    ["  un\u00a0deux\ttrois\nquatre ", 4],
  ])("%j has %d words", (text, count) => {
    expect(countWords(text)).toBe(count);
  });
});

describe("IslandPublisher", () => {
  it("sends only what changed, in the order state, transcript, result", () => {
    const { sent, island } = publisher();
    island.publishActorSnapshot(snap("preparing"), null, null);
    island.publishActorSnapshot(snap("preparing"), "Email", null);
    island.publishActorSnapshot(snap("recording", { transcript: "Salut" }), "Email", null);
    island.publishActorSnapshot(snap("recording", { transcript: "Salut" }), "Email", null);
    island.publishActorSnapshot(
      snap("completed", { transcript: "Salut toi", terminal: terminal("s1", "done", "Salut toi") }),
      "Email",
      null,
    );
    expect(sent).toEqual([
      { kind: "state", status: "preparing", profileName: null, sttFailure: null },
      { kind: "state", status: "preparing", profileName: "Email", sttFailure: null },
      { kind: "state", status: "recording", profileName: "Email", sttFailure: null },
      { kind: "transcript", text: "Salut" },
      { kind: "state", status: "completed", profileName: "Email", sttFailure: null },
      { kind: "transcript", text: "" },
      { kind: "result", outcome: "inserted", wordCount: 2, occurredAtMs: ENDED.getTime() },
    ]);
  });

  it("sends the last 240 characters of a long live transcript", () => {
    const { sent, island } = publisher();
    const text = `${"a".repeat(60)}${"b".repeat(240)}`;
    island.publishActorSnapshot(snap("recording", { transcript: text }), null, null);
    expect(sent.at(-1)).toEqual({ kind: "transcript", text: "b".repeat(240) });
  });

  it.each([
    ["network", "network"],
    [null, null],
  ] as const)("a failure carries the speech-key failure kind %s", (kind, expected) => {
    const { sent, island } = publisher();
    island.publishActorSnapshot(snap("failed"), null, kind);
    expect(sent).toEqual([{ kind: "state", status: "failed", profileName: null, sttFailure: expected }]);
  });

  it.each([
    ["an empty completed text", terminal("s1", "done", ""), { outcome: "inserted", wordCount: 0 }],
    [
      "a failed insertion",
      terminal("s1", "failed", "deux mots", "insertion_failed"),
      { outcome: "insert_failed", wordCount: 2, finalText: "deux mots" },
    ],
    ["a cancelled dictation", terminal("s1", "cancelled"), null],
    ["another failure", terminal("s1", "failed", "x", "stt_failed"), null],
  ])("gives the result of %s, once", (_name, record, expected) => {
    const { sent, island } = publisher();
    island.publishActorSnapshot(snap("completed", { terminal: record }), null, null);
    island.publishActorSnapshot(snap("completed", { terminal: record }), null, null);
    const results = sent.filter((m) => m.kind === "result");
    expect(results).toEqual(expected === null ? [] : [{ kind: "result", occurredAtMs: ENDED.getTime(), ...expected }]);
  });

  it("dismisses only the matching insertion failure, once, and a new dictation clears the result", () => {
    const { sent, island } = publisher();
    island.publishActorSnapshot(
      snap("failed", { terminal: terminal("s1", "failed", "texte", "insertion_failed") }),
      null,
      null,
    );
    island.dismissResult(ENDED.getTime() + 1);
    island.dismissResult(ENDED.getTime());
    island.dismissResult(ENDED.getTime());
    expect(sent.filter((m) => m.kind === "result-dismissed")).toEqual([
      { kind: "result-dismissed", outcome: "insert_failed", occurredAtMs: ENDED.getTime() },
    ]);

    island.publishActorSnapshot(snap("completed", { terminal: terminal("s2", "done", "ok") }), null, null);
    expect(island.streamState.result).not.toBeNull();
    island.publishActorSnapshot(snap("preparing", { sessionId: "s3" }), null, null);
    expect(island.streamState.result).toBeNull();
  });

  it("replays its state and starts over after a reset", () => {
    const { sent, island } = publisher();
    island.publishActorSnapshot(snap("recording", { transcript: "hé" }), "Slack", null);
    island.replay();
    expect(sent.at(-1)).toEqual({
      kind: "replay",
      snapshot: {
        state: { status: "recording", profileName: "Slack", sttFailure: null },
        result: null,
        transcript: "hé",
      },
    });
    island.reset();
    island.replay();
    expect(sent.at(-1)).toEqual({
      kind: "replay",
      snapshot: { state: { status: "idle", profileName: null }, result: null, transcript: "" },
    });
  });
});

describe("a reset for another user", () => {
  it("tells an island that was shown a text to recover to drop it; a fresh publisher says nothing", () => {
    const { sent, island } = publisher();
    island.reset();
    expect(sent).toEqual([]);
    island.publishActorSnapshot(snap("failed", { terminal: terminal("s1", "failed", "words typed nowhere", "insertion_failed") }), null, null);
    expect(sent.at(-1)).toMatchObject({ kind: "result", outcome: "insert_failed", finalText: "words typed nowhere" });
    const before = sent.length;
    island.reset();
    expect(sent.slice(before)).toEqual([
      { kind: "replay", snapshot: { state: { status: "idle", profileName: null }, result: null, transcript: "" } },
    ]);
  });
});

describe("over the window channel", () => {
  afterEach(() => FakeHost.uninstall());

  it("an island that subscribes receives the replay of the main window's state", async () => {
    new FakeHost().install();
    const channel = dictationChannel();
    const island = new IslandPublisher(dictationStreamEmitter(channel));
    island.publishActorSnapshot(snap("recording", { transcript: "Bonjour" }), null, null);
    await answerReplayRequests(channel, () => island.replayMessage());
    const received: DictationStreamMessage[] = [];
    const stop = subscribeWithReplay(channel, (message) => received.push(message), () => {});
    await new Promise((resolve) => setTimeout(resolve, 0));
    stop();
    expect(received.map((m) => m.kind)).toContain("replay");
    expect(received.find((m) => m.kind === "replay")).toMatchObject({ snapshot: { transcript: "Bonjour" } });
  });
});
