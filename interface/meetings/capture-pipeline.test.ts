// The capture pipeline against the loopback fake back-end (signed in as a seeded user) and the
// shell's store files, with the speech session and the mixed audio as in-memory fakes.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SttSession, SttToken } from "../dictation/stt-client.ts";
import { ChunkQueue } from "../dictation/chunk-queue.ts";
import { createApiClient } from "../frame/backend-client.ts";
import { createAuthClient } from "../frame/auth-client.ts";
import { openStore } from "../frame/store.ts";
import { FakeHost, FakeStores } from "../tests/fake-host.ts";
import { GRANTED } from "../tests/meeting-fakes.ts";
import { routeShellHttp, useFakeBackend, type FakeBackend } from "../tests/fake-backend.ts";
import { meetingProcedures } from "./meetings-environment.ts";
import {
  MeetingCaptureControls,
  type MeetingCaptureOutcome,
  type MeetingCaptureStreamMessage,
  type MeetingStopReason,
} from "./capture-controls.ts";
import {
  MeetingCapturePipeline,
  type MeetingBackend,
  type MeetingCapturePipelineDeps,
  type MeetingStartRequest,
  type MixSource,
  type PipelineNotices,
  SESSION_FINALIZE_LIMIT_MS,
  setLongTimeout,
  isPermanentRefusal,
  sendOnce,
  sendWithRetries,
} from "./capture-pipeline.ts";
import { MAX_PENDING_REFUSALS, PENDING_SYNC_FILE, PendingSyncStore, type PendingSyncEntry } from "./pending-sync.ts";

const ADA = { id: "user-ada", email: "ada@example.test", password: "correct horse battery" };
const fake = useFakeBackend();
let backend: FakeBackend;
let host: FakeHost;
// The page keeps its store handles for its whole life, as the shell keeps the files.
const stores = new FakeStores();

/** The mixed audio: chunks pushed by the test, a failure as the host's error event gives it. */
class FakeMix implements MixSource {
  readonly queue = new ChunkQueue<Uint8Array>(300);
  stopped = false;
  started: Promise<void> = Promise.resolve();
  /** Whether the host still delivers frames; each reading of the count then sees a new one. */
  live = true;
  frames = 0;
  framesReceived() {
    return this.live ? ++this.frames : this.frames;
  }
  [Symbol.asyncIterator]() {
    return this.queue[Symbol.asyncIterator]();
  }
  async stop() {
    this.stopped = true;
    this.queue.close();
  }
}

/** The speech session: batches pushed by the test; it reads the mix as the real one does. */
class FakeSpeech {
  readonly tokens = new ChunkQueue<SttToken[]>(300);
  finalized = false;
  /** Final tokens the service sends while the session finishes. */
  lastWords: SttToken[] | null = null;
  /** The service stops answering: finalize never completes, only an abort ends the session. */
  stalled = false;
  aborted = false;

  /** The session fails for good (reconnection exhausted, a service error). */
  fail(error: Error) {
    this.tokens.fail(error);
  }
  session(mix: AsyncIterable<Uint8Array>): SttSession {
    void (async () => {
      try {
        for await (const _chunk of mix) {
          // audio goes to the service
        }
      } catch {
        // A failed source ends the audio; the session finishes with what it had.
      }
    })();
    return {
      tokens: this.tokens,
      finalize: async () => {
        if (this.stalled) {
          return new Promise<{ text: string }>(() => {});
        }
        this.finalized = true;
        if (this.lastWords !== null) this.tokens.push(this.lastWords);
        this.tokens.close();
        return { text: "" };
      },
      abort: () => {
        this.aborted = true;
        this.tokens.close();
      },
    };
  }
}

/**
 * The wall clock and the monotonic one: moving `now` forward moves both, as time passing does;
 * `wall` alone moves only the wall clock, as a clock set by hand does.
 */
class TestClock {
  wall: number;
  mono = 1000;
  constructor(wall: number) {
    this.wall = wall;
  }
  get now() {
    return this.wall;
  }
  set now(value: number) {
    this.mono += value - this.wall;
    this.wall = value;
  }
}

interface Harness {
  pipeline: MeetingCapturePipeline;
  controls: MeetingCaptureControls;
  clock: TestClock;
  /** The speech session and the mix the next start opens (the running capture's until then). */
  speech: FakeSpeech;
  mix: FakeMix;
  published: MeetingCaptureStreamMessage[];
  notices: string[];
  outcome(): MeetingCaptureOutcome | null;
}

function harness(
  options: {
    userId?: string;
    pending?: PendingSyncStore;
    permissions?: MeetingCapturePipelineDeps["permissions"];
    transcribe?: MeetingCapturePipelineDeps["transcribe"];
    backend?: MeetingBackend;
    signedInUser?: () => string | null;
  } = {},
): Harness {
  const clock = new TestClock(Date.UTC(2026, 0, 5, 9, 0, 0));
  const published: MeetingCaptureStreamMessage[] = [];
  const notices: string[] = [];
  const controls = new MeetingCaptureControls({
    now: () => clock.now,
    setMicrophoneMuted: async () => {},
    publishStream: (message) => published.push(message),
    syncTrayMute: async () => {},
    onMuteError: () => {},
    notifyArmed: async () => {},
    notifyBusy: async () => {},
  });
  const record: PipelineNotices = {
    microphoneDenied: () => notices.push("microphoneDenied"),
    systemAudioDegraded: () => notices.push("systemAudioDegraded"),
    startFailed: (error) => notices.push(`startFailed ${String(error)}`),
    syncPending: () => notices.push("syncPending"),
    discardPending: () => notices.push("discardPending"),
    syncSaveFailed: () => notices.push("syncSaveFailed"),
    recordingSaveFailed: () => notices.push("recordingSaveFailed"),
    syncRefused: (title) => notices.push(`syncRefused ${title}`),
    captureMenu: (active) => notices.push(`menu ${active}`),
    captureFinished: (title, reason, settlement) => notices.push(`finished ${title} ${reason} ${settlement}`),
  };
  const pipeline = new MeetingCapturePipeline({
    now: () => clock.now,
    monotonic: () => clock.mono,
    userId: options.userId ?? ADA.id,
    controls,
    backend: options.backend ?? meetingProcedures(createApiClient(backend.url)),
    pending: options.pending ?? new PendingSyncStore(),
    permissions: options.permissions ?? GRANTED,
    openMix: () => h.mix,
    transcribe: options.transcribe ?? (async (audio) => h.speech.session(audio)),
    notices: record,
    afterStop: () => notices.push("afterStop"),
    wait: async () => {},
    ...(options.signedInUser === undefined ? {} : { signedInUser: options.signedInUser }),
  });
  const h: Harness = {
    pipeline,
    controls,
    clock,
    speech: new FakeSpeech(),
    mix: new FakeMix(),
    published,
    notices,
    outcome: () => {
      const ended = published.findLast((m) => m.kind === "ended");
      return ended?.kind === "ended" ? ended.outcome : null;
    },
  };
  return h;
}

const REQUEST: MeetingStartRequest = { meetingId: null, title: "Call Zoom — 09:00", trigger: "mic_detected", detectedApp: "Zoom", endTimeMs: null };
const token = (text: string, speaker: string, startMs: number): SttToken => ({ text, isFinal: true, speaker, startMs, endMs: startMs + 200 });

/**
 * A back-end in memory (for tests on fake timers), one capture recording at a time as the real
 * one: what it stored, each upload, finalisation and discard answered after `answerMs`.
 */
