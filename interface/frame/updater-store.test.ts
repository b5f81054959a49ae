// The update manager's state machine against a fake shell updater and a fake clock: checks by
// mode, the 3000 ms revert, the check given up at 60 s, checks refused while an update is in
// hand, the release notes, and the download's progress and end.

import { describe, expect, it, vi } from "vitest";
import {
  AUTO_CHECK_INTERVAL_MS,
  progressPercent,
  readUpdateMeta,
  REVERT_DELAY_MS,
  UpdaterStore,
  type DownloadEvent,
  type UpdateHandle,
  type UpdaterClock,
  type UpdaterState,
} from "./updater-store.ts";

class FakeClock implements UpdaterClock {
  time = 1_000_000;
  #timers = new Map<number, { at: number; run: () => void; every: number | null }>();
  #next = 1;
  now = () => this.time;
  setTimeout = (run: () => void, ms: number) => this.#add(run, ms, null);
  setInterval = (run: () => void, ms: number) => this.#add(run, ms, ms);
  clearTimeout = (id: unknown) => void this.#timers.delete(id as number);
  clearInterval = (id: unknown) => void this.#timers.delete(id as number);
  pending = () => this.#timers.size;

  #add(run: () => void, ms: number, every: number | null): number {
    const id = this.#next++;
    this.#timers.set(id, { at: this.time + ms, run, every });
    return id;
  }

  /** Moves the clock on, running each timer that falls due. */
  advance(ms: number): void {
    const end = this.time + ms;
    for (;;) {
      const due = [...this.#timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (due === undefined) break;
      const [id, timer] = due;
      this.time = timer.at;
      if (timer.every === null) this.#timers.delete(id);
      else timer.at += timer.every;
      timer.run();
    }
    this.time = end;
  }
}

/** A download whose events and end the test drives. */
function controlledHandle(version: string, body: string | null) {
  let emit: (event: DownloadEvent) => void = () => {};
  let finish: (error?: unknown) => void = () => {};
  const handle: UpdateHandle = {
    version,
    body,
    downloadAndInstall: (onEvent) =>
      new Promise<void>((resolve, reject) => {
        emit = onEvent;
        finish = (error) => (error === undefined ? resolve() : reject(error));
      }),
  };
  return { handle, emit: (e: DownloadEvent) => emit(e), finish: (e?: unknown) => finish(e) };
}

