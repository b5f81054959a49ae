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

export class PendingSyncStore {
  readonly #open: () => Promise<KeyValueStore>;
  readonly #onChange: () => void;
  // Writes run one after another so that two of them never drop each other's entries.
  #queue: Promise<unknown> = Promise.resolve();

  constructor(open: () => Promise<KeyValueStore> = () => openStore(PENDING_SYNC_FILE), onChange: () => void = () => {}) {
    this.#open = open;
    this.#onChange = onChange;
  }

  /** The user's entries in stored order. Entries of other accounts, or without one, are left out. */
  async load(userId: string): Promise<PendingSyncEntry[]> {
    return (await this.#all()).filter((entry): entry is PendingSyncEntry => isEntry(entry) && entry.userId === userId);
  }

  /** Replaces the user's entry with the same capture id (or adds it) and writes the file. */
  save(entry: PendingSyncEntry): Promise<void> {
    return this.#write((all) => [
      ...all.filter((other) => !(isEntry(other) && other.userId === entry.userId && other.captureId === entry.captureId)),
      entry,
    ]);
  }

  /** Removes the user's entry for the capture and writes the file. */
  clear(userId: string, captureId: string): Promise<void> {
    return this.#write((all) => all.filter((other) => !(isEntry(other) && other.userId === userId && other.captureId === captureId)));
  }

  /** The user's entries as the transcripts list shows them, newest first; discards and running captures left out. */
  async summaries(userId: string): Promise<PendingSyncSummary[]> {
    return (await this.load(userId))
      .filter((entry) => entry.discard !== true && entry.open !== true)
      .map((entry) => ({ captureId: entry.captureId, title: entry.title, startedAtMs: entry.startedAtMs, parked: isParked(entry) }))
      .sort((a, b) => b.startedAtMs - a.startedAtMs);
  }

  async #all(): Promise<unknown[]> {
    const store = await this.#open();
    const stored = await store.get<unknown>(ENTRIES_KEY);
    return Array.isArray(stored) ? stored : [];
  }

  #write(change: (all: unknown[]) => unknown[]): Promise<void> {
    const write = this.#queue.catch(() => undefined).then(async () => {
      const store = await this.#open();
      // Another window's change since the last read is taken in before ours.
      await store.reload();
      await store.set(ENTRIES_KEY, change(await this.#all()));
      await store.save();
    });
    this.#queue = write;
    return write.finally(() => this.#onChange());
  }
}

/** The page's pending-sync file; each write refreshes the transcripts list's pending entries. */
export const pendingSyncStore = new PendingSyncStore(undefined, () => {
  void serverDataCache.invalidateQueries({ queryKey: [...PENDING_SYNC_QUERY_KEY] });
});
