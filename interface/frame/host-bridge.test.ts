import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";
import {
  HostChannel,
  currentWindowLabel,
  emitEvent,
  invokeCommand,
  isInsideShell,
  listenEvent,
} from "./host-bridge.ts";

let host: FakeHost;

beforeEach(() => {
  host = new FakeHost("island").install();
});

afterEach(() => {
  FakeHost.uninstall();
});

describe("primitives", () => {
  it("knows whether it runs inside the shell", () => {
    expect(isInsideShell()).toBe(true);
    expect(currentWindowLabel()).toBe("island");
    FakeHost.uninstall();
    expect(isInsideShell()).toBe(false);
    expect(currentWindowLabel()).toBeNull();
  });

  it("passes the result through, null for none, and rejects with the host's text", async () => {
    host.on("echo", (args) => args).on("nothing", () => null);
    await expect(invokeCommand("echo", { a: 1 })).resolves.toEqual({ a: 1 });
    await expect(invokeCommand("nothing")).resolves.toBeNull();
    await expect(invokeCommand("nope")).rejects.toBe("Command nope not found");
  });

  it("rejects outside the shell", async () => {
    FakeHost.uninstall();
    await expect(invokeCommand("echo")).rejects.toBe("not running inside the desktop shell");
  });

  it("listens, receives emitted payloads from itself and the host, and unlistens once", async () => {
    const seen: unknown[] = [];
    const unlisten = await listenEvent<unknown>("topic", (envelope) => seen.push(envelope.payload));
    await emitEvent("topic", { n: 1 });
    host.emitHost("topic", "from host");
    host.emitHost("other", "ignored");
    await unlisten();
    await unlisten();
    host.emitHost("topic", "after");
    expect(seen).toEqual([{ n: 1 }, "from host"]);
    expect(host.listenerCount("topic")).toBe(0);
    expect(host.calls.filter((c) => c.cmd === "plugin:event|unlisten")).toHaveLength(1);
  });
});

describe("HostChannel", () => {
  function openChannel() {
    const received: number[] = [];
    const channel = new HostChannel<number>((message) => received.push(message));
    return { channel, received };
  }

  it("serialises to its callback id", async () => {
    host.on("take", () => null);
    const { channel } = openChannel();
    await invokeCommand("take", { channel });
    expect(host.channelOf("take")).toBe(channel.id);
  });

  it.each([
    {
      name: "index 2 before index 1",
      frames: [{ index: 0, message: 10 }, { index: 2, message: 12 }, { index: 1, message: 11 }],
      afterFrames: [10, 11, 12],
      closed: false,
    },
    {
      name: "end marker before the last message",
      frames: [{ index: 0, message: 10 }, { index: 2, end: true }, { index: 1, message: 11 }],
      afterFrames: [10, 11],
      closed: true,
    },
    {
      name: "everything reversed",
      frames: [{ index: 3, end: true }, { index: 2, message: 12 }, { index: 1, message: 11 }, { index: 0, message: 10 }],
      afterFrames: [10, 11, 12],
      closed: true,
    },
    {
      name: "a repeated index",
      frames: [{ index: 0, message: 10 }, { index: 0, message: 99 }, { index: 1, end: true }],
      afterFrames: [10],
      closed: true,
    },
  ])("delivers in index order: $name", ({ frames, afterFrames, closed }) => {
    const { channel, received } = openChannel();
    for (const frame of frames) {
      host.sendFrame(channel.id, frame);
    }
    expect(received).toEqual(afterFrames);
    expect(channel.closed).toBe(closed);
  });

  it("holds the end marker until the message before it arrives, then releases the callback", () => {
    const { channel, received } = openChannel();
    const before = host.callbackCount();
    host.sendFrame(channel.id, { index: 1, end: true });
    expect(channel.closed).toBe(false);
    host.sendFrame(channel.id, { index: 0, message: 7 });
    expect(received).toEqual([7]);
    expect(channel.closed).toBe(true);
    expect(host.callbackCount()).toBe(before - 1);
  });

  it("switches handlers and keeps order when a handler throws", () => {
    const { channel, received } = openChannel();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    host.sendFrame(channel.id, { index: 0, message: 1 });
    channel.onmessage = () => {
      throw new Error("boom");
    };
    host.sendFrame(channel.id, { index: 2, message: 3 });
    host.sendFrame(channel.id, { index: 1, message: 2 });
    channel.onmessage = (m) => received.push(m);
    host.sendFrame(channel.id, { index: 3, message: 4 });
    expect(received).toEqual([1, 4]);
    expect(error).toHaveBeenCalledTimes(2);
  });
});
