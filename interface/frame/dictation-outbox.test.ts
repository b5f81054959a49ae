import superjson from "superjson";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";
import { createApiClient } from "./backend-client.ts";
import {
  type DictationOutboxEntry,
  type DictationSessionRecord,
  DictationOutbox,
  OUTBOX_USER_MISMATCH,
  type OutboxStorage,
  type OutboxWriteOptions,
  dictationOutbox,
  parseOutboxEntries,
  sendDictationRecord,
  shellOutboxStorage,
  sttDurationSecondsOf,
  toEndSessionInput,
  toSnapshot,
} from "./dictation-outbox.ts";

const NOW = new Date("2026-12-01T12:00:00.000Z");
const HOUR = 3_600_000;

/** The store file as JSON text, the way the shell keeps it. */
class MemoryStorage implements OutboxStorage {
  text: string | undefined;
  writes = 0;
  failWrites = 0;
  failReads = 0;
  /** When each write was synced to the disk: before it answered, or right after. */
  syncs: Array<"before" | "after"> = [];

  constructor(value?: unknown) {
    this.text = value === undefined ? undefined : JSON.stringify(value);
  }

  async read(): Promise<unknown> {
    if (this.failReads > 0) {
      this.failReads -= 1;
      throw new Error("store read failed");
    }
    return this.text === undefined ? undefined : JSON.parse(this.text);
  }

  async write(entries: readonly DictationOutboxEntry[], options: OutboxWriteOptions = {}): Promise<void> {
    if (this.failWrites > 0) {
      this.failWrites -= 1;
      throw new Error("store write failed");
    }
    this.writes += 1;
    this.syncs.push(options.syncAfter === true ? "after" : "before");
    this.text = JSON.stringify(entries);
    options.onSent?.();
  }

  stored(): DictationOutboxEntry[] {
    return this.text === undefined ? [] : (JSON.parse(this.text) as DictationOutboxEntry[]);
  }

  ids(): string[] {
    return this.stored().map((entry) => entry.id);
  }
}

function record(id: string, extra: Partial<DictationSessionRecord> = {}): DictationSessionRecord {
  return {
    id,
    userId: "user-a",
    profileId: "profile-1",
    status: "done",
    startedAt: new Date("2026-12-01T11:59:50.123Z"),
    endedAt: new Date("2026-12-01T11:59:55.623Z"),
    sttDurationSeconds: 6,
    llmTokens: 42,
    finalText: "Bonjour.",
    insertMethod: "keyboard",
    targetApp: { bundleId: "code", exeName: "code", windowTitle: "main.ts" },
    ...extra,
  };
}

function entry(id: string, createdAt: Date, extra: Partial<DictationSessionRecord> = {}): DictationOutboxEntry {
  return { id, snapshot: toSnapshot(record(id, extra)), attempts: 0, createdAt: createdAt.toISOString() };
}

function outboxFor(userId: string | null, storage = new MemoryStorage()) {
  const outbox = new DictationOutbox(storage);
  outbox.setUserScope(userId);
  return { outbox, storage };
}

afterEach(() => {
  vi.useRealTimers();
  FakeHost.uninstall();
});

describe("the record", () => {
  it.each([
    [0, 1],
    [400, 1],
    [1499, 1],
    [1500, 2],
    [5500, 6],
    [-3000, 1],
  ])("%i ms give %i seconds", (ms, seconds) => {
    expect(sttDurationSecondsOf(new Date(0), new Date(ms))).toBe(seconds);
  });

  it("stores dates as 24-character UTC text and leaves absent fields out", () => {
    const snapshot = toSnapshot(record("r1", { finalText: undefined }));
    expect(snapshot.startedAt).toBe("2026-12-01T11:59:50.123Z");
    expect(snapshot).not.toHaveProperty("finalText");
    expect(Object.keys(JSON.parse(JSON.stringify(snapshot)) as object)).not.toContain("cancelReason");
  });
});

