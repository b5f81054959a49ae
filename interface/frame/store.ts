// The shell's key-value store files: JSON objects in the application's data directory, one
// open handle per file for the page's life. Changes live in the host's memory (shared by
// every window) until `save` writes the file.

import { invokeCommand } from "./host-bridge.ts";

/** The only store files the shell opens. */
export const STORE_FILES = ["preferences.json", "dictation-outbox.json", "meetings-pending-sync.json"] as const;
export type StoreFile = (typeof STORE_FILES)[number];

/** How an appended journal line stands: on the disk, or written and its sync failed. */
export type JournalAppend = { synced: true } | { synced: false; error: string };

export interface KeyValueStore {
  readonly path: StoreFile;
  /** The key's value, or undefined when the key is absent (a stored null reads as null). */
  get<T = unknown>(key: string): Promise<T | undefined>;
  /**
   * Sets the key. A store opened with `autoSave` writes the file before it answers, synced to
   * the disk; with `syncAfter` the new file is synced and in place when it answers (a kill of the
   * program loses nothing, a power cut finds the old file or the new one) and its rename synced
   * right after. The call has gone to the host when `set` returns: the host takes a page's calls
   * in the order they were sent, so a call sent after it runs once the file is written.
   */
  set(key: string, value: unknown, options?: { syncAfter?: boolean }): Promise<void>;
  has(key: string): Promise<boolean>;
  /** Removes the key; true when it was there. */
  delete(key: string): Promise<boolean>;
  clear(): Promise<void>;
  keys(): Promise<string[]>;
  entries<T = unknown>(): Promise<Array<[string, T]>>;
  length(): Promise<number>;
  /** Reads the file again, dropping changes that were not saved. */
  reload(): Promise<void>;
  /** Writes the whole content to the file (atomically, owner-only). */
  save(): Promise<void>;
  /**
   * Appends one JSON value as a line of the journal beside the file, answering once it is
   * synced. When its sync failed the answer says so, and the line is in force all the same
   * (reads see it and a kill keeps it). A refusal means the line was not written and is never
   * read. A line cut short by a kill is skipped when the journal is read.
   */
  appendJournal(line: unknown): Promise<JournalAppend>;
  /**
   * The journal's lines in written order from byte `from` (the size an earlier read gave), and
   * its size in bytes.
   */
  readJournal(from?: number): Promise<{ lines: unknown[]; bytes: number }>;
  /** Empties the journal. */
  clearJournal(): Promise<void>;
}

function storeHandle(path: StoreFile, rid: number): KeyValueStore {
  const op = <T>(name: string, args: object = {}) => invokeCommand<T>(`plugin:store|${name}`, { rid, ...args });
  return {
    path,
    async get<T>(key: string) {
      const [value, exists] = await op<[T, boolean]>("get", { key });
      return exists ? value : undefined;
    },
    set: async (key, value, options = {}) => {
      // JSON has no undefined: an undefined value is stored as null.
      const stored = value === undefined ? null : value;
      await op("set", options.syncAfter === true ? { key, value: stored, sync: "after" } : { key, value: stored });
    },
    has: (key) => op<boolean>("has", { key }),
    delete: (key) => op<boolean>("delete", { key }),
    clear: async () => {
      await op("clear");
    },
    keys: () => op<string[]>("keys"),
    entries: <T>() => op<Array<[string, T]>>("entries"),
    length: () => op<number>("length"),
    reload: async () => {
      await op("reload");
    },
    save: async () => {
      await op("save");
    },
    appendJournal: (line) => op<JournalAppend>("journal_append", { line }),
    readJournal: (from = 0) => op<{ lines: unknown[]; bytes: number }>("journal_read", { from }),
    clearJournal: async () => {
      await op("journal_clear");
    },
  };
}

const open = new Map<StoreFile, Promise<KeyValueStore>>();

/**
 * The page's handle on a store file, opened at the first call. With `autoSave` the host writes
 * the file after every change before it answers (one call where `set` and `save` take two); the
 * first call of the page decides. A failed open is forgotten, so the next call tries again.
 */
export function openStore(path: StoreFile, options: { autoSave?: boolean } = {}): Promise<KeyValueStore> {
  let handle = open.get(path);
  if (handle === undefined) {
    const args = options.autoSave === true ? { path, autoSave: true } : { path };
    handle = invokeCommand<number>("plugin:store|load", args).then((rid) => storeHandle(path, rid));
    open.set(path, handle);
    handle.catch(() => {
      if (open.get(path) === handle) {
        open.delete(path);
      }
    });
  }
  return handle;
}
