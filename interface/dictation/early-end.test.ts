// Every word said before a dictation's speech session ends early is typed once, in order: the
// dictation actor over the real speech client, against the loopback speech fake answering from
// the audio it was sent (a word sent twice is said twice, a word never sent is never said).
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import WebSocket from "ws";
import {
  type DropWith,
  type FakeSpeech,
  type Mode,
  spokenAudio,
  startFakeSpeech,
} from "../../tests/fakes/speech/server.mjs";
import type { DictationSessionRecord } from "../frame/dictation-outbox.ts";
import {
  createDictationActor,
  type DictationAudioStream,
  type DictationSnapshot,
} from "./actor.ts";
import { waitFor } from "./runtime.ts";
import { SttClient, type SttTempKey, SttTranscription, type WebSocketCtor } from "./stt-client.ts";

const VOCABULARY = ["send", " the", " invoice", " today", " please"];
const SENTENCE = VOCABULARY.join("");
// A word is 240 ms of tone and 160 ms of silence: 1000 ms into the audio, "send" and " the"
// are final and " invoice" is still being said.
const BEFORE_1000_MS = "send the";

let fake: FakeSpeech;
beforeAll(async () => {
  fake = await startFakeSpeech();
});
afterAll(async () => {
  await fake.close();
});
afterEach(() => {
  fake.resetDrops();
});

let keys = 0;
/** A speech client whose finalize waits long: nothing here may end by a timer. */
function transcription(): SttTranscription {
  const mint = async (): Promise<SttTempKey> => {
    const apiKey = `early_${++keys}`;
    fake.acceptKey(apiKey);
    return { apiKey, expiresAt: Date.now() + 3_600_000 };
  };
  return new SttTranscription(
    new SttClient({
      mint,
      baseUrl: fake.wsUrl,
      webSocketCtor: WebSocket as unknown as WebSocketCtor,
      finalizeTimeoutMs: 600_000,
    }),
  );
}

/** A microphone that gives `audio` in 20 ms chunks, then stays open until stopped. */
function microphone(audio: Uint8Array) {
  let allRead: () => void = () => {};
  const read = new Promise<void>((resolve) => (allRead = resolve));
  let stop: () => void = () => {};
  const stopped = new Promise<void>((resolve) => (stop = resolve));
  async function* chunks() {
    for (let at = 0; at < audio.byteLength; at += 640) yield audio.subarray(at, at + 640);
    allRead();
    await stopped;
  }
  const stream: DictationAudioStream = Object.assign(chunks(), {
    stop: async () => stop(),
  });
  return { stream, read };
}

/** One dictation of `words` through the actor; released once `releaseWhen` holds. */
async function dictate(words: readonly string[], releaseWhen: (shown: DictationSnapshot) => boolean) {
  const typed: string[] = [];
  const snapshots: DictationSnapshot[] = [];
  const mic = microphone(spokenAudio(VOCABULARY, words));
  const stt = transcription();
  let clock = 0;
  const actor = createDictationActor({
    userId: "user-1",
    audio: { start: () => mic.stream },
    transcription: {
      transcribe: (stream, options, signal) =>
        stt.transcribe(stream, { languageHints: options.languageHints, lockLanguage: true }, signal),
    },
    insertion: {
      async insertAtCursor(text) {
        typed.push(text);
        return { method: "keyboard" };
      },
    },
    platform: {
      getFocusedApp: async () => ({ bundleId: "org.editor", exeName: "editor", windowTitle: "notes" }),
      resolveProfile: async () => ({
        id: "profile-1",
        cleanupEnabled: false,
        languages: ["en"],
        promptContent: "",
        cleanupModel: null,
      }),
      loadDictionary: () => [],
      loadDefaultLanguages: () => [],
      loadSnippets: () => [],
      wait: waitFor,
      // The hold is as long as the test says: a release is never taken for a short one.
      now: () => clock,
    },
  });
  actor.subscribe((snapshot) => snapshots.push(snapshot));
  const before = fake.sessions().length;
  await actor.send("press");
  await mic.read;
  await vi.waitFor(() => expect(releaseWhen(actor.getSnapshot())).toBe(true), { timeout: 15_000, interval: 10 });
  clock += 60_000;
  await actor.send("release");
  const last = actor.getSnapshot();
  const records = snapshots.flatMap((s) => (s.terminal === undefined ? [] : [s.terminal]));
  return {
    typed,
    state: last.state,
    error: last.error,
    record: records.at(-1) as DictationSessionRecord,
    history: last.history,
    // What the island showed while the words came.
    transcripts: snapshots.filter((s) => s.state === "preparing" || s.state === "recording").map((s) => s.transcript),
    connections: fake.sessions().length - before,
  };
}

type Drops =
  | { afterMs: number[]; dropWith?: DropWith; afterDrop?: Mode }
  | { onEnd: true; dropWith?: DropWith; afterDrop?: Mode };