describe("toEndSessionInput", () => {
  it.each([
    ["discovery with a session id", { sttSource: "discovery", sttSessionId: "sess-9" }, { sttSource: "discovery", sessionId: "sess-9" }],
    ["no source at all", {}, { sttSource: "discovery", id: "r1" }],
    ["discovery without a session id", { sttSource: "discovery" }, { sttSource: "byok", id: "r1" }],
    ["own key", { sttSource: "byok", sttSessionId: "sess-9" }, { sttSource: "byok", id: "r1" }],
  ] as const)("%s", (_label, source, expected) => {
    const input = toEndSessionInput(record("r1", source));
    expect({ sttSource: input.sttSource, sessionId: input.sessionId, id: input.id }).toEqual({
      sessionId: undefined,
      id: undefined,
      ...expected,
    });
    expect(Object.keys(input).filter((key) => ["id", "sessionId"].includes(key))).toHaveLength(1);
  });

  it("maps the fields and leaves out the user and the duration", () => {
    const input = toEndSessionInput(
      record("r1", {
        status: "cancelled",
        cancelReason: "esc",
        finalText: undefined,
        insertMethod: undefined,
        targetApp: { bundleId: "b", exeName: "e", windowTitle: "w", focusedUrl: "https://x.org" },
      }),
    );
    expect(input).toEqual({
      startedAt: new Date("2026-12-01T11:59:50.123Z"),
      endedAt: new Date("2026-12-01T11:59:55.623Z"),
      status: "cancelled",
      profileId: "profile-1",
      llmTokens: 42,
      cancelReason: "esc",
      targetApp: { bundleId: "b", exeName: "e", name: "w", focusedUrl: "https://x.org" },
      sttSource: "discovery",
      id: "r1",
    });
    expect(toEndSessionInput(record("r1")).insertMethod).toBe("typed");
    expect(toEndSessionInput(record("r1", { insertMethod: "clipboard" })).insertMethod).toBe("clipboard");
  });

  it("sends dates as dates through the procedure client", async () => {
    const bodies: string[] = [];
    const client = createApiClient("http://backend.test", {
      fetch: (async (_url: unknown, init?: RequestInit) => {
        bodies.push(String(init?.body));
        return new Response(JSON.stringify([{ result: { data: superjson.serialize(null) } }]), {
          headers: { "content-type": "application/json" },
        });
      }) as typeof fetch,
    });
    await sendDictationRecord(record("r1"), Promise.resolve(client));
    const sent = JSON.parse(bodies[0] ?? "{}") as Record<string, Parameters<typeof superjson.deserialize>[0]>;
    const input = superjson.deserialize(sent["0"] as Parameters<typeof superjson.deserialize>[0]) as {
      startedAt: Date;
    };
    expect(input.startedAt).toEqual(new Date("2026-12-01T11:59:50.123Z"));
  });
});

