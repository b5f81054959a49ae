// The delivery of meeting captures under random interleavings: upload answers (accepted,
// failing, too large, slow, lost after storing), kills and restarts, focus and network back,
// Retry, sign-out and sign-in, a second engine, and kills inside a saving of several batches.
// Whatever happens, each segment spoken is stored once or kept parked on file; more than once
// only as many times more as answers were lost after storing it, which the back-end's contract
// cannot tell apart.

import { afterEach, describe, expect, it, vi } from "vitest";
import { ChunkQueue } from "../dictation/chunk-queue.ts";
import type { SttSession, SttToken } from "../dictation/stt-client.ts";
import { MeetingCaptureControls } from "./capture-controls.ts";
import { GRANTED, liveMix } from "../tests/meeting-fakes.ts";
import { MeetingCapturePipeline, type MeetingBackend } from "./capture-pipeline.ts";
import { DeliveryQueue } from "./delivery-queue.ts";
import { isParked, type PendingSyncEntry } from "./pending-sync.ts";
import type { MeetingSegment } from "./segments.ts";

const USER = "user-ada";
/** A segment no proxy lets through, whatever the batch. */
const HUGE = " huge";

/** A small seeded generator, so that a failing run can be replayed. */
function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

type Answer = "accepted" | "unavailable" | "slow" | "lost-after-storing";

/** The back-end as its contract stands: no idempotency key, one recording capture at a time. */
class ModelBackend {
  answer: Answer = "accepted";
  /** Batches with more segments than this are refused by the proxy as too large. */
  largest = Infinity;
  readonly stored = new Map<string, string[]>();
  readonly status = new Map<string, string>();
  /** How many calls whose answer never came back stored each text. */
  readonly ambiguous = new Map<string, number>();
  /** Captures the recovery closed as interrupted, whatever came after. */
  readonly interrupted = new Set<string>();
  /** Uploads whose acceptance reached a live page. */
  accepted = 0;
  #next = 0;

  constructor(private readonly pick: () => number) {}

  async #answer<T>(work: () => T, stores: string[] = []): Promise<T> {
    const answer = this.answer;
    if (answer === "unavailable") throw { data: { httpStatus: 503 } };
    const value = work();
    if (answer === "lost-after-storing") {
      this.#lost(stores);
      throw { data: { httpStatus: 502 } };
    }
    if (answer === "slow") await new Promise((resolve) => setTimeout(resolve, 1000 + this.pick() * 40_000));
    return value;
  }

  #lost(texts: readonly string[]): void {
    for (const text of texts) this.ambiguous.set(text, (this.ambiguous.get(text) ?? 0) + 1);
  }

  api(page: { alive: boolean }): MeetingBackend {
    // A killed page hears nothing back; what it sent before the kill was handled.
    const guard =
      <A extends unknown[], R>(call: (...args: A) => Promise<R>) =>
      async (...args: A): Promise<R> => {
        if (!page.alive) return new Promise<R>(() => {});
        const result = await call(...args).catch((error: unknown) => ({ error }));
        if (!page.alive) {
          // Handled, but the answer died with the page: as lost after storing.
          const input = args[0] as { segments?: MeetingSegment[] } | undefined;
          this.#lost((input?.segments ?? []).map((segment) => segment.text));
          return new Promise<R>(() => {});
        }
        if (typeof result === "object" && result !== null && "error" in result) throw (result as { error: unknown }).error;
        if ((args[0] as { segments?: unknown } | undefined)?.segments !== undefined) this.accepted += 1;
        return result as R;
      };
    return {
      startCapture: guard(async () => {
        if ([...this.status.values()].includes("recording")) {
          throw { data: { httpStatus: 409, featureCode: "CAPTURE_ALREADY_ACTIVE" } };
        }
        const captureId = `capture-${(this.#next += 1)}`;
        this.stored.set(captureId, []);
        this.status.set(captureId, "recording");
        return { captureId };
      }),
      appendSegments: guard(async ({ captureId, segments }) => {
        if (segments.length > this.largest || (segments.length > 1 && segments.some((s) => s.text === HUGE)) || (segments.length === 1 && segments[0]?.text === HUGE)) {
          throw { meta: { response: { status: 413 } } };
        }
        const texts = segments.map((s) => s.text);
        return this.#answer(() => {
          const stored = this.stored.get(captureId);
          if (stored === undefined) throw { data: { httpStatus: 404, featureCode: "CAPTURE_NOT_FOUND" } };
          stored.push(...texts);
        }, texts);
      }),
      finalizeCapture: guard(async ({ captureId }) =>
        this.#answer(() => {
          if (!this.status.has(captureId)) throw { data: { httpStatus: 404, featureCode: "CAPTURE_NOT_FOUND" } };
          this.status.set(captureId, "done");
        }),
      ),
      discardCapture: guard(async ({ captureId }) =>
        this.#answer(() => {
          this.stored.delete(captureId);
          this.status.delete(captureId);
        }),
      ),
      recoverInterruptedCaptures: guard(async () =>
        this.#answer(() => {
          const open = [...this.status].filter(([, status]) => status === "recording");
          for (const [id] of open) {
            this.status.set(id, "interrupted");
            this.interrupted.add(id);
          }
          return { recovered: open.length, titles: [] };
        }),
      ),
    };
  }
}