function memoryBackend(answerMs = 0) {
  const calls = { appended: [] as string[], finalized: [] as string[], discarded: 0, recovered: 0 };
  const captures = new Map<string, { status: "recording" | "done" | "interrupted"; texts: string[] }>();
  let opened = 0;
  const answer = () => (answerMs > 0 ? new Promise<void>((resolve) => setTimeout(resolve, answerMs)) : Promise.resolve());
  const api: MeetingBackend = {
    startCapture: async () => {
      if ([...captures.values()].some((c) => c.status === "recording")) {
        throw { data: { httpStatus: 409, featureCode: "CAPTURE_ALREADY_ACTIVE" } };
      }
      const captureId = `c${(opened += 1)}`;
      captures.set(captureId, { status: "recording", texts: [] });
      return { captureId };
    },
    appendSegments: async ({ captureId, segments }) => {
      calls.appended.push(...segments.map((s) => s.text));
      captures.get(captureId)?.texts.push(...segments.map((s) => s.text));
      await answer();
    },
    finalizeCapture: async ({ captureId, reason }) => {
      calls.finalized.push(reason);
      const capture = captures.get(captureId);
      if (capture !== undefined) capture.status = "done";
      await answer();
    },
    discardCapture: async ({ captureId }) => {
      calls.discarded += 1;
      captures.delete(captureId);
      await answer();
    },
    recoverInterruptedCaptures: async () => {
      const open = [...captures.values()].filter((c) => c.status === "recording");
      for (const capture of open) capture.status = "interrupted";
      calls.recovered += open.length;
      return { recovered: open.length, titles: [] };
    },
  };
  return { api, calls, captures };
}

const FAKE_TIMERS: Parameters<typeof vi.useFakeTimers>[0] = { toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] };

async function captures() {
  return (await backend.captures(ADA.email)).captures;
}

async function until(check: () => Promise<boolean> | boolean): Promise<void> {
  for (;;) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

/** Ada's entries as the next run reads them from the file. */
async function storedEntries(): Promise<PendingSyncEntry[]> {
  return new PendingSyncStore().load(ADA.id);
}

beforeEach(async () => {
  backend = fake();
  host = new FakeHost().withStores(stores).install();
  routeShellHttp(host, backend.url);
  const auth = createAuthClient({ settings: async () => ({ backendUrl: backend.url, websiteUrl: "https://orvane.app" }) });
  expect((await auth.signIn.email(ADA)).error).toBeNull();
  auth.dispose();
  const store = await openStore(PENDING_SYNC_FILE);
  await store.clear();
  await store.save();
  await store.clearJournal();
});

afterEach(() => {
  FakeHost.uninstall();
});

describe("a capture from start to finalize", () => {
  it("uploads on a speaker change, finalises with the reason and reports the outcome", async () => {
    const h = harness();
    expect(await h.pipeline.start(REQUEST)).toEqual({ started: true });
    expect(h.pipeline.activeTrigger()).toBe("mic_detected");
    h.speech.tokens.push([token(" Hello", "1", 100), token(" there", "1", 400), token(" Hi", "2", 900)]);
    await until(async () => (await captures())[0]?.segments.length === 3);
    h.clock.now += 20_000;
    await h.controls.toggleMute();
    h.speech.tokens.push([token(" bye", "2", 1500)]);
    await h.pipeline.stop("user");

    const [capture] = await captures();
    expect(capture).toMatchObject({ status: "done", stopReason: "user", trigger: "mic_detected", detectedApp: "Zoom", microphoneOnly: false });
    expect(capture?.segments.map((s) => [s.type, s.text, s.startMs])).toEqual([
      ["token", " Hello", 100],
      ["token", " there", 400],
      ["token", " Hi", 900],
      ["token", " bye", 1500],
      ["meta", "mute_start", 20_000],
      ["meta", "mute_end", 20_000],
    ]);
    expect(h.outcome()).toEqual({ reason: "user", elapsedSeconds: 20, discarded: false, settlement: "ended" });
    expect(h.notices).toEqual(["menu true", "menu false", "finished Call Zoom — 09:00 user ended", "afterStop"]);
    expect(h.mix.stopped && h.speech.finalized).toBe(true);
    expect(h.pipeline.isActive()).toBe(false);
    expect(await storedEntries()).toEqual([]);
  });

  it.each([
    { elapsedMs: 14_000, reason: "user" as const, discarded: true },
    { elapsedMs: 15_000, reason: "user" as const, discarded: false },
    { elapsedMs: 10_000, reason: "end_time" as const, discarded: false },
  ])("a $reason stop after $elapsedMs ms: discarded $discarded", async ({ elapsedMs, reason, discarded }) => {
    const h = harness();
    await h.pipeline.start(REQUEST);
    h.clock.now += elapsedMs;
    await h.pipeline.stop(reason);
    const { captures: kept, discarded: gone } = await backend.captures(ADA.email);
    expect(gone).toHaveLength(discarded ? 1 : 0);
    expect(kept.map((c) => c.status)).toEqual(discarded ? [] : ["done"]);
    expect(h.outcome()).toMatchObject({ discarded, settlement: "ended" });
    expect(h.notices.some((n) => n.startsWith("finished"))).toBe(!discarded);
  });

  it("refuses a second start while one runs", async () => {
    const h = harness();
    await h.pipeline.start(REQUEST);
    expect(await h.pipeline.start(REQUEST)).toEqual({ started: false, reason: "capture_active" });
  });

  it("recovers a capture a previous run left open, then starts", async () => {
    const first = harness();
    await first.pipeline.start(REQUEST);
    const h = harness();
    expect(await h.pipeline.start(REQUEST)).toEqual({ started: true });
    // Recording at once; the back-end takes the capture once its recovery closed the old one.
    await until(async () => (await captures()).length === 2);
    expect((await captures()).map((c) => [c.status, c.stopReason])).toEqual([
      ["interrupted", "crash"],
      ["recording", null],
    ]);
  });
});

describe("starting", () => {
  it.each([
    { name: "microphone refused", mic: "denied", screen: "granted", result: { started: false, reason: "microphone" }, notice: "microphoneDenied", captures: 0 },
    { name: "screen recording refused", mic: "granted", screen: "denied", result: { started: true }, notice: "systemAudioDegraded", captures: 1 },
  ])("$name", async ({ mic, screen, result, notice, captures: count }) => {
    const h = harness({
      permissions: {
        checkMicrophone: async () => mic,
        requestMicrophone: async () => mic,
        checkSystemAudio: async () => screen,
        requestSystemAudio: async () => screen,
      },
    });
    expect(await h.pipeline.start(REQUEST)).toEqual(result);
    expect(h.notices).toContain(notice);
    const kept = await captures();
    expect(kept).toHaveLength(count);
    if (count > 0) expect(kept[0]?.microphoneOnly).toBe(true);
  });

  it("finalises the capture at once when the speech service cannot be reached", async () => {
    const h = harness({
      transcribe: async () => {
        throw new Error("Soniox temp key mint failed (503): down");
      },
    });
    expect(await h.pipeline.start(REQUEST)).toEqual({ started: false, reason: "unavailable" });
    expect(await captures()).toMatchObject([{ status: "done", stopReason: "soniox_fail" }]);
    expect(h.mix.stopped).toBe(true);
    expect(h.notices).toEqual(["startFailed Error: Soniox temp key mint failed (503): down"]);
  });
});

describe("timers of a recording", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([
    { name: "the meeting's end time", endInMs: 600_000, advanceMs: 600_000, reason: "end_time" },
    { name: "an end time already past", endInMs: -1000, advanceMs: 7_200_000, reason: "hard_cap" },
    { name: "120 minutes of recording", endInMs: null, advanceMs: 7_200_000, reason: "hard_cap" },
  ])("$name stops the capture with $reason", async ({ endInMs, advanceMs, reason }) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    // In memory: the timers of the loopback requests would be frozen too.
    const finalized: string[] = [];
    const h = harness({
      backend: {
        startCapture: async () => ({ captureId: "c1" }),
        appendSegments: async () => undefined,
        finalizeCapture: async ({ reason: why }) => {
          finalized.push(why);
        },
        discardCapture: async () => undefined,
        recoverInterruptedCaptures: async () => ({ recovered: 0, titles: [] }),
      },
    });
    await h.pipeline.start({ ...REQUEST, endTimeMs: endInMs === null ? null : h.clock.now + endInMs });
    await vi.advanceTimersByTimeAsync(advanceMs - 1);
    expect(h.pipeline.isActive()).toBe(true);
    h.clock.now += advanceMs;
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(SESSION_FINALIZE_LIMIT_MS);
    expect(h.pipeline.isActive()).toBe(false);
    expect(finalized).toEqual([reason]);
    expect(h.outcome()).toMatchObject({ reason, discarded: false });
    expect(h.published.filter((m) => m.kind === "state").length).toBeGreaterThan(0);
  });
});