describe("reading the stored list", () => {
  it("keeps the intact records of a list cut short by a crash", async () => {
    const good1 = entry("g1", NOW);
    const good2 = entry("g2", NOW);
    const cut = { id: "cut", snapshot: { id: "cut", userId: "user-a", status: "do" } };
    const storage = new MemoryStorage([good1, cut, 7, null, { ...good1 }, good2, { id: "x" }]);
    const { outbox } = outboxFor("user-a", storage);
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await outbox.initialize(NOW);
    expect(outbox.entries().map((e) => e.id)).toEqual(["g1", "g2"]);
    // The damaged items are written out at once so the file and the list agree.
    expect(storage.ids()).toEqual(["g1", "g2"]);
    expect(outbox.getPendingCount()).toBe(2);
  });

  it.each([
    [undefined, 0],
    [null, 0],
    ["text", 1],
    [{ entries: [] }, 1],
  ])("reads %j as an empty list", (value, skipped) => {
    expect(parseOutboxEntries(value)).toEqual({ entries: [], skipped });
  });

  it("round-trips instants: the record sent carries the stored dates", async () => {
    const { outbox } = outboxFor("user-a", new MemoryStorage([entry("r1", NOW)]));
    const deliver = vi.fn(async (_record: DictationSessionRecord) => {});
    await outbox.initialize(NOW);
    await outbox.drain(deliver);
    expect(deliver.mock.calls[0]?.[0].startedAt).toEqual(new Date("2026-12-01T11:59:50.123Z"));
    expect(deliver.mock.calls[0]?.[0]).toEqual(record("r1"));
  });

  it("reads and writes the shell's store file", async () => {
    const host = new FakeHost().install();
    let stored: unknown = [entry("r1", NOW)];
    host.on("plugin:store|load", (args) => (args.path === "dictation-outbox.json" && args.autoSave === true ? 7 : -1));
    host.on("plugin:store|get", (args) => (args.rid === 7 && args.key === "entries" ? [stored, true] : [null, false]));
    const syncs: unknown[] = [];
    host.on("plugin:store|set", (args) => {
      stored = args.value;
      syncs.push(args.sync);
      return null;
    });
    host.on("plugin:store|save", () => null);
    const storage = shellOutboxStorage();
    expect(parseOutboxEntries(await storage.read()).entries.map((e) => e.id)).toEqual(["r1"]);
    await storage.write([]);
    expect(stored).toEqual([]);
    // The shell saves the file with the change, before it answers.
    expect(host.calls.map((call) => call.cmd)).toEqual(["plugin:store|load", "plugin:store|get", "plugin:store|set"]);
    await storage.write([entry("r2", NOW)], { syncAfter: true });
    expect(stored).toEqual([entry("r2", NOW)]);
    expect(syncs).toEqual([undefined, "after"]);
    host.failing("plugin:store|set", "disk full");
    await expect(storage.write([])).rejects.toThrow("write outbox failed: disk full");
  });

  it("says when a write has gone to the host, before the host answers it", async () => {
    const host = new FakeHost().install();
    host.on("plugin:store|load", () => 7);
    let answer: (value: null) => void = () => {};
    host.on("plugin:store|set", () => new Promise<null>((resolve) => (answer = resolve)));
    const seenWhenSent: string[][] = [];
    let answered = false;
    const write = shellOutboxStorage()
      .write([entry("r1", NOW)], {
        syncAfter: true,
        onSent: () => seenWhenSent.push(host.calls.map((call) => call.cmd)),
      })
      .then(() => {
        answered = true;
      });
    await vi.waitFor(() => expect(seenWhenSent).toHaveLength(1));
    // The host had the write when it was said to have gone; its answer had not come.
    expect(seenWhenSent[0]?.at(-1)).toBe("plugin:store|set");
    expect(answered).toBe(false);
    answer(null);
    await write;
    expect(answered).toBe(true);
  });
});

describe("limits", () => {
  it("drops entries older than 720 hours at load and at enqueue, unsent", async () => {
    const storage = new MemoryStorage([
      entry("old", new Date(NOW.getTime() - 721 * HOUR)),
      entry("edge", new Date(NOW.getTime() - 720 * HOUR)),
    ]);
    const { outbox } = outboxFor("user-a", storage);
    await outbox.initialize(NOW);
    expect(storage.ids()).toEqual(["edge"]);
    await outbox.enqueue(record("new"), new Date(NOW.getTime() + HOUR));
    expect(storage.ids()).toEqual(["new"]);
  });

  it("keeps the newest 200 entries, whatever their user or attempts", async () => {
    const many = Array.from({ length: 200 }, (_, i) => ({
      ...entry(`e${i}`, NOW, { userId: i === 0 ? "user-b" : "user-a" }),
      attempts: 9,
    }));
    const { outbox, storage } = outboxFor("user-a", new MemoryStorage(many));
    await outbox.enqueue(record("e200"), NOW);
    expect(storage.ids()).toHaveLength(200);
    expect(storage.ids()[0]).toBe("e1");
    expect(storage.ids().at(-1)).toBe("e200");
  });
});