function setup(answers: Array<UpdateHandle | null | Error> = []) {
  const clock = new FakeClock();
  const queue = [...answers];
  const shell = {
    check: vi.fn(async () => {
      const next = queue.shift() ?? null;
      if (next instanceof Error) throw next;
      return next;
    }),
    restart: vi.fn(async () => {}),
  };
  const store = new UpdaterStore(shell, clock);
  const seen: UpdaterState["kind"][] = [];
  store.subscribe((s) => seen.push(s.kind));
  return { clock, shell, store, seen };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const offer = (version = "1.0.0", body: string | null = "Notes") => controlledHandle(version, body).handle;

describe("checks", () => {
  // The last column is what the status lines show once the card has gone: the real outcome.
  it.each<[string, "manual" | "auto", UpdateHandle | null | Error, UpdaterState["kind"], boolean, UpdaterState["kind"]]>([
    ["manual, nothing new", "manual", null, "up_to_date", true, "up_to_date"],
    ["auto, nothing new", "auto", null, "idle", false, "up_to_date"],
    ["manual, failure", "manual", new Error("feed down"), "error", true, "error"],
    ["auto, failure", "auto", new Error("feed down"), "idle", false, "error"],
    ["manual, an update", "manual", offer(), "available", false, "available"],
    ["auto, an update", "auto", offer(), "available", false, "available"],
  ])("%s → %s", async (_name, mode, answer, after, reverts, status) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { clock, store, seen } = setup([answer]);
    if (mode === "manual") await store.checkNow();
    else {
      store.startAutomaticChecks();
      await settle();
    }
    expect(seen).toEqual(["checking", after]);
    const state = store.getState();
    if (state.kind === "error") {
      expect(state).toEqual({ kind: "error", message: "feed down", at: clock.time, during: "check" });
    }
    if (mode === "auto" && answer instanceof Error) {
      expect(warn).toHaveBeenCalledWith("[updater] auto check failed:", "feed down");
    }
    clock.advance(REVERT_DELAY_MS);
    expect(store.getState().kind).toBe(reverts ? "idle" : after);
    expect(store.getStatus().kind).toBe(status);
  });

  it("a failed check stays the status until a check succeeds", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { clock, store } = setup([new Error("feed down"), new Error("still down"), null]);
    await store.checkNow();
    clock.advance(REVERT_DELAY_MS);
    expect(store.getState().kind).toBe("idle");
    expect(store.getStatus()).toMatchObject({ kind: "error", message: "feed down" });
    store.startAutomaticChecks();
    await settle();
    expect(store.getStatus()).toMatchObject({ kind: "error", message: "still down" });
    await store.checkNow();
    clock.advance(REVERT_DELAY_MS);
    expect(store.getStatus().kind).toBe("up_to_date");
  });

  it("an update that cannot be put in place says why in its meta", async () => {
    const blocked: UpdateHandle = { ...offer(), installBlocked: "the folder /opt/orvane cannot be written to" };
    const { store } = setup([blocked]);
    await store.checkNow();
    expect(store.getState()).toMatchObject({
      kind: "available",
      meta: { version: "1.0.0", installBlocked: "the folder /opt/orvane cannot be written to" },
    });
  });

  it("a second manual check within the 3000 ms restarts them", async () => {
    const { clock, store } = setup([null, null]);
    await store.checkNow();
    clock.advance(2000);
    await store.checkNow();
    clock.advance(2000);
    expect(store.getState().kind).toBe("up_to_date");
    clock.advance(1000);
    expect(store.getState().kind).toBe("idle");
  });

  it("the revert does nothing once the state has moved on", async () => {
    const { clock, store } = setup([new Error("down"), offer()]);
    await store.checkNow();
    await store.checkNow();
    clock.advance(REVERT_DELAY_MS);
    expect(store.getState().kind).toBe("available");
  });

  it("automatic checks run now and every 6 hours until stopped, which returns to idle", async () => {
    const { clock, shell, store } = setup([null, null, offer()]);
    store.startAutomaticChecks();
    store.startAutomaticChecks();
    await settle();
    expect(shell.check).toHaveBeenCalledTimes(1);
    clock.advance(AUTO_CHECK_INTERVAL_MS);
    await settle();
    clock.advance(AUTO_CHECK_INTERVAL_MS);
    await settle();
    expect(shell.check).toHaveBeenCalledTimes(3);
    expect(store.getState().kind).toBe("available");
    store.stopAutomaticChecks();
    expect(store.getState().kind).toBe("idle");
    expect(clock.pending()).toBe(0);
    await store.install();
    expect(store.getState().kind).toBe("idle");
  });

  it.each(["manual", "auto"] as const)("a check (%s) the shell never answers fails at 60 s", async (mode) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { clock, shell, store } = setup();
    shell.check.mockImplementation(() => new Promise<UpdateHandle | null>(() => {}));
    if (mode === "manual") void store.checkNow();
    else store.startAutomaticChecks();
    await settle();
    clock.advance(59_999);
    await settle();
    expect(store.getState().kind).toBe("checking");
    clock.advance(1);
    await settle();
    const failed = { kind: "error", message: "the update feed did not answer in time", during: "check" };
    if (mode === "manual") expect(store.getState()).toMatchObject(failed);
    else {
      expect(store.getState().kind).toBe("idle");
      expect(warn).toHaveBeenCalledWith("[updater] auto check failed:", "the update feed did not answer in time");
    }
    expect(store.getStatus()).toMatchObject(failed);
    // Later checks run again.
    shell.check.mockResolvedValueOnce(null);
    await store.checkNow();
    expect(shell.check).toHaveBeenCalledTimes(2);
    expect(store.getState().kind).toBe("up_to_date");
  });

  it("the late answer of a check given up on changes nothing, nor a later check", async () => {
    let answerFirst: (found: UpdateHandle | null) => void = () => {};
    const { clock, shell, store } = setup();
    shell.check.mockImplementationOnce(() => new Promise<UpdateHandle | null>((resolve) => (answerFirst = resolve)));
    const second = controlledHandle("2.0.0", null);
    let answerSecond: (found: UpdateHandle | null) => void = () => {};
    shell.check.mockImplementationOnce(() => new Promise<UpdateHandle | null>((resolve) => (answerSecond = resolve)));
    void store.checkNow();
    await settle();
    clock.advance(60_000);
    await settle();
    expect(store.getState().kind).toBe("error");
    void store.checkNow();
    await settle();
    answerFirst(offer("1.0.0"));
    await settle();
    expect(store.getState().kind).toBe("checking");
    answerSecond(second.handle);
    await settle();
    expect(store.getState()).toMatchObject({ kind: "available", meta: { version: "2.0.0" } });
    // Neither check leaves its deadline behind.
    clock.advance(3000);
    expect(store.getState().kind).toBe("available");
    expect(clock.pending()).toBe(0);
  });

  it.each(["available", "downloading", "ready"] as const)("a check while %s is ignored", async (kind) => {
    const download = controlledHandle("1.0.0", null);
    const { shell, store } = setup([download.handle]);
    await store.checkNow();
    let installing: Promise<void> | null = null;
    if (kind !== "available") installing = store.install();
    if (kind === "ready") {
      download.finish();
      await installing;
    }
    expect(store.getState().kind).toBe(kind);
    await store.checkNow();
    store.startAutomaticChecks();
    await settle();
    expect(shell.check).toHaveBeenCalledTimes(1);
    expect(store.getState().kind).toBe(kind);
  });
});

