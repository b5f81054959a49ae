// The durable queue between the dictation engine and the back-end: every finished dictation
// leaves one record, written at once to "dictation-outbox.json" in the shell's key-value store
// and delivered to `dictation.endSession` one at a time, oldest first, with a few retries.
// Once the engine has set a user, only that user's records are delivered or cleared; records
// are stored before the text is typed and completed with the outcome. A record the back-end
// refuses for good is set aside after its tries, so that it never holds back the others.

import { type ApiClient, getApiClient, httpStatusOf } from "./backend-client.ts";
import { openStore } from "./store.ts";
import { errorDetail } from "./errors.ts";

// ---------------------------------------------------------------- the record

export interface TargetApp {
  bundleId: string;
  exeName: string;
  windowTitle: string;
  focusedUrl?: string;
}

export const UNKNOWN_TARGET_APP: TargetApp = { bundleId: "unknown", exeName: "unknown", windowTitle: "" };

export type DictationStatus = "done" | "failed" | "cancelled";
export type InsertMethod = "keyboard" | "clipboard";
export type CancelReason = "esc" | "short_release" | "app_shutdown";
export type SttSource = "discovery" | "byok";

interface RecordFields {
  id: string;
  userId: string;
  profileId: string;
  status: DictationStatus;
  sttDurationSeconds: number;
  llmTokens: number;
  finalText?: string;
  insertMethod?: InsertMethod;
  cancelReason?: CancelReason;
  failureReason?: string;
  targetApp: TargetApp;
  sttSource?: SttSource;
  sttSessionId?: string;
}

/**
 * The `failureReason` of a "done" record whose text was pasted without its window being seen to
 * read it: the text is on the clipboard, ready to paste.
 */
export const LEFT_ON_CLIPBOARD = "left_on_clipboard";

/** The terminal record of one dictation. */
export interface DictationSessionRecord extends RecordFields {
  startedAt: Date;
  endedAt: Date;
}

/** The stored form of a record: dates as ISO 8601 text in UTC with milliseconds. */
export interface DictationRecordSnapshot extends RecordFields {
  startedAt: string;
  endedAt: string;
}

export interface DictationOutboxEntry {
  id: string;
  snapshot: DictationRecordSnapshot;
  attempts: number;
  createdAt: string;
  lastError?: string;
  /**
   * Set while the record is still being completed: the id of the page run that stored it
   * before typing the text. A later run finds it unfinished and delivers it as it stands.
   */
  unfinished?: string;
  /**
   * Set when the back-end refused the record for good at the end of its tries: the id of the
   * page run that set it aside. That run tries it no more; a later run tries it again once the
   * other records have gone.
   */
  setAside?: string;
}

/** Seconds from start to end rounded to the nearest whole second (halves up), at least 1. */
export function sttDurationSecondsOf(startedAt: Date, endedAt: Date): number {
  return Math.max(1, Math.round((endedAt.getTime() - startedAt.getTime()) / 1000));
}

const OPTIONAL_KEYS = [
  "finalText",
  "insertMethod",
  "cancelReason",
  "failureReason",
  "sttSource",
  "sttSessionId",
] as const;

function copyTargetApp(app: TargetApp): TargetApp {
  const copy: TargetApp = { bundleId: app.bundleId, exeName: app.exeName, windowTitle: app.windowTitle };
  if (app.focusedUrl !== undefined) {
    copy.focusedUrl = app.focusedUrl;
  }
  return copy;
}

function copyFields(record: RecordFields): RecordFields {
  const fields: RecordFields = {
    id: record.id,
    userId: record.userId,
    profileId: record.profileId,
    status: record.status,
    sttDurationSeconds: record.sttDurationSeconds,
    llmTokens: record.llmTokens,
    targetApp: copyTargetApp(record.targetApp),
  };
  for (const key of OPTIONAL_KEYS) {
    if (record[key] !== undefined) {
      Object.assign(fields, { [key]: record[key] });
    }
  }
  return fields;
}

export function toSnapshot(record: DictationSessionRecord): DictationRecordSnapshot {
  return { ...copyFields(record), startedAt: record.startedAt.toISOString(), endedAt: record.endedAt.toISOString() };
}

export function fromSnapshot(snapshot: DictationRecordSnapshot): DictationSessionRecord {
  return { ...copyFields(snapshot), startedAt: new Date(snapshot.startedAt), endedAt: new Date(snapshot.endedAt) };
}

// ---------------------------------------------------------------- reading the stored list

