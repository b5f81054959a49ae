// A stand-in for the object the desktop shell injects into every page, behaving as the
// bridge contract says: JSON arguments (channels serialise to their callback id), string
// rejections, the event plugin, and channel frames {index, message} / {index, end}.

import type { HostInternals } from "../frame/host-bridge.ts";

type CommandHandler = (args: Record<string, unknown>) => unknown;

const STORE_NAMES = ["preferences.json", "dictation-outbox.json", "meetings-pending-sync.json"];

interface FakeStoreFile {
  path: string;
  defaults: Record<string, unknown>;
  data: Record<string, unknown>;
}

/**
 * The shell's key-value store files as the host keeps them: one open store per file name for
 * the whole run (shared by every window), get answering [value, exists], and the file text
 * written only by save. A file that does not hold a JSON object loads as empty. Each file may
 * have a journal beside it: lines appended one at a time, a line that does not parse skipped
 * on read.
 */
export class FakeStores {
  /** The saved text of each file, by name; seed it to give a file that exists at start. */
  readonly files = new Map<string, string>();
  /** How many times each file was saved. */
  readonly saves = new Map<string, number>();
  /** The journal text beside each file, by the file's name. */
  readonly journals = new Map<string, string>();
  /** Bytes written to each file and its journal, by the file's name. */
  readonly bytesWritten = new Map<string, number>();
  /** When set, the next journal append writes only this many bytes and then fails, as a kill mid-write would. */
  tearNextAppend: number | null = null;
  /** When set, the next journal append is written and its sync fails, as a disk error makes it. */
  failNextSync = false;
  readonly #byRid = new Map<number, FakeStoreFile>();
  readonly #ridByPath = new Map<string, number>();
  readonly #autoSave = new Set<number>();
  #nextRid = 1;

  /** The file's saved content as JSON, or undefined when it was never written. */
  saved(path: string): unknown {
    const text = this.files.get(path);
    return text === undefined ? undefined : JSON.parse(text);
  }

  /** A new run of the host: what memory held and was not saved is gone; the files stay. */
  restart(): void {
    for (const store of this.#byRid.values()) {
      store.data = { ...structuredClone(store.defaults), ...this.#read(store.path) };
    }
  }

  handles(cmd: string): boolean {
    return cmd.startsWith("plugin:store|");
  }

  dispatch(cmd: string, args: Record<string, unknown>): unknown {
    const op = cmd.slice("plugin:store|".length);
    if (op === "load") return this.#load(args);
    if (op === "get_store") {
      return this.#ridByPath.get(this.#checkedPath(args)) ?? null;
    }
    const rid = Number(args.rid);
    const store = this.#byRid.get(rid);
    if (store === undefined) {
      throw `store resource ${rid} is not open`;
    }
    const key = String(args.key);
    const changed = () => {
      if (this.#autoSave.has(rid)) this.#save(store);
    };
    switch (op) {
      case "get":
        return Object.hasOwn(store.data, key) ? [store.data[key], true] : [null, false];
      case "set":
        store.data[key] = args.value ?? null;
        changed();
        return null;
      case "has":
        return Object.hasOwn(store.data, key);
      case "delete": {
        const removed = Object.hasOwn(store.data, key);
        delete store.data[key];
        if (removed) changed();
        return removed;
      }
      case "clear":
        store.data = {};
        changed();
        return null;
      case "reset":
        store.data = structuredClone(store.defaults);
        changed();
        return null;
      case "keys":
        return Object.keys(store.data);
      case "values":
        return Object.values(store.data);
      case "entries":
        return Object.entries(store.data);
      case "length":
        return Object.keys(store.data).length;
      case "reload":
        store.data = { ...structuredClone(store.defaults), ...this.#read(store.path) };
        return null;
      case "save":
        this.#save(store);
        return null;
      case "journal_append":
        return this.#append(store.path, `${JSON.stringify(args.line ?? null)}\n`);
      case "journal_read":
        return this.#journal(store.path, Number(args.from ?? 0));
      case "journal_clear":
        this.journals.set(store.path, "");
        return null;
    }
    throw `Command ${cmd} not found`;
  }

  #checkedPath(args: Record<string, unknown>): string {
    const path = args.path;
    if (typeof path !== "string") throw "missing store path";
    if (!STORE_NAMES.includes(path)) throw `store path not allowed: ${JSON.stringify(path)}`;
    return path;
  }

  #load(args: Record<string, unknown>): number {
    const path = this.#checkedPath(args);
    const defaults = (args.defaults ?? {}) as Record<string, unknown>;
    let rid = this.#ridByPath.get(path);
    if (rid === undefined) {
      rid = this.#nextRid++;
      const data = { ...structuredClone(defaults), ...this.#read(path) };
      this.#byRid.set(rid, { path, defaults, data });
      this.#ridByPath.set(path, rid);
    }
    if (args.autoSave === true) this.#autoSave.add(rid);
    return rid;
  }

  #read(path: string): Record<string, unknown> {
    const text = this.files.get(path);
    if (text === undefined) return {};
    try {
      const parsed: unknown = JSON.parse(text);
      return typeof parsed === "object" && parsed !== null && !Array.isArray(parsed)
        ? (parsed as Record<string, unknown>)
        : {};
    } catch {
      return {};
    }
  }

  #append(path: string, text: string): { synced: true } | { synced: false; error: string } {
    let journal = this.journals.get(path) ?? "";
    if (journal !== "" && !journal.endsWith("\n")) journal += "\n"; // a torn line stays on its own
    const torn = this.tearNextAppend;
    this.tearNextAppend = null;
    const written = torn === null ? text : text.slice(0, torn);
    this.journals.set(path, journal + written);
    this.#count(path, written.length);
    if (torn !== null) throw "journal write cut short";
    if (this.failNextSync) {
      this.failNextSync = false;
      return { synced: false, error: `store|journal_append: fsync ${path}.journal: Input/output error` };
    }
    return { synced: true };
  }

