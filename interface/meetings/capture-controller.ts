// The meeting capture engine of the signed-in user: controls, pipeline, call detector and
// scheduler built together, bound to the island's actions, the menu-bar events, the
// microphone-usage event and the main window's focus, and torn down on sign-out.

import type { SttSession } from "../dictation/stt-client.ts";
import type { Texts } from "../texts/index.ts";
import type { UpcomingMeeting } from "../frame/backend-catalogue.ts";
import type { UnlistenFn } from "../frame/host-bridge.ts";
import type { WindowChannel } from "../frame/window-channels.ts";
import { CallCaptureDetector } from "./call-detector.ts";
import type { MicUsageChange } from "./capture-host.ts";
import {
  MeetingCaptureControls,
  type MeetingCaptureAction,
  type MeetingCaptureSettlement,
  type MeetingCaptureStreamMessage,
  type MeetingProposal,
  type MeetingStopReason,
} from "./capture-controls.ts";
import {
  MeetingCapturePipeline,
  type CapturePermissions,
  type MeetingBackend,
  type MixSource,
  type PipelineNotices,
  type ReconnectHooks,
} from "./capture-pipeline.ts";
import { MeetingCaptureScheduler, type ScheduledMeeting } from "./capture-scheduler.ts";
import { DeliveryQueues } from "./delivery-queue.ts";
import type { PendingSyncStore } from "./pending-sync.ts";

/** The focus refresh runs at most once in this span. */
export const FOCUS_REFRESH_SPACING_MS = 30_000;
/** Pending captures are tried again on focus or when the network returns, at most once in this span. */
export const PENDING_RETRY_SPACING_MS = 3 * 60_000;
/** How long a settle (sign-out) waits for a stopped capture's delivery after the stop itself. */
export const SETTLE_DELIVERY_WAIT_MS = 5000;

/** Everything an engine talks to; the page's own is built in meetings-environment.ts. */
export interface MeetingEngineEnvironment {
  now(): number;
  /** The clock of recording times; performance.now() when absent. */
  monotonic?(): number;
  texts(): Texts;
  backend: MeetingBackend & {
    listUpcoming(): Promise<ScheduledMeeting[]>;
    syncNow(input: { source: "precapture" }): Promise<unknown>;
  };
  pending: Pick<PendingSyncStore, "load" | "save" | "clear">;
  permissions: CapturePermissions;
  openMix(microphoneOnly: boolean): MixSource;
  /** The engine's speech transcriber for this user (one key cache per engine). */
  createTranscriber(userId: string): (mix: AsyncIterable<Uint8Array>, hooks: ReconnectHooks) => Promise<SttSession>;
  channel: Pick<WindowChannel<MeetingCaptureStreamMessage, MeetingCaptureAction>, "publishStream" | "subscribeActions">;
  host: {
    setMixMuted(muted: boolean): Promise<void>;
    setTrayCaptureMenu(active: boolean, muted: boolean): Promise<void>;
    setTrayRecording(recording: boolean): Promise<void>;
    setMicWatcherEnabled(enabled: boolean): Promise<void>;
    onMicUsageChanged(handler: (change: MicUsageChange) => void): Promise<UnlistenFn>;
    onCaptureStopRequested(handler: () => void): Promise<UnlistenFn>;
    onCaptureMuteRequested(handler: () => void): Promise<UnlistenFn>;
    onMainWindowFocused(handler: () => void): Promise<UnlistenFn>;
    /** The system says the network is back. */
    onOnline(handler: () => void): Promise<UnlistenFn>;
  };
  preferences: {
    /** `meetings.proposeDetectedCalls` as stored (its default when unset). */
    proposeDetectedCalls(): Promise<boolean>;
    /** Hears each write of the `meetings` section in this page. */
    subscribe(listener: (proposeDetectedCalls: boolean) => void): () => void;
  };
  notify(notification: { title: string; body: string }): Promise<void>;
  toast: {
    info(text: string, action?: { label: string; onClick: () => void }): void;
    error(text: string): void;
  };
  openSystemAudioSettings(): Promise<void>;
  /** How long a released call microphone waits before its capture stops. */
  callReleaseStopMs(): number;
}

interface Engine {
  userId: string;
  scheduler: MeetingCaptureScheduler;
  controls: MeetingCaptureControls;
  pipeline: MeetingCapturePipeline;
  detector: CallCaptureDetector;
  binding: Promise<UnlistenFn>;
  unsubscribePreferences: () => void;
}

const CONSOLE = "[meetings]";