const STATUSES: readonly string[] = ["done", "failed", "cancelled"];
const OPTIONAL_VALUES: Readonly<Record<(typeof OPTIONAL_KEYS)[number], readonly string[] | null>> = {
  finalText: null,
  insertMethod: ["keyboard", "clipboard"],
  cancelReason: ["esc", "short_release", "app_shutdown"],
  failureReason: null,
  sttSource: ["discovery", "byok"],
  sttSessionId: null,
};

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isDateText(value: unknown): value is string {
  return typeof value === "string" && !Number.isNaN(Date.parse(value));
}

function isCount(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 0;
}

function readSnapshot(value: unknown): DictationRecordSnapshot | null {
  if (!isObject(value)) {
    return null;
  }
  const app = value.targetApp;
  if (
    typeof value.id !== "string" ||
    value.id === "" ||
    typeof value.userId !== "string" ||
    typeof value.profileId !== "string" ||
    typeof value.status !== "string" ||
    !STATUSES.includes(value.status) ||
    !isDateText(value.startedAt) ||
    !isDateText(value.endedAt) ||
    !isCount(value.sttDurationSeconds) ||
    !isCount(value.llmTokens) ||
    !isObject(app) ||
    typeof app.bundleId !== "string" ||
    typeof app.exeName !== "string" ||
    typeof app.windowTitle !== "string" ||
    (app.focusedUrl !== undefined && typeof app.focusedUrl !== "string")
  ) {
    return null;
  }
  for (const key of OPTIONAL_KEYS) {
    const field = value[key];
    const allowed = OPTIONAL_VALUES[key];
    if (field !== undefined && (typeof field !== "string" || (allowed !== null && !allowed.includes(field)))) {
      return null;
    }
  }
  return { ...copyFields(value as unknown as RecordFields), startedAt: value.startedAt, endedAt: value.endedAt };
}

function readEntry(value: unknown): DictationOutboxEntry | null {
  if (!isObject(value) || !isDateText(value.createdAt)) {
    return null;
  }
  const snapshot = readSnapshot(value.snapshot);
  if (snapshot === null || value.id !== snapshot.id) {
    return null;
  }
  const entry: DictationOutboxEntry = {
    id: snapshot.id,
    snapshot,
    attempts: isCount(value.attempts) ? value.attempts : 0,
    createdAt: value.createdAt,
  };
  if (typeof value.lastError === "string") {
    entry.lastError = value.lastError;
  }
  if (typeof value.unfinished === "string") {
    entry.unfinished = value.unfinished;
  }
  if (typeof value.setAside === "string") {
    entry.setAside = value.setAside;
  }
  return entry;
}

/**
 * The stored list as entries, in order. Damaged items (cut short or malformed) and repeated
 * ids are left out, so the intact records survive; `skipped` counts what was left out.
 */
export function parseOutboxEntries(value: unknown): { entries: DictationOutboxEntry[]; skipped: number } {
  if (value === undefined || value === null) {
    return { entries: [], skipped: 0 };
  }
  if (!Array.isArray(value)) {
    return { entries: [], skipped: 1 };
  }
  const entries: DictationOutboxEntry[] = [];
  const seen = new Set<string>();
  for (const item of value) {
    const entry = readEntry(item);
    if (entry !== null && !seen.has(entry.id)) {
      seen.add(entry.id);
      entries.push(entry);
    }
  }
  return { entries, skipped: value.length - entries.length };
}

// ---------------------------------------------------------------- limits and pruning

export const OUTBOX_FILE = "dictation-outbox.json";
export const OUTBOX_KEY = "entries";
export const OUTBOX_AGE_LIMIT_MS = 720 * 60 * 60 * 1000;
export const OUTBOX_SIZE_LIMIT = 200;
export const OUTBOX_TRIES = 4;
export const OUTBOX_WAITS_MS = [500, 1500, 4000] as const;
export const OUTBOX_USER_MISMATCH = "Dictation outbox user mismatch";

/** Drops entries older than the age limit, then keeps the newest entries within the size limit. */
export function pruneEntries(entries: readonly DictationOutboxEntry[], now: Date): DictationOutboxEntry[] {
  const oldest = now.getTime() - OUTBOX_AGE_LIMIT_MS;
  const young = entries.filter((entry) => Date.parse(entry.createdAt) >= oldest);
  return young.slice(Math.max(0, young.length - OUTBOX_SIZE_LIMIT));
}

// ---------------------------------------------------------------- delivery

