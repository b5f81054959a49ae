// "meetings-pending-sync.json": captures whose last segments or finalisation could not reach
// the back-end yet, kept for the next start of the capture engine.

import type { MeetingSegment } from "../frame/backend-catalogue.ts";
import { openStore } from "../frame/store.ts";

export const PENDING_SYNC_FILE = "meetings-pending-sync.json";

export interface PendingSyncEntry {
  captureId: string;
  title: string;
  startedAtMs: number;
  reason: string;
  segments: MeetingSegment[];
}

/** The cache key of the pending list; whoever changes the file invalidates it. */
export const PENDING_SYNC_QUERY_KEY = ["meetings", "pending-sync"] as const;

export class PendingSyncStore {
  /** The stored entries, or none when the key is absent or holds no list. */
  async load(): Promise<PendingSyncEntry[]> {
    const store = await openStore(PENDING_SYNC_FILE);
    const entries = await store.get<unknown>("entries");
    return Array.isArray(entries) ? (entries as PendingSyncEntry[]) : [];
  }
}
