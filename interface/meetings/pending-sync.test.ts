import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { openStore } from "../frame/store.ts";
import { FakeHost, FakeStores } from "../tests/fake-host.ts";
import { PENDING_SYNC_FILE, PendingSyncStore, type PendingSyncEntry } from "./pending-sync.ts";
import type { MeetingSegment } from "./segments.ts";

const stores = new FakeStores();
let host: FakeHost;

const USER = "user-ada";

/** One second of speech as the transcriber finalises it: about 260 bytes on file. */
function spoken(second: number): MeetingSegment {
  return {
    type: "token",
    text: `second ${second} `.padEnd(170, "lorem ipsum dolor sit amet "),
    speakerLabel: "Speaker 1",
    startMs: second * 1000,
    endMs: second * 1000 + 900,
    isFinal: true,
  };
}

function entry(segments: MeetingSegment[], extra: Partial<PendingSyncEntry> = {}): PendingSyncEntry {
  return { captureId: "cap-1", userId: USER, title: "Weekly", startedAtMs: 1, reason: "user", segments, open: true, ...extra };
}

function written(): number {
  return stores.bytesWritten.get(PENDING_SYNC_FILE) ?? 0;
}

/** What the next run reads: the host's memory is gone, only the files are left. */
async function afterKill(): Promise<PendingSyncEntry[]> {
  stores.restart();
  return new PendingSyncStore().load(USER);
}

beforeEach(async () => {
  stores.files.clear();
  stores.journals.clear();
  stores.bytesWritten.clear();
  stores.tearNextAppend = null;
  stores.failNextSync = false;
  stores.restart();
  host = new FakeHost().withStores(stores).install();
  await openStore(PENDING_SYNC_FILE);
});

afterEach(() => {
  FakeHost.uninstall();
});

describe("the pending file's cost", () => {
  it.each([
    ["an hour offline", false, 6_000_000],
    ["an hour online, a batch delivered every 30 s,", true, 4_000_000],
  ] as const)("%s writes bytes in proportion to what was heard, not the whole file each second", async (_, online, bound) => {
    const pending = new PendingSyncStore();
    let buffer: MeetingSegment[] = [];
    for (let second = 0; second < 3600; second += 1) {
      buffer.push(spoken(second));
      await pending.save(entry([...buffer]));
      if (online && second % 30 === 29) {
        buffer = buffer.slice(20); // the batch taken; ten came in while it was sent
        await pending.save(entry([...buffer]));
      }
      // A rewrite of the whole file at each change passes this bound within minutes.
      expect(written()).toBeLessThan(bound);
    }
    const kept = await afterKill();
    expect(kept).toHaveLength(1);
    expect(kept[0]?.segments).toEqual(buffer);
  }, 60_000);
});