/** The word the back-end expects for text typed as keystrokes. */
export const KEYBOARD_INSERT_METHOD = "typed";

export interface EndSessionInput {
  startedAt: Date;
  endedAt: Date;
  status: DictationStatus;
  profileId: string;
  llmTokens: number;
  finalText?: string;
  insertMethod?: typeof KEYBOARD_INSERT_METHOD | "clipboard";
  cancelReason?: CancelReason;
  failureReason?: string;
  targetApp: { bundleId: string; exeName: string; name: string; focusedUrl?: string };
  sttSource: SttSource;
  sessionId?: string;
  id?: string;
}

/** The input of `dictation.endSession` for a record. */
export function toEndSessionInput(record: DictationSessionRecord): EndSessionInput {
  const targetApp: EndSessionInput["targetApp"] = {
    bundleId: record.targetApp.bundleId,
    exeName: record.targetApp.exeName,
    name: record.targetApp.windowTitle,
  };
  if (record.targetApp.focusedUrl !== undefined) {
    targetApp.focusedUrl = record.targetApp.focusedUrl;
  }
  const input: EndSessionInput = {
    startedAt: record.startedAt,
    endedAt: record.endedAt,
    status: record.status,
    profileId: record.profileId,
    llmTokens: record.llmTokens,
    targetApp,
    sttSource: "byok",
  };
  if (record.finalText !== undefined) {
    input.finalText = record.finalText;
  }
  if (record.insertMethod !== undefined) {
    input.insertMethod = record.insertMethod === "keyboard" ? KEYBOARD_INSERT_METHOD : "clipboard";
  }
  if (record.cancelReason !== undefined) {
    input.cancelReason = record.cancelReason;
  }
  if (record.failureReason !== undefined) {
    input.failureReason = record.failureReason;
  }
  if (record.sttSource === "discovery" && record.sttSessionId !== undefined && record.sttSessionId !== "") {
    input.sttSource = "discovery";
    input.sessionId = record.sttSessionId;
  } else {
    input.sttSource = record.sttSource === undefined ? "discovery" : "byok";
    input.id = record.id;
  }
  return input;
}

type EndSessionArgument = Parameters<ApiClient["dictation"]["endSession"]["mutate"]>[0];

/** Sends one record to the back-end (the page's client by default); any failure rejects. */
export async function sendDictationRecord(
  record: DictationSessionRecord,
  client: Promise<ApiClient> = getApiClient(),
): Promise<void> {
  const api = await client;
  // The back-end owns the validation of this payload; one of its forms carries no `id`.
  await api.dictation.endSession.mutate(toEndSessionInput(record) as unknown as EndSessionArgument);
}

// ---------------------------------------------------------------- storage

export interface OutboxWriteOptions {
  syncAfter?: boolean;
  onSent?: () => void;
}

/** Where the outbox keeps its list. */
export interface OutboxStorage {
  /** The stored value of the list (anything; undefined when there is none). */
  read(): Promise<unknown>;
  /**
   * Replaces the stored list and writes the file, synced to the disk before it answers; with
   * `syncAfter` the new file is synced and in place when it answers (past a kill of the program;
   * a power cut finds the old list or the new one) and its rename synced right after.
   * `onSent` is called once the write has gone to the host, before its answer.
   */
  write(entries: readonly DictationOutboxEntry[], options?: OutboxWriteOptions): Promise<void>;
}

/**
 * The shell's key-value store file of the outbox, saved by the shell with every change before
 * it answers (the record is on file when the write ends); the shell replaces the file atomically.
 */
export function shellOutboxStorage(): OutboxStorage {
  const store = () => openStore(OUTBOX_FILE, { autoSave: true });
  const failed = (operation: string, error: unknown) =>
    new Error(`${operation} failed: ${errorDetail(error)}`, { cause: error });
  return {
    async read() {
      try {
        return await (await store()).get(OUTBOX_KEY);
      } catch (error) {
        throw failed("read outbox", error);
      }
    },
    async write(entries, options = {}) {
      try {
        const handle = await store();
        const written = handle.set(OUTBOX_KEY, entries, { syncAfter: options.syncAfter === true });
        options.onSent?.();
        await written;
      } catch (error) {
        throw failed("write outbox", error);
      }
    },
  };
}

// ---------------------------------------------------------------- the outbox

type UserScope = { kind: "unset" } | { kind: "set"; userId: string | null };

interface DrainInFlight {
  done: Promise<void>;
  controller: AbortController;
}

