import { describe, expect, it } from "vitest";
import type { IslandHistoryItem } from "./island-model.ts";
import { IslandStore, type IslandOperation, type IslandStoreEnvironment } from "./island-store.ts";

const START = 1_800_000_000_000;

interface Pending<T> {
  resolve(value: T): void;
  reject(error: Error): void;
}

function pending<T>(list: Pending<T>[]): Promise<T> {
  return new Promise<T>((resolve, reject) => list.push({ resolve, reject }));
}

/** Lets settled promises run their continuations. */
const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** An environment whose clock, timers, frames and asynchronous calls the test drives. */
class FakeEnvironment implements IslandStoreEnvironment {
  clock = START;
  timers = new Map<number, { at: number; callback: () => void }>();
  frames = new Map<number, () => void>();
  shows: Pending<void>[] = [];
  hides: Pending<void>[] = [];
  copies: (Pending<void> & { text: string })[] = [];
  loads: Pending<readonly IslandHistoryItem[]>[] = [];
  errors: [IslandOperation, unknown][] = [];
  scheduled = 0;
  #handles = 0;

  showWindow = () => pending(this.shows);
  hideWindow = () => pending(this.hides);
  now = () => this.clock;
  schedule = (callback: () => void, delayMs: number) => {
    this.scheduled += 1;
    this.timers.set(++this.#handles, { at: this.clock + delayMs, callback });
    return this.#handles;
  };
  cancelSchedule = (handle: number) => void this.timers.delete(handle);
  requestFrame = (callback: () => void) => {
    this.frames.set(++this.#handles, callback);
    return this.#handles;
  };
  cancelFrame = (handle: number) => void this.frames.delete(handle);
  copyText = (text: string) => {
    const list: Pending<void>[] = [];
    const promise = pending(list);
    this.copies.push({ ...list[0]!, text });
    return promise;
  };
  loadRecentHistory = () => pending(this.loads);
  reportError = (operation: IslandOperation, error: unknown) => void this.errors.push([operation, error]);

  /** Moves the clock forward, running each timer that falls due, in order. */
  advance(ms: number): void {
    const end = this.clock + ms;
    for (;;) {
      const due = [...this.timers].filter(([, t]) => t.at <= end).sort(([, a], [, b]) => a.at - b.at)[0];
      if (due === undefined) {
        break;
      }
      this.timers.delete(due[0]);
      this.clock = Math.max(this.clock, due[1].at);
      due[1].callback();
    }
    this.clock = end;
  }

  runFrames(): void {
    const frames = [...this.frames.values()];
    this.frames.clear();
    frames.forEach((frame) => frame());
  }

  async settle(list: Pending<void>[], error?: Error): Promise<void> {
    const next = list.shift()!;
    if (error) {
      next.reject(error);
    } else {
      next.resolve();
    }
    await flush();
  }
}

function setup() {
  const env = new FakeEnvironment();
  const store = new IslandStore(env);
  const published: string[] = [];
  store.subscribe(() => published.push(store.getSnapshot().presentation.kind));
  return { env, store, published };
}

/** A store whose window is shown with the ambient bar published. */
async function shownAmbient() {
  const fixture = setup();
  fixture.store.setAlwaysVisible(true);
  await fixture.env.settle(fixture.env.shows);
  fixture.env.runFrames();
  fixture.published.length = 0;
  return fixture;
}

const items: IslandHistoryItem[] = [
  { id: "a", text: "newest text", startedAtMs: START - 1000 },
  { id: "b", text: "older text", startedAtMs: START - 2000 },
];

describe("IslandStore window and publication", () => {
  it("publishes the first visible state on the frame after the window was shown", async () => {
    const { env, store, published } = setup();
    store.setAlwaysVisible(true);
    store.setDictationState("preparing", null);
    expect(env.shows).toHaveLength(1);
    expect(published).toEqual([]);
    await env.settle(env.shows);
    expect(published).toEqual([]);
    env.runFrames();
    expect(published).toEqual(["dictating"]);
    store.setDictationState("recording", null);
    expect(published).toEqual(["dictating", "dictating"]);
    expect(env.shows).toHaveLength(0);
  });

  it("collapses at once and hides the window 300 ms later", async () => {
    const { env, store, published } = await shownAmbient();
    store.setAlwaysVisible(false);
    expect(published).toEqual(["hidden"]);
    env.advance(299);
    expect(env.hides).toHaveLength(0);
    env.advance(1);
    expect(env.hides).toHaveLength(1);
    await env.settle(env.hides);
    store.setAlwaysVisible(true);
    expect(env.shows).toHaveLength(1);
  });

  it("keeps the window when a visible state follows within 300 ms", async () => {
    const { env, store, published } = await shownAmbient();
    store.setAlwaysVisible(false);
    env.advance(200);
    store.setAlwaysVisible(true);
    env.advance(1000);
    expect(env.hides).toHaveLength(0);
    expect(env.shows).toHaveLength(0);
    expect(published).toEqual(["hidden", "ambient"]);
  });

  it("does nothing at all for an event that changes nothing", async () => {
    const { env, store, published } = await shownAmbient();
    store.setMeetingStarted();
    store.setMeetingState(false, false, 12);
    const before = { snapshot: store.getSnapshot(), scheduled: env.scheduled, published: published.length };
    store.setMeetingState(false, false, 12);
    store.requestMeetingStart();
    store.setAlwaysVisible(true);
    expect(store.getSnapshot()).toBe(before.snapshot);
    expect({ scheduled: env.scheduled, published: published.length }).toEqual({
      scheduled: before.scheduled,
      published: before.published,
    });
  });

  it("reports a failed show and tries again at the next visible change", async () => {
    const { env, store, published } = setup();
    store.setAlwaysVisible(true);
    await env.settle(env.shows, new Error("no display"));
    expect(env.errors).toEqual([["show", new Error("no display")]]);
    expect(published).toEqual([]);
    store.setUpdateReady(true);
    await env.settle(env.shows);
    env.runFrames();
    expect(published).toEqual(["ambient"]);
  });

  it("reports a failed hide and tries again after the next hidden state", async () => {
    const { env, store } = await shownAmbient();
    store.setAlwaysVisible(false);
    env.advance(300);
    await env.settle(env.hides, new Error("gone"));
    expect(env.errors).toEqual([["hide", new Error("gone")]]);
    store.setAlwaysVisible(true);
    expect(env.shows).toHaveLength(0);
    store.setAlwaysVisible(false);
    env.advance(300);
    expect(env.hides).toHaveLength(1);
  });

  it("shows the window again when a visible state arrives while it is being hidden", async () => {
    const { env, store, published } = await shownAmbient();
    store.setAlwaysVisible(false);
    env.advance(300);
    store.setAlwaysVisible(true);
    expect(env.shows).toHaveLength(0);
    await env.settle(env.hides);
    expect(env.shows).toHaveLength(1);
    await env.settle(env.shows);
    env.runFrames();
    expect(published).toEqual(["hidden", "ambient"]);
  });

  it("ends a passing message when it expires and hides the window after it", async () => {
    const { env, store, published } = setup();
    store.setDictationInserted(3, START - 500);
    await env.settle(env.shows);
    env.runFrames();
    expect(published).toEqual(["success"]);
    env.advance(1499);
    expect(store.getSnapshot().presentation.kind).toBe("success");
    env.advance(1);
    expect(published).toEqual(["success", "hidden"]);
    env.advance(300);
    expect(env.hides).toHaveLength(1);
  });

  it("waits again when the expiry timer fires before the deadline", async () => {
    const { env, store } = setup();
    store.setDictationSttBlocked("network");
    const [handle] = [...env.timers.keys()];
    const timer = env.timers.get(handle!)!;
    env.timers.delete(handle!);
    env.clock += 4990;
    timer.callback();
    expect(store.getSnapshot().presentation.kind).toBe("hidden");
    await env.settle(env.shows);
    env.runFrames();
    expect(store.getSnapshot().presentation.kind).toBe("stt-blocked");
    env.advance(10);
    expect(store.getSnapshot().presentation.kind).toBe("hidden");
  });
});

describe("IslandStore clipboard and history", () => {
  async function recoverable() {
    const fixture = await shownAmbient();
    fixture.store.setDictationInsertFailed("lost words", 2, START - 100);
    return fixture;
  }

  it("copies the failed text and returns the result's time", async () => {
    const { env, store } = await recoverable();
    const result = store.recoverText();
    expect(store.getSnapshot().presentation).toMatchObject({ kind: "recoverable", copying: true });
    expect(await store.recoverText()).toBeNull();
    expect(env.copies.map((c) => c.text)).toEqual(["lost words"]);
    env.copies[0]!.resolve();
    expect(await result).toBe(START - 100);
    expect(store.getSnapshot().presentation).toEqual({ kind: "copied", origin: "recovery", expiresAtMs: START + 2000 });
  });

  it("makes recovery usable again after a failed copy", async () => {
    const { env, store } = await recoverable();
    const result = store.recoverText();
    env.copies[0]!.reject(new Error("write_failed"));
    expect(await result).toBeNull();
    expect(store.getSnapshot().presentation).toMatchObject({ kind: "recoverable", copying: false });
    expect(env.errors).toEqual([["copy recovery", new Error("write_failed")]]);
  });

  it("returns null without copying when nothing can be recovered", async () => {
    const { env, store } = await shownAmbient();
    expect(await store.recoverText()).toBeNull();
    expect(env.copies).toEqual([]);
  });

  it("numbers history requests and ignores the answer of an older one", async () => {
    const { env, store } = await shownAmbient();
    const first = store.openHistory();
    expect(store.getSnapshot().presentation).toMatchObject({ kind: "history", requestId: 1, status: "loading" });
    store.closeHistory();
    const second = store.openHistory();
    env.loads[0]!.resolve(items);
    await first;
    expect(store.getSnapshot().presentation).toMatchObject({ requestId: 2, status: "loading" });
    env.loads[1]!.resolve(items);
    await second;
    expect(store.getSnapshot().presentation).toMatchObject({ requestId: 2, status: "ready", items, index: 0 });
  });

  it("shows an error status when the history cannot be loaded", async () => {
    const { env, store } = await shownAmbient();
    const opening = store.openHistory();
    env.loads[0]!.reject(new Error("offline"));
    await opening;
    expect(store.getSnapshot().presentation).toMatchObject({ kind: "history", status: "error" });
    expect(env.errors).toEqual([["load history", new Error("offline")]]);
  });

  it("opens the history only from the ambient bar", async () => {
    const { env, store } = setup();
    await store.openHistory();
    store.setAlwaysVisible(true);
    store.setDictationState("recording", null);
    await store.openHistory();
    expect(env.loads).toEqual([]);
  });

  it("copies the shown item, or reports a failed copy", async () => {
    const { env, store } = await shownAmbient();
    const opening = store.openHistory();
    env.loads[0]!.resolve(items);
    await opening;
    store.moveHistory(1);
    const failing = store.copyHistory();
    expect(store.getSnapshot().presentation).toMatchObject({ copying: true });
    env.copies[0]!.reject(new Error("write_failed"));
    await failing;
    expect(store.getSnapshot().presentation).toMatchObject({ kind: "history", copying: false, index: 1 });
    expect(env.errors).toEqual([["copy history", new Error("write_failed")]]);
    const copying = store.copyHistory();
    env.copies[1]!.resolve();
    await copying;
    expect(env.copies.map((c) => c.text)).toEqual(["older text", "older text"]);
    expect(store.getSnapshot().presentation).toEqual({ kind: "copied", origin: "history", expiresAtMs: START + 2000 });
    store.closeHistory();
    expect(store.getSnapshot().presentation).toEqual({ kind: "ambient" });
  });
});

describe("IslandStore dispose", () => {
  it("stops timers and frames, hides the window and ignores later events", async () => {
    const { env, store, published } = await shownAmbient();
    store.setDictationSttBlocked("network");
    expect(env.timers.size).toBe(1);
    store.dispose();
    expect(env.timers.size).toBe(0);
    expect(env.frames.size).toBe(0);
    expect(store.getSnapshot()).toEqual({
      alwaysVisible: false,
      updateReady: false,
      meeting: { kind: "idle" },
      presentation: { kind: "hidden" },
      recoveries: [],
      finishing: null,
      heldSuccess: null,
    });
    await env.settle(env.hides, new Error("gone"));
    expect(env.errors).toEqual([["hide", new Error("gone")]]);
    const count = published.length;
    store.setAlwaysVisible(true);
    expect(published).toHaveLength(count);
    expect(env.shows).toHaveLength(0);
  });

  it("hides a window whose show completes after dispose", async () => {
    const { env, store, published } = setup();
    store.setAlwaysVisible(true);
    store.dispose();
    await env.settle(env.shows);
    expect(env.hides).toHaveLength(1);
    expect(env.frames.size).toBe(0);
    expect(published).toEqual([]);
  });
});
