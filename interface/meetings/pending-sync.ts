// "meetings-pending-sync.json": what a stopped capture could not deliver (its last segments,
// its finalisation, or the discard the user asked for), kept for the next start of the
// capture engine. Every entry belongs to the user who recorded it; another account never
// sends, shows or clears it.

import { serverDataCache } from "../frame/page-clients.ts";
import { openStore, type KeyValueStore } from "../frame/store.ts";
import type { MeetingStopReason } from "./capture-controls.ts";
import type { MeetingSegment } from "./segments.ts";

export const PENDING_SYNC_FILE = "meetings-pending-sync.json";
const ENTRIES_KEY = "entries";

/** The cached query the transcripts list reads the pending entries through. */
export const PENDING_SYNC_QUERY_KEY = ["meetings", "pending-sync"] as const;

/** Resumes that met a permanent refusal before an entry is parked (kept, no longer sent). */
export const MAX_PENDING_REFUSALS = 3;

/** What the back-end's start of a capture asks for. */
export interface CaptureStartInput {
  meetingId?: string;
  trigger: "calendar" | "mic_detected" | "manual";
  microphoneOnly: boolean;
  detectedApp?: string;
}

export interface PendingSyncEntry {
  captureId: string;
  /** The account that recorded the capture. */
  userId: string;
  title: string;
  startedAtMs: number;
  reason: MeetingStopReason;
  segments: MeetingSegment[];
  /** The user stopped it within 15 s: the capture is to be discarded, not finalised. */
  discard?: true;
  /**
   * Still recording when written: the running capture's undelivered segments, kept in case
   * the program ends without a stop. Its segments are sent at the next start and the
   * back-end's recovery closes the capture.
   */
  open?: true;
  /** The capture was finalised with what was delivered; only its segments are left to send. */
  finalized?: true;
  /**
   * The capture began recording before the back-end accepted it (another capture was still
   * open there): what its start asks for. Its `captureId` is then this computer's own name.
   */
  opening?: CaptureStartInput;
  /** The back-end's id of a capture that began recording before the back-end accepted it. */
  backendCaptureId?: string;
  /** Resumes the back-end refused for good (a domain error), and its last code. */
  refusals?: number;
  refusedCode?: string;
}

/** An entry as the transcripts list shows it. */
export interface PendingSyncSummary {
  captureId: string;
  title: string;
  startedAtMs: number;
  /** The back-end refused it repeatedly: it is kept here and no longer sent by itself. */
  parked: boolean;
}

export function isParked(entry: PendingSyncEntry): boolean {
  return (entry.refusals ?? 0) >= MAX_PENDING_REFUSALS;
}

function isEntry(value: unknown): value is PendingSyncEntry {
  if (typeof value !== "object" || value === null) {
    return false;
  }
  const entry = value as Record<string, unknown>;
  return typeof entry.captureId === "string" && typeof entry.userId === "string" && Array.isArray(entry.segments);
}

/**
 * A change to one entry as the journal beside the file holds it: the whole entry, its removal,
 * or, for an entry whose other fields stay, segments taken out at one place and added at the
 * end. Lines numbered up to the file's `journalSeq` are already folded into its entries.
 */
type JournalChange =
  | { put: PendingSyncEntry }
  | { clear: true }
  | { splice: { at: number; remove: number; append: MeetingSegment[] } };
type JournalLine = { seq: number; userId: string; captureId: string } & JournalChange;

const FOLDED_KEY = "journalSeq";
/** The journal is folded into the file once it holds this much and more than the file. */
const FOLD_AT_BYTES = 256 * 1024;

function isLine(value: unknown): value is JournalLine {
  if (typeof value !== "object" || value === null) {
    return false;
  }
  const line = value as Record<string, unknown>;
  if (typeof line.seq !== "number" || typeof line.userId !== "string" || typeof line.captureId !== "string") {
    return false;
  }
  if (line.clear === true) {
    return true;
  }
  if (line.put !== undefined) {
    return isEntry(line.put);
  }
  const splice = line.splice as Record<string, unknown> | undefined;
  return (
    typeof splice === "object" &&
    splice !== null &&
    typeof splice.at === "number" &&
    typeof splice.remove === "number" &&
    Array.isArray(splice.append)
  );
}

function sameValue(a: unknown, b: unknown): boolean {
  return a === b || JSON.stringify(a) === JSON.stringify(b);
}

/** Two segments alike field by field (they are flat records). */
function sameSegment(a: MeetingSegment, b: MeetingSegment): boolean {
  if (a === b) {
    return true;
  }
  const keys = Object.keys(a) as Array<keyof MeetingSegment>;
  return keys.length === Object.keys(b).length && keys.every((key) => sameValue(a[key], b[key]));
}