describe("enqueue and scope", () => {
  it("stores each record once, before resolving", async () => {
    const { outbox, storage } = outboxFor("user-a");
    const listener = vi.fn();
    outbox.subscribe(listener);
    await outbox.enqueue(record("r1"), NOW);
    await outbox.enqueue(record("r1"), NOW);
    expect(storage.stored()).toEqual([{ id: "r1", snapshot: toSnapshot(record("r1")), attempts: 0, createdAt: NOW.toISOString() }]);
    expect(listener).toHaveBeenCalled();
  });

  it("refuses another user's record while a user is signed in", async () => {
    const { outbox, storage } = outboxFor("user-a");
    await expect(outbox.enqueue(record("r1", { userId: "user-b" }), NOW)).rejects.toThrow(OUTBOX_USER_MISMATCH);
    expect(storage.ids()).toEqual([]);
  });

  it("with nobody signed in keeps any record but counts and delivers none", async () => {
    const { outbox, storage } = outboxFor(null);
    await outbox.enqueue(record("r1", { userId: "user-b" }), NOW);
    const deliver = vi.fn(async () => {});
    await outbox.drain(deliver);
    expect(storage.ids()).toEqual(["r1"]);
    expect(outbox.getPendingCount()).toBe(0);
    expect(deliver).not.toHaveBeenCalled();
  });

  it("before any user is set covers every entry: counted, delivered and cleared", async () => {
    const stored = () => new MemoryStorage([entry("a1", NOW), entry("b1", NOW, { userId: "user-b" })]);
    const counting = new DictationOutbox(stored());
    await counting.initialize(NOW);
    expect(counting.getPendingCount()).toBe(2);

    const clearing = stored();
    await new DictationOutbox(clearing).clear();
    expect(clearing.ids()).toEqual([]);

    const draining = stored();
    const sent: string[] = [];
    await new DictationOutbox(draining).drain(async (r) => {
      sent.push(r.id);
    });
    expect(sent).toEqual(["a1", "b1"]);
    expect(draining.ids()).toEqual([]);
  });

  it("clear removes only the signed-in user's entries", async () => {
    const storage = new MemoryStorage([entry("a1", NOW), entry("b1", NOW, { userId: "user-b" }), entry("a2", NOW)]);
    const { outbox } = outboxFor("user-a", storage);
    await outbox.clear();
    expect(storage.ids()).toEqual(["b1"]);
    expect(outbox.getPendingCount()).toBe(0);
  });

  it("keeps a record whose write failed in memory and writes it with the next write", async () => {
    const { outbox, storage } = outboxFor("user-a");
    await outbox.initialize(NOW);
    storage.failWrites = 2;
    vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(outbox.enqueue(record("r1"), NOW)).rejects.toThrow("store write failed");
    expect(outbox.getPendingCount()).toBe(1);
    // The store still refuses: the start goes on with the list in memory.
    await outbox.initialize(NOW);
    expect(storage.ids()).toEqual([]);
    expect(outbox.getPendingCount()).toBe(1);
    await outbox.initialize(NOW);
    expect(storage.ids()).toEqual(["r1"]);
  });

  it("fails initialize when the store cannot be read", async () => {
    const storage = new MemoryStorage();
    storage.failReads = 1;
    await expect(new DictationOutbox(storage).initialize(NOW)).rejects.toThrow("store read failed");
  });
});

