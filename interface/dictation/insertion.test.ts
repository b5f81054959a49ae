import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";
import {
  UNKNOWN_FOCUSED_APP,
  getFocusedApp,
  insertAtCursor,
  openSystemSettingsPane,
  serialInsertion,
  type HostInsertion,
} from "./insertion.ts";

let host: FakeHost;

beforeEach(() => {
  host = new FakeHost().install();
  host.on("insertion_insert_at_cursor", () => ({ secure: false }));
  host.on("insertion_simulate_paste", () => ({ read: true }));
});

afterEach(() => FakeHost.uninstall());

const commands = () => host.calls.map((call) => call.cmd);

describe("insertAtCursor", () => {
  it("types the text with a 200 ms caret wait, the host asking about a password field just before", async () => {
    await expect(insertAtCursor("Bonjour à tous", new AbortController().signal)).resolves.toEqual({ method: "keyboard" });
    // One command: no answer about the field from before it is used.
    expect(host.calls).toEqual([
      { cmd: "insertion_insert_at_cursor", args: { text: "Bonjour à tous", timeoutMs: 200, unlessSecure: true } },
    ]);
  });

  it("pastes into a password field the host found instead of typing, the host putting the text on the clipboard", async () => {
    host.on("insertion_insert_at_cursor", () => ({ secure: true }));
    await expect(insertAtCursor("s3cret", new AbortController().signal)).resolves.toEqual({ method: "clipboard" });
    expect(host.calls.map(({ cmd, args }) => ({ cmd, args }))).toEqual([
      { cmd: "insertion_insert_at_cursor", args: { text: "s3cret", timeoutMs: 200, unlessSecure: true } },
      { cmd: "insertion_simulate_paste", args: { text: "s3cret" } },
    ]);
  });

  it.each([
    ["was seen to read it", { read: true }, { method: "clipboard" }],
    ["was not seen to read it", { read: false }, { method: "clipboard", leftOnClipboard: true }],
    ["gives no answer about the read", null, { method: "clipboard", leftOnClipboard: true }],
  ])("tells a pasted text on the clipboard from one that went in when the window %s", async (_name, answer, result) => {
    host.on("insertion_insert_at_cursor", () => ({ secure: true }));
    host.on("insertion_simulate_paste", () => answer);
    await expect(insertAtCursor("s3cret", new AbortController().signal)).resolves.toEqual(result);
  });

  it.each([
    ["says the field is not a password field", { secure: false }],
    ["gives no answer about the field", null],
  ])("counts the text typed when the host %s", async (_name, answer) => {
    host.on("insertion_insert_at_cursor", () => answer);
    await expect(insertAtCursor("x", new AbortController().signal)).resolves.toEqual({ method: "keyboard" });
    expect(commands()).toEqual(["insertion_insert_at_cursor"]);
  });

  it("falls back to the clipboard exactly once when typing fails", async () => {
    host.failing("insertion_insert_at_cursor", "keystroke failed");
    await expect(insertAtCursor("hello", new AbortController().signal)).resolves.toEqual({ method: "clipboard" });
    expect(commands().filter((c) => c === "insertion_simulate_paste")).toHaveLength(1);
    expect(commands().filter((c) => c === "insertion_insert_at_cursor")).toHaveLength(1);
  });

  it.each([
    ["accessibility_required", "permission_denied", "InsertionError"],
    ["paste timeout", "unsupported", "InsertionTimeoutError"],
    ["xtest gone", "invoke_failed", "InsertionError"],
  ])("fails with the mapped error when the paste fails (%s)", async (text, code, name) => {
    host.failing("insertion_insert_at_cursor", "keystroke failed");
    host.failing("insertion_simulate_paste", text);
    await expect(insertAtCursor("hello", new AbortController().signal)).rejects.toMatchObject({ code, name, message: text });
    expect(commands().filter((c) => c === "insertion_simulate_paste")).toHaveLength(1);
  });

  it("does not paste for a dictation cancelled after typing failed", async () => {
    const controller = new AbortController();
    host.on("insertion_insert_at_cursor", () => {
      controller.abort();
      throw "keystroke failed";
    });
    await expect(insertAtCursor("x", controller.signal)).rejects.toThrow("Insertion aborted");
    expect(commands()).not.toContain("insertion_simulate_paste");
  });

  it.each([
    { command: "insertion_insert_at_cursor", secure: false, answeredAfter: 40_000, result: { method: "keyboard" } },
    { command: "insertion_simulate_paste", secure: true, answeredAfter: 12_700, result: { method: "clipboard" } },
  ])("waits for $command however long the host takes, and takes its answer ($answeredAfter ms)", async ({
    command,
    secure,
    answeredAfter,
    result,
  }) => {
    vi.useFakeTimers();
    try {
      host.on("insertion_insert_at_cursor", () => ({ secure }));
      host.on(
        command,
        () =>
          new Promise((resolve) => {
            setTimeout(() => resolve(command === "insertion_simulate_paste" ? { read: true } : { secure: false }), answeredAfter);
          }),
      );
      let settled = false;
      const outcome = insertAtCursor("hello", new AbortController().signal).then(
        (value) => value,
        (error: unknown) => error,
      );
      void outcome.finally(() => (settled = true));
      await vi.advanceTimersByTimeAsync(answeredAfter - 1);
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(await outcome).toEqual(result);
      expect(commands().filter((c) => c === "insertion_simulate_paste")).toHaveLength(secure ? 1 : 0);
    } finally {
      vi.useRealTimers();
    }
  });

  it("fails before asking anything when already aborted", async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(insertAtCursor("x", controller.signal)).rejects.toThrow("Insertion aborted");
    expect(host.calls).toEqual([]);
  });
});