function proposalTitle(texts: Texts, proposal: MeetingProposal): string {
  const n = texts.meetings.notifications;
  return proposal.source === "call"
    ? `${n.callPrefix}${proposal.detectedApp ?? ""}`.trim()
    : `${n.calendarPrefix}${proposal.title}`;
}

/** What the capture-finished notification says: "ready" only for a delivered transcript. */
export function finishedBody(texts: Texts, reason: MeetingStopReason, settlement: MeetingCaptureSettlement): string {
  const n = texts.meetings.notifications;
  if (settlement === "sync-pending" || settlement === "saving") {
    return n.transcriptKeptBody;
  }
  if (settlement === "lost") {
    return n.transcriptLostBody;
  }
  if (settlement === "refused") {
    return n.transcriptPartlyRefusedBody;
  }
  switch (reason) {
    case "hard_cap":
      return n.hardCapBody;
    case "soniox_fail":
      return n.sonioxFailBody;
    case "mic_released":
      return n.micReleasedBody;
    case "audio_fail":
      return n.audioFailBody;
    default:
      return n.transcriptReadyBody;
  }
}

/** The message of an error, when it has one worth showing. */
function messageOf(error: unknown): string | null {
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return message.trim() === "" ? null : message;
}

/**
 * The host's call-detection switch, shared by the engines one after another: commands go
 * out in order, and an engine that is no longer the current one cannot turn the watcher
 * off under the engine that replaced it.
 */
export class MicWatcherSwitch {
  readonly #set: (enabled: boolean) => Promise<void>;
  #queue: Promise<unknown> = Promise.resolve();
  #owner: object | null = null;

  constructor(set: (enabled: boolean) => Promise<void>) {
    this.#set = set;
  }

  /** The engine whose wishes count from now on. */
  own(owner: object | null): void {
    this.#owner = owner;
  }

  set(owner: object, enabled: boolean): Promise<void> {
    const run = this.#queue.catch(() => undefined).then(() => {
      if (!enabled && this.#owner !== null && this.#owner !== owner) {
        return undefined;
      }
      return this.#set(enabled);
    });
    this.#queue = run;
    return run;
  }
}

/** What the meetings screen shows of the capture: none, one starting, or one recording, and its meeting. */
export interface ScreenCaptureState {
  phase: "idle" | "starting" | "recording";
  /** The calendar meeting being captured; null for a call or when idle. */
  meetingId: string | null;
}

const NO_CAPTURE: ScreenCaptureState = { phase: "idle", meetingId: null };

export class MeetingCaptureController {
  readonly #environment: () => MeetingEngineEnvironment;
  #captureState: ScreenCaptureState = NO_CAPTURE;
  readonly #captureListeners = new Set<() => void>();
  #env: MeetingEngineEnvironment | null = null;
  #engine: Engine | null = null;
  #watcher: MicWatcherSwitch | null = null;
  /** The last engine's teardown. */
  #teardown: Promise<void> = Promise.resolve();
  /** The delivery queue of each user, shared by every engine the page builds for that user. */
  readonly #queues = new DeliveryQueues();

  constructor(environment: () => MeetingEngineEnvironment) {
    this.#environment = environment;
  }