/** The entry's fields other than its segments alike. */
function sameFields(a: PendingSyncEntry, b: PendingSyncEntry): boolean {
  const keys = (entry: PendingSyncEntry) =>
    Object.keys(entry).filter((key) => key !== "segments" && entry[key as keyof PendingSyncEntry] !== undefined);
  const mine = keys(a);
  const theirs = keys(b);
  return (
    mine.length === theirs.length &&
    mine.every((key) => sameValue(a[key as keyof PendingSyncEntry], b[key as keyof PendingSyncEntry]))
  );
}

/**
 * The smallest change the journal can say that turns `before` into `after`: segments taken out
 * after the part both begin with, and the new ones added at the end. The whole entry when its
 * other fields changed or the segments moved otherwise.
 */
function changeOf(before: PendingSyncEntry | undefined, after: PendingSyncEntry): JournalChange {
  if (before === undefined || !sameFields(before, after)) {
    return { put: after };
  }
  const old = before.segments;
  const now = after.segments;
  let at = 0;
  while (at < old.length && at < now.length && sameSegment(old[at]!, now[at]!)) {
    at += 1;
  }
  // The rest of the old segments, from where they reappear, must open the rest of the new ones.
  let remove = old.length - at;
  if (at < now.length) {
    const next = now[at]!;
    for (let from = at; from < old.length; from += 1) {
      const kept = old.length - from;
      if (kept <= now.length - at && sameSegment(old[from]!, next)) {
        if (old.slice(from).every((segment, i) => sameSegment(segment, now[at + i]!))) {
          remove = from - at;
          break;
        }
      }
    }
  }
  return { splice: { at, remove, append: now.slice(at + (old.length - at - remove)) } };
}

function owns(userId: string, captureId: string): (entry: unknown) => boolean {
  return (entry) => isEntry(entry) && entry.userId === userId && entry.captureId === captureId;
}

function copyOf(entry: unknown): unknown {
  return isEntry(entry) ? { ...entry, segments: [...entry.segments] } : entry;
}

/** Applies one journal line to the entries in place; a changed entry goes to the end, as a rewrite put it. */
function applyLine(entries: unknown[], line: JournalLine): void {
  const index = entries.findIndex(owns(line.userId, line.captureId));
  const entry = index < 0 ? undefined : (entries[index] as PendingSyncEntry);
  if (index >= 0) {
    entries.splice(index, 1);
  }
  if ("put" in line) {
    entries.push(copyOf(line.put));
  } else if ("splice" in line && entry !== undefined) {
    const { at, remove, append } = line.splice;
    entry.segments.splice(at, remove);
    for (const segment of append) entry.segments.push(segment);
    entries.push(entry);
  }
}

/** The pending file as this page last read it. */
interface FileState {
  /** The entries: those of the file with the journal's later lines applied. */
  entries: unknown[];
  /** The number of the last journal line the file's own entries hold. */
  folded: number;
  /** The number of the last journal line applied. */
  seq: number;
  /** The journal's bytes read so far. */
  read: number;
}

export class PendingSyncStore {
  readonly #open: () => Promise<KeyValueStore>;
  readonly #onChange: () => void;
  // Writes run one after another so that two of them never drop each other's entries.
  #queue: Promise<unknown> = Promise.resolve();
  #state: FileState | null = null;
  /** The file's size at its last fold here; the journal is folded once it outgrows it. */
  #foldedBytes = 0;
  /** After a fold that could not write the file: the journal's size at which the next one is tried. */
  #foldAgainAt = 0;

  constructor(open: () => Promise<KeyValueStore> = () => openStore(PENDING_SYNC_FILE), onChange: () => void = () => {}) {
    this.#open = open;
    this.#onChange = onChange;
  }

  /** The user's entries in stored order. Entries of other accounts, or without one, are left out. */
  async load(userId: string): Promise<PendingSyncEntry[]> {
    const { entries } = await this.#read(await this.#open());
    return entries
      .filter((entry): entry is PendingSyncEntry => isEntry(entry) && entry.userId === userId)
      .map((entry) => copyOf(entry) as PendingSyncEntry);
  }

  /** Replaces the user's entry with the same capture id (or adds it) and writes the file. */
  save(entry: PendingSyncEntry): Promise<void> {
    return this.#write(entry.userId, entry.captureId, (before) => changeOf(before, entry));
  }

  /** Removes the user's entry for the capture and writes the file. */
  clear(userId: string, captureId: string): Promise<void> {
    return this.#write(userId, captureId, (before) => (before === undefined ? null : { clear: true }));
  }

