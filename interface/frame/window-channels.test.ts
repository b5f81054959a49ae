import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";
import {
  answerReplayRequests,
  preferencesChannel,
  subscribeWithReplay,
  windowChannel,
} from "./window-channels.ts";

type Stream =
  | { kind: "state"; state: string }
  | { kind: "transcript"; text: string }
  | { kind: "replay"; snapshot: { state: string; transcript: string } };
type Action = { kind: "request-replay" } | { kind: "dismiss-result" };

let host: FakeHost;

beforeEach(() => {
  host = new FakeHost().install();
});

afterEach(() => {
  FakeHost.uninstall();
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

/** A producer that keeps its last published state, as the main window's engines do. */
async function startProducer() {
  const channel = windowChannel<Stream, Action>("dictation");
  const last = { state: "idle", transcript: "" };
  const stop = await answerReplayRequests(channel, (): Stream => ({ kind: "replay", snapshot: { ...last } }));
  return {
    stop,
    async publish(message: Stream) {
      if (message.kind === "state") last.state = message.state;
      if (message.kind === "transcript") last.transcript = message.text;
      await channel.publishStream(message);
    },
  };
}

describe("window channels", () => {
  it("uses the topic's names", () => {
    expect([
      windowChannel("dictation"),
      windowChannel("meetings:capture"),
      windowChannel("updater"),
    ].map(({ streamName, actionsName }) => [streamName, actionsName])).toEqual([
      ["dictation:stream", "dictation:actions"],
      ["meetings:capture-stream", "meetings:capture-actions"],
      ["updater:stream", "updater:actions"],
    ]);
  });

  it("replays the whole state to a subscriber that starts late", async () => {
    const producer = await startProducer();
    await producer.publish({ kind: "state", state: "recording" });
    await producer.publish({ kind: "transcript", text: "hello wor" });

    const received: Stream[] = [];
    const teardown = subscribeWithReplay(windowChannel<Stream, Action>("dictation"), (m) => received.push(m), () => {});
    await settle();

    expect(received).toEqual([{ kind: "replay", snapshot: { state: "recording", transcript: "hello wor" } }]);
    expect(host.calls.filter((c) => c.cmd === "plugin:event|emit" && c.args.event === "dictation:actions")).toHaveLength(1);

    await producer.publish({ kind: "state", state: "finalizing" });
    teardown();
    await settle();
    await producer.publish({ kind: "state", state: "idle" });
    expect(received.at(-1)).toEqual({ kind: "state", state: "finalizing" });
    expect(host.listenerCount("dictation:stream")).toBe(0);
    await producer.stop();
  });

  it("releases a subscription that resolves after teardown and asks for no replay", async () => {
    await startProducer();
    const teardown = subscribeWithReplay(windowChannel<Stream, Action>("dictation"), () => {}, () => {});
    teardown();
    await settle();
    expect(host.listenerCount("dictation:stream")).toBe(0);
    expect(host.calls.some((c) => c.args.event === "dictation:actions" && c.cmd === "plugin:event|emit")).toBe(false);
  });

  it("reports a failed registration and sends nothing", async () => {
    FakeHost.uninstall();
    const onError = vi.fn();
    subscribeWithReplay(windowChannel<Stream, Action>("updater"), () => {}, onError);
    await settle();
    expect(onError).toHaveBeenCalledOnce();
  });

  it("publishes preference changes to subscribers", async () => {
    const seen: unknown[] = [];
    const unlisten = await preferencesChannel.subscribeStream((change) => seen.push(change));
    await preferencesChannel.publishStream({ section: "island", values: { position: "top" } });
    await unlisten();
    expect(seen).toEqual([{ section: "island", values: { position: "top" } }]);
  });
});
