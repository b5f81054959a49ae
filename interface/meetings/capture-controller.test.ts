// The capture engine on the main window's wiring: host events, the island's actions, the
// menu-bar items, call detection and the watcher switch, against the fake back-end.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ChunkQueue } from "../dictation/chunk-queue.ts";
import type { SttToken } from "../dictation/stt-client.ts";
import { createApiClient } from "../frame/backend-client.ts";
import { createAuthClient, onBeforeSignOut } from "../frame/auth-client.ts";
import { FakeHost, FakeStores } from "../tests/fake-host.ts";
import { GRANTED, liveMix } from "../tests/meeting-fakes.ts";
import { routeShellHttp, useFakeBackend, type FakeBackend } from "../tests/fake-backend.ts";
import { finishedBody, MeetingCaptureController, MicWatcherSwitch, type MeetingEngineEnvironment } from "./capture-controller.ts";
import { textTables } from "../texts/index.ts";
import type { MeetingCaptureStreamMessage } from "./capture-controls.ts";
import type { MixSource } from "./capture-pipeline.ts";
import { meetingEngineEnvironment, meetingProcedures } from "./meetings-environment.ts";

const ADA = { id: "user-ada", email: "ada@example.test", password: "correct horse battery" };
const fake = useFakeBackend();
const stores = new FakeStores();
let backend: FakeBackend;
let host: FakeHost;
let stream: MeetingCaptureStreamMessage[];
let tokens: ChunkQueue<SttToken[]>;

function environment(overrides: Partial<MeetingEngineEnvironment> = {}): MeetingEngineEnvironment {
  const page = meetingEngineEnvironment();
  return {
    ...page,
    backend: meetingProcedures(createApiClient(backend.url)),
    permissions: GRANTED,
    openMix: (): MixSource => {
      let frames = 0;
      // Audio keeps coming: each reading of the count sees a new frame.
      return liveMix(() => ++frames);
    },
    createTranscriber: () => async () => ({
      tokens,
      finalize: async () => {
        tokens.close();
        return { text: "" };
      },
      abort: () => tokens.close(),
    }),
    notify: async () => {},
    toast: { info: () => {}, error: () => {} },
    ...overrides,
  };
}