describe("append failures", () => {
  it("keeps a refused periodic upload in the buffer and sends it once with the stop", async () => {
    const h = harness();
    await h.pipeline.start(REQUEST);
    await backend.captureFault({ procedure: "appendSegments" });
    h.speech.tokens.push([token(" a", "1", 100), token(" b", "2", 300)]);
    await until(async () => (await backend.requests()).some((r) => r.path.startsWith("/trpc/meetings.appendSegments")));
    h.clock.now += 30_000;
    await h.pipeline.stop("user");
    const [capture] = await captures();
    expect(capture?.segments.map((s) => s.text)).toEqual([" a", " b"]);
    expect(capture?.status).toBe("done");
  });

  it("waits for an upload in flight at the stop before it finalises, and sends nothing twice", async () => {
    const h = harness();
    await h.pipeline.start(REQUEST);
    await backend.fault({ path: "/trpc/meetings.appendSegments", delayMs: 300, times: 1 });
    h.speech.tokens.push([token(" a", "1", 100), token(" b", "2", 300)]);
    await until(async () => (await backend.requests()).some((r) => r.path.startsWith("/trpc/meetings.appendSegments")));
    h.clock.now += 30_000;
    await h.pipeline.stop("user");
    // Once the stop has settled, no upload of the capture is still on its way.
    const appendRequests = (await backend.requests()).filter((r) => r.path === "/trpc/meetings.appendSegments");
    const [capture] = await captures();
    expect(capture?.appendCalls).toBe(appendRequests.length);
    expect(capture?.segments.map((s) => s.text)).toEqual([" a", " b"]);
    expect(capture?.status).toBe("done");
    const paths = (await backend.requests()).map((r) => r.path).filter((p) => p.includes("meetings."));
    expect(paths.indexOf("/trpc/meetings.finalizeCapture")).toBeGreaterThan(paths.indexOf("/trpc/meetings.appendSegments"));
  });

  it("keeps what the back-end never took in the pending file after four tries", async () => {
    const h = harness();
    await h.pipeline.start(REQUEST);
    h.speech.tokens.push([token(" a", "1", 100)]);
    await until(async () => (await storedEntries()).length === 1);
    await backend.fault({ path: "/trpc/meetings.appendSegments", status: 503 });
    h.clock.now += 30_000;
    await h.pipeline.stop("user");
    const appends = (await backend.requests()).filter((r) => r.path === "/trpc/meetings.appendSegments");
    expect(appends).toHaveLength(4);
    expect(h.outcome()).toMatchObject({ settlement: "sync-pending" });
    expect(h.notices).toContain("syncPending");
    expect(await storedEntries()).toMatchObject([
      { userId: ADA.id, title: REQUEST.title, reason: "user", segments: [{ text: " a" }] },
    ]);
    expect((await storedEntries())[0]?.open).toBeUndefined();
  });

  it("reports a pending file that could not be written as lost, not as saved", async () => {
    const failing = new PendingSyncStore(async () => {
      throw new Error("disk full");
    });
    const h = harness({ pending: failing });
    await h.pipeline.start(REQUEST);
    await backend.fault({ path: "/trpc/meetings.finalizeCapture", status: 503 });
    h.clock.now += 30_000;
    await h.pipeline.stop("user");
    expect(h.outcome()).toMatchObject({ settlement: "lost" });
    expect(h.notices).toContain("syncSaveFailed");
    expect(h.notices).not.toContain("syncPending");
  });

  it("tells the user while recording when what was heard cannot be kept on file, once until it can again", async () => {
    let failing = true;
    let tries = 0;
    const file = new PendingSyncStore();
    const pending: Pick<PendingSyncStore, "load" | "save" | "clear"> = {
      load: (userId) => file.load(userId),
      save: (entry) => {
        tries += 1;
        return failing ? Promise.reject(new Error("write: No space left on device")) : file.save(entry);
      },
      clear: (userId, captureId) => file.clear(userId, captureId),
    };
    const h = harness({ pending: pending as PendingSyncStore });
    await h.pipeline.start(REQUEST);
    await backend.fault({ path: "/trpc/meetings.appendSegments", status: 503 });
    const saved = async (count: number) => {
      await until(() => h.notices.filter((n) => n === "recordingSaveFailed").length === count);
    };
    h.speech.tokens.push([token(" a", "1", 100)]);
    await saved(1);
    for (const [text, at] of [[" b", 200], [" c", 300]] as const) {
      const before = tries;
      h.speech.tokens.push([token(text, "1", at)]);
      await until(() => tries > before);
    }
    failing = false;
    h.speech.tokens.push([token(" d", "1", 400)]);
    await until(async () => (await storedEntries())[0]?.segments.length === 4);
    failing = true;
    h.speech.tokens.push([token(" e", "1", 500)]);
    await saved(2);
    expect(h.notices.filter((n) => n === "recordingSaveFailed")).toHaveLength(2);
  });

  it("keeps a failed discard for the next start instead of reporting it done", async () => {
    const h = harness();
    await h.pipeline.start(REQUEST);
    await backend.fault({ path: "/trpc/meetings.discardCapture", status: 503, times: 4 });
    h.clock.now += 5000;
    await h.pipeline.stop("user");
    expect(h.outcome()).toMatchObject({ discarded: true, settlement: "sync-pending" });
    expect(h.notices).toContain("discardPending");
    expect(await storedEntries()).toMatchObject([{ discard: true, segments: [] }]);
    await harness().pipeline.resumePending();
    expect((await backend.captures(ADA.email)).discarded).toHaveLength(1);
    expect(await storedEntries()).toEqual([]);
  });
});