/** The pending file: what was written stays written; a killed page writes nothing more. */
class ModelFile {
  entries: PendingSyncEntry[] = [];
  api(page: { alive: boolean }) {
    const copy = (entry: PendingSyncEntry): PendingSyncEntry => structuredClone(entry);
    return {
      load: async (userId: string) => (page.alive ? this.entries.filter((e) => e.userId === userId).map(copy) : new Promise<never>(() => {})),
      save: async (entry: PendingSyncEntry) => {
        if (!page.alive) return;
        this.entries = [...this.entries.filter((e) => e.captureId !== entry.captureId), copy(entry)];
      },
      clear: async (_userId: string, captureId: string) => {
        if (!page.alive) return;
        this.entries = this.entries.filter((e) => e.captureId !== captureId);
      },
    };
  }
}

/** One page of the program: its queue, its engines, and what it is recording. */
interface Page {
  alive: boolean;
  queue: DeliveryQueue;
  engines: MeetingCapturePipeline[];
  /** The speech session of each engine's running capture. */
  speech: Map<MeetingCapturePipeline, { tokens: ChunkQueue<SttToken[]>; open: boolean }>;
}

/** Stops come with the meeting's end time: a short capture is then finalised, never discarded. */
async function run(seed: number, steps: number) {
  const pick = random(seed);
  const backend = new ModelBackend(pick);
  const file = new ModelFile();
  const mono = { now: 0 };
  const spoken: string[] = [];
  let said = 0;
  /** Captures whose stop had begun their saving when the program was killed. */
  const killedWhileSaving = new Set<string>();

  const engine = (page: Page): MeetingCapturePipeline => {
    const controls = new MeetingCaptureControls({
      now: () => mono.now,
      setMicrophoneMuted: async () => {},
      publishStream: () => {},
      syncTrayMute: async () => {},
      onMuteError: () => {},
      notifyArmed: async () => {},
      notifyBusy: async () => {},
    });
    const pipeline: MeetingCapturePipeline = new MeetingCapturePipeline({
      now: () => mono.now,
      monotonic: () => mono.now,
      userId: USER,
      controls,
      backend: backend.api(page),
      pending: file.api(page),
      permissions: GRANTED,
      openMix: () => liveMix(() => mono.now),
      transcribe: async (): Promise<SttSession> => {
        const tokens = new ChunkQueue<SttToken[]>(300);
        const speaking = { tokens, open: true };
        page.speech.set(pipeline, speaking);
        const close = () => {
          speaking.open = false;
          tokens.close();
        };
        return {
          tokens,
          finalize: async () => {
            // The service gives its last words while the session finishes.
            if (speaking.open && pick() < 0.5) {
              const last = Array.from({ length: 1 + Math.floor(pick() * 5) }, () => ` t${(said += 1)}`);
              tokens.push(last.map((text, i) => ({ text, isFinal: true, speaker: "1", startMs: i })));
              spoken.push(...last);
            }
            close();
            return { text: "" };
          },
          abort: close,
        };
      },
      notices: {
        microphoneDenied: () => {},
        systemAudioDegraded: () => {},
        startFailed: () => {},
        syncPending: () => {},
        discardPending: () => {},
        syncSaveFailed: () => {},
        recordingSaveFailed: () => {},
        syncRefused: () => {},
        captureMenu: () => {},
        captureFinished: () => {},
      },
      afterStop: () => {},
      wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
      queue: page.queue,
    });
    page.engines.push(pipeline);
    void pipeline.recoverAtStart().catch(() => undefined);
    return pipeline;
  };
  const newPage = (): Page => {
    const page: Page = { alive: true, queue: new DeliveryQueue(), engines: [], speech: new Map() };
    engine(page);
    return page;
  };

  const pass = async (ms: number) => {
    for (let left = ms; left > 0; left -= 1000) {
      mono.now += Math.min(1000, left);
      await vi.advanceTimersByTimeAsync(Math.min(1000, left));
    }
  };
  let page = newPage();
  const current = () => page.engines[page.engines.length - 1] as MeetingCapturePipeline;

  for (let step = 0; step < steps; step += 1) {
    const roll = pick();
    const pipeline = current();
    if (roll < 0.25) {
      if (!pipeline.isActive()) {
        void pipeline.start({ meetingId: null, title: "Weekly", trigger: "manual", detectedApp: null, endTimeMs: null });
        await pass(16_000);
      } else {
        const speaking = page.speech.get(pipeline);
        if (speaking?.open === true) {
          const words = Array.from({ length: 1 + Math.floor(pick() * 30) }, () => ` t${(said += 1)}`);
          if (pick() < 0.05) words.push(HUGE);
          speaking.tokens.push(words.map((text, i) => ({ text, isFinal: true, speaker: pick() < 0.2 ? "2" : "1", startMs: i })));
          spoken.push(...words.filter((w) => w !== HUGE));
        }
      }
    } else if (roll < 0.35) {
      void pipeline.stop("end_time");
    } else if (roll < 0.5) {
      backend.answer = (["accepted", "accepted", "unavailable", "slow", "lost-after-storing"] as const)[Math.floor(pick() * 5)] ?? "accepted";
      backend.largest = pick() < 0.2 ? 1 + Math.floor(pick() * 20) : Infinity;
    } else if (roll < 0.6) {
      void pipeline.resumePending(); // focus or network back
    } else if (roll < 0.67) {
      const parked = file.entries.find(isParked);
      if (parked !== undefined) void pipeline.retryPending(parked.captureId);
    } else if (roll < 0.74) {
      // Killed: the next start is a new page on the same file and back-end.
      page.alive = false;
      page = newPage();
    } else if (roll < 0.81) {
      // Sign-out, then signed in again: the old engine settles, a new one starts.
      void pipeline.stop("end_time");
      engine(page);
    } else if (roll < 0.86) {
      engine(page); // a second engine for the same user
    } else if (roll < 0.93 && pipeline.isActive()) {
      // Killed inside a saving of several batches: the stop's saving has had some taken, and the
      // next is on its way. Small batches, each answered late.
      const speaking = page.speech.get(pipeline);
      if (speaking?.open === true) {
        const words = Array.from({ length: 10 + Math.floor(pick() * 30) }, () => ` t${(said += 1)}`);
        speaking.tokens.push(words.map((text, i) => ({ text, isFinal: true, speaker: "1", startMs: i })));
        spoken.push(...words);
      }
      backend.answer = "slow";
      backend.largest = 1 + Math.floor(pick() * 4);
      const taken = backend.accepted + Math.floor(pick() * 3);
      void pipeline.stop("end_time");
      // The stop has a moment to finish the recording and begin the saving.
      await pass(1 + Math.floor(pick() * 1000));
      for (let waited = 0; backend.accepted < taken && waited < 600_000; waited += 1000) await pass(1000);
      // The savings the kill cuts short: stopped captures on file the back-end holds open. The
      // capture open there is not always the one being saved: another engine may still record
      // it, or a page killed while recording may have left it open; a capture the back-end had
      // not accepted yet has nothing open there to close.
      for (const entry of file.entries) {
        const id = entry.backendCaptureId ?? entry.captureId;
        const stopped = entry.opening === undefined && entry.open !== true && entry.finalized !== true && entry.discard !== true;
        if (stopped && !isParked(entry) && backend.status.get(id) === "recording") killedWhileSaving.add(id);
      }
      page.alive = false;
      page = newPage();
    }
    // The words said have a moment to reach the file before anything else happens.
    await pass(Math.floor(pick() * 3000));
  }

  // Everything calms down: the back-end answers, the program runs on.
  backend.answer = "accepted";
  backend.largest = Infinity;
  for (const pipeline of page.engines) void pipeline.stop("end_time");
  await pass(120_000);
  await current().resumePending();
  await pass(120_000);

  const parked = new Set(file.entries.flatMap((e) => e.segments.map((s: MeetingSegment) => s.text)));
  const counts = new Map<string, number>();
  for (const texts of backend.stored.values()) for (const text of texts) counts.set(text, (counts.get(text) ?? 0) + 1);
  const wrong = spoken.flatMap((text) => {
    const count = counts.get(text) ?? 0;
    // Each answer lost after storing may give one copy more, no other.
    if ((count >= 1 && count <= 1 + (backend.ambiguous.get(text) ?? 0)) || (count === 0 && parked.has(text))) return [];
    return [`${text} stored ${count} times${parked.has(text) ? ", parked" : ""}`];
  });
  // Each is finalised with its reason once sent again, never closed as interrupted.
  const unfinalized = [...killedWhileSaving].filter((id) => backend.status.get(id) !== "done" || backend.interrupted.has(id));
  return { wrong, unfinalized, spoken: spoken.length, unsettled: file.entries.filter((e) => !isParked(e)).length };
}

describe("the delivery queue under random interleavings", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each(Array.from({ length: 40 }, (_, i) => i + 1))("seed %i: every segment spoken is stored once, again only for an answer lost, or parked; a saving a kill cut short is finalised", async (seed) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    const outcome = await run(seed, 60);
    expect(outcome.wrong).toEqual([]);
    expect(outcome.unfinalized).toEqual([]);
    expect(outcome.unsettled).toBe(0);
  });
});