const CASES: { name: string; drops: Drops; typed: string; cutShort: boolean }[] = [
  { name: "a drop", drops: { afterMs: [1000], dropWith: "end" }, typed: SENTENCE, cutShort: false },
  { name: "two drops", drops: { afterMs: [1000, 700], dropWith: "end" }, typed: SENTENCE, cutShort: false },
  { name: "a drop in the final wait", drops: { onEnd: true, dropWith: "end" }, typed: SENTENCE, cutShort: false },
  {
    name: "a drop, then every reconnection closed",
    drops: { afterMs: [1000], dropWith: "end", afterDrop: "drop" },
    typed: BEFORE_1000_MS,
    cutShort: true,
  },
  {
    name: "a drop, then the reconnection answered with an error frame",
    drops: { afterMs: [1000], dropWith: "end", afterDrop: "error503" },
    typed: BEFORE_1000_MS,
    cutShort: true,
  },
  {
    name: "a drop in the final wait, then the reconnection answered with an error frame",
    drops: { onEnd: true, dropWith: "end", afterDrop: "error503" },
    typed: SENTENCE,
    cutShort: true,
  },
  {
    name: "an error frame and a close, without a drop",
    drops: { afterMs: [1000], dropWith: "error" },
    typed: BEFORE_1000_MS,
    cutShort: true,
  },
];

describe("every word said before a speech session ends early is typed once, in order", () => {
  it.each(CASES.flatMap((c) => [true, false].map((times) => ({ ...c, times }))))(
    "$name, times: $times",
    async ({ drops, typed, cutShort, times }) => {
      fake.setScript({ recognize: { vocabulary: VOCABULARY, times } });
      if ("onEnd" in drops) {
        fake.dropOnEnd(drops.afterDrop ?? null, drops.dropWith);
      } else {
        fake.dropAfterMs(drops.afterMs, drops.afterDrop ?? null, drops.dropWith);
      }
      const dropsBefore = fake.state.drops;
      // A drop mid-dictation happens before the release; the release for a drop in the final
      // wait comes once every word was shown.
      const run = await dictate(VOCABULARY, (shown) =>
        "onEnd" in drops
          ? shown.transcript === SENTENCE
          : fake.state.drops - dropsBefore >= drops.afterMs.length,
      );

      expect(run.typed).toEqual([typed]);
      expect(run.state).toBe("completed");
      expect(run.record).toMatchObject({ status: "done", finalText: typed });
      if (cutShort) {
        // The record and the history say the end may be missing; the user is told from them.
        expect(run.record.failureReason).toBe("audio_lost");
        expect(run.history[0]?.speechLost).toBe(true);
      } else {
        expect(run.record.failureReason).toBeUndefined();
      }
      // The live transcript never showed a word twice or out of order.
      for (const shown of run.transcripts) expect(SENTENCE.startsWith(shown)).toBe(true);
    },
  );

  it("fails at once with the service's own words when no word was final before the error", async () => {
    fake.setScript({ recognize: { vocabulary: VOCABULARY, times: true } });
    // 200 ms in, the first word is still being said.
    fake.dropAfterMs(200, null, "error");
    const dropsBefore = fake.state.drops;
    const run = await dictate(VOCABULARY, () => fake.state.drops > dropsBefore);
    expect(run.typed).toEqual([]);
    expect(run.state).toBe("failed");
    expect(run.error).toEqual({ reason: "stt_timeout", message: "Service unavailable" });
    expect(run.record).toMatchObject({ status: "failed", failureReason: "stt_timeout" });
    expect(run.record.finalText).toBeUndefined();
  });

  it.each([true, false])(
    "a dictation reconnects at most five times when each connection answers and drops again (times: %s)",
    async (times) => {
      fake.setScript({ recognize: { vocabulary: VOCABULARY, times } });
      // Each connection drops once it has heard 700 ms of audio: " the" is final by then.
      fake.dropAfterMs(Array<number>(12).fill(700), null, "end");
      const dropsBefore = fake.state.drops;
      const run = await dictate(VOCABULARY, () => fake.state.drops > dropsBefore);
      const text = run.typed[0] ?? "";
      expect(run.typed).toHaveLength(1);
      expect(SENTENCE.startsWith(text)).toBe(true);
      expect(text.length).toBeGreaterThanOrEqual(BEFORE_1000_MS.length);
      expect(run.connections).toBeLessThanOrEqual(1 + 5);
      if (times) {
        // Each connection went on from the last final word: the whole sentence came through.
        expect(text).toBe(SENTENCE);
      } else {
        // Each connection heard the audio again from the start and said only "send the" again.
        expect(text).toBe(BEFORE_1000_MS);
        expect(run.connections).toBe(1 + 5);
        expect(run.record.failureReason).toBe("audio_lost");
      }
    },
  );
});
