// Dictation feedback outside the window: the menu-bar recording mark and elapsed-time title,
// the start and stop sounds, system notifications, and the lowered output volume.

import { soundUrls } from "../assets/sound-files.ts";
import { LEFT_ON_CLIPBOARD, type DictationSessionRecord } from "../frame/dictation-outbox.ts";
import { currentTexts } from "../frame/i18n.tsx";
import { notify as systemNotify, type SystemNotification } from "../frame/notifications.ts";
import {
  loadPreferences,
  subscribePreferences,
  type Preferences,
  type PreferencesListener,
} from "../frame/preferences.ts";
import { applyAudioDucking, restoreAudioDucking, setTrayRecording, setTrayTitle } from "./feedback-host.ts";
import type { DictationStatus } from "./island-publisher.ts";

/** The part of an actor snapshot the observers read. */
export interface FeedbackSnapshot {
  state: DictationStatus;
  sessionId?: string;
  terminal?: Pick<DictationSessionRecord, "id" | "status" | "failureReason">;
  history?: readonly { sessionId: string; speechLost?: true }[];
  pressRefusedAt?: number;
}

/** The actor as the observers see it. */
export interface SnapshotSource {
  subscribe(listener: (snapshot: FeedbackSnapshot) => void): () => void;
}

export type Dispose = () => void;

export const NOTIFICATION_TITLE = "Orvane";
export const TITLE_TICK_MS = 1000;
export const DUCKING_DELAY_MS = 30;