function copyEntry(entry: DictationOutboxEntry): DictationOutboxEntry {
  const copy: DictationOutboxEntry = {
    id: entry.id,
    snapshot: { ...entry.snapshot, targetApp: { ...entry.snapshot.targetApp } },
    attempts: entry.attempts,
    createdAt: entry.createdAt,
  };
  if (entry.lastError !== undefined) {
    copy.lastError = entry.lastError;
  }
  if (entry.unfinished !== undefined) {
    copy.unfinished = entry.unfinished;
  }
  if (entry.setAside !== undefined) {
    copy.setAside = entry.setAside;
  }
  return copy;
}

/**
 * The record stored before a dictation's text is typed, from what is known at that moment: it
 * says "failed" for an "unknown" reason, keeps the text and ends when the typing began. The
 * outcome replaces it; a run that ends before that (a kill, a crash) leaves it to be delivered
 * as it stands by the next run.
 */
export function unfinishedRecord(record: DictationSessionRecord): DictationSessionRecord {
  const unfinished: DictationSessionRecord = { ...record, status: "failed", failureReason: "unknown" };
  delete unfinished.insertMethod;
  delete unfinished.cancelReason;
  return unfinished;
}

/**
 * Whether the back-end refused a record for good: an answer in the 4xx range other than 401
 * (signed out), 408 (timed out) and 429 (too many requests), which a later try may pass.
 */
export function isRefusedForGood(error: unknown): boolean {
  const status = httpStatusOf(error);
  return status !== null && status >= 400 && status < 500 && status !== 401 && status !== 408 && status !== 429;
}

/** Waits `ms`; resolves false at once when the signal aborts first. */
function waitUnlessAborted(ms: number, signal: AbortSignal): Promise<boolean> {
  return new Promise((resolve) => {
    if (signal.aborted) {
      resolve(false);
      return;
    }
    const timer = setTimeout(() => {
      signal.removeEventListener("abort", onAbort);
      resolve(true);
    }, ms);
    const onAbort = () => {
      clearTimeout(timer);
      resolve(false);
    };
    signal.addEventListener("abort", onAbort, { once: true });
  });
}

export class DictationOutbox {
  readonly #storage: OutboxStorage;
  #entries: DictationOutboxEntry[] | null = null;
  #scope: UserScope = { kind: "unset" };
  #drain: DrainInFlight | null = null;
  readonly #listeners = new Set<() => void>();
  /** Store operations, one after the other, so the file follows the list in order. */
  #storeQueue: Promise<unknown> = Promise.resolve();
  #loading: Promise<DictationOutboxEntry[]> | null = null;
  /** True while the list holds changes that no successful write has stored yet. */
  #unsaved = false;
  /** This page run: marks the records it is still completing. */
  readonly #runId: string;

  constructor(storage: OutboxStorage = shellOutboxStorage(), runId: string = crypto.randomUUID()) {
    this.#storage = storage;
    this.#runId = runId;
  }

  /** Reloads the list from the store (pruned with `now`), at every runtime start. */
  async initialize(now: Date = new Date()): Promise<void> {
    if (this.#unsaved) {
      // A reload would lose the changes the store has not taken yet: write them first, and
      // when the store still refuses, go on with the list in memory (the fuller one).
      try {
        await this.#save();
      } catch (error) {
        console.error("[dictation] outbox save failed; keeping the list in memory", error);
        this.#entries = pruneEntries(this.#entries ?? [], now);
        this.#notify();
        return;
      }
    }
    await this.#load(now);
  }

  /**
   * Queues a finished dictation's record and stores it before resolving. A record this run
   * stored unfinished is completed with it.
   */
  async enqueue(record: DictationSessionRecord, now: Date = new Date()): Promise<void> {
    const entries = await this.#ensureLoaded(now);
    this.#checkUser(record);
    const queued = entries.find((entry) => entry.id === record.id);
    if (queued !== undefined) {
      if (queued.unfinished !== this.#runId) {
        return;
      }
      queued.snapshot = toSnapshot(record);
      delete queued.unfinished;
    } else {
      entries.push({ id: record.id, snapshot: toSnapshot(record), attempts: 0, createdAt: now.toISOString() });
      this.#entries = pruneEntries(entries, now);
    }
    this.#unsaved = true;
    await this.#save();
    this.#notify();
  }