  #journal(path: string, from: number): { lines: unknown[]; bytes: number } {
    const whole = this.journals.get(path) ?? "";
    const text = from > 0 && from <= whole.length ? whole.slice(from) : whole;
    const lines: unknown[] = [];
    for (const line of text.split("\n")) {
      try {
        if (line !== "") lines.push(JSON.parse(line));
      } catch {
        // A line cut short by a kill was never taken.
      }
    }
    return { lines, bytes: whole.length };
  }

  #count(path: string, bytes: number): void {
    this.bytesWritten.set(path, (this.bytesWritten.get(path) ?? 0) + bytes);
  }

  #save(store: FakeStoreFile): void {
    const text = `${JSON.stringify(store.data, null, 2)}\n`;
    this.#count(store.path, text.length);
    this.files.set(store.path, text);
    this.saves.set(store.path, (this.saves.get(store.path) ?? 0) + 1);
  }
}

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

export class FakeHost {
  readonly calls: RecordedCall[] = [];
  readonly #commands = new Map<string, CommandHandler>();
  readonly #callbacks = new Map<number, (payload: unknown) => void>();
  readonly #listeners = new Map<number, { event: string; callback: number }>();
  #nextCallback = 1;
  #nextEventId = 1;
  /** The store files; several hosts (one per window) may share one set, as the shell does. */
  stores = new FakeStores();

  constructor(readonly label = "main") {}

  /** Makes this window use `stores`, the store files of another window's host. */
  withStores(stores: FakeStores): this {
    this.stores = stores;
    return this;
  }

  /** Answers `cmd` with the handler's value; a thrown value becomes the rejection. */
  on(cmd: string, handler: CommandHandler): this {
    this.#commands.set(cmd, handler);
    return this;
  }

  /** Makes `cmd` fail with `text`, as the host does. */
  failing(cmd: string, text: string): this {
    return this.on(cmd, () => {
      throw text;
    });
  }

  /** Emits an event from the native side to every listener. */
  emitHost(event: string, payload: unknown = null): void {
    for (const [id, listener] of [...this.#listeners]) {
      if (listener.event === event) {
        this.#callbacks.get(listener.callback)?.({ event, id, payload });
      }
    }
  }

  /** Sends one raw frame on the channel whose callback id is `channelId`. */
  sendFrame(channelId: number, frame: object): void {
    this.#callbacks.get(channelId)?.(JSON.parse(JSON.stringify(frame)));
  }

  /** The channel id a command received under `key` in its last call. */
  channelOf(cmd: string, key = "channel"): number {
    const call = this.calls.findLast((c) => c.cmd === cmd);
    const value = call?.args[key] as { __ORVANE_CHANNEL__?: number } | undefined;
    if (value?.__ORVANE_CHANNEL__ === undefined) {
      throw new Error(`${cmd} received no channel`);
    }
    return value.__ORVANE_CHANNEL__;
  }

  listenerCount(event: string): number {
    return [...this.#listeners.values()].filter((l) => l.event === event).length;
  }

  callbackCount(): number {
    return this.#callbacks.size;
  }

  install(): this {
    Object.defineProperty(window, "__ORVANE_INTERNALS__", {
      value: this.#internals(),
      configurable: true,
      enumerable: false,
    });
    return this;
  }

  static uninstall(): void {
    Reflect.deleteProperty(window, "__ORVANE_INTERNALS__");
  }

  #internals(): HostInternals {
    return Object.freeze({
      invoke: async (cmd: string, args: object = {}) => {
        const parsed = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
        this.calls.push({ cmd, args: parsed });
        const result = this.#dispatch(cmd, parsed);
        const settled = await result;
        return settled === undefined ? null : JSON.parse(JSON.stringify(settled));
      },
      transformCallback: (fn: (payload: unknown) => void) => {
        const id = this.#nextCallback++;
        this.#callbacks.set(id, fn);
        return id;
      },
      unregisterCallback: (id: number) => {
        this.#callbacks.delete(id);
      },
      metadata: Object.freeze({ currentWindow: Object.freeze({ label: this.label }) }),
    });
  }

  #dispatch(cmd: string, args: Record<string, unknown>): unknown {
    switch (cmd) {
      case "plugin:event|listen": {
        const id = this.#nextEventId++;
        this.#listeners.set(id, { event: String(args.event), callback: Number(args.handler) });
        return id;
      }
      case "plugin:event|unlisten":
        this.#listeners.delete(Number(args.eventId));
        return null;
      case "plugin:event|emit":
        this.emitHost(String(args.event), args.payload);
        return null;
    }
    const handler = this.#commands.get(cmd);
    if (handler === undefined) {
      if (this.stores.handles(cmd)) {
        return this.stores.dispatch(cmd, args);
      }
      throw `Command ${cmd} not found`;
    }
    return handler(args);
  }
}