describe("serialInsertion", () => {
  it("runs insertions one after another in call order, after a failure too", async () => {
    const log: string[] = [];
    const releases: Array<() => void> = [];
    const inner: HostInsertion = {
      insertAtCursor: (text) =>
        new Promise((resolve, reject) => {
          log.push(`start ${text}`);
          releases.push(() => {
            log.push(`end ${text}`);
            if (text === "a") reject(new Error("boom"));
            else resolve({ method: "keyboard" });
          });
        }),
    };
    const queue = serialInsertion(inner);
    const signal = new AbortController().signal;
    const first = queue.insertAtCursor("a", signal);
    const second = queue.insertAtCursor("b", signal);
    await Promise.resolve();
    expect(log).toEqual(["start a"]);
    releases[0]?.();
    await expect(first).rejects.toThrow("boom");
    await new Promise((r) => setTimeout(r, 0));
    releases[1]?.();
    await expect(second).resolves.toEqual({ method: "keyboard" });
    expect(log).toEqual(["start a", "end a", "start b", "end b"]);
  });

});

describe("getFocusedApp", () => {
  it.each([
    ["a full answer", () => ({ bundleId: "org.gnome.gedit", exeName: "gedit", windowTitle: "notes", focusedUrl: null }), { bundleId: "org.gnome.gedit", exeName: "gedit", windowTitle: "notes" }],
    ["no answer", () => null, UNKNOWN_FOCUSED_APP],
    ["a failure", () => { throw "no X display"; }, UNKNOWN_FOCUSED_APP],
  ])("gives the application or the unknown one for %s", async (_name, answer, expected) => {
    host.on("platform_get_focused_app", answer);
    const app = await getFocusedApp(new AbortController().signal);
    expect(app).toStrictEqual({ ...expected });
    expect("focusedUrl" in app).toBe(false);
  });

  it("fails when the signal is set during the query", async () => {
    const controller = new AbortController();
    host.on("platform_get_focused_app", () => {
      controller.abort();
      return null;
    });
    await expect(getFocusedApp(controller.signal)).rejects.toThrow("Focused app resolution aborted");
  });
});

describe("openSystemSettingsPane", () => {
  it.each([
    ["macos", ["x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"]],
    ["linux", []],
  ])("on %s opens %j", async (platform, opened) => {
    host.on("plugin:os|platform", () => platform);
    host.on("plugin:opener|open_url", () => null);
    await openSystemSettingsPane("microphone");
    expect(host.calls.filter((c) => c.cmd === "plugin:opener|open_url").map((c) => c.args.url)).toEqual(opened);
  });
});