describe("dead audio", () => {
  it("stops a capture whose mixed audio failed: the user hears the audio was lost, the back-end gets a contract reason", async () => {
    const h = harness();
    await h.pipeline.start(REQUEST);
    h.speech.tokens.push([token(" a", "1", 100)]);
    h.clock.now += 40_000;
    h.mix.queue.fail(new Error("stream error: device unplugged"));
    await until(() => !h.pipeline.isActive());
    const [capture] = await captures();
    expect(capture).toMatchObject({ status: "done", stopReason: "soniox_fail" });
    expect(capture?.segments.map((s) => s.text)).toEqual([" a"]);
    expect(h.outcome()).toMatchObject({ reason: "audio_fail", discarded: false });
  });
});

describe("pending sync across runs", () => {
  it("sends the segments of a run killed while recording at the next start, exactly once", async () => {
    const killed = harness();
    await killed.pipeline.start(REQUEST);
    killed.speech.tokens.push([token(" kept", "1", 100), token(" too", "1", 300)]);
    await until(async () => (await storedEntries())[0]?.segments.length === 2);
    // The program ends here without a stop.
    const next = harness();
    await next.pipeline.resumePending();
    await next.pipeline.resumePending();
    await meetingProcedures(createApiClient(backend.url)).recoverInterruptedCaptures();
    const [capture] = await captures();
    expect(capture?.segments.map((s) => s.text)).toEqual([" kept", " too"]);
    expect(capture).toMatchObject({ status: "interrupted", stopReason: "crash" });
    expect(await storedEntries()).toEqual([]);
  });

  it("never sends the segments again when the finalisation of a resume fails", async () => {
    const h = harness();
    await h.pipeline.start(REQUEST);
    h.speech.tokens.push([token(" once", "1", 100)]);
    await until(async () => (await storedEntries()).length === 1);
    await backend.fault({ path: "/trpc/meetings.appendSegments", status: 503, times: 4 });
    h.clock.now += 30_000;
    await h.pipeline.stop("user");
    await backend.fault({ path: "/trpc/meetings.finalizeCapture", status: 503, times: 4 });
    await harness().pipeline.resumePending();
    expect(await storedEntries()).toMatchObject([{ segments: [] }]);
    await harness().pipeline.resumePending();
    const [capture] = await captures();
    expect(capture?.segments.map((s) => s.text)).toEqual([" once"]);
    expect(capture?.status).toBe("done");
    expect(await storedEntries()).toEqual([]);
  });

  it("stops sending an entry the back-end refuses for good, and keeps it on file", async () => {
    const pending = new PendingSyncStore();
    const entry: PendingSyncEntry = {
      captureId: "capture-gone",
      userId: ADA.id,
      title: "Weekly",
      startedAtMs: 1,
      reason: "user",
      segments: [{ type: "token", text: " lost", startMs: 1, isFinal: true }],
    };
    await pending.save(entry);
    const h = harness();
    for (let run = 0; run < MAX_PENDING_REFUSALS + 2; run += 1) {
      await h.pipeline.resumePending();
    }
    const appends = (await backend.requests()).filter((r) => r.path === "/trpc/meetings.appendSegments");
    expect(appends).toHaveLength(MAX_PENDING_REFUSALS);
    expect(h.notices).toEqual(["syncRefused Weekly"]);
    expect(await storedEntries()).toMatchObject([{ captureId: "capture-gone", refusals: MAX_PENDING_REFUSALS, refusedCode: "CAPTURE_NOT_FOUND" }]);
    expect(await pending.summaries(ADA.id)).toEqual([{ captureId: "capture-gone", title: "Weekly", startedAtMs: 1, parked: true }]);
  });

  it("counts no refusal answered to another account's session: three switches during a saving leave the entry to its user", async () => {
    let signedIn: string | null = ADA.id;
    const procedures = meetingProcedures(createApiClient(backend.url));
    // Another account's session does not see Ada's captures.
    const notFound = { data: { httpStatus: 404, code: "NOT_FOUND", featureCode: "CAPTURE_NOT_FOUND" } };
    const asSignedIn: MeetingBackend = {
      ...procedures,
      appendSegments: (input, signal) => (signedIn === ADA.id ? procedures.appendSegments(input, signal) : Promise.reject(notFound)),
      finalizeCapture: (input, signal) => (signedIn === ADA.id ? procedures.finalizeCapture(input, signal) : Promise.reject(notFound)),
    };
    const { captureId } = await procedures.startCapture({ trigger: "manual", microphoneOnly: false });
    await new PendingSyncStore().save({
      captureId,
      userId: ADA.id,
      title: "Weekly",
      startedAtMs: 1,
      reason: "user",
      segments: [{ type: "token", text: " mine", startMs: 1, isFinal: true }],
    });
    const h = harness({ backend: asSignedIn, signedInUser: () => signedIn });
    for (const other of ["user-bob", "user-eve", "user-bob"]) {
      signedIn = other;
      await h.pipeline.resumePending();
    }
    signedIn = ADA.id;
    await h.pipeline.resumePending();
    expect(await captures()).toMatchObject([{ captureId, status: "done", segments: [{ text: " mine" }] }]);
    expect(await storedEntries()).toEqual([]);
    expect(h.notices).toEqual([]);
  });

  it("leaves an entry whose Retry met an unavailable back-end to the next resume", async () => {
    const procedures = meetingProcedures(createApiClient(backend.url));
    const { captureId } = await procedures.startCapture({ trigger: "manual", microphoneOnly: false });
    const pending = new PendingSyncStore();
    await pending.save({
      captureId,
      userId: ADA.id,
      title: "Weekly",
      startedAtMs: 1,
      reason: "user",
      segments: [{ type: "token", text: " again", startMs: 1, isFinal: true }],
      refusals: MAX_PENDING_REFUSALS,
      refusedCode: "CAPTURE_REFUSED",
    });
    const h = harness();
    await backend.fault({ path: "/trpc/meetings.appendSegments", status: 503, times: 4 });
    await h.pipeline.retryPending(captureId);
    expect(h.notices).toEqual(["syncPending"]);
    expect(await pending.summaries(ADA.id)).toEqual([{ captureId, title: "Weekly", startedAtMs: 1, parked: false }]);
    await h.pipeline.resumePending();
    expect(await captures()).toMatchObject([{ captureId, status: "done", segments: [{ text: " again" }] }]);
    expect(await storedEntries()).toEqual([]);
  });

  it("leaves another account's entries alone: not sent, shown or cleared", async () => {
    const pending = new PendingSyncStore();
    const bobs: PendingSyncEntry = {
      captureId: "capture-of-bob",
      userId: "user-bob",
      title: "Bob's call",
      startedAtMs: 2,
      reason: "user",
      segments: [{ type: "token", text: " private", startMs: 1, isFinal: true }],
    };
    await pending.save(bobs);
    await pending.clear(ADA.id, "capture-of-bob");
    const h = harness();
    await h.pipeline.resumePending();
    expect((await backend.requests()).filter((r) => r.path.startsWith("/trpc/meetings."))).toEqual([]);
    expect(await pending.load(ADA.id)).toEqual([]);
    expect(await pending.summaries(ADA.id)).toEqual([]);
    expect(await new PendingSyncStore().load("user-bob")).toEqual([bobs]);
    expect(await pending.summaries("user-bob")).toEqual([{ captureId: "capture-of-bob", title: "Bob's call", startedAtMs: 2, parked: false }]);
  });
});

/**
 * Words heard while every upload fails, on file once heard; then the back-end answers again
 * and the capture stops and settles.
 */