  /** The user's entries as the transcripts list shows them, newest first; discards and running captures left out. */
  async summaries(userId: string): Promise<PendingSyncSummary[]> {
    return (await this.load(userId))
      .filter((entry) => entry.discard !== true && entry.open !== true)
      .map((entry) => ({ captureId: entry.captureId, title: entry.title, startedAtMs: entry.startedAtMs, parked: isParked(entry) }))
      .sort((a, b) => b.startedAtMs - a.startedAtMs);
  }

  /**
   * The file as it stands: its entries (as written before the journal existed, or at the last
   * fold) with the journal's later lines applied in order. Only the lines written since the
   * last read are read, unless the file was folded meanwhile.
   */
  async #read(store: KeyValueStore): Promise<FileState> {
    const stored = await store.get<unknown>(FOLDED_KEY);
    const folded = typeof stored === "number" ? stored : 0;
    let state = this.#state;
    // Read whole when folded meanwhile, or when the journal was empty (the file is then all there is).
    if (state === null || state.folded !== folded || state.read === 0) {
      const entries = await store.get<unknown>(ENTRIES_KEY);
      state = { entries: Array.isArray(entries) ? entries.map(copyOf) : [], folded, seq: folded, read: 0 };
    }
    const journal = await store.readJournal(state.read);
    if (journal.bytes < state.read) {
      this.#state = null; // emptied behind this page's back: read it whole
      return this.#read(store);
    }
    for (const line of journal.lines) {
      if (isLine(line) && line.seq > state.seq) {
        applyLine(state.entries, line);
        state.seq = line.seq;
      }
    }
    state.read = journal.bytes;
    this.#state = state;
    return state;
  }

  /**
   * Appends the change to the journal: a write costs what changed. Once the journal outgrows
   * the file it is folded in: the whole file written atomically with the number of the last
   * line it holds, then the journal emptied. A kill between the two leaves lines the file
   * already holds, which are skipped by their number. A fold that cannot write the file (a
   * nearly full disk takes a whole file where a line still fits) leaves the journal in charge:
   * the change is appended as any other, and the fold is tried again once the journal has
   * grown as much again. The write fails only when the line itself could not be written.
   */
  #write(
    userId: string,
    captureId: string,
    change: (before: PendingSyncEntry | undefined) => JournalChange | null,
  ): Promise<void> {
    const write = this.#queue.catch(() => undefined).then(async () => {
      const store = await this.#open();
      // Another window's change since the last read is taken in before ours: the host's memory
      // is shared by every window, and its appends are in the journal.
      const state = await this.#read(store);
      const made = change(state.entries.find(owns(userId, captureId)) as PendingSyncEntry | undefined);
      if (made === null) {
        return;
      }
      const line: JournalLine = { seq: state.seq + 1, userId, captureId, ...made };
      const foldAt = Math.max(FOLD_AT_BYTES, this.#foldedBytes, this.#foldAgainAt);
      if (state.read + JSON.stringify(line).length < foldAt || !(await this.#fold(store, state, line))) {
        await this.#append(store, state, line);
      }
    });
    this.#queue = write;
    return write.finally(() => this.#onChange());
  }

  /**
   * Appends the line. Once the host has it, it is in force, whether or not its sync succeeded:
   * reads see it and a kill keeps it. A line the host refused was never written.
   */
  async #append(store: KeyValueStore, state: FileState, line: JournalLine): Promise<void> {
    await store.appendJournal(line);
    // Read again at the next step, this line is skipped by its number.
    applyLine(state.entries, line);
    state.seq = line.seq;
  }

  /** Writes the entries with the line applied as the whole file, then empties the journal; false when the file could not be written. */
  async #fold(store: KeyValueStore, state: FileState, line: JournalLine): Promise<boolean> {
    const entries = state.entries.map(copyOf);
    applyLine(entries, line);
    try {
      await store.set(ENTRIES_KEY, entries);
      await store.set(FOLDED_KEY, line.seq);
      await store.save();
    } catch {
      // Memory goes back to what the file holds, so no read takes the change for written.
      await store.reload().catch(() => undefined);
      this.#foldAgainAt = state.read + FOLD_AT_BYTES;
      return false;
    }
    this.#state = { entries, folded: line.seq, seq: line.seq, read: 0 };
    this.#foldedBytes = JSON.stringify(entries).length;
    this.#foldAgainAt = 0;
    // Lines left by a failure here are already in the file: their numbers say so.
    await store.clearJournal().catch(() => undefined);
    return true;
  }
}

/** The page's pending-sync file; each write refreshes the transcripts list's pending entries. */
export const pendingSyncStore = new PendingSyncStore(undefined, () => {
  void serverDataCache.invalidateQueries({ queryKey: [...PENDING_SYNC_QUERY_KEY] });
});