describe("records stored before the text is typed", () => {
  const typing = record("r1", { status: "done", insertMethod: "keyboard", finalText: "Bonjour." });

  it("wait for their outcome, which completes them, and are delivered once", async () => {
    const storage = new MemoryStorage();
    const outbox = new DictationOutbox(storage, "run-1");
    outbox.setUserScope("user-a");
    await outbox.enqueueUnfinished(typing, NOW);
    // On file when it resolves; its sync to the disk does not hold up the typing.
    expect(storage.syncs).toEqual(["after"]);
    expect(storage.stored()).toEqual([
      {
        id: "r1",
        snapshot: toSnapshot({ ...typing, status: "failed", failureReason: "unknown", insertMethod: undefined }),
        attempts: 0,
        createdAt: NOW.toISOString(),
        unfinished: "run-1",
      },
    ]);
    const sent: DictationSessionRecord[] = [];
    const deliver = async (r: DictationSessionRecord) => {
      sent.push(r);
    };
    await outbox.drain(deliver);
    expect(sent).toEqual([]);

    await outbox.enqueue(typing, NOW);
    expect(storage.stored()).toEqual([{ id: "r1", snapshot: toSnapshot(typing), attempts: 0, createdAt: NOW.toISOString() }]);
    expect(storage.syncs).toEqual(["after", "before"]);
    await outbox.drain(deliver);
    expect(sent).toEqual([typing]);
    expect(storage.ids()).toEqual([]);
  });

  it("say when their write has gone to the store, and not for a record already stored", async () => {
    const storage = new MemoryStorage();
    const outbox = new DictationOutbox(storage, "run-1");
    outbox.setUserScope("user-a");
    const sentWith: string[][] = [];
    const onSent = () => sentWith.push(storage.ids());
    await outbox.enqueueUnfinished(typing, NOW, onSent);
    await outbox.enqueueUnfinished(typing, NOW, onSent);
    expect(sentWith).toEqual([["r1"]]);
  });

  it("left unfinished by a run that was killed, are delivered once by the next run, as they stand", async () => {
    const storage = new MemoryStorage();
    const killed = new DictationOutbox(storage, "run-1");
    killed.setUserScope("user-a");
    await killed.enqueueUnfinished(typing, NOW);

    vi.spyOn(console, "warn").mockImplementation(() => {});
    const next = new DictationOutbox(storage, "run-2");
    next.setUserScope("user-a");
    await next.initialize(NOW);
    expect(storage.stored()[0]?.unfinished).toBeUndefined();
    const sent: DictationSessionRecord[] = [];
    await next.drain(async (r) => {
      sent.push(r);
    });
    await next.drain(async (r) => {
      sent.push(r);
    });
    const { insertMethod: _typed, ...known } = typing;
    expect(sent).toEqual([{ ...known, status: "failed", failureReason: "unknown" }]);
    expect(storage.ids()).toEqual([]);
  });
});