async function heardDuringOutage(h: Harness, batches: SttToken[][], recordedMs: number, reason: MeetingStopReason): Promise<void> {
  const count = batches.reduce((sum, batch) => sum + batch.length, 0);
  await backend.fault({ path: "/trpc/meetings.appendSegments", status: 503 });
  for (const batch of batches) h.speech.tokens.push(batch);
  await until(async () => (await storedEntries())[0]?.segments.length === count);
  await backend.clearFaults();
  h.clock.now += recordedMs;
  await h.pipeline.stop(reason);
  await h.pipeline.settled();
}

describe("a long backlog", () => {
  const words = (from: number, count: number) =>
    Array.from({ length: count }, (_, i) => ({ ...token(` w${from + i}`, "1", (from + i) * 10), language: "en" }));

  // A long test by its size, not by a wait: its time limit is generous.
  it("delivers 12 000 segments held back by an outage once it clears, each once", async () => {
    // Bodies are capped on the way, as proxies do.
    await backend.bodyLimit(128 * 1024);
    const h = harness();
    await h.pipeline.start(REQUEST);
    const batches = Array.from({ length: 12 }, (_, i) => words(i * 1000, 1000));
    await heardDuringOutage(h, batches, 3_600_000, "end_time");
    const [capture] = await captures();
    expect(capture?.segments.map((s) => s.text)).toEqual(words(0, 12_000).map((w) => w.text));
    expect(capture?.status).toBe("done");
    expect(h.notices).toContain(`finished ${REQUEST.title} end_time ended`);
    expect(await storedEntries()).toEqual([]);
  }, 60_000);

  it("sets a batch refused for good aside, delivers the ones after it, finalises, and parks the refused part", async () => {
    const h = harness();
    await h.pipeline.start(REQUEST);
    h.speech.tokens.push(words(0, 1000));
    await until(async () => (await storedEntries())[0]?.segments.length === 1000);
    await backend.captureFault({ procedure: "appendSegments", times: 1 });
    h.clock.now += 60_000;
    await h.pipeline.stop("user");
    await h.pipeline.settled();
    const [capture] = await captures();
    const [entry] = await storedEntries();
    const delivered = capture?.segments.map((s) => s.text) ?? [];
    expect(delivered.length).toBeGreaterThan(0);
    // Nothing lost and nothing twice: the refused batch stays on file, first in order.
    expect([...(entry?.segments.map((s) => s.text) ?? []), ...delivered]).toEqual(words(0, 1000).map((w) => w.text));
    // The transcript is readable with what was delivered; the refused part waits for Retry or Discard.
    expect(capture?.status).toBe("done");
    expect(entry).toMatchObject({ refusedCode: "CAPTURE_REFUSED", finalized: true });
    expect(await new PendingSyncStore().summaries(ADA.id)).toMatchObject([{ parked: true }]);
    expect(h.notices).toContain(`finished ${REQUEST.title} user refused`);
    expect(h.notices).not.toContain("syncPending");
  });

  it("drops each batch of a resumed entry from the file once it is taken", async () => {
    const procedures = meetingProcedures(createApiClient(backend.url));
    const { captureId } = await procedures.startCapture({ trigger: "manual", microphoneOnly: false });
    const segments = words(0, 1000).map((w, i) => ({ type: "token" as const, text: w.text, startMs: i * 10, isFinal: true as const }));
    await new PendingSyncStore().save({ captureId, userId: ADA.id, title: "Weekly", startedAtMs: 1, reason: "user", segments });
    let appends = 0;
    const flaky: MeetingBackend = {
      ...procedures,
      // The first batch is taken; every try of the second fails.
      appendSegments: (input, signal) => (appends++ === 0 ? procedures.appendSegments(input, signal) : Promise.reject(new Error("offline"))),
    };
    await harness({ backend: flaky }).pipeline.resumePending();
    const taken = (await captures())[0]?.segments.length ?? 0;
    expect(taken).toBeGreaterThan(0);
    expect((await storedEntries())[0]?.segments.map((s) => s.text)).toEqual(segments.slice(taken).map((s) => s.text));
    await harness().pipeline.resumePending();
    const [capture] = await captures();
    expect(capture?.segments.map((s) => s.text)).toEqual(segments.map((s) => s.text));
    expect(capture?.status).toBe("done");
    expect(await storedEntries()).toEqual([]);
  });
});

describe("a slow back-end", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("stores each segment once when every answer takes 25 s, and Stop comes back while it saves", async () => {
    vi.useFakeTimers(FAKE_TIMERS);
    const { api, calls } = memoryBackend(25_000);
    const h = harness({ backend: api });
    await h.pipeline.start(REQUEST);
    h.speech.tokens.push([token(" a", "1", 100), token(" b", "2", 300)]);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.appended).toEqual([" a", " b"]);
    h.clock.now += 30_000;
    let stopped = false;
    void h.pipeline.stop("user").then(() => {
      stopped = true;
    });
    await vi.advanceTimersByTimeAsync(5000);
    expect(stopped).toBe(true);
    expect(h.pipeline.isActive()).toBe(false);
    expect(h.outcome()).toMatchObject({ settlement: "saving" });
    expect(h.notices.some((n) => n.startsWith("finished"))).toBe(false);
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(calls.appended).toEqual([" a", " b"]);
    expect(calls.finalized).toEqual(["user"]);
    expect(h.notices).toContain(`finished ${REQUEST.title} user ended`);
    expect(await storedEntries()).toEqual([]);
  });
});

describe("a start that never ends", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it.each([
    { name: "the speech service", mixOpens: true, closedWith: { finalized: ["soniox_fail"], discarded: 0 } },
    { name: "the host's mix", mixOpens: false, closedWith: { finalized: [], discarded: 1 } },
  ])("$name never answering: the start fails in time, the mix closes, Stop returns", async ({ mixOpens, closedWith }) => {
    vi.useFakeTimers(FAKE_TIMERS);
    const { api, calls } = memoryBackend();
    let answers = false;
    const h = harness({
      backend: api,
      transcribe: (audio) => (answers ? Promise.resolve(h.speech.session(audio)) : new Promise<SttSession>(() => {})),
    });
    if (!mixOpens) h.mix.started = new Promise(() => {});
    const started = h.pipeline.start(REQUEST);
    let stopped = false;
    void h.pipeline.stop("user").then(() => {
      stopped = true;
    });
    let failed = false;
    void started.then(() => {
      failed = true;
    });
    await vi.advanceTimersByTimeAsync(2000);
    expect(stopped).toBe(true);
    await vi.advanceTimersByTimeAsync(12_999);
    expect(failed).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(failed).toBe(true);
    expect(await started).toEqual({ started: false, reason: "unavailable" });
    expect(h.mix.stopped).toBe(true);
    expect({ finalized: calls.finalized, discarded: calls.discarded }).toEqual(closedWith);
    expect(h.notices.filter((n) => n.startsWith("startFailed"))).toHaveLength(1);
    expect(h.pipeline.isActive()).toBe(false);
    // The next start is not refused as "capture_active".
    h.mix.started = Promise.resolve();
    answers = true;
    expect(await h.pipeline.start(REQUEST)).toEqual({ started: true });
  });

  it("reports a mix the host refuses to open as a failed start, not as lost audio", async () => {
    const h = harness();
    const refused = Promise.reject(new Error("audio_mix_start failed: microphone start failed: busy"));
    refused.catch(() => undefined);
    h.mix.started = refused;
    expect(await h.pipeline.start(REQUEST)).toEqual({ started: false, reason: "unavailable" });
    expect(h.notices).toEqual(["startFailed Error: audio_mix_start failed: microphone start failed: busy"]);
    expect(h.published.map((m) => m.kind)).toEqual([]);
    expect((await backend.captures(ADA.email)).discarded).toHaveLength(1);
    expect(await captures()).toEqual([]);
  });
});

