// Connects the island's store to the main window: the three window-to-window streams and the
// preference broadcast feed it, the user's actions go back on the topics' actions names, and
// the microphone level feeds the level bars.

import type { DictationAction, DictationStreamMessage, IslandStreamState } from "../dictation/island-publisher.ts";
import type {
  MeetingCaptureAction,
  MeetingCaptureSnapshot,
  MeetingCaptureStreamMessage,
} from "../meetings/capture-controls.ts";
import { dictationChannel } from "../dictation/island-publisher.ts";
import { writeClipboardText } from "../frame/clipboard.ts";
import { followIslandAlwaysVisible } from "../frame/preferences.ts";
import type { UpdaterAction, UpdaterStreamMessage } from "../frame/updater-store.ts";
import { subscribeWithReplay, windowChannel, type KindMessage, type WindowChannel } from "../frame/window-channels.ts";
import { subscribeMicLevel } from "./island-host.ts";
import type { IslandStore, IslandStoreEnvironment } from "./island-store.ts";
import type { LevelHolder } from "./level-bars.tsx";

export type { MeetingCaptureSnapshot, MeetingCaptureStreamMessage, MeetingCaptureAction };

export type { UpdaterAction, UpdaterStreamMessage } from "../frame/updater-store.ts";

export interface IslandChannels {
  dictation: WindowChannel<DictationStreamMessage, DictationAction>;
  meeting: WindowChannel<MeetingCaptureStreamMessage, MeetingCaptureAction>;
  updater: WindowChannel<UpdaterStreamMessage, UpdaterAction>;
}

export function islandChannels(): IslandChannels {
  return {
    dictation: dictationChannel(),
    meeting: windowChannel<MeetingCaptureStreamMessage, MeetingCaptureAction>("meetings:capture"),
    updater: windowChannel<UpdaterStreamMessage, UpdaterAction>("updater"),
  };
}

type IslandResultFields = NonNullable<IslandStreamState["result"]>;

function applyDictationState(store: IslandStore, state: IslandStreamState["state"]): void {
  if (state.status === "failed" && state.sttFailure != null) {
    store.setDictationSttBlocked(state.sttFailure);
  } else {
    store.setDictationState(state.status, state.profileName);
  }
}

function applyDictationResult(store: IslandStore, result: IslandResultFields): void {
  if (result.outcome === "inserted") {
    store.setDictationInserted(result.wordCount, result.occurredAtMs);
  } else if (result.outcome === "on_clipboard") {
    store.setDictationOnClipboard(result.occurredAtMs);
  } else if (result.outcome === "insert_failed") {
    store.setDictationInsertFailed(result.finalText, result.wordCount, result.occurredAtMs);
  }
}

/** Feeds one "dictation:stream" message to the store. */
export function applyDictationMessage(store: IslandStore, message: DictationStreamMessage): void {
  switch (message.kind) {
    case "state":
      applyDictationState(store, message);
      break;
    case "transcript":
      store.setDictationTranscript(message.text);
      break;
    case "result":
      applyDictationResult(store, message);
      break;
    case "result-dismissed":
      store.dismissDictationFailure(message.occurredAtMs);
      break;
    case "press-refused":
      store.setDictationPressRefused();
      break;
    case "replay": {
      const { state, transcript, result } = message.snapshot;
      applyDictationState(store, state);
      store.setDictationTranscript(transcript ?? "");
      if (result != null) {
        applyDictationResult(store, result);
      }
      break;
    }
  }
}

/** Feeds one "meetings:capture-stream" message to the store. */
export function applyMeetingMessage(store: IslandStore, message: MeetingCaptureStreamMessage): void {
  switch (message.kind) {
    case "propose":
      store.setMeetingProposal();
      break;
    case "started":
      store.setMeetingStarted();
      break;
    case "start-failed":
      store.setMeetingStartFailed(message.reason);
      break;
    case "state":
      store.setMeetingState(message.muted, message.reconnecting, message.elapsedSeconds);
      break;
    case "replay": {
      const snapshot = message.snapshot;
      if (snapshot.phase === "idle") {
        store.resetMeeting();
      } else if (snapshot.phase === "armed") {
        store.setMeetingProposal();
      } else {
        store.setMeetingStarted();
        store.setMeetingState(snapshot.muted, snapshot.reconnecting, snapshot.elapsedSeconds);
      }
      break;
    }
    case "ended":
      store.setMeetingEnded(message.outcome ?? null);
      break;
  }
}