/** "m:ss" of the elapsed time; minutes are not folded into hours. */
export function formatElapsed(ms: number): string {
  const seconds = Math.floor(Math.max(0, ms) / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

// ------------------------------------------------------------------ menu-bar item

// Menu-bar commands run one after another, in call order: two commands in flight together
// could complete out of order on the host and leave a stale mark or title.
let trayQueue: Promise<void> = Promise.resolve();

function queueTray(command: () => Promise<void>): void {
  trayQueue = trayQueue.then(command).catch(() => {
    // A failed menu-bar command leaves the item as it was; nothing retries it.
  });
}

/** Settles once every menu-bar command queued so far has completed. */
export function trayCommandsSettled(): Promise<void> {
  return trayQueue;
}

// ------------------------------------------------------------------ sounds

export type SoundName = "start" | "stop" | "error";

interface Sound {
  audio: HTMLAudioElement;
  url: string;
  /** Settles once the element holds the sound's bytes. */
  source?: Promise<void>;
}

function createSound(url: string): Sound {
  const audio = new Audio();
  audio.preload = "auto";
  return { audio, url };
}

// Created once when the interface loads; none where the page offers no audio element.
const sounds: Record<SoundName, Sound> | null =
  typeof Audio === "undefined"
    ? null
    : {
        start: createSound(soundUrls.recordStart),
        stop: createSound(soundUrls.recordStop),
        error: createSound(soundUrls.recordError),
      };

/**
 * The desktop web view's media engine reads no address of the program's own scheme, so each
 * sound is handed to it as a blob of its bytes, fetched once.
 */
function loadSound(sound: Sound): Promise<void> {
  sound.source ??= fetch(sound.url)
    .then((response) => {
      if (!response.ok) {
        throw new Error(`${sound.url}: ${response.status}`);
      }
      return response.blob();
    })
    .then(
      (blob) => {
        sound.audio.src = URL.createObjectURL(blob);
      },
      (error: unknown) => {
        sound.source = undefined; // the next play tries again
        throw error;
      },
    );
  return sound.source;
}

// The sounds whose failure to play has been logged: each is logged once, not at every dictation.
const failedSounds = new Set<SoundName>();

function soundFailed(name: SoundName, error: unknown): void {
  if (failedSounds.has(name)) {
    return;
  }
  failedSounds.add(name);
  console.error(`[feedback] the ${name} sound could not play`, error);
}

/** A play cut off by a newer play of the same sound; not a failure. */
function cutOff(error: unknown): boolean {
  return error instanceof DOMException && error.name === "AbortError";
}

/** Loads the element again; settles once it can play, or fails with its error. */
function freshLoad(audio: HTMLAudioElement): Promise<void> {
  return new Promise((resolve, reject) => {
    const settle = (error?: unknown) => {
      audio.removeEventListener("canplay", ready);
      audio.removeEventListener("error", failed);
      if (error === undefined) {
        resolve();
      } else {
        reject(error);
      }
    };
    const ready = () => settle();
    const failed = () => settle(audio.error ?? new Error("the sound could not be loaded"));
    audio.addEventListener("canplay", ready);
    audio.addEventListener("error", failed);
    audio.load();
  });
}

/**
 * Plays the sound from its start, cutting off a play of it in progress; a failure is logged once.
 *
 * The element is loaded again before every play. The desktop web view's media engine places a
 * play's samples in the sound server's stream by a clock of its own, and once the element has
 * waited paused the two no longer agree: the first play after loading is written as far ahead
 * of the stream as the element waited (seconds late), a later play behind it (its start, or the
 * whole sound, lost). A fresh load gives each play a stream that starts with it, so the sound
 * is heard at once and whole.
 */
export function playSound(name: SoundName): Promise<void> {
  const sound = sounds?.[name];
  if (sound === undefined) {
    return Promise.resolve();
  }
  return loadSound(sound)
    .then(() => freshLoad(sound.audio))
    .then(() => sound.audio.play())
    .catch((error: unknown) => {
      if (!cutOff(error)) {
        soundFailed(name, error);
      }
    });
}

/** Starts fetching the sounds, so that the first one plays without waiting for its bytes. */
export function preloadSounds(): void {
  if (sounds !== null) {
    void loadSound(sounds.start).catch(() => undefined);
    void loadSound(sounds.stop).catch(() => undefined);
    void loadSound(sounds.error).catch(() => undefined);
  }
}

// ------------------------------------------------------------------ feedback

export interface FeedbackDeps {
  loadPreferences: () => Promise<Preferences>;
  subscribePreferences: (listener: PreferencesListener) => () => void;
  playSound: (name: SoundName) => void;
  preloadSounds: () => void;
  notify: (notification: SystemNotification) => Promise<void>;
  setTrayRecording: (recording: boolean) => Promise<void>;
  setTrayTitle: (title: string) => Promise<void>;
  now: () => number;
}

const defaultFeedbackDeps: FeedbackDeps = {
  loadPreferences,
  subscribePreferences,
  playSound,
  preloadSounds,
  notify: systemNotify,
  setTrayRecording,
  setTrayTitle,
  now: () => Date.now(),
};

type DictationToast = "failed" | "audioLost" | "speechLost" | "inserted";

/** Why a dictation's text is partial: its microphone, or its connection to the speech service. */
function partialToast(snapshot: FeedbackSnapshot, sessionId: string): DictationToast {
  const item = snapshot.history?.find((entry) => entry.sessionId === sessionId);
  return item?.speechLost === true ? "speechLost" : "audioLost";
}

/**
 * Follows the actor's published state: recording mark, elapsed-time title, sounds and
 * notifications. Resolves with the dispose function once the preferences are loaded.
 */
export async function DictationFeedback(
  actor: SnapshotSource,
  overrides: Partial<FeedbackDeps> = {},
): Promise<Dispose> {
  const deps = { ...defaultFeedbackDeps, ...overrides };
  let prefs = await deps.loadPreferences();
  deps.preloadSounds();
  let timer: ReturnType<typeof setInterval> | null = null;
  let recordingStartedAt = 0;
  let lastStatus: DictationStatus = "idle";
  let lastRefusal: number | undefined;
  // Failures already announced, by record id (or by session for a failure without a record),
  // so each failed dictation is notified exactly once, even when two failures follow each
  // other without another state in between.
  const notifiedFailures = new Set<string>();
  const announcedRecords = new Set<string>();

  const tray = {
    recording: (on: boolean) => queueTray(() => deps.setTrayRecording(on)),
    title: (title: string) => queueTray(() => deps.setTrayTitle(title)),
  };

  const send = (key: DictationToast) => {
    if (prefs.notifications.systemMode === "off") return;
    if (key === "inserted" && prefs.notifications.systemMode !== "all") return;
    const body = currentTexts().toasts.dictation[key];
    deps.notify({ title: NOTIFICATION_TITLE, body }).catch(() => undefined);
  };

  const notifyFailure = (key: string | undefined) => {
    if (key !== undefined) {
      if (notifiedFailures.has(key)) return;
      notifiedFailures.add(key);
    }
    send("failed");
  };

  const stopTimer = () => {
    if (timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  };

  const startTimer = () => {
    stopTimer();
    tray.title(formatElapsed(0));
    timer = setInterval(() => tray.title(formatElapsed(deps.now() - recordingStartedAt)), TITLE_TICK_MS);
  };

  const onSnapshot = (snapshot: FeedbackSnapshot) => {
    const was = lastStatus === "recording";
    const now = snapshot.state === "recording";
    const changed = snapshot.state !== lastStatus;
    lastStatus = snapshot.state;

    if (now && !was) {
      recordingStartedAt = deps.now();
      tray.recording(true);
      if (prefs.notifications.menuBarIndicator === "timer") startTimer();
      if (prefs.behavior.playSoundOnRecord) deps.playSound("start");
    } else if (was && !now) {
      tray.recording(false);
      stopTimer();
      tray.title("");
      if (prefs.behavior.playSoundOnRecord) deps.playSound("stop");
    }

    // A press that could start nothing: the error sound, at once.
    if (snapshot.pressRefusedAt !== undefined && snapshot.pressRefusedAt !== lastRefusal) {
      lastRefusal = snapshot.pressRefusedAt;
      if (prefs.behavior.playSoundOnRecord) deps.playSound("error");
    }

    // A record can be published in more than one snapshot; it is announced once.
    const record = snapshot.terminal;
    const fresh = record !== undefined && !announcedRecords.has(record.id) ? record : undefined;
    if (fresh !== undefined) {
      announcedRecords.add(fresh.id);
      if (fresh.status === "failed") {
        // The record identifies the failure, whatever state is shown.
        notifyFailure(fresh.id);
      } else if (fresh.status === "done" && fresh.failureReason !== LEFT_ON_CLIPBOARD) {
        // A text left on the clipboard was not seen to go in: it is not announced as inserted.
        send(fresh.failureReason === "audio_lost" ? partialToast(snapshot, fresh.id) : "inserted");
      }
    }
    if (snapshot.state === "failed" && changed && fresh?.status !== "failed") {
      notifyFailure(snapshot.sessionId);
    }
  };

  const onPreferences: PreferencesListener = (section, values) => {
    prefs = { ...prefs, [section]: values };
    if (section !== "notifications" || lastStatus !== "recording") return;
    if (prefs.notifications.menuBarIndicator === "timer") {
      startTimer();
    } else {
      stopTimer();
      tray.title("");
    }
  };

  const unsubscribeActor = actor.subscribe(onSnapshot);
  const unsubscribePrefs = deps.subscribePreferences(onPreferences);
  return () => {
    unsubscribeActor();
    unsubscribePrefs();
    stopTimer();
    tray.recording(false);
    tray.title("");
  };
}

// ------------------------------------------------------------------ output volume

export interface DuckingDeps {
  loadPreferences: () => Promise<Preferences>;
  subscribePreferences: (listener: PreferencesListener) => () => void;
  apply: (percent: number) => Promise<void>;
  restore: () => Promise<void>;
}

const defaultDuckingDeps: DuckingDeps = {
  loadPreferences,
  subscribePreferences,
  apply: applyAudioDucking,
  restore: restoreAudioDucking,
};

/**
 * Lowers the output volume 30 ms after each recording snapshot while the user asks for it,
 * and restores it when the recording ends, the setting is turned off, or at dispose.
 */
export async function OutputDucking(
  actor: SnapshotSource,
  overrides: Partial<DuckingDeps> = {},
): Promise<Dispose> {
  const deps = { ...defaultDuckingDeps, ...overrides };
  let audioPrefs = (await deps.loadPreferences()).audio;
  let status: DictationStatus = "idle";
  let pendingApply: ReturnType<typeof setTimeout> | null = null;
  let wasDuckingActive = false;

  const cancelPending = () => {
    if (pendingApply !== null) {
      clearTimeout(pendingApply);
      pendingApply = null;
    }
  };

  const restore = () => {
    deps.restore().catch((error: unknown) => console.error("[audio-ducking] restore failed", error));
  };

  const evaluate = () => {
    if (status === "recording" && audioPrefs.duckOtherApps) {
      cancelPending();
      pendingApply = setTimeout(() => {
        pendingApply = null;
        wasDuckingActive = true;
        deps.apply(audioPrefs.duckPercent).catch((error: unknown) => console.error("[audio-ducking] apply failed", error));
      }, DUCKING_DELAY_MS);
      return;
    }
    cancelPending();
    if (wasDuckingActive) {
      wasDuckingActive = false;
      restore();
    }
  };

  const unsubscribeActor = actor.subscribe((snapshot) => {
    status = snapshot.state;
    evaluate();
  });
  const unsubscribePrefs = deps.subscribePreferences((section, values) => {
    if (section !== "audio") return;
    audioPrefs = values as Preferences["audio"];
    evaluate();
  });
  return () => {
    unsubscribeActor();
    unsubscribePrefs();
    cancelPending();
    wasDuckingActive = false;
    restore();
  };
}