describe("recording time", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("keeps a 10-minute capture when the wall clock is set back an hour before Stop", async () => {
    const h = harness();
    await h.pipeline.start(REQUEST);
    h.clock.now += 600_000;
    h.clock.wall -= 3_600_000;
    await h.pipeline.stop("user");
    expect(h.outcome()).toMatchObject({ elapsedSeconds: 600, discarded: false });
    expect(await captures()).toMatchObject([{ status: "done", stopReason: "user" }]);
  });

  it("keeps recording towards an end time 30 days away", async () => {
    vi.useFakeTimers(FAKE_TIMERS);
    const h = harness({ backend: memoryBackend().api });
    await h.pipeline.start({ ...REQUEST, endTimeMs: h.clock.now + 30 * 86_400_000 });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.pipeline.isActive()).toBe(true);
  });

  it.each([40 * 86_400_000, 2 ** 31 + 5])("a long timeout of %i ms fires once, at its time", async (delay) => {
    vi.useFakeTimers(FAKE_TIMERS);
    let fired = 0;
    setLongTimeout(() => (fired += 1), delay);
    await vi.advanceTimersByTimeAsync(delay - 1);
    expect(fired).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fired).toBe(1);
    await vi.advanceTimersByTimeAsync(delay);
    expect(fired).toBe(1);
  });

  it("ends a capture through the audio-lost path when the mix stops delivering frames", async () => {
    vi.useFakeTimers(FAKE_TIMERS);
    const { api, calls } = memoryBackend();
    const h = harness({ backend: api });
    await h.pipeline.start(REQUEST);
    h.speech.tokens.push([token(" a", "1", 100)]);
    for (let s = 0; s < 20; s += 1) {
      h.clock.now += 1000;
      await vi.advanceTimersByTimeAsync(1000);
    }
    expect(h.pipeline.isActive()).toBe(true);
    h.mix.live = false;
    for (let s = 0; s < 9; s += 1) {
      h.clock.now += 1000;
      await vi.advanceTimersByTimeAsync(1000);
    }
    await vi.advanceTimersByTimeAsync(2000);
    // Nine seconds of silence: still recording.
    expect(h.outcome()).toBeNull();
    for (let s = 0; s < 2; s += 1) {
      h.clock.now += 1000;
      await vi.advanceTimersByTimeAsync(1000);
    }
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.pipeline.isActive()).toBe(false);
    expect(h.outcome()).toMatchObject({ reason: "audio_fail", discarded: false });
    expect(calls.appended).toEqual([" a"]);
    expect(calls.finalized).toEqual(["soniox_fail"]);
  });
});

describe("what is on file", () => {
  it("has everything heard before Stop on file before the final upload starts", async () => {
    const procedures = meetingProcedures(createApiClient(backend.url));
    const onFileAtUpload: string[][] = [];
    const h = harness({
      backend: {
        ...procedures,
        appendSegments: async (input, signal) => {
          onFileAtUpload.push((await storedEntries())[0]?.segments.map((s) => s.text) ?? []);
          return procedures.appendSegments(input, signal);
        },
      },
    });
    await h.pipeline.start(REQUEST);
    h.speech.tokens.push([token(" a", "1", 100)]);
    await until(async () => (await storedEntries())[0]?.segments.length === 1);
    await h.controls.toggleMute();
    // The service gives its last word while the session finishes.
    h.speech.lastWords = [token(" last", "1", 900)];
    h.clock.now += 30_000;
    await h.pipeline.stop("user");
    expect(onFileAtUpload[0]).toEqual([" a", " last", "mute_start", "mute_end"]);
  });

  it("writes mute markers drained into a failed upload back to the file", async () => {
    const h = harness();
    await h.pipeline.start(REQUEST);
    await backend.fault({ path: "/trpc/meetings.appendSegments", status: 503 });
    h.speech.tokens.push([token(" a", "1", 100)]);
    await until(async () => (await storedEntries())[0]?.segments.length === 1);
    h.clock.now += 20_000;
    await h.controls.toggleMute();
    h.speech.tokens.push([token(" b", "2", 300)]);
    await until(async () => (await storedEntries())[0]?.segments.some((s) => s.text === "mute_start") === true);
    expect((await storedEntries())[0]?.segments.map((s) => s.text)).toEqual([" a", " b", "mute_start"]);
  });
});

describe("the speech session", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("stops the capture with soniox_fail when the session fails for good, keeping what was heard", async () => {
    const h = harness();
    await h.pipeline.start(REQUEST);
    h.speech.tokens.push([token(" heard", "1", 100)]);
    h.clock.now += 60_000;
    await until(async () => (await storedEntries())[0]?.segments.length === 1);
    h.speech.fail(new Error("reconnect attempts exhausted"));
    await until(() => !h.pipeline.isActive());
    expect(await captures()).toMatchObject([{ status: "done", stopReason: "soniox_fail", segments: [{ text: " heard" }] }]);
    expect(h.outcome()).toMatchObject({ reason: "soniox_fail", discarded: false });
  });

  it("aborts a session that stalls at the stop, within the pipeline's limit", async () => {
    vi.useFakeTimers(FAKE_TIMERS);
    const { api, calls } = memoryBackend();
    const h = harness({ backend: api });
    await h.pipeline.start(REQUEST);
    h.speech.tokens.push([token(" a", "1", 100)]);
    h.speech.stalled = true;
    h.clock.now += 60_000;
    let stopped = false;
    void h.pipeline.stop("user").then(() => {
      stopped = true;
    });
    await vi.advanceTimersByTimeAsync(SESSION_FINALIZE_LIMIT_MS - 1);
    expect(stopped).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(stopped).toBe(true);
    expect(h.speech.aborted).toBe(true);
    expect(calls).toMatchObject({ appended: [" a"], finalized: ["user"] });
  });
});

describe("uploads while recording", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("uploads every 30 s while one speaker talks", async () => {
    vi.useFakeTimers(FAKE_TIMERS);
    const { api, calls } = memoryBackend();
    const h = harness({ backend: api });
    await h.pipeline.start(REQUEST);
    h.speech.tokens.push([token(" one", "1", 100)]);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(calls.appended).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.appended).toEqual([" one"]);
    h.speech.tokens.push([token(" two", "1", 40_000)]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(calls.appended).toEqual([" one", " two"]);
  });

  it("never sends the running capture's own entry from a resume", async () => {
    const h = harness();
    await h.pipeline.start(REQUEST);
    h.speech.tokens.push([token(" mine", "1", 100)]);
    await until(async () => (await storedEntries())[0]?.segments.length === 1);
    await h.pipeline.resumePending();
    expect((await backend.requests()).filter((r) => r.path === "/trpc/meetings.appendSegments")).toEqual([]);
    h.clock.now += 60_000;
    await h.pipeline.stop("user");
    expect((await captures())[0]?.segments.map((s) => s.text)).toEqual([" mine"]);
  });

  it("counts a discard answered CAPTURE_NOT_FOUND as done", async () => {
    const h = harness();
    await h.pipeline.start(REQUEST);
    await backend.captureFault({ procedure: "discardCapture", code: "NOT_FOUND", featureCode: "CAPTURE_NOT_FOUND" });
    h.clock.now += 5000;
    await h.pipeline.stop("user");
    expect(h.outcome()).toMatchObject({ discarded: true, settlement: "ended" });
    expect(await storedEntries()).toEqual([]);
  });
});