describe("drain", () => {
  it("delivers in order, one at a time, and joins the drain in flight", async () => {
    const storage = new MemoryStorage([entry("a1", NOW), entry("b1", NOW, { userId: "user-b" }), entry("a2", NOW)]);
    const { outbox } = outboxFor("user-a", storage);
    await outbox.initialize(NOW);
    const sent: string[] = [];
    let running = 0;
    let most = 0;
    const deliver = async (delivered: DictationSessionRecord) => {
      running += 1;
      most = Math.max(most, running);
      await new Promise((resolve) => setTimeout(resolve, 1));
      if (delivered.id === "a1") {
        // Queued during the pass: picked up by the same pass.
        await outbox.enqueue(record("a3"), NOW);
      }
      sent.push(delivered.id);
      running -= 1;
    };
    const first = outbox.drain(deliver);
    const second = outbox.drain(async () => {
      throw new Error("a second drain must not run");
    });
    expect(second).toBe(first);
    await first;
    expect(sent).toEqual(["a1", "a2", "a3"]);
    expect(most).toBe(1);
    expect(storage.ids()).toEqual(["b1"]);
  });

  it("tries an entry four times with waits of 500, 1500 and 4000 ms, then stops with it first", async () => {
    vi.useFakeTimers();
    const storage = new MemoryStorage([entry("a1", NOW), entry("a2", NOW)]);
    const { outbox } = outboxFor("user-a", storage);
    await outbox.initialize(NOW);
    const deliver = vi.fn(async (_record: DictationSessionRecord): Promise<void> => {
      throw new Error(`refused ${deliver.mock.calls.length}`);
    });
    let ended = false;
    const done = outbox.drain(deliver).then(() => {
      ended = true;
    });
    const calls = async (ms: number) => {
      await vi.advanceTimersByTimeAsync(ms);
      return deliver.mock.calls.length;
    };
    expect(await calls(0)).toBe(1);
    expect(await calls(499)).toBe(1);
    expect(await calls(1)).toBe(2);
    expect(await calls(1499)).toBe(2);
    expect(await calls(1)).toBe(3);
    expect(await calls(3999)).toBe(3);
    expect(await calls(1)).toBe(4);
    await done;
    expect(ended).toBe(true);
    expect(deliver.mock.calls.every(([sent]) => sent.id === "a1")).toBe(true);
    expect(storage.stored()[0]).toMatchObject({ id: "a1", attempts: 4, lastError: "refused 4" });
    expect(storage.ids()).toEqual(["a1", "a2"]);

    // The next trigger starts four new tries with the same entry; the second waits behind it.
    deliver.mockImplementation(async () => {});
    await outbox.drain(deliver);
    expect(deliver.mock.calls.slice(4).map(([sent]) => sent.id)).toEqual(["a1", "a2"]);
    expect(storage.ids()).toEqual([]);
  });

  it("a change of user aborts a drain in its wait; the entries wait for their user", async () => {
    vi.useFakeTimers();
    const storage = new MemoryStorage([entry("a1", NOW), entry("b1", NOW, { userId: "user-b" })]);
    const { outbox } = outboxFor("user-a", storage);
    await outbox.initialize(NOW);
    const failing = vi.fn(async () => {
      throw "offline";
    });
    const done = outbox.drain(failing);
    await vi.advanceTimersByTimeAsync(100);
    outbox.setUserScope("user-b");
    await done;
    expect(failing).toHaveBeenCalledTimes(1);
    expect(storage.stored()[0]).toMatchObject({ id: "a1", attempts: 1, lastError: "offline" });

    const sent: string[] = [];
    const deliver = async (delivered: DictationSessionRecord) => {
      sent.push(`${delivered.userId}:${delivered.id}`);
    };
    await outbox.drain(deliver);
    expect(sent).toEqual(["user-b:b1"]);
    outbox.setUserScope("user-a");
    await outbox.drain(deliver);
    expect(sent).toEqual(["user-b:b1", "user-a:a1"]);
    expect(storage.ids()).toEqual([]);
  });

  it("cancelDrain ends the drain and waits for it", async () => {
    vi.useFakeTimers();
    const { outbox, storage } = outboxFor("user-a", new MemoryStorage([entry("a1", NOW)]));
    await outbox.initialize(NOW);
    void outbox.drain(async () => {
      throw new Error("no");
    });
    await vi.advanceTimersByTimeAsync(0);
    await outbox.cancelDrain();
    expect(storage.stored()[0]?.attempts).toBe(1);
    expect(outbox.getPendingCount()).toBe(1);
  });

  it("removes an entry whose delivery succeeded even when the write of the removal fails later", async () => {
    const { outbox, storage } = outboxFor("user-a", new MemoryStorage([entry("a1", NOW)]));
    await outbox.initialize(NOW);
    storage.failWrites = 1;
    vi.spyOn(console, "error").mockImplementation(() => {});
    const deliver = vi.fn(async () => {});
    await outbox.drain(deliver);
    // Accepted but the removal was not stored: the file still has it, so it is sent again
    // after a restart (at least once); the next write brings the file in line.
    expect(storage.ids()).toEqual(["a1"]);
    expect(outbox.getPendingCount()).toBe(0);
    await outbox.initialize(NOW);
    expect(storage.ids()).toEqual([]);
  });
});