describe("a kill at any moment", () => {
  // Each step is what a capture or a delivery does to the file; after it is taken, a kill loses nothing of it.
  const other: PendingSyncEntry = { ...entry([spoken(900)]), captureId: "cap-0", open: undefined };
  const steps: Array<(pending: PendingSyncStore) => Promise<void>> = [
    (pending) => pending.save(other),
    (pending) => pending.save(entry([spoken(0)])),
    (pending) => pending.save(entry([spoken(0), spoken(1), spoken(2)])),
    (pending) => pending.save(entry([spoken(2), spoken(3)])),
    (pending) => pending.save(entry([spoken(2), spoken(3)], { open: undefined, refusals: 1, refusedCode: "BAD" })),
    (pending) => pending.save(entry([spoken(3), spoken(4)], { open: undefined, refusals: 1, refusedCode: "BAD" })),
    (pending) => pending.clear(USER, "cap-0"),
    (pending) => pending.save({ ...entry([spoken(7)]), userId: "user-bob" }),
  ];

  it.each([0, 1, 17, 60])("a journal line cut after %i bytes is ignored, and every step taken before it is kept", async (cut) => {
    for (let torn = 0; torn < steps.length; torn += 1) {
      stores.files.clear();
      stores.journals.clear();
      stores.restart();
      const pending = new PendingSyncStore();
      let before: PendingSyncEntry[] = [];
      for (let step = 0; step < torn; step += 1) {
        await steps[step]?.(pending);
        before = await pending.load(USER);
      }
      stores.tearNextAppend = cut;
      await expect(steps[torn]?.(pending)).rejects.toBeDefined();
      expect(await afterKill()).toEqual(before);
      // The next run writes after the torn line, and what it writes is read back.
      const next = new PendingSyncStore();
      await next.save({ ...entry([spoken(50)]), captureId: "cap-9" });
      stores.restart();
      expect((await next.load(USER)).map((e) => e.captureId)).toEqual([...before.map((e) => e.captureId), "cap-9"]);
    }
  });

  it("a save whose line was written and not synced is in force for the caller as for the file", async () => {
    const pending = new PendingSyncStore();
    await pending.save(entry([spoken(0)]));
    stores.failNextSync = true;
    await expect(pending.save(entry([spoken(0), spoken(1)]))).resolves.toBeUndefined();
    expect((await pending.load(USER))[0]?.segments).toEqual([spoken(0), spoken(1)]);
    expect((await afterKill())[0]?.segments).toEqual([spoken(0), spoken(1)]);
  });

  it("a kill between folding the journal into the file and emptying it applies nothing twice", async () => {
    let kills = 0;
    host.on("plugin:store|journal_clear", (args) => {
      kills += 1;
      if (kills === 1) throw "killed";
      return stores.dispatch("plugin:store|journal_clear", args);
    });
    const pending = new PendingSyncStore();
    const heard: MeetingSegment[] = [];
    for (let second = 0; kills === 0; second += 1) {
      heard.push(spoken(second));
      await pending.save(entry([...heard]));
    }
    // The journal still holds a line for every save but the one that folded, all of them in the file now.
    expect(stores.journals.get(PENDING_SYNC_FILE)?.trim().split("\n")).toHaveLength(heard.length - 1);
    expect((await afterKill())[0]?.segments).toEqual(heard);
    // The next run writes after those lines, and they are not taken again.
    heard.push(spoken(5000));
    await new PendingSyncStore().save(entry([...heard]));
    expect((await afterKill())[0]?.segments).toEqual(heard);
  });
});

describe("a nearly full disk", () => {
  it("keeps every save in the journal while the file cannot be written, and folds once it can", async () => {
    // A whole file no longer fits; a line still does.
    let full = true;
    host.on("plugin:store|save", (args) => {
      if (full) throw "write /data/.meetings-pending-sync.json.XXXXXX: No space left on device";
      return stores.dispatch("plugin:store|save", args);
    });
    const pending = new PendingSyncStore();
    const heard: MeetingSegment[] = [];
    // Twenty minutes offline, a save each second.
    for (let second = 0; second < 1200; second += 1) {
      heard.push(spoken(second));
      await pending.save(entry([...heard]));
    }
    expect((await afterKill())[0]?.segments).toEqual(heard);
    // Room again: the journal is folded into the file within as many saves again.
    full = false;
    const journal = () => stores.journals.get(PENDING_SYNC_FILE) ?? "";
    const before = journal().length;
    for (let second = 1200; second < 2400 && journal().length >= before; second += 1) {
      heard.push(spoken(second));
      await pending.save(entry([...heard]));
    }
    expect(journal().length).toBeLessThan(before);
    expect((await afterKill())[0]?.segments).toEqual(heard);
  }, 60_000);
});

describe("a file written before the journal", () => {
  it("is read as it is, and changed without losing what it held", async () => {
    const old = [
      { ...entry([spoken(1), spoken(2)]), captureId: "cap-old", open: undefined, refusals: 3, refusedCode: "BAD" },
      { ...entry([spoken(3)]), captureId: "cap-bob", userId: "user-bob" },
      entry([spoken(4), spoken(5)]),
    ];
    stores.files.set(PENDING_SYNC_FILE, `${JSON.stringify({ entries: old }, null, 2)}\n`);
    stores.restart();
    const pending = new PendingSyncStore();
    expect(await pending.load(USER)).toEqual([old[0], old[2]]);
    await pending.save(entry([spoken(5), spoken(6)]));
    const kept = await afterKill();
    expect(kept.map((e) => e.segments)).toEqual([[spoken(1), spoken(2)], [spoken(5), spoken(6)]]);
    expect(await new PendingSyncStore().load("user-bob")).toEqual([old[1]]);
  });
});