async function until(check: () => Promise<boolean> | boolean): Promise<void> {
  for (;;) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

const commands = (name: string) => host.calls.filter((c) => c.cmd === name).map((c) => c.args);

beforeEach(async () => {
  backend = fake();
  tokens = new ChunkQueue<SttToken[]>(300);
  stream = [];
  host = new FakeHost().withStores(stores).install();
  routeShellHttp(host, backend.url);
  for (const command of ["mic_watcher_set_enabled", "tray_set_recording", "tray_set_capture_menu", "audio_mix_set_muted", "microphone_set_muted"]) {
    host.on(command, () => null);
  }
  host.on("plugin:window|is_focused", () => false);
  const auth = createAuthClient({ settings: async () => ({ backendUrl: backend.url, websiteUrl: "https://orvane.app" }) });
  expect((await auth.signIn.email(ADA)).error).toBeNull();
  auth.dispose();
  await (await import("../frame/page-clients.ts")).serverDataCache.clear();
  const stop = await import("../frame/host-bridge.ts").then(({ listenEvent }) =>
    listenEvent<MeetingCaptureStreamMessage>("meetings:capture-stream", ({ payload }) => stream.push(payload)),
  );
  unlistenStream = stop;
});

let unlistenStream: () => Promise<void> = async () => {};

afterEach(async () => {
  await unlistenStream();
  FakeHost.uninstall();
  vi.useRealTimers();
});

describe("the engine on the page's wiring", () => {
  it("proposes a detected call, starts it from the island, mutes the meeting mix only, and stops from the menu", async () => {
    const controller = new MeetingCaptureController(() => environment());
    controller.start(ADA.id);
    await until(() => host.listenerCount("mic-usage-changed") === 1 && host.listenerCount("app:capture-mute") === 1);
    await until(() => commands("mic_watcher_set_enabled").length === 1);
    expect(commands("mic_watcher_set_enabled")).toEqual([{ enabled: true }]);

    host.emitHost("mic-usage-changed", { app: "Zoom", active: true });
    await until(() => stream.some((m) => m.kind === "propose"));
    expect(stream.find((m) => m.kind === "propose")).toMatchObject({ proposal: { source: "call", detectedApp: "Zoom" } });

    host.emitHost("meetings:capture-actions", { kind: "start" });
    await until(() => stream.some((m) => m.kind === "started"));
    expect(commands("tray_set_capture_menu")).toContainEqual({ active: true, muted: false });

    tokens.push([{ text: " hi", isFinal: true, speaker: "1", startMs: 10 }]);
    host.emitHost("app:capture-mute");
    await until(() => commands("audio_mix_set_muted").length === 1);
    await until(() => stream.some((m) => m.kind === "state" && m.muted));
    expect(commands("audio_mix_set_muted")).toEqual([{ muted: true }]);
    expect(commands("microphone_set_muted")).toEqual([]);
    expect(commands("tray_set_capture_menu").at(-1)).toEqual({ active: true, muted: true });

    host.emitHost("app:capture-stop");
    await until(() => stream.some((m) => m.kind === "ended"));
    // Stopped by the user within 15 s: thrown away.
    expect(stream.at(-1)).toMatchObject({ kind: "ended", outcome: { reason: "user", discarded: true } });
    expect((await backend.captures(ADA.email)).discarded).toHaveLength(1);
    expect(commands("tray_set_capture_menu").at(-1)).toEqual({ active: false, muted: false });

    await controller.stop();
    expect(commands("mic_watcher_set_enabled").at(-1)).toEqual({ enabled: false });
    expect(host.listenerCount("mic-usage-changed")).toBe(0);
  });

  it("stops a call capture once the call has released the microphone for the set delay", async () => {
    const controller = new MeetingCaptureController(() => environment({ callReleaseStopMs: () => 50 }));
    controller.start(ADA.id);
    await until(() => host.listenerCount("mic-usage-changed") === 1);
    host.emitHost("mic-usage-changed", { app: "Zoom", active: true });
    await until(() => stream.some((m) => m.kind === "propose"));
    host.emitHost("meetings:capture-actions", { kind: "start" });
    await until(() => stream.some((m) => m.kind === "started"));
    host.emitHost("mic-usage-changed", { app: "Zoom", active: false });
    await until(() => stream.some((m) => m.kind === "ended"));
    expect(stream.findLast((m) => m.kind === "ended")).toMatchObject({ outcome: { reason: "mic_released" } });
    expect((await backend.captures(ADA.email)).discarded).toHaveLength(0);
    await controller.stop();
  });

  it("withdraws a proposal still shown when the engine stops", async () => {
    const controller = new MeetingCaptureController(() => environment());
    controller.start(ADA.id);
    await until(() => host.listenerCount("mic-usage-changed") === 1);
    host.emitHost("mic-usage-changed", { app: "Zoom", active: true });
    await until(() => stream.some((m) => m.kind === "propose"));
    await controller.stop();
    await until(() => stream.some((m) => m.kind === "ended"));
    expect(stream.at(-1)).toEqual({ kind: "ended", outcome: null });
  });

  it("settles a running capture before the sign-out reaches the back-end", async () => {
    const controller = new MeetingCaptureController(() => environment());
    const removeHook = onBeforeSignOut(() => controller.settleCapture());
    controller.start(ADA.id);
    await until(() => host.listenerCount("meetings:capture-actions") === 1);
    controller.startManualCapture({ id: "meeting-x", title: "Weekly", endTime: new Date(Date.now() + 3_600_000) });
    await until(() => stream.some((m) => m.kind === "started"));
    tokens.push([{ text: " before sign-out", isFinal: true, startMs: 10 }]);
    const auth = createAuthClient({ settings: async () => ({ backendUrl: backend.url, websiteUrl: "https://orvane.app" }) });
    await auth.signOut();
    auth.dispose();
    removeHook();
    const paths = (await backend.requests()).map((r) => r.path);
    expect(paths.indexOf("/api/auth/sign-out")).toBeGreaterThan(paths.lastIndexOf("/trpc/meetings.discardCapture"));
    // Stopped by the user within 15 s: discarded while the session still held.
    expect((await backend.captures(ADA.email)).discarded).toHaveLength(1);
    await controller.stop();
  });
});

describe("the next meeting while the last one saves", () => {
  const BOB = { id: "user-bob", email: "bob@example.test", password: "another long secret" };
  const signIn = async (user: { email: string; password: string }) => {
    const auth = createAuthClient({ settings: async () => ({ backendUrl: backend.url, websiteUrl: "https://orvane.app" }) });
    await auth.signOut();
    expect((await auth.signIn.email(user)).error).toBeNull();
    auth.dispose();
  };
  const texts = (capture: { segments: Array<{ text: string }> } | undefined) => capture?.segments.map((s) => s.text);
  const word = (text: string) => ({ type: "token" as const, text, startMs: 1, isFinal: true as const });

  it("opens a capture recorded meanwhile only in its own account, after a change of user", async () => {
    const base = environment();
    // An earlier capture still open on the back-end with its last words on file, and the next
    // one recorded meanwhile, which the back-end has not accepted yet.
    const { captureId: earlier } = await base.backend.startCapture({ trigger: "manual", microphoneOnly: false });
    const entry = { userId: ADA.id, startedAtMs: 1, reason: "user" as const };
    await base.pending.save({ ...entry, captureId: earlier, title: "Earlier", segments: [word(" last")] });
    await base.pending.save({
      ...entry,
      captureId: "local:next",
      title: "Next",
      segments: [word(" early")],
      opening: { trigger: "manual", microphoneOnly: false },
    });
    const events: string[] = [];
    let open!: () => void;
    const gate = new Promise<void>((resolve) => (open = resolve));
    const env = environment({
      backend: {
        ...base.backend,
        // The earlier capture's upload waits until Bob has signed in.
        appendSegments: async (input, signal) => {
          if (input.captureId === earlier) {
            events.push("upload");
            await gate;
          }
          return base.backend.appendSegments(input, signal);
        },
        recoverInterruptedCaptures: async () => {
          events.push("recover");
          return base.backend.recoverInterruptedCaptures();
        },
      },
    });
    const controller = new MeetingCaptureController(() => env);
    controller.start(ADA.id);
    await until(() => events.includes("upload"));
    await controller.stop();
    await signIn(BOB);
    controller.start(BOB.id);
    await until(() => events.filter((e) => e === "recover").length === 1);
    open();
    // Ada's delivery runs on under Bob's session, up to its recovery.
    await until(() => events.filter((e) => e === "recover").length === 2);
    await controller.stop();
    expect((await backend.captures(BOB.email)).captures).toEqual([]);
    expect((await env.pending.load(ADA.id)).find((e) => e.title === "Next")).toMatchObject({ captureId: "local:next", segments: [{ text: " early" }] });

    await signIn(ADA);
    controller.start(ADA.id);
    await until(async () => (await env.pending.load(ADA.id)).length === 0);
    const captures = (await backend.captures(ADA.email)).captures;
    expect(captures.map((c) => [texts(c), c.status])).toEqual([
      [[" last"], "done"],
      [[" early"], "done"],
    ]);
    expect((await backend.captures(BOB.email)).captures).toEqual([]);
    await controller.stop();
  });
});

describe("the capture as the meetings screen sees it", () => {
  it("names the meeting starting, then recording, ignores a second start, and is idle once stopped", async () => {
    const controller = new MeetingCaptureController(() => environment());
    const seen: string[] = [];
    const unsubscribe = controller.onCaptureState(() => {
      const state = controller.captureState();
      seen.push(`${state.phase} ${state.meetingId}`);
    });
    controller.start(ADA.id);
    await until(() => host.listenerCount("app:capture-stop") === 1);
    const meeting = (id: string) => ({ id, title: id, endTime: new Date(Date.now() + 3_600_000) });
    controller.startManualCapture(meeting("meet-1"));
    expect(controller.captureState()).toEqual({ phase: "starting", meetingId: "meet-1" });
    await until(() => controller.captureState().phase === "recording");
    controller.startManualCapture(meeting("meet-2"));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(controller.captureState()).toEqual({ phase: "recording", meetingId: "meet-1" });
    await controller.settleCapture();
    expect(controller.captureState()).toEqual({ phase: "idle", meetingId: null });
    expect(seen).toEqual(["starting meet-1", "recording meet-1", "idle null"]);
    unsubscribe();
    await controller.stop();
  });
});

describe("the capture-finished notification", () => {
  it.each([
    ["user", "ended", "Transcript ready"],
    ["hard_cap", "ended", "Capture stopped after 2h — transcript ready"],
    ["audio_fail", "ended", "Audio lost — partial transcript saved"],
    ["user", "sync-pending", "Transcript kept on this computer — it will be sent when the server answers"],
    ["mic_released", "saving", "Transcript kept on this computer — it will be sent when the server answers"],
    ["hard_cap", "lost", "Transcript could not be saved"],
  ] as const)("%s, %s: %s", (reason, settlement, body) => {
    expect(finishedBody(textTables.en, reason, settlement)).toBe(body);
  });
});

describe("the watcher switch", () => {
  it("keeps the watcher on when an old engine's teardown ends after a new engine started", async () => {
    const sent: boolean[] = [];
    const watcher = new MicWatcherSwitch(async (enabled) => {
      sent.push(enabled);
    });
    const oldEngine = {};
    const newEngine = {};
    watcher.own(oldEngine);
    await watcher.set(oldEngine, true);
    watcher.own(newEngine);
    await watcher.set(newEngine, true);
    await watcher.set(oldEngine, false);
    expect(sent).toEqual([true, true]);
    await watcher.set(newEngine, false);
    expect(sent).toEqual([true, true, false]);
  });

  it("sends the commands in the order they were asked, each after the previous answered", async () => {
    const answers: Array<() => void> = [];
    const sent: boolean[] = [];
    const watcher = new MicWatcherSwitch(
      (enabled) =>
        new Promise<void>((resolve) => {
          sent.push(enabled);
          answers.push(resolve);
        }),
    );
    const engine = {};
    watcher.own(engine);
    const first = watcher.set(engine, true);
    const second = watcher.set(engine, false);
    await until(() => answers.length === 1);
    expect(sent).toEqual([true]);
    answers[0]?.();
    await first;
    await until(() => answers.length === 2);
    answers[1]?.();
    await second;
    expect(sent).toEqual([true, false]);
  });
});

describe("the engine's signals", () => {
  /** An environment whose clock, focus, network and preference signals the test drives. */
  function driven(overrides: Partial<MeetingEngineEnvironment> = {}) {
    const clock = { now: Date.now() };
    const signals = {
      focus: () => {},
      online: () => {},
      preference: (_enabled: boolean) => {},
      lists: 0,
      notified: [] as Array<{ title: string; body: string }>,
    };
    const base = environment();
    const env = environment({
      now: () => clock.now,
      backend: {
        ...base.backend,
        listUpcoming: () => {
          signals.lists += 1;
          return base.backend.listUpcoming();
        },
      },
      host: {
        ...base.host,
        onMainWindowFocused: async (handler) => {
          signals.focus = handler;
          return async () => {};
        },
        onOnline: async (handler) => {
          signals.online = handler;
          return async () => {};
        },
      },
      preferences: {
        proposeDetectedCalls: async () => true,
        subscribe: (listener) => {
          signals.preference = listener;
          return () => {};
        },
      },
      notify: async (notification) => void signals.notified.push(notification),
      ...overrides,
    });
    return { env, clock, signals };
  }

  const settle = () => new Promise((resolve) => setTimeout(resolve, 50));

  it("refreshes the schedule on focus at most once in 30 s", async () => {
    const { env, clock, signals } = driven();
    const controller = new MeetingCaptureController(() => env);
    controller.start(ADA.id);
    await until(() => signals.lists >= 1);
    await settle();
    const initial = signals.lists;
    clock.now += 30_000;
    signals.focus();
    clock.now += 10_000;
    signals.focus();
    await settle();
    expect(signals.lists - initial).toBe(1);
    clock.now += 30_000;
    signals.focus();
    await settle();
    expect(signals.lists - initial).toBe(2);
    await controller.stop();
  });

  it("sends a pending capture again on focus or when the network returns, at most every 3 minutes", async () => {
    const { env, clock, signals } = driven();
    const controller = new MeetingCaptureController(() => env);
    controller.start(ADA.id);
    await until(async () => (await backend.requests()).some((r) => r.path.includes("meetings.recoverInterruptedCaptures")));
    const { captureId } = await env.backend.startCapture({ trigger: "manual", microphoneOnly: false });
    await env.pending.save({
      captureId,
      userId: ADA.id,
      title: "Weekly",
      startedAtMs: 1,
      reason: "user",
      segments: [{ type: "token", text: " waited", startMs: 1, isFinal: true }],
    });
    clock.now += 60_000;
    signals.focus();
    await settle();
    expect((await backend.captures(ADA.email)).captures[0]?.segments).toEqual([]);
    clock.now += 120_000;
    signals.online();
    await until(async () => (await env.pending.load(ADA.id)).length === 0);
    expect((await backend.captures(ADA.email)).captures[0]).toMatchObject({ status: "done", segments: [{ text: " waited" }] });
    await controller.stop();
  });

  it("sends a capture the server refused for good again on Retry, and drops another on Discard", async () => {
    const { env } = driven();
    const controller = new MeetingCaptureController(() => env);
    controller.start(ADA.id);
    await until(async () => (await backend.requests()).some((r) => r.path.includes("meetings.recoverInterruptedCaptures")));
    const { captureId } = await env.backend.startCapture({ trigger: "manual", microphoneOnly: false });
    const parked = { userId: ADA.id, title: "Weekly", startedAtMs: 1, reason: "user" as const, refusals: 3, refusedCode: "CAPTURE_REFUSED" };
    await env.pending.save({ ...parked, captureId, segments: [{ type: "token", text: " again", startMs: 1, isFinal: true }] });
    await env.pending.save({ ...parked, captureId: "capture-given-up", segments: [] });
    await controller.retryPending(captureId);
    expect((await backend.captures(ADA.email)).captures[0]).toMatchObject({ status: "done", segments: [{ text: " again" }] });
    expect((await env.pending.load(ADA.id)).map((e) => e.captureId)).toEqual(["capture-given-up"]);
    await controller.discardPending("capture-given-up");
    expect(await env.pending.load(ADA.id)).toEqual([]);
    await controller.stop();
  });

  it("passes a change of the call-detection preference to the watcher", async () => {
    const { env, signals } = driven();
    const controller = new MeetingCaptureController(() => env);
    controller.start(ADA.id);
    await until(() => commands("mic_watcher_set_enabled").length === 1);
    signals.preference(false);
    await until(() => commands("mic_watcher_set_enabled").length === 2);
    expect(commands("mic_watcher_set_enabled")).toEqual([{ enabled: true }, { enabled: false }]);
    await controller.stop();
  });

  it("tells the user a capture left open by an earlier run was recovered", async () => {
    const { env, signals } = driven();
    await env.backend.startCapture({ trigger: "manual", microphoneOnly: false });
    const controller = new MeetingCaptureController(() => env);
    controller.start(ADA.id);
    await until(() => signals.notified.length === 1);
    expect(signals.notified[0]?.body).toBe("Previous capture recovered");
    await controller.stop();
  });

  it("lets sign-out return when the speech service never answers a start", async () => {
    const controller = new MeetingCaptureController(() => environment({ createTranscriber: () => () => new Promise(() => {}) }));
    controller.start(ADA.id);
    await until(() => host.listenerCount("meetings:capture-actions") === 1);
    controller.startManualCapture({ id: "meeting-x", title: "Weekly", endTime: new Date(Date.now() + 3_600_000) });
    await until(() => controller.captureState().phase === "starting");
    // Both come back (a hang would end the test by its time limit).
    await controller.settleCapture();
    await controller.stop();
    expect(controller.currentUserId()).toBeNull();
  });

  it("stops a call capture started after the call released the microphone", async () => {
    const controller = new MeetingCaptureController(() => environment({ callReleaseStopMs: () => 50 }));
    controller.start(ADA.id);
    await until(() => host.listenerCount("mic-usage-changed") === 1);
    host.emitHost("mic-usage-changed", { app: "Zoom", active: true });
    await until(() => stream.some((m) => m.kind === "propose"));
    host.emitHost("mic-usage-changed", { app: "Zoom", active: false });
    host.emitHost("meetings:capture-actions", { kind: "start" });
    await until(() => stream.some((m) => m.kind === "ended"));
    expect(stream.findLast((m) => m.kind === "ended")).toMatchObject({ outcome: { reason: "mic_released" } });
    await controller.stop();
  });

  it("resumes the next engine's pending captures only once the old engine's capture is delivered", async () => {
    const mono = { now: 0 };
    const controller = new MeetingCaptureController(() => environment({ monotonic: () => mono.now }));
    controller.start(ADA.id);
    await until(() => host.listenerCount("meetings:capture-actions") === 1);
    controller.startManualCapture({ id: "meeting-x", title: "Weekly", endTime: new Date(Date.now() + 3_600_000) });
    await until(() => stream.some((m) => m.kind === "started"));
    tokens.push([{ text: " once", isFinal: true, startMs: 10 }]);
    await until(async () => (await environment().pending.load(ADA.id)).length === 1);
    mono.now += 60_000;
    // The upload is taken at once but answered late: the old engine's delivery outlasts its teardown.
    await backend.fault({ path: "/trpc/meetings.appendSegments", answerDelayMs: 6000, times: 1 });
    await controller.stop();
    controller.start(ADA.id);
    await until(async () => (await backend.requests()).some((r) => r.path.includes("meetings.recoverInterruptedCaptures")));
    await until(async () => (await environment().pending.load(ADA.id)).length === 0);
    const [capture] = (await backend.captures(ADA.email)).captures;
    expect(capture?.segments.map((s) => s.text)).toEqual([" once"]);
    await controller.stop();
  });

  describe("one delivery queue per user", () => {
    const segments = (count: number) =>
      Array.from({ length: count }, (_, i) => ({ type: "token" as const, text: ` w${i}`, startMs: i, isFinal: true as const }));

    /** A capture closed on the back-end whose segments wait on file. */
    async function waiting(env: MeetingEngineEnvironment, count: number, extra: object = {}): Promise<string> {
      const { captureId } = await env.backend.startCapture({ trigger: "manual", microphoneOnly: false });
      await env.backend.finalizeCapture({ captureId, reason: "user" }, new AbortController().signal);
      await env.pending.save({ captureId, userId: ADA.id, title: "Weekly", startedAtMs: 1, reason: "user", segments: segments(count), ...extra });
      return captureId;
    }

    it("stores a backlog once when the user signs in again while the old engine still delivers it", async () => {
      const env = environment();
      const captureId = await waiting(env, 1200);
      await backend.fault({ path: "/trpc/meetings.appendSegments", answerDelayMs: 400, times: 3 });
      const controller = new MeetingCaptureController(() => env);
      controller.start(ADA.id);
      await until(async () => (await backend.requests()).some((r) => r.path === "/trpc/meetings.appendSegments"));
      await controller.stop();
      controller.start(ADA.id);
      await until(async () => (await backend.requests()).some((r) => r.path.includes("meetings.recoverInterruptedCaptures")));
      await until(async () => (await env.pending.load(ADA.id)).length === 0);
      const capture = (await backend.captures(ADA.email)).captures.find((c) => c.captureId === captureId);
      expect(capture?.segments.map((s) => s.text)).toEqual(segments(1200).map((s) => s.text));
      await controller.stop();
    });

    it("sends a parked capture on Retry even while another resume runs", async () => {
      const { env, clock, signals } = driven();
      const controller = new MeetingCaptureController(() => env);
      controller.start(ADA.id);
      await until(async () => (await backend.requests()).some((r) => r.path.includes("meetings.recoverInterruptedCaptures")));
      const parked = await waiting(env, 1, { refusals: 3, refusedCode: "CAPTURE_REFUSED" });
      await waiting(env, 1);
      await backend.fault({ path: "/trpc/meetings.appendSegments", answerDelayMs: 1000, times: 1 });
      clock.now += 3 * 60_000;
      signals.focus();
      await until(async () => (await backend.requests()).some((r) => r.path === "/trpc/meetings.appendSegments"));
      await controller.retryPending(parked);
      expect((await backend.captures(ADA.email)).captures.find((c) => c.captureId === parked)?.segments).toMatchObject([{ text: " w0" }]);
      await until(async () => (await env.pending.load(ADA.id)).length === 0);
      await controller.stop();
    });

    it("tells nothing of a user's capture to the account signed in after it", async () => {
      const notified: string[] = [];
      const toasts: string[] = [];
      const mono = { now: 0 };
      const base = environment();
      const env = environment({
        monotonic: () => mono.now,
        // The test keeps one back-end session: the next account's recovery must not see Ada's captures.
        backend: { ...base.backend, recoverInterruptedCaptures: async () => ({ recovered: 0, titles: [] }) },
        notify: async ({ title }) => void notified.push(title),
        toast: { info: (text) => void toasts.push(text), error: (text) => void toasts.push(text) },
      });
      const controller = new MeetingCaptureController(() => env);
      controller.start(ADA.id);
      await until(() => host.listenerCount("meetings:capture-actions") === 1);
      controller.startManualCapture({ id: "meeting-x", title: "Ada's board meeting", endTime: new Date(Date.now() + 3_600_000) });
      await until(() => stream.some((m) => m.kind === "started"));
      tokens.push([{ text: " secret", isFinal: true, startMs: 10 }]);
      await until(async () => (await env.pending.load(ADA.id)).length === 1);
      mono.now += 60_000;
      await backend.fault({ path: "/trpc/meetings.appendSegments", status: 503, times: 3 });
      await backend.fault({ path: "/trpc/meetings.appendSegments", delayMs: 6000, times: 1 });
      await controller.stop();
      controller.start("user-bob");
      await until(async () => (await env.pending.load(ADA.id)).length === 0);
      await new Promise((resolve) => setTimeout(resolve, 50));
      expect(notified).toEqual([]);
      expect(toasts).toEqual([]);
      await controller.stop();
    }, 30_000);
  });
});