describe("a record the back-end refuses for good", () => {
  /** The procedure client, answering every call with `status` and a procedure error (a string: no answer). */
  function backendAnswering(status: () => number | string) {
    const sent: string[] = [];
    const client = createApiClient("http://backend.test", {
      fetch: (async (_url: unknown, init?: RequestInit) => {
        const body = JSON.parse(String(init?.body)) as Record<string, Parameters<typeof superjson.deserialize>[0]>;
        const { id } = superjson.deserialize(body["0"] as Parameters<typeof superjson.deserialize>[0]) as { id: string };
        const answer = status();
        if (typeof answer === "string") {
          throw new TypeError(answer);
        }
        if (answer === 200 || id !== "a1") {
          sent.push(id);
          return new Response(JSON.stringify([{ result: { data: superjson.serialize(null) } }]), {
            headers: { "content-type": "application/json" },
          });
        }
        const error = { message: "refused", code: -32600, data: { code: "BAD_REQUEST", httpStatus: answer } };
        return new Response(JSON.stringify([{ error: superjson.serialize(error) }]), {
          status: answer,
          headers: { "content-type": "application/json" },
        });
      }) as typeof fetch,
      onUnauthorized: () => {},
    });
    return { sent, deliver: (delivered: DictationSessionRecord) => sendDictationRecord(delivered, Promise.resolve(client)) };
  }

  async function drainThrough(outbox: DictationOutbox, deliver: (r: DictationSessionRecord) => Promise<unknown>) {
    let ended = false;
    const done = outbox.drain(deliver).finally(() => {
      ended = true;
    });
    for (let waited = 0; !ended && waited < 10_000; waited += 100) {
      await vi.advanceTimersByTimeAsync(100);
    }
    await done;
  }

  it.each([400, 403, 404, 409, 413, 422])("%d: set aside after its four tries, and the later records go on", async (status) => {
    vi.useFakeTimers();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const storage = new MemoryStorage([entry("a1", NOW), entry("a2", NOW), entry("a3", NOW)]);
    const { outbox } = outboxFor("user-a", storage);
    await outbox.initialize(NOW);
    const backend = backendAnswering(() => status);
    await drainThrough(outbox, backend.deliver);
    expect(backend.sent).toEqual(["a2", "a3"]);
    // Kept on file with its tries, not lost; the next trigger of this run leaves it aside.
    expect(storage.ids()).toEqual(["a1"]);
    expect(storage.stored()[0]).toMatchObject({ attempts: 4 });
    await outbox.enqueue(record("a4"), NOW);
    await drainThrough(outbox, backend.deliver);
    expect(backend.sent).toEqual(["a2", "a3", "a4"]);
    expect(outbox.entries().map((queued) => [queued.id, queued.attempts])).toEqual([["a1", 4]]);

    // The next run tries it again after its own records.
    const next = new DictationOutbox(storage);
    next.setUserScope("user-a");
    await next.initialize(NOW);
    await next.enqueue(record("a5"), NOW);
    const mended = backendAnswering(() => 200);
    await drainThrough(next, mended.deliver);
    expect(mended.sent).toEqual(["a5", "a1"]);
    expect(storage.ids()).toEqual([]);
  });

  it.each([401, 408, 429, 500, 503, "network down"])("%s: stays first and holds the later records", async (status) => {
    vi.useFakeTimers();
    const storage = new MemoryStorage([entry("a1", NOW), entry("a2", NOW)]);
    const { outbox } = outboxFor("user-a", storage);
    await outbox.initialize(NOW);
    const backend = backendAnswering(() => status);
    await drainThrough(outbox, backend.deliver);
    expect(backend.sent).toEqual([]);
    expect(storage.stored().map((queued) => [queued.id, queued.attempts])).toEqual([
      ["a1", 4],
      ["a2", 0],
    ]);
  });
});

describe("the page's outbox", () => {
  it("is one list, so a clearing is not written back by the engine's next record", async () => {
    const host = new FakeHost().install();
    let stored: unknown = [];
    host.on("plugin:store|load", () => 7);
    host.on("plugin:store|get", () => [stored, true]);
    const syncs: unknown[] = [];
    host.on("plugin:store|set", (args) => {
      stored = args.value;
      syncs.push(args.sync);
      return null;
    });
    host.on("plugin:store|save", () => null);
    const engine = dictationOutbox;
    engine.setUserScope("user-a");
    await engine.initialize(NOW);
    await engine.enqueue(record("r1"), NOW);

    // The settings screen clears the user's waiting records.
    dictationOutbox.setUserScope("user-a");
    await dictationOutbox.clear();
    await engine.enqueue(record("r2"), NOW);
    expect((stored as DictationOutboxEntry[]).map((e) => e.id)).toEqual(["r2"]);
  });
});