/** Feeds one "updater:stream" message to the store. */
export function applyUpdaterMessage(store: IslandStore, message: UpdaterStreamMessage): void {
  if (message.kind === "state") {
    store.setUpdateReady(message.ready === true);
  }
}

/**
 * Subscribes the three streams, each asking its producer for a replay once registered. A
 * stream whose registration fails is logged and left out. The result releases all three.
 */
export function subscribeIslandStreams(store: IslandStore, channels: IslandChannels = islandChannels()): () => void {
  const releases = [
    subscribeWithReplay(
      channels.dictation,
      (message) => applyDictationMessage(store, message),
      (error) => console.error("[island] dictation stream failed", error),
    ),
    subscribeWithReplay(
      channels.meeting,
      (message) => applyMeetingMessage(store, message),
      (error) => console.error("[island] meeting stream failed", error),
    ),
    subscribeWithReplay(
      channels.updater,
      (message) => applyUpdaterMessage(store, message),
      (error) => console.error("[island] updater stream failed", error),
    ),
  ];
  return () => {
    for (const release of releases) release();
  };
}

/** What the bar's buttons do beyond the store's own operations. */
export interface IslandActions {
  /** Copies the failed insertion's text; once copied, the main window stops offering it. */
  recover(): Promise<void>;
  startMeeting(): void;
  stopMeeting(): void;
  toggleMute(): void;
  dismissMeeting(): void;
  restart(): void;
}

function send<A extends KindMessage>(channel: Pick<WindowChannel<KindMessage, A>, "sendAction">, action: A): void {
  channel.sendAction(action).catch((error: unknown) => {
    // Not retried: the producer's next state or replay repairs the island.
    console.error("[island] action failed", action.kind, error);
  });
}

export function createIslandActions(store: IslandStore, channels: IslandChannels = islandChannels()): IslandActions {
  return {
    async recover() {
      const occurredAtMs = await store.recoverText();
      if (occurredAtMs !== null) {
        send(channels.dictation, { kind: "dismiss-result", outcome: "insert_failed", occurredAtMs });
      }
    },
    startMeeting() {
      store.requestMeetingStart();
      send(channels.meeting, { kind: "start" });
    },
    stopMeeting() {
      send(channels.meeting, { kind: "stop" });
    },
    toggleMute() {
      send(channels.meeting, { kind: "toggle-mute" });
    },
    dismissMeeting() {
      store.resetMeeting();
      send(channels.meeting, { kind: "dismiss" });
    },
    restart() {
      send(channels.updater, { kind: "restart" });
    },
  };
}

/** The part of the island window the wiring needs. */
export interface WiredWindow {
  initialize(): Promise<void>;
}

/**
 * Page start, in order: the window is made click-through and placed, the preference
 * `island.alwaysVisible` is followed, and the microphone level feeds `levels`. A failed step
 * tears down what was set up and logs "[island] wiring failed". Resolves with the teardown.
 */
export async function wireIsland(window: WiredWindow, store: IslandStore, levels: LevelHolder): Promise<() => void> {
  const teardowns: Array<() => void> = [];
  const teardown = () => {
    for (const release of teardowns.splice(0).reverse()) release();
  };
  try {
    await window.initialize();
    const unlistenPreferences = await followIslandAlwaysVisible(store.setAlwaysVisible);
    teardowns.push(() => void unlistenPreferences());
    const unsubscribeLevel = await subscribeMicLevel((level) => {
      levels.level = level;
    });
    teardowns.push(unsubscribeLevel);
  } catch (error) {
    teardown();
    console.error("[island] wiring failed", error);
  }
  return teardown;
}

/** The part of the island window the store drives. */
export interface ShownWindow {
  show(): Promise<void>;
  hide(): Promise<void>;
}

/**
 * The store's environment on the page: the island window, the page's timers and display
 * frames, the clipboard, the history (its module loaded on first use) and the console.
 */
export function islandStoreEnvironment(window: ShownWindow): IslandStoreEnvironment {
  return {
    showWindow: () => window.show(),
    hideWindow: () => window.hide(),
    now: () => Date.now(),
    schedule: (callback, delayMs) => globalThis.setTimeout(callback, delayMs) as unknown as number,
    cancelSchedule: (handle) => globalThis.clearTimeout(handle),
    requestFrame: (callback) => globalThis.requestAnimationFrame(() => callback()),
    cancelFrame: (handle) => globalThis.cancelAnimationFrame(handle),
    copyText: (text) => writeClipboardText(text),
    loadRecentHistory: async () => (await import("./island-history.ts")).loadRecentIslandHistory(),
    reportError: (operation, error) => console.error(`[island] ${operation} failed`, error),
  };
}
