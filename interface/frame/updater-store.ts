// The update manager's state machine, one update at a time: check, offer, download with
// progress, ready to restart; automatic checks every 6 hours and manual checks on request.
// Besides the state, which drives the floating card and reverts to idle, the store keeps the
// last real outcome (up to date, failed, an update available), which the status lines show.
// The shell's updater and the clock are passed in, so tests drive both.

import { errorDetail } from "./errors.ts";

/** What the interface knows of an offered update. */
export interface UpdateMeta {
  version: string;
  notes: string;
  critical: boolean;
  /** Why the update cannot be put in place on this computer (its folder is read-only), if so. */
  installBlocked?: string;
}

export type UpdaterState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "available"; meta: UpdateMeta }
  | { kind: "downloading"; meta: UpdateMeta; downloaded: number; total: number | null }
  | { kind: "ready"; meta: UpdateMeta }
  | { kind: "up_to_date"; at: number }
  | { kind: "error"; message: string; at: number; during?: "check" | "install" };

/**
 * What the status lines show: the state, except that in "idle" the last real outcome stays
 * visible (a failed check stays failed until a check succeeds, a dismissed offer is still
 * available).
 */
export type UpdaterStatus = UpdaterState;

export type UpdaterKind = UpdaterState["kind"];

/** Main window to every window on "updater:stream". */
export type UpdaterStreamMessage = { kind: "state"; ready: boolean };
/** Island to main window on "updater:actions"; any kind but "request-replay" asks for the restart. */
export type UpdaterAction = { kind: "request-replay" } | { kind: "restart" };

/** The shell updater's progress messages during a download and install. */
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

/** An update found by a check: what is needed to show and to install it. */
export interface UpdateHandle {
  version: string;
  /** The release notes text, if the feed gave any. */
  body: string | null;
  /** Why the update cannot be installed here, or null. */
  installBlocked?: string | null;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
}

/** The shell services the store uses. */
export interface UpdaterShell {
  /** Nothing when there is no newer version. */
  check(): Promise<UpdateHandle | null>;
  restart(): Promise<void>;
}

export interface UpdaterClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
  setInterval(run: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

export const systemClock: UpdaterClock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (id) => globalThis.clearTimeout(id as ReturnType<typeof globalThis.setTimeout>),
  setInterval: (run, ms) => globalThis.setInterval(run, ms),
  clearInterval: (id) => globalThis.clearInterval(id as ReturnType<typeof globalThis.setInterval>),
};

export const AUTO_CHECK_INTERVAL_MS = 21_600_000;
export const REVERT_DELAY_MS = 3000;
/**
 * The shell gives up on the update feed 60 s after a check starts; so does the page, in case the
 * shell's answer never comes.
 */
export const CHECK_DEADLINE_MS = 60_000;
export const CHECK_TIMED_OUT = "the update feed did not answer in time";

/**
 * The release notes are plain text, or a JSON object whose `changelog` is the notes and whose
 * `critical` (the JSON value true only) marks the update critical.
 */
export function readUpdateMeta(version: string, body: string | null | undefined): UpdateMeta {
  const text = body ?? "";
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { version, notes: text, critical: false };
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) {
    return { version, notes: text, critical: false };
  }
  const record = parsed as { changelog?: unknown; critical?: unknown };
  return {
    version,
    notes: typeof record.changelog === "string" ? record.changelog : text,
    critical: record.critical === true,
  };
}

type CheckMode = "auto" | "manual";

export class UpdaterStore {
  readonly #shell: UpdaterShell;
  readonly #clock: UpdaterClock;
  #state: UpdaterState = { kind: "idle" };
  readonly #listeners = new Set<(state: UpdaterState) => void>();
  #handle: UpdateHandle | null = null;
  /** The last real outcome; idle when there is none yet. */
  #outcome: UpdaterStatus = { kind: "idle" };
  #autoTimer: unknown = null;
  #revertTimer: unknown = null;
  /** Counts the checks, so that the answer of one given up on never lands on a later one. */
  #checks = 0;

  constructor(shell: UpdaterShell, clock: UpdaterClock = systemClock) {
    this.#shell = shell;
    this.#clock = clock;
  }

  subscribe(listener: (state: UpdaterState) => void): () => void {
    this.#listeners.add(listener);
    return () => {
      this.#listeners.delete(listener);
    };
  }

  getState(): UpdaterState {
    return this.#state;
  }

  /** The state, or in "idle" the last real outcome. */
  getStatus(): UpdaterStatus {
    return this.#state.kind === "idle" ? this.#outcome : this.#state;
  }

  checkNow(): Promise<void> {
    return this.#check("manual");
  }

  startAutomaticChecks(): void {
    if (this.#autoTimer !== null) {
      return;
    }
    this.#autoTimer = this.#clock.setInterval(() => void this.#check("auto"), AUTO_CHECK_INTERVAL_MS);
    void this.#check("auto");
  }

  stopAutomaticChecks(): void {
    if (this.#autoTimer !== null) {
      this.#clock.clearInterval(this.#autoTimer);
      this.#autoTimer = null;
    }
    this.#cancelRevert();
    this.#handle = null;
    if (this.#outcome.kind === "available") {
      this.#outcome = { kind: "idle" };
    }
    this.#set({ kind: "idle" });
  }