  /**
   * Stores a dictation's record before its text is typed, as `unfinishedRecord` gives it. It is
   * not delivered while this run may still complete it (`enqueue` of the outcome); a later run
   * delivers it as it stands. The record is on file when this resolves, so that a kill during
   * the typing leaves it; its sync to the disk follows without holding up the typing. `onSent` is
   * called once the record's write has gone to the host, which writes it before it takes any
   * call sent after (the typing, say); it is not called for a record already stored.
   */
  async enqueueUnfinished(
    record: DictationSessionRecord,
    now: Date = new Date(),
    onSent?: () => void,
  ): Promise<void> {
    const entries = await this.#ensureLoaded(now);
    this.#checkUser(record);
    if (entries.some((entry) => entry.id === record.id)) {
      return;
    }
    entries.push({
      id: record.id,
      snapshot: toSnapshot(unfinishedRecord(record)),
      attempts: 0,
      createdAt: now.toISOString(),
      unfinished: this.#runId,
    });
    this.#entries = pruneEntries(entries, now);
    this.#unsaved = true;
    await this.#save(onSent === undefined ? { syncAfter: true } : { syncAfter: true, onSent });
    this.#notify();
  }

  /** Starts delivering the signed-in user's records, or joins the delivery already running. */
  drain(deliver: (record: DictationSessionRecord) => Promise<unknown>): Promise<void> {
    if (this.#drain !== null) {
      return this.#drain.done;
    }
    const controller = new AbortController();
    const drain: DrainInFlight = {
      controller,
      done: this.#runDrain(deliver, controller.signal).finally(() => {
        if (this.#drain === drain) {
          this.#drain = null;
        }
      }),
    };
    this.#drain = drain;
    return drain.done;
  }

  /**
   * Removes the entries in scope: the signed-in user's, every entry before any user was set,
   * nothing while no user is signed in.
   */
  async clear(): Promise<void> {
    const entries = await this.#ensureLoaded(new Date());
    this.#entries = entries.filter((entry) => !this.#inScope(entry));
    if (this.#entries.length !== entries.length) {
      this.#unsaved = true;
    }
    if (this.#unsaved) {
      await this.#save();
    }
    this.#notify();
  }

  setUserScope(userId: string | null): void {
    const scope = this.#scope;
    if (scope.kind === "unset" || scope.userId !== userId) {
      this.#drain?.controller.abort();
    }
    this.#scope = { kind: "set", userId };
    this.#notify();
  }

  async cancelDrain(): Promise<void> {
    const drain = this.#drain;
    if (drain !== null) {
      drain.controller.abort();
      await drain.done;
    }
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => {
      this.#listeners.delete(listener);
    };
  }

  /** The number of queued records in scope; 0 before the first load. */
  getPendingCount(): number {
    return (this.#entries ?? []).filter((entry) => this.#inScope(entry)).length;
  }

  /** A copy of the queued entries, every user's, in queue order (empty before the first load). */
  entries(): DictationOutboxEntry[] {
    return (this.#entries ?? []).map(copyEntry);
  }

  // -------------------------------------------------------------- internals

  /** Every entry before any user was set; none while nobody is signed in; else the user's. */
  #inScope(entry: DictationOutboxEntry): boolean {
    const scope = this.#scope;
    return scope.kind === "unset" || (scope.userId !== null && entry.snapshot.userId === scope.userId);
  }

  #checkUser(record: DictationSessionRecord): void {
    const scope = this.#scope;
    if (scope.kind === "set" && scope.userId !== null && record.userId !== scope.userId) {
      throw new Error(OUTBOX_USER_MISMATCH);
    }
  }

  #notify(): void {
    for (const listener of [...this.#listeners]) {
      try {
        listener();
      } catch (error) {
        console.error("[dictation] outbox listener failed", error);
      }
    }
  }

  #enqueueStoreOperation<T>(operation: () => Promise<T>): Promise<T> {
    const result = this.#storeQueue.then(operation, operation);
    this.#storeQueue = result.catch(() => {});
    return result;
  }

  #load(now: Date): Promise<DictationOutboxEntry[]> {
    const loading = this.#enqueueStoreOperation(async () => {
      const { entries, skipped } = parseOutboxEntries(await this.#storage.read());
      if (skipped > 0) {
        console.warn(`[dictation] outbox: ${skipped} damaged entries left out`);
      }
      const pruned = pruneEntries(entries, now);
      // Records an earlier run left unfinished are delivered as they stand.
      let finished = 0;
      for (const entry of pruned) {
        if (entry.unfinished !== undefined && entry.unfinished !== this.#runId) {
          delete entry.unfinished;
          finished += 1;
        }
      }
      if (finished > 0) {
        console.warn(`[dictation] outbox: ${finished} records left unfinished by an earlier run`);
      }
      this.#entries = pruned;
      this.#unsaved = skipped > 0 || finished > 0 || pruned.length !== entries.length;
      return pruned;
    }).finally(() => {
      if (this.#loading === loading) {
        this.#loading = null;
      }
    });
    this.#loading = loading;
    return loading.then(async (entries) => {
      if (this.#unsaved) {
        // Left unsaved on failure: the next write stores the pruned list.
        await this.#save().catch((error: unknown) => console.error("[dictation] outbox save failed", error));
      }
      this.#notify();
      return entries;
    });
  }

  async #ensureLoaded(now: Date): Promise<DictationOutboxEntry[]> {
    if (this.#entries !== null && this.#loading === null) {
      return this.#entries;
    }
    if (this.#loading !== null) {
      await this.#loading;
      return this.#entries ?? [];
    }
    return this.#load(now);
  }

  /** Writes the list as it stands when the write's turn comes. */
  #save(options: OutboxWriteOptions = {}): Promise<void> {
    return this.#enqueueStoreOperation(async () => {
      const snapshot = (this.#entries ?? []).map(copyEntry);
      this.#unsaved = true;
      await this.#storage.write(snapshot, options);
      // A later change may have happened meanwhile; it has its own write queued.
      this.#unsaved = false;
    });
  }

  /**
   * The oldest entry in scope that is not still being completed by this run, entries set aside
   * by an earlier run after the others; never one this run set aside.
   */
  #firstInScope(): DictationOutboxEntry | undefined {
    const ready = (this.#entries ?? []).filter(
      (entry) => this.#inScope(entry) && entry.unfinished === undefined && entry.setAside !== this.#runId,
    );
    return ready.find((entry) => entry.setAside === undefined) ?? ready[0];
  }

  #find(id: string): DictationOutboxEntry | undefined {
    return this.#entries?.find((entry) => entry.id === id);
  }

  async #runDrain(
    deliver: (record: DictationSessionRecord) => Promise<unknown>,
    signal: AbortSignal,
  ): Promise<void> {
    try {
      await this.#ensureLoaded(new Date());
      while (!signal.aborted) {
        const entry = this.#firstInScope();
        if (entry === undefined || !(await this.#deliverEntry(entry.id, deliver, signal))) {
          return;
        }
      }
    } catch (error) {
      // A store failure ends the pass; the next trigger starts a new one.
      console.error("[dictation] outbox drain stopped", error);
    }
  }

  async #deliverEntry(
    id: string,
    deliver: (record: DictationSessionRecord) => Promise<unknown>,
    signal: AbortSignal,
  ): Promise<boolean> {
    let lastError: unknown;
    for (let attempt = 0; attempt < OUTBOX_TRIES; attempt += 1) {
      const entry = this.#find(id);
      if (signal.aborted || entry === undefined || !this.#inScope(entry)) {
        return !signal.aborted && entry === undefined;
      }
      try {
        await deliver(fromSnapshot(entry.snapshot));
      } catch (error) {
        lastError = error;
        const failed = this.#find(id);
        if (failed !== undefined) {
          failed.attempts += 1;
          failed.lastError = errorDetail(error);
          this.#unsaved = true;
          await this.#save();
        }
        const wait = OUTBOX_WAITS_MS[attempt];
        if (wait !== undefined && !(await waitUnlessAborted(wait, signal))) {
          return false;
        }
        continue;
      }
      this.#entries = (this.#entries ?? []).filter((queued) => queued.id !== id);
      this.#unsaved = true;
      await this.#save();
      this.#notify();
      return true;
    }
    return this.#setAsideIfRefused(id, lastError);
  }

  /** Sets aside an entry whose last try was refused for good, so the pass goes on without it. */
  async #setAsideIfRefused(id: string, error: unknown): Promise<boolean> {
    const refused = this.#find(id);
    if (refused === undefined || !isRefusedForGood(error)) {
      return false;
    }
    console.warn(`[dictation] outbox: record ${id} refused by the back-end, set aside`, errorDetail(error));
    refused.setAside = this.#runId;
    this.#unsaved = true;
    await this.#save();
    return true;
  }
}

/** The page's outbox, one for its lifetime: the dictation engine fills it, the history reads it. */
export const dictationOutbox = new DictationOutbox();