describe("release notes", () => {
  it.each<[string | null, string, boolean]>([
    ['{"changelog":"Fixes the hang","critical":true}', "Fixes the hang", true],
    ['{"changelog":"Fixes the hang","critical":"true"}', "Fixes the hang", false],
    ['{"critical":true}', '{"critical":true}', true],
    ["Just better.", "Just better.", false],
    ["[1,2]", "[1,2]", false],
    ["42", "42", false],
    [null, "", false],
  ])("%s → notes %s, critical %s", (body, notes, critical) => {
    expect(readUpdateMeta("2.0.0", body)).toEqual({ version: "2.0.0", notes, critical });
  });
});

describe("download and install", () => {
  it("progress with an announced total, then ready", async () => {
    const download = controlledHandle("1.0.0", null);
    const { store } = setup([download.handle]);
    await store.checkNow();
    const installing = store.install();
    expect(store.getState()).toMatchObject({ kind: "downloading", downloaded: 0, total: null });
    download.emit({ event: "Started", data: { contentLength: 1000 } });
    download.emit({ event: "Progress", data: { chunkLength: 400 } });
    download.emit({ event: "Progress", data: { chunkLength: 200 } });
    expect(store.getState()).toMatchObject({ kind: "downloading", downloaded: 600, total: 1000 });
    download.emit({ event: "Finished" });
    download.finish();
    await installing;
    expect(store.getState()).toEqual({ kind: "ready", meta: { version: "1.0.0", notes: "", critical: false } });
  });

  it("without a content length the total stays unknown", async () => {
    const download = controlledHandle("1.0.0", null);
    const { store } = setup([download.handle]);
    await store.checkNow();
    void store.install();
    download.emit({ event: "Started", data: {} });
    download.emit({ event: "Progress", data: { chunkLength: 10 } });
    expect(store.getState()).toMatchObject({ downloaded: 10, total: null });
  });

  it.each<[number, number | null, number | null]>([
    [0, null, null],
    [500, 0, null],
    [250, 1000, 25],
    [1500, 1000, 100],
  ])("%s of %s bytes fill %s %", (downloaded, total, percent) => {
    expect(progressPercent(downloaded, total)).toBe(percent);
  });

  it("a failure shows its message and stays until a later check", async () => {
    const download = controlledHandle("1.0.0", null);
    const { clock, store } = setup([download.handle]);
    await store.checkNow();
    const installing = store.install();
    download.finish("download stalled: no data for 30 s");
    await installing;
    expect(store.getState()).toEqual({
      kind: "error",
      message: "download stalled: no data for 30 s",
      at: clock.time,
      during: "install",
    });
    clock.advance(REVERT_DELAY_MS * 10);
    expect(store.getState().kind).toBe("error");
    // Closing the card leaves the failure as the status.
    store.dismiss();
    expect(store.getState().kind).toBe("idle");
    expect(store.getStatus().kind).toBe("error");
  });

  it("the end of a download applies whatever the state, and progress only while downloading", async () => {
    const download = controlledHandle("1.0.0", null);
    const { store } = setup([download.handle]);
    await store.checkNow();
    const installing = store.install();
    store.stopAutomaticChecks();
    download.emit({ event: "Progress", data: { chunkLength: 10 } });
    expect(store.getState()).toEqual({ kind: "idle" });
    download.finish();
    await installing;
    expect(store.getState().kind).toBe("ready");
  });

  it("dismiss closes the card, the offer stays available; a download or a ready update stays", async () => {
    const download = controlledHandle("1.0.0", null);
    const { store } = setup([download.handle, download.handle]);
    await store.checkNow();
    store.dismiss();
    expect(store.getState().kind).toBe("idle");
    expect(store.getStatus()).toMatchObject({ kind: "available", meta: { version: "1.0.0" } });
    await store.checkNow();
    expect(store.getState().kind).toBe("available");
    store.dismiss();
    const installing = store.install();
    store.dismiss();
    expect(store.getState().kind).toBe("downloading");
    download.finish();
    await installing;
    store.dismiss();
    expect(store.getState().kind).toBe("ready");
  });

  it("restart only from ready; a failed restart leaves ready", async () => {
    const download = controlledHandle("1.0.0", null);
    const { shell, store } = setup([download.handle]);
    await store.restart();
    expect(shell.restart).not.toHaveBeenCalled();
    await store.checkNow();
    const installing = store.install();
    download.finish();
    await installing;
    shell.restart.mockRejectedValueOnce("exec failed");
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await store.restart();
    expect(shell.restart).toHaveBeenCalledTimes(1);
    expect(store.getState().kind).toBe("ready");
  });
});