describe("retries", () => {
  it("waits 1, 2 and 5 s between the four tries", async () => {
    const waits: number[] = [];
    let tries = 0;
    const delivery = await sendWithRetries(
      async () => {
        tries += 1;
        throw new Error("offline");
      },
      async (ms) => void waits.push(ms),
    );
    expect({ delivery, tries, waits }).toEqual({ delivery: { kind: "failed" }, tries: 4, waits: [1000, 2000, 5000] });
  });

  it.each([
    [400, true],
    [404, true],
    [401, false],
    [408, false],
    [413, true],
    [429, false],
    [503, false],
  ])("an answer %i is a permanent refusal: %s", (httpStatus, permanent) => {
    expect(isPermanentRefusal({ data: { httpStatus } })).toBe(permanent);
    // As a proxy gives it, without the back-end's own error body.
    expect(isPermanentRefusal({ meta: { response: { status: httpStatus } } })).toBe(permanent);
  });

  it("counts a call with no answer after 90 s as failed, and not before", async () => {
    vi.useFakeTimers(FAKE_TIMERS);
    try {
      let aborted = false;
      let result: unknown = null;
      void sendOnce(
        (signal) =>
          new Promise(() => {
            signal.addEventListener("abort", () => {
              aborted = true;
            });
          }),
      ).then((delivery) => {
        result = delivery;
      });
      await vi.advanceTimersByTimeAsync(89_999);
      expect({ result, aborted }).toEqual({ result: null, aborted: false });
      await vi.advanceTimersByTimeAsync(1);
      expect({ result, aborted }).toEqual({ result: { kind: "failed" }, aborted: true });
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("a start while the last capture still saves", () => {
  it.each([
    { name: "an upload answered after 5.5 s", fault: { path: "/trpc/meetings.appendSegments", answerDelayMs: 5500, times: 1 } },
    // Longer than Stop's wait and a start's wait together.
    { name: "a finalisation handled after 12 s", fault: { path: "/trpc/meetings.finalizeCapture", delayMs: 12_000, times: 1 } },
  ])("lets the last capture finish its delivery before recovering what the back-end holds open: $name", async ({ fault }) => {
    const recovered: number[] = [];
    const api = meetingProcedures(createApiClient(backend.url));
    const h = harness({
      backend: {
        ...api,
        recoverInterruptedCaptures: async () => {
          const answer = await api.recoverInterruptedCaptures();
          recovered.push(answer.recovered);
          return answer;
        },
      },
    });
    await h.pipeline.start(REQUEST);
    h.speech.tokens.push([token(" last", "1", 100)]);
    await until(async () => (await storedEntries())[0]?.segments.length === 1);
    h.clock.now += 60_000;
    await backend.fault(fault);
    await h.pipeline.stop("user");
    expect(h.outcome()).toMatchObject({ settlement: "saving" });
    expect(await h.pipeline.start(REQUEST)).toEqual({ started: true });
    await until(async () => (await captures()).length === 2);
    const [last, next] = await captures();
    expect(last).toMatchObject({ status: "done", stopReason: "user", segments: [{ text: " last" }] });
    expect(next).toMatchObject({ status: "recording" });
    // Nothing was closed as interrupted on the way.
    expect(recovered.filter((count) => count > 0)).toEqual([]);
  }, 30_000);
});

describe("the next meeting while the last one saves", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  const texts = (capture: { segments: Array<{ text: string }> } | undefined) => capture?.segments.map((s) => s.text);
  const NEXT: MeetingStartRequest = { ...REQUEST, title: "Next" };

  /** Ada's last capture stopped with 2 000 segments still to deliver, each upload answered after 8 s. */
  async function lastOneSaving() {
    vi.useFakeTimers(FAKE_TIMERS);
    const model = memoryBackend(8000);
    const h = harness({ backend: model.api });
    await h.pipeline.start(REQUEST);
    const backlog = Array.from({ length: 2000 }, (_, i) => token(` w${i}`, "1", i));
    h.speech.tokens.push(backlog);
    await vi.advanceTimersByTimeAsync(0);
    h.clock.now += 60_000;
    const stopped = h.pipeline.stop("user");
    await vi.advanceTimersByTimeAsync(5000);
    await stopped;
    expect(h.outcome()).toMatchObject({ settlement: "saving" });
    h.mix = new FakeMix();
    h.speech = new FakeSpeech();
    return { h, model, backlog: backlog.map((t) => t.text) };
  }

  /** Starts the next meeting: recording before any timer of the last one's saving has run. */
  async function startAtOnce(h: Harness): Promise<void> {
    let result: unknown = null;
    void h.pipeline.start(NEXT).then((r) => (result = r));
    await vi.advanceTimersByTimeAsync(0);
    expect(result).toEqual({ started: true });
    expect(h.pipeline.isActive()).toBe(true);
  }

  it("records at once, keeps what it hears on file, and delivers it once the back-end accepts the capture", async () => {
    const { h, model, backlog } = await lastOneSaving();
    await startAtOnce(h);
    h.speech.tokens.push([token(" early", "1", 100), token(" words", "2", 200)]);
    await vi.advanceTimersByTimeAsync(0);
    // The last capture still saves; what the next one heard waits on file.
    expect(model.captures.get("c1")?.status).toBe("recording");
    expect((await storedEntries()).find((e) => e.title === "Next")?.segments.map((s) => s.text)).toEqual([" early", " words"]);
    // The window comes up meanwhile: its resume leaves the running capture alone.
    void h.pipeline.resumePending();

    await vi.advanceTimersByTimeAsync(60_000);
    expect(model.captures.get("c1")).toEqual({ status: "done", texts: backlog });
    expect(model.captures.get("c2")).toEqual({ status: "recording", texts: [" early", " words"] });

    h.speech.tokens.push([token(" later", "1", 300)]);
    h.clock.now += 60_000;
    const next = h.pipeline.stop("user");
    await vi.advanceTimersByTimeAsync(60_000);
    await next;
    expect(model.captures.get("c2")).toEqual({ status: "done", texts: [" early", " words", " later"] });
    expect(model.captures.size).toBe(2);
    expect(model.calls.recovered).toBe(0);
    expect(h.notices.filter((n) => n.startsWith("finished"))).toEqual([`finished ${REQUEST.title} user ended`, "finished Next user ended"]);
    expect(await storedEntries()).toEqual([]);
  });

  it.each([
    { name: "after a minute: opened, delivered and finalised after the last one", recordedMs: 60_000, next: { status: "done", texts: [" early"] } },
    { name: "within 15 s: never sent", recordedMs: 5000, next: undefined },
  ])("a next meeting stopped before the back-end took it, $name", async ({ recordedMs, next }) => {
    const { h, model, backlog } = await lastOneSaving();
    await startAtOnce(h);
    h.speech.tokens.push([token(" early", "1", 100)]);
    await vi.advanceTimersByTimeAsync(0);
    h.clock.now += recordedMs;
    const stopped = h.pipeline.stop("user");
    await vi.advanceTimersByTimeAsync(5000);
    await stopped;
    expect(model.captures.get("c1")?.status).toBe("recording");

    await vi.advanceTimersByTimeAsync(120_000);
    expect(model.captures.get("c1")).toEqual({ status: "done", texts: backlog });
    expect(model.captures.get("c2")).toEqual(next);
    expect(model.calls).toMatchObject({ discarded: 0, recovered: 0 });
    expect(await storedEntries()).toEqual([]);
  });

  it("finalises the last capture and sends what the next one heard when the program is killed before the back-end took it", async () => {
    const h = harness();
    await h.pipeline.start(REQUEST);
    h.speech.tokens.push([token(" last", "1", 100)]);
    await until(async () => (await storedEntries())[0]?.segments.length === 1);
    // The back-end takes no upload: the last capture stays open on it, its words on file.
    await backend.fault({ path: "/trpc/meetings.appendSegments", status: 503 });
    h.clock.now += 60_000;
    await h.pipeline.stop("user");
    expect(h.outcome()).toMatchObject({ settlement: "sync-pending" });

    h.mix = new FakeMix();
    h.speech = new FakeSpeech();
    expect(await h.pipeline.start(NEXT)).toEqual({ started: true });
    h.speech.tokens.push([token(" early", "1", 100)]);
    await until(async () => (await storedEntries()).find((e) => e.title === "Next")?.segments.length === 1);
    // Whatever the page had queued has run; the last capture is still open, never closed as interrupted.
    await h.pipeline.resumePending();
    expect((await captures()).map((c) => c.status)).toEqual(["recording"]);
    // Killed here: the next run finds both on file.
    await backend.clearFaults();
    await harness().pipeline.recoverAtStart();
    const [last, next, ...more] = await captures();
    expect(more).toEqual([]);
    expect(last).toMatchObject({ status: "done", stopReason: "user" });
    expect(texts(last)).toEqual([" last"]);
    expect(next).toMatchObject({ status: "interrupted", stopReason: "crash", trigger: REQUEST.trigger, detectedApp: REQUEST.detectedApp });
    expect(texts(next)).toEqual([" early"]);
    expect(await storedEntries()).toEqual([]);
  });
});

describe("one owner of the pending file", () => {
  const procedures = () => meetingProcedures(createApiClient(backend.url));
  const appends = async () => (await backend.requests()).filter((r) => r.path === "/trpc/meetings.appendSegments");
  const texts = (capture: { segments: Array<{ text: string }> } | undefined) => capture?.segments.map((s) => s.text);

  /** An earlier run's entry on file for a capture open on the back-end. */
  async function earlierEntry(text: string): Promise<string> {
    const { captureId } = await procedures().startCapture({ trigger: "manual", microphoneOnly: false });
    // Closed already, so that it does not stand in the way of a new capture.
    await procedures().finalizeCapture({ captureId, reason: "user" }, new AbortController().signal);
    await new PendingSyncStore().save({
      captureId,
      userId: ADA.id,
      title: "Earlier",
      startedAtMs: 1,
      reason: "user",
      segments: [{ type: "token", text, startMs: 1, isFinal: true }],
    });
    return captureId;
  }

  it("sends what the file holds when a resume that began during the meeting reaches its entry", async () => {
    const earlier = await earlierEntry(" before");
    const h = harness();
    await h.pipeline.start(REQUEST);
    h.speech.tokens.push([token(" s1", "1", 100), token(" s2", "1", 200)]);
    await until(async () => (await storedEntries())[1]?.segments.length === 2);
    // The window comes up while the earlier entry's upload is slow to answer.
    await backend.fault({ path: "/trpc/meetings.appendSegments", answerDelayMs: 1500, times: 1 });
    const resumed = h.pipeline.resumePending();
    await until(async () => (await appends()).length === 1);
    h.speech.tokens.push([token(" s3", "1", 300), token(" s4", "1", 400)]);
    await until(async () => (await storedEntries())[1]?.segments.length === 4);
    // The stop's own delivery fails: everything heard stays on file.
    await backend.fault({ path: "/trpc/meetings.appendSegments", status: 503, times: 4 });
    h.clock.now += 60_000;
    await h.pipeline.stop("user");
    await resumed;
    await h.pipeline.settled();
    await h.pipeline.resumePending();
    const all = await captures();
    const mine = all.find((c) => c.captureId !== earlier);
    expect(texts(mine)).toEqual([" s1", " s2", " s3", " s4"]);
    expect(mine?.status).toBe("done");
    expect(texts(all.find((c) => c.captureId === earlier))).toEqual([" before"]);
    expect(await storedEntries()).toEqual([]);
  });

  it("takes an upload accepted during the stop off the file before the finalisation is sent", async () => {
    const h = harness();
    await h.pipeline.start(REQUEST);
    await backend.fault({ path: "/trpc/meetings.appendSegments", answerDelayMs: 500, times: 1 });
    await backend.fault({ path: "/trpc/meetings.finalizeCapture", answerDelayMs: 3000, times: 1 });
    h.speech.tokens.push([token(" alpha", "1", 100), token(" beta", "2", 300)]);
    await until(async () => (await appends()).length === 1);
    h.clock.now += 60_000;
    const stopped = h.pipeline.stop("user");
    await until(async () => (await backend.requests()).some((r) => r.path === "/trpc/meetings.finalizeCapture"));
    // The program is killed here: the next start must find nothing of what was taken.
    expect((await storedEntries()).flatMap((e) => e.segments.map((s) => s.text))).toEqual([]);
    await stopped;
    await h.pipeline.settled();
    expect(texts((await captures())[0])).toEqual([" alpha", " beta"]);
  });

  it("halves a batch a proxy finds too large, down to one segment, and parks a single segment refused so", async () => {
    await backend.bodyLimit(16 * 1024);
    const h = harness();
    await h.pipeline.start(REQUEST);
    const words = Array.from({ length: 1000 }, (_, i) => token(` w${i}`, "1", i * 10));
    const huge = token(` ${"x".repeat(20_000)}`, "1", 20_000);
    await heardDuringOutage(h, [[...words.slice(0, 500), huge, ...words.slice(500)]], 60_000, "user");
    const [capture] = await captures();
    expect(texts(capture)).toEqual(words.map((w) => w.text));
    expect(capture?.status).toBe("done");
    expect(h.notices).toContain(`finished ${REQUEST.title} user refused`);
    const [entry] = await storedEntries();
    expect(entry).toMatchObject({ segments: [{ text: huge.text }], refusedCode: "PAYLOAD_TOO_LARGE", finalized: true });
    expect(await new PendingSyncStore().summaries(ADA.id)).toMatchObject([{ parked: true }]);
  }, 30_000);

  it("leaves the entry of a capture still saving to its own delivery", async () => {
    await earlierEntry(" before");
    const h = harness();
    await h.pipeline.start(REQUEST);
    h.speech.tokens.push([token(" once", "1", 100)]);
    await until(async () => (await storedEntries())[1]?.segments.length === 1);
    await backend.fault({ path: "/trpc/meetings.appendSegments", answerDelayMs: 1500, times: 1 });
    const resumed = h.pipeline.resumePending();
    await until(async () => (await appends()).length === 1);
    h.clock.now += 60_000;
    // Stopped while the resume still works on the earlier entry: it reaches this one while it saves.
    await h.pipeline.stop("user");
    await resumed;
    await h.pipeline.settled();
    const mine = (await captures()).find((c) => texts(c)?.includes(" once"));
    expect(texts(mine)).toEqual([" once"]);
    expect(await storedEntries()).toEqual([]);
  });
});
