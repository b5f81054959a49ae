import { afterEach, describe, expect, it, vi } from "vitest";
import { AppError } from "../frame/errors.ts";
import { FakeHost } from "../tests/fake-host.ts";
import { AudioSource, type AudioSourceDefinition, createDictationAudio, createMicrophoneSource } from "./audio-source.ts";

class TestError extends AppError<"x"> {}

function definition(overrides: Partial<AudioSourceDefinition> = {}) {
  let onChunk: ((bytes: number[]) => void) | null = null;
  let onError: ((text: string) => void) | null = null;
  const calls = { start: 0, stop: 0, unlisten: 0 };
  const def: AudioSourceDefinition = {
    start: async (handler) => {
      calls.start += 1;
      onChunk = handler;
    },
    stop: async () => {
      calls.stop += 1;
    },
    listenError: async (handler) => {
      onError = handler;
      return () => {
        calls.unlisten += 1;
      };
    },
    mapError: (text) => new TestError(text, "x"),
    ...overrides,
  };
  return {
    def,
    calls,
    chunk: (bytes: number[]) => onChunk?.(bytes),
    error: (text: string) => onError?.(text),
  };
}

afterEach(() => {
  vi.useRealTimers();
  FakeHost.uninstall();
});

describe("AudioSource", () => {
  it("delivers chunks as bytes, never the empty end chunk, and stops at the end marker", async () => {
    const host = definition();
    const source = new AudioSource(host.def);
    await vi.waitFor(() => expect(host.calls.start).toBe(1));
    host.chunk([1, 0, 2, 0]);
    const stopping = source.stop();
    host.chunk([3, 0]);
    host.chunk([]);
    await stopping;
    const chunks: number[][] = [];
    for await (const chunk of source) chunks.push([...chunk]);
    expect(chunks).toEqual([[1, 0, 2, 0], [3, 0]]);
    expect(host.calls).toEqual({ start: 1, stop: 1, unlisten: 1 });
  });

  it("ends the stream without waiting for the host to answer the error handler's removal", async () => {
    let removed: (() => void) | null = null;
    const host = definition({
      listenError: async (handler) => {
        void handler;
        return () => new Promise<void>((resolve) => (removed = resolve));
      },
    });
    const source = new AudioSource(host.def);
    await vi.waitFor(() => expect(host.calls.start).toBe(1));
    const stopping = source.stop();
    host.chunk([]);
    await stopping;
    const chunks: number[][] = [];
    for await (const chunk of source) chunks.push([...chunk]);
    expect(chunks).toEqual([]);
    expect(removed).not.toBeNull();
  });

  it("stops about 150 ms after the host answered when no end marker comes", async () => {
    vi.useFakeTimers();
    const host = definition();
    const source = new AudioSource(host.def);
    await vi.waitFor(() => expect(host.calls.start).toBe(1));
    let done = false;
    void source.stop().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(149);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
    // A second stop does not call the host again.
    await source.stop();
    expect(host.calls.stop).toBe(1);
  });

  it("stops the host again when stop came before start answered", async () => {
    let answer: (() => void) | null = null;
    const host = definition({ start: () => new Promise<void>((resolve) => (answer = resolve)) });
    const source = new AudioSource(host.def);
    await vi.waitFor(() => expect(answer).not.toBeNull());
    const stopping = source.stop();
    if (answer === null) throw new Error("start never ran");
    (answer as () => void)();
    await stopping;
    await vi.waitFor(() => expect(host.calls.stop).toBe(2));
  });

  it("fails the stream when its start fails after the stop was answered", async () => {
    vi.useFakeTimers();
    let refuse: ((reason: unknown) => void) | null = null;
    const host = definition({ start: () => new Promise<void>((_, reject) => (refuse = reject)) });
    const source = new AudioSource(host.def);
    await vi.waitFor(() => expect(refuse).not.toBeNull());
    const read = (async () => {
      for await (const _ of source) {
        // nothing arrives
      }
    })();
    const outcome = read.then(
      () => "ended",
      (error: unknown) => error,
    );
    void source.stop();
    // The host answered the stop first, and no end marker came.
    await vi.advanceTimersByTimeAsync(150);
    (refuse as unknown as (reason: unknown) => void)("stream play failed: the server did not answer");
    await vi.advanceTimersByTimeAsync(150);
    expect(await outcome).toMatchObject({ message: "stream play failed: the server did not answer" });
  });

  it("fails the stream with the mapped error and stops itself when start fails", async () => {
    const host = definition({ start: () => Promise.reject("no input device") });
    const source = new AudioSource(host.def);
    const iterate = async () => {
      for await (const _ of source) {
        // nothing arrives
      }
    };
    await expect(iterate()).rejects.toMatchObject({ message: "no input device", code: "x" });
    expect(host.calls.stop).toBeGreaterThanOrEqual(1);
  });

  it("reports an error event to the reader after the chunks already queued", async () => {
    const host = definition();
    const source = new AudioSource(host.def);
    await vi.waitFor(() => expect(host.calls.start).toBe(1));
    host.chunk([5, 0]);
    host.error("stream error: device removed");
    const seen: number[][] = [];
    await expect(
      (async () => {
        for await (const chunk of source) seen.push([...chunk]);
      })(),
    ).rejects.toMatchObject({ message: "stream error: device removed" });
    expect(seen).toEqual([[5, 0]]);
  });
});

describe("microphone source", () => {
  it("never stops the next dictation's capture when its own start answers after it was cancelled", async () => {
    const host = new FakeHost().install();
    const starts: Array<() => void> = [];
    host.on("microphone_start", () => new Promise<void>((resolve) => starts.push(resolve)));
    host.on("microphone_stop", () => null);
    const stops = () => host.calls.filter((call) => call.cmd === "microphone_stop").length;

    const cancelled = createMicrophoneSource();
    await vi.waitFor(() => expect(starts).toHaveLength(1));
    await cancelled.stop();
    expect(stops()).toBe(1);

    const next = createMicrophoneSource();
    await vi.waitFor(() => expect(starts).toHaveLength(2));
    starts[1]?.();
    // The cancelled dictation's start answers only now.
    starts[0]?.();
    // Every step after that answer is a promise step: one task later they have all run.
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(stops()).toBe(1);

    await next.stop();
    expect(stops()).toBe(2);
  });
});

describe("dictation audio", () => {
  it.each([
    [{}, undefined, { sampleRate: 16000, deviceLabel: null, keepWarm: true }],
    [{ inputDeviceLabel: "USB Mic", keepWarm: false }, undefined, { sampleRate: 16000, deviceLabel: "USB Mic", keepWarm: false }],
    [{ inputDeviceLabel: "USB Mic" }, { deviceLabel: "Headset" }, { sampleRate: 16000, deviceLabel: "Headset", keepWarm: true }],
  ])("reads the audio preferences %#", (prefs, options, expected) => {
    const made: unknown[] = [];
    const audio = createDictationAudio(
      () => prefs,
      (o) => {
        made.push(o);
        return {} as AudioSource;
      },
    );
    audio.start(options);
    expect(made).toEqual([expected]);
  });
});