  /**
   * Downloads and installs the offered update, also one dismissed from the card; never asks
   * (the widget's flow asks first).
   */
  async install(): Promise<void> {
    const state = this.#state;
    const handle = this.#handle;
    const offered = state.kind === "available" ? state : state.kind === "idle" ? this.#outcome : state;
    if (offered.kind !== "available" || handle === null) {
      return;
    }
    this.#set({ kind: "downloading", meta: offered.meta, downloaded: 0, total: null });
    try {
      await handle.downloadAndInstall((event) => this.#onDownloadEvent(event));
    } catch (error) {
      this.#handle = null;
      this.#outcome = { kind: "error", message: errorDetail(error), at: this.#clock.now(), during: "install" };
      this.#set(this.#outcome);
      return;
    }
    this.#handle = null;
    this.#outcome = { kind: "idle" };
    this.#set({ kind: "ready", meta: offered.meta });
  }

  /** Restarts into the installed update; only in "ready". A failed restart changes nothing. */
  async restart(): Promise<void> {
    if (this.#state.kind !== "ready") {
      return;
    }
    try {
      await this.#shell.restart();
    } catch (error) {
      console.warn("[updater] restart failed:", errorDetail(error));
    }
  }

  /** Closes the card; an offer stays available (and installable) until a check finds otherwise. */
  dismiss(): void {
    if (this.#state.kind === "downloading" || this.#state.kind === "ready") {
      return;
    }
    this.#cancelRevert();
    this.#set({ kind: "idle" });
  }

  async #check(mode: CheckMode): Promise<void> {
    const kind = this.#state.kind;
    if (kind !== "idle" && kind !== "up_to_date" && kind !== "error") {
      return;
    }
    this.#set({ kind: "checking" });
    const check = ++this.#checks;
    let found: UpdateHandle | null;
    try {
      found = await this.#checkWithDeadline();
    } catch (error) {
      if (check !== this.#checks) {
        return;
      }
      const message = errorDetail(error);
      const failed: UpdaterState = { kind: "error", message, at: this.#clock.now(), during: "check" };
      if (mode === "auto") {
        console.warn("[updater] auto check failed:", message);
        this.#setFromCheck({ kind: "idle" }, failed);
      } else {
        this.#setFromCheck(failed, failed, true);
      }
      return;
    }
    if (check !== this.#checks) {
      return;
    }
    if (found === null) {
      const upToDate: UpdaterState = { kind: "up_to_date", at: this.#clock.now() };
      this.#setFromCheck(mode === "manual" ? upToDate : { kind: "idle" }, upToDate, mode === "manual", () => {
        this.#handle = null;
      });
      return;
    }
    const meta = readUpdateMeta(found.version, found.body);
    if (typeof found.installBlocked === "string" && found.installBlocked !== "") {
      meta.installBlocked = found.installBlocked;
    }
    const available: UpdaterState = { kind: "available", meta };
    this.#setFromCheck(available, available, false, () => {
      this.#handle = found;
    });
  }

  /** The shell's check, failing once CHECK_DEADLINE_MS have passed without its answer. */
  #checkWithDeadline(): Promise<UpdateHandle | null> {
    return new Promise((resolve, reject) => {
      const timer = this.#clock.setTimeout(() => reject(new Error(CHECK_TIMED_OUT)), CHECK_DEADLINE_MS);
      this.#shell.check().then(
        (found) => {
          this.#clock.clearTimeout(timer);
          resolve(found);
        },
        (error: unknown) => {
          this.#clock.clearTimeout(timer);
          reject(error);
        },
      );
    });
  }

  /**
   * The end of a check applies only while the check is still the current state; `outcome` is
   * what the status lines keep showing once the state is idle again.
   */
  #setFromCheck(next: UpdaterState, outcome: UpdaterState, revert = false, apply?: () => void): void {
    if (this.#state.kind !== "checking") {
      return;
    }
    apply?.();
    this.#outcome = outcome;
    this.#set(next);
    if (revert) {
      this.#startRevert(next.kind);
    }
  }

  #onDownloadEvent(event: DownloadEvent): void {
    const state = this.#state;
    if (state.kind !== "downloading") {
      return;
    }
    if (event.event === "Started") {
      this.#set({ ...state, total: event.data.contentLength ?? null });
    } else if (event.event === "Progress") {
      this.#set({ ...state, downloaded: state.downloaded + event.data.chunkLength });
    }
  }

  #startRevert(kind: UpdaterKind): void {
    this.#cancelRevert();
    this.#revertTimer = this.#clock.setTimeout(() => {
      this.#revertTimer = null;
      if (this.#state.kind === kind) {
        this.#set({ kind: "idle" });
      }
    }, REVERT_DELAY_MS);
  }

  #cancelRevert(): void {
    if (this.#revertTimer !== null) {
      this.#clock.clearTimeout(this.#revertTimer);
      this.#revertTimer = null;
    }
  }

  #set(next: UpdaterState): void {
    this.#state = next;
    for (const listener of [...this.#listeners]) {
      try {
        listener(next);
      } catch (error) {
        console.error("[updater] listener failed", error);
      }
    }
  }
}

/** Percentage of the progress bar's fill, or null for the indeterminate bar. */
export function progressPercent(downloaded: number, total: number | null): number | null {
  if (total === null || total <= 0) {
    return null;
  }
  return Math.min(100, Math.round((downloaded / total) * 100));
}