  #environmentNow(): MeetingEngineEnvironment {
    this.#env ??= this.#environment();
    return this.#env;
  }

  #watcherSwitch(env: MeetingEngineEnvironment): MicWatcherSwitch {
    this.#watcher ??= new MicWatcherSwitch((enabled) => env.host.setMicWatcherEnabled(enabled));
    return this.#watcher;
  }

  /** Builds and starts the engine of `userId`; nothing when one runs. */
  start(userId: string): void {
    if (this.#engine !== null) {
      return;
    }
    const env = this.#environmentNow();
    const engine = this.#build(env, userId);
    this.#engine = engine;
    const watcher = this.#watcherSwitch(env);
    watcher.own(engine);

    engine.binding.catch((error: unknown) => {
      console.error(`${CONSOLE} capture listeners failed to bind:`, error);
      if (this.#engine === engine) {
        this.#engine = null;
        this.#retire(env, engine);
      }
    });

    env.preferences
      .proposeDetectedCalls()
      .then((enabled) => watcher.set(engine, enabled))
      .catch((error: unknown) => console.error(`${CONSOLE} mic watcher enable failed:`, error));

    // The old engine's stop has put its capture's delivery in the queue before this.
    void this.#teardown
      .then(() => engine.pipeline.recoverAtStart())
      .then(async ({ recovered, titles }) => {
        if (recovered > 0 && this.#engine?.userId === userId) {
          const title = titles.find((t): t is string => typeof t === "string" && t.trim() !== "") ?? "Orvane";
          await env.notify({ title, body: env.texts().meetings.notifications.recoveredBody }).catch(() => undefined);
        }
      })
      .catch((error: unknown) => console.error(`${CONSOLE} capture recovery failed:`, error));

    void this.refreshSchedule();
  }

  /** Tears the current engine down: a running capture is stopped and settled first. */
  stop(): Promise<void> {
    const engine = this.#engine;
    if (engine === null || this.#env === null) {
      return this.#teardown;
    }
    this.#engine = null;
    this.#retire(this.#env, engine);
    return this.#teardown;
  }

  #retire(env: MeetingEngineEnvironment, engine: Engine): void {
    this.#teardown = this.#tearDown(env, engine);
  }

  /**
   * Stops a running capture and gives its delivery a few seconds more (a sign-out waits for
   * this); what is still on its way then stays on file and is sent later. The engine goes on.
   */
  async settleCapture(): Promise<void> {
    const engine = this.#engine;
    if (engine === null) {
      return;
    }
    await engine.pipeline.stop("user");
    let timer: ReturnType<typeof setTimeout> | undefined;
    await Promise.race([engine.pipeline.settled(), new Promise((resolve) => (timer = setTimeout(resolve, SETTLE_DELIVERY_WAIT_MS)))]);
    clearTimeout(timer);
  }

  /** Sends a pending capture the server refused again, from the transcripts list. */
  async retryPending(captureId: string): Promise<void> {
    await this.#engine?.pipeline.retryPending(captureId);
  }

  /** Gives up a pending capture: it leaves this computer and is never sent. */
  async discardPending(captureId: string): Promise<void> {
    await this.#engine?.pipeline.discardPending(captureId);
  }

  /** Starts a capture of an upcoming meeting at once; the outcome shows on the island. */
  startManualCapture(meeting: Pick<UpcomingMeeting, "id" | "title" | "endTime">): void {
    const engine = this.#engine;
    if (engine === null) {
      return;
    }
    void this.#startCapture(engine, {
      meetingId: meeting.id,
      title: meeting.title,
      trigger: "manual",
      detectedApp: null,
      endTimeMs: meeting.endTime.getTime(),
    });
  }

  /** The capture as the meetings screen shows it; the same object until it changes. */
  captureState = (): ScreenCaptureState => this.#captureState;

  /** Calls `listener` at each change of captureState(); returns the unsubscription. */
  onCaptureState = (listener: () => void): (() => void) => {
    this.#captureListeners.add(listener);
    return () => void this.#captureListeners.delete(listener);
  };

  #setCaptureState(state: ScreenCaptureState): void {
    if (state.phase === this.#captureState.phase && state.meetingId === this.#captureState.meetingId) {
      return;
    }
    this.#captureState = state;
    for (const listener of [...this.#captureListeners]) {
      listener();
    }
  }

  /** A start through the pipeline; the screen sees it starting, unless another capture holds it. */
  #startCapture(engine: Engine, request: Parameters<MeetingCapturePipeline["start"]>[0]) {
    const fresh = this.#captureState.phase === "idle" && !engine.pipeline.isActive();
    if (fresh) {
      this.#setCaptureState({ phase: "starting", meetingId: request.meetingId ?? null });
    }
    const settle = () => {
      if (fresh && this.#captureState.phase === "starting") {
        this.#setCaptureState(NO_CAPTURE);
      }
    };
    return engine.pipeline.start(request).then(
      (result) => {
        if (result.started) engine.detector.captureStarted();
        else settle();
        return result;
      },
      (error: unknown) => {
        settle();
        throw error;
      },
    );
  }

  /** Follows the capture's publications: recording from "started", idle once it has ended. */
  #followStream(message: MeetingCaptureStreamMessage, controls: MeetingCaptureControls): void {
    if (message.kind === "started") {
      this.#setCaptureState({ phase: "recording", meetingId: this.#captureState.meetingId });
    } else if (message.kind === "ended" && controls.snapshot().phase !== "recording" && this.#captureState.phase === "recording") {
      this.#setCaptureState(NO_CAPTURE);
    }
  }

  async refreshSchedule(): Promise<void> {
    const engine = this.#engine;
    if (engine === null) {
      return;
    }
    try {
      await engine.scheduler.refresh();
    } catch (error) {
      console.error(`${CONSOLE} capture schedule refresh failed:`, error);
    }
  }

  /** The running engine's user, or null. */
  currentUserId(): string | null {
    return this.#engine?.userId ?? null;
  }

  #build(env: MeetingEngineEnvironment, userId: string): Engine {
    const texts = () => env.texts();
    const controls = new MeetingCaptureControls({
      now: () => env.now(),
      setMicrophoneMuted: (muted) => env.host.setMixMuted(muted),
      publishStream: (message) => {
        env.channel.publishStream(message).catch(() => undefined);
        this.#followStream(message, controls);
      },
      syncTrayMute: (muted) => env.host.setTrayCaptureMenu(true, muted),
      onMuteError: (error, muting) => {
        console.error(`${CONSOLE} microphone mute failed:`, error);
        const t = texts().toasts.meetings;
        env.toast.error(muting ? t.muteFailed : t.unmuteFailed);
      },
      notifyArmed: (proposal) =>
        env.notify({
          title: proposalTitle(texts(), proposal),
          body:
            proposal.source === "call"
              ? texts().meetings.notifications.callDetectedBody
              : texts().meetings.notifications.captureReadyBody,
        }),
      notifyBusy: (proposal) =>
        env.notify({ title: proposalTitle(texts(), proposal), body: texts().meetings.notifications.busyBody }),
    });

    // A capture's delivery may end after its user signed out: what it says goes to that
    // user's session only, never to the account signed in since.
    const toUser =
      <A extends unknown[]>(notice: (...args: A) => void) =>
      (...args: A) => {
        if (this.#engine?.userId === userId) {
          notice(...args);
        }
      };
    const notices: PipelineNotices = {
      microphoneDenied: () => env.toast.error(texts().toasts.meetings.microphoneDenied),
      systemAudioDegraded: () => {
        const t = texts().toasts.meetings;
        env.toast.info(`${t.systemAudioDisabled}. ${t.systemAudioRelaunch}`, {
          label: t.openSettings,
          onClick: () => void env.openSystemAudioSettings().catch(() => undefined),
        });
      },
      startFailed: (error) => env.toast.error(messageOf(error) ?? texts().toasts.meetings.captureStartFailed),
      syncPending: toUser(() => env.toast.info(texts().toasts.meetings.syncPending)),
      discardPending: toUser(() => env.toast.info(texts().toasts.meetings.discardPending)),
      syncSaveFailed: toUser(() => env.toast.error(texts().toasts.meetings.syncSaveFailed)),
      recordingSaveFailed: toUser(() => env.toast.error(texts().toasts.meetings.recordingSaveFailed)),
      syncRefused: toUser(() => env.toast.error(texts().toasts.meetings.syncRefused)),
      captureMenu: (active) => {
        void env.host
          .setTrayRecording(active)
          .catch(() => undefined)
          .then(() => env.host.setTrayCaptureMenu(active, false))
          .catch(() => undefined);
      },
      captureFinished: toUser((title: string, reason: MeetingStopReason, settlement: MeetingCaptureSettlement) => {
        const shown = title.trim() === "" ? "Orvane" : title;
        env.notify({ title: shown, body: finishedBody(texts(), reason, settlement) }).catch(() => undefined);
      }),
    };

    const transcribe = env.createTranscriber(userId);
    let engineRef: Engine | null = null;
    const pipeline = new MeetingCapturePipeline({
      now: () => env.now(),
      monotonic: () => (env.monotonic ?? (() => performance.now()))(),
      userId,
      controls,
      backend: env.backend,
      pending: env.pending,
      permissions: env.permissions,
      openMix: (microphoneOnly) => env.openMix(microphoneOnly),
      transcribe,
      notices,
      queue: this.#queues.of(userId),
      // The page's engine is that of the user signed in on it.
      signedInUser: () => this.#engine?.userId ?? null,
      afterStop: () => {
        if (engineRef !== null && this.#engine === engineRef) {
          void this.refreshSchedule();
        }
      },
    });

    const detector = new CallCaptureDetector({
      now: () => env.now(),
      isCaptureActive: () => pipeline.isActive(),
      isCallCaptureActive: () => pipeline.activeTrigger() === "mic_detected",
      isProposalArmed: () => controls.armedProposal() !== null,
      hasCalendarMeetingNow: async () => {
        const now = env.now();
        const meetings = await env.backend.listUpcoming();
        return meetings.some((m) => m.startTime.getTime() <= now && now < m.endTime.getTime());
      },
      proposeCallCapture: (proposal) => controls.propose(proposal),
      stopCallCapture: () => void pipeline.stop("mic_released"),
      releaseStopMs: () => env.callReleaseStopMs(),
    });

    const scheduler = new MeetingCaptureScheduler({
      now: () => env.now(),
      listUpcoming: () => env.backend.listUpcoming(),
      syncBeforeCapture: async () => {
        await env.backend.syncNow({ source: "precapture" });
        await this.refreshSchedule();
      },
      proposeCapture: (meeting) =>
        controls.propose(
          {
            source: "calendar",
            title: meeting.title,
            meetingId: meeting.id,
            detectedApp: null,
            endTimeMs: meeting.endTime.getTime(),
          },
          meeting.startTime.getTime(),
        ),
    });

    const onAction = (action: MeetingCaptureAction) => {
      switch (action.kind) {
        case "start": {
          const proposal = controls.armedProposal();
          if (proposal === null) {
            return;
          }
          void this.#startCapture(engine, {
            meetingId: proposal.meetingId,
            title: proposal.title,
            detectedApp: proposal.detectedApp,
            endTimeMs: proposal.endTimeMs,
            trigger: proposal.source === "call" ? "mic_detected" : "calendar",
          }).then((result) => {
            if (!result.started) {
              controls.reportStartFailure(result.reason);
            }
          });
          return;
        }
        case "stop":
          void pipeline.stop("user");
          return;
        case "toggle-mute":
          void controls.toggleMute();
          return;
        case "dismiss":
          controls.dismiss();
          return;
        case "request-replay":
          controls.replay();
          return;
      }
    };

    let lastFocusRefresh = env.now();
    // The start of the engine resumes them; later, a regained focus or network tries again.
    let lastPendingRetry = env.now();
    const retryPending = () => {
      const now = env.now();
      if (now - lastPendingRetry >= PENDING_RETRY_SPACING_MS) {
        lastPendingRetry = now;
        void pipeline.resumePending();
      }
    };
    const binding = bindAll([
      () => env.channel.subscribeActions(onAction),
      () => env.host.onCaptureMuteRequested(() => void controls.toggleMute()),
      () => env.host.onCaptureStopRequested(() => void pipeline.stop("user")),
      () => env.host.onMicUsageChanged((change) => void detector.handle(change)),
      () =>
        env.host.onMainWindowFocused(() => {
          const now = env.now();
          if (now - lastFocusRefresh >= FOCUS_REFRESH_SPACING_MS) {
            lastFocusRefresh = now;
            void this.refreshSchedule();
          }
          retryPending();
        }),
      () => env.host.onOnline(retryPending),
    ]);

    const engine: Engine = {
      userId,
      scheduler,
      controls,
      pipeline,
      detector,
      binding,
      unsubscribePreferences: () => {},
    };
    engineRef = engine;
    engine.unsubscribePreferences = env.preferences.subscribe((enabled) => {
      this.#watcherSwitch(env)
        .set(engine, enabled)
        .catch(() => undefined);
    });
    return engine;
  }

  async #tearDown(env: MeetingEngineEnvironment, engine: Engine): Promise<void> {
    engine.scheduler.dispose();
    try {
      await engine.pipeline.stop("user");
    } catch (error) {
      console.error(`${CONSOLE} capture stop failed:`, error);
    }
    engine.detector.dispose();
    engine.controls.dispose();
    engine.unsubscribePreferences();
    void this.#watcherSwitch(env)
      .set(engine, false)
      .catch(() => undefined);
    try {
      const unbind = await engine.binding;
      await unbind();
    } catch {
      // Nothing was left bound.
    }
  }
}

/** Binds every listener; a failure undoes those bound and fails the whole binding. */
async function bindAll(binders: Array<() => Promise<UnlistenFn>>): Promise<UnlistenFn> {
  const settled = await Promise.allSettled(binders.map((bind) => bind()));
  const bound = settled.flatMap((result) => (result.status === "fulfilled" ? [result.value] : []));
  const failure = settled.find((result): result is PromiseRejectedResult => result.status === "rejected");
  const unbindAll = async () => {
    await Promise.allSettled(bound.map((unbind) => unbind()));
  };
  if (failure !== undefined) {
    await unbindAll();
    throw failure.reason;
  }
  let done = false;
  return async () => {
    if (!done) {
      done = true;
      await unbindAll();
    }
  };
}

/** What the screens use of the engine: a capture started or stopped by hand, its state, a schedule refresh. */
export type ScreenCaptureControls = Pick<
  MeetingCaptureController,
  "startManualCapture" | "refreshSchedule" | "captureState" | "onCaptureState" | "settleCapture"
>;

/** What the transcripts list uses of the engine: a pending capture sent again or given up. */
export type PendingSyncControls = Pick<MeetingCaptureController, "retryPending" | "discardPending">;
