// The speech client against the loopback fake of the speech service, over a
// real WebSocket.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import WebSocket from "ws";
import { type FakeSpeech, startFakeSpeech } from "../../tests/fakes/speech/server.mjs";
import { SttError } from "../frame/errors.ts";
import {
  type ReconnectPolicy,
  SttClient,
  type SttTempKey,
  SttTranscription,
  type WebSocketCtor,
  buildSttContext,
  configurationMessage,
  sttEndpoint,
} from "./stt-client.ts";

let fake: FakeSpeech;
beforeAll(async () => {
  fake = await startFakeSpeech();
});
afterAll(async () => {
  await fake.close();
});
afterEach(() => {
  fake.setMode("normal");
  fake.setScript({ onEnd: [[{ text: "hello", is_final: true, language: "en" }]] });
  vi.useRealTimers();
});

let keyCount = 0;
function client(options: { expiresInMs?: number; finalizeTimeoutMs?: number } = {}) {
  const mints: string[] = [];
  const mint = async (): Promise<SttTempKey> => {
    const apiKey = `test_${++keyCount}`;
    fake.acceptKey(apiKey);
    mints.push(apiKey);
    return { apiKey, expiresAt: Date.now() + (options.expiresInMs ?? 3_600_000) };
  };
  const c = new SttClient({
    mint,
    baseUrl: fake.wsUrl,
    webSocketCtor: WebSocket as unknown as WebSocketCtor,
    ...(options.finalizeTimeoutMs === undefined ? {} : { finalizeTimeoutMs: options.finalizeTimeoutMs }),
  });
  return { c, mints };
}

/** A tone as 16-bit little-endian PCM chunks of `chunkMs`. */
function tone(chunks: number, chunkMs = 20, hz = 440): Uint8Array[] {
  const out: Uint8Array[] = [];
  const perChunk = (16000 * chunkMs) / 1000;
  for (let c = 0; c < chunks; c += 1) {
    const bytes = new Uint8Array(perChunk * 2);
    const view = new DataView(bytes.buffer);
    for (let i = 0; i < perChunk; i += 1) {
      const t = (c * perChunk + i) / 16000;
      view.setInt16(i * 2, Math.round(Math.sin(2 * Math.PI * hz * t) * 12000), true);
    }
    out.push(bytes);
  }
  return out;
}

async function* stream(chunks: Uint8Array[], gate?: Promise<void>, done?: () => void) {
  try {
    for (const chunk of chunks) yield chunk;
    if (gate) await gate;
  } finally {
    done?.();
  }
}

async function collect<T>(iterable: AsyncIterable<T>): Promise<{ items: T[]; error?: unknown }> {
  const items: T[] = [];
  try {
    for await (const item of iterable) items.push(item);
    return { items };
  } catch (error) {
    return { items, error };
  }
}

describe("configuration message", () => {
  it.each([
    [
      { languageHints: ["fr"], lockLanguage: true },
      '{"model":"stt-rt-v6","audio_format":"pcm_s16le","sample_rate":16000,"num_channels":1,"enable_language_identification":false,"enable_endpoint_detection":true,"language_hints":["fr"],"language_hints_strict":true}',
    ],
    [
      { languageHints: ["fr", "en"], lockLanguage: false, context: "Known terms: Orvane" },
      '{"model":"stt-rt-v6","audio_format":"pcm_s16le","sample_rate":16000,"num_channels":1,"enable_language_identification":true,"enable_endpoint_detection":true,"language_hints":["fr","en"],"language_hints_strict":true,"context":"Known terms: Orvane"}',
    ],
    [
      { enableSpeakerDiarization: true },
      '{"model":"stt-rt-v6","audio_format":"pcm_s16le","sample_rate":16000,"num_channels":1,"enable_language_identification":true,"enable_endpoint_detection":true,"enable_speaker_diarization":true}',
    ],
  ])("has its fields in order %#", (options, expected) => {
    expect(configurationMessage(options)).toBe(expected);
  });

  it("puts the real-time path on the configured origin", () => {
    expect(sttEndpoint("wss://stt-rt.soniox.com")).toBe("wss://stt-rt.soniox.com/transcribe-websocket");
    expect(sttEndpoint("ws://127.0.0.1:9000/")).toBe("ws://127.0.0.1:9000/transcribe-websocket");
  });

  it("builds the context from terms and triggers, capped at 10000 units", () => {
    expect(
      buildSttContext(
        [{ term: "Kubernetes", variants: ["cube", "kube"] }, { term: "Lisbon", variants: [] }, { term: "" }],
        ["  sign off  ", " "],
      ),
    ).toBe("Known terms: Kubernetes (cube, kube), Lisbon. Voice shortcuts: sign off");
    expect(buildSttContext([], [])).toBeUndefined();
    const long = buildSttContext([{ term: "x".repeat(20_000) }]);
    expect(long?.length).toBe(10_000);
    expect(long?.startsWith("Known terms: x")).toBe(true);
  });
});

describe("SttClient against the fake service", () => {
  it("sends the configuration first, audio captured before the socket opened, then the end marker", async () => {
    fake.setScript({
      onEnd: [
        [
          { text: "Hello", is_final: true, language: "en" },
          { text: " wor", is_final: false },
        ],
        [{ text: "<end>", is_final: true }],
        [{ text: " world", is_final: true, language: "en" }],
      ],
    });
    const { c } = client();
    const before = fake.sessions().length;
    let release: () => void = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    let ended: () => void = () => {};
    const audioEnded = new Promise<void>((resolve) => (ended = resolve));
    // Every chunk is available before the socket can open.
    const session = await c.transcribe(stream(tone(25), gate, ended), {
      languageHints: ["en"],
      lockLanguage: true,
    });
    const batches = collect(session.tokens);
    release();
    await audioEnded;
    const result = await session.finalize();
    expect(result).toEqual({ text: "Hello world", language: "en" });
    // finalize again gives the same result
    await expect(session.finalize()).resolves.toEqual(result);
    expect((await batches).items.map((b) => b.map((t) => t.text))).toEqual([["Hello", " wor"], [" world"]]);

    const recorded = fake.sessions()[before];
    expect(recorded?.protocols[0]).toBe("soniox-api-key");
    expect(recorded?.frames).toEqual(["config", "audio×25", "end"]);
    expect(recorded?.configKeys).toEqual([
      "model",
      "audio_format",
      "sample_rate",
      "num_channels",
      "enable_language_identification",
      "enable_endpoint_detection",
      "language_hints",
      "language_hints_strict",
    ]);
    expect(recorded?.audio.bytes).toBe(25 * 640);
    expect(recorded?.audio.hasSound).toBe(true);
    expect(Math.round(recorded?.audio.zeroCrossingHz ?? 0)).toBeGreaterThan(400);
  });

  it("reuses a cached key, shares one mint, and forgets the key on 401", async () => {
    const { c, mints } = client();
    const [a, b] = await Promise.all([c.transcribe(stream(tone(2))), c.transcribe(stream(tone(2)))]);
    await Promise.all([a.finalize(), b.finalize()]);
    expect(mints).toHaveLength(1);

    fake.setMode("error401");
    const rejected = await c.transcribe(stream(tone(2)));
    const { error } = await collect(rejected.tokens);
    expect(error).toBeInstanceOf(SttError);
    expect(error).toMatchObject({ code: "auth_failed", wireCode: 401 });

    fake.setMode("normal");
    const again = await c.transcribe(stream(tone(2)));
    await again.finalize();
    expect(mints).toHaveLength(2);
  });

  it.each([
    [4 * 60_000, 2],
    [6 * 60_000, 1],
  ])("a key expiring in %i ms is minted %i time(s) for two dictations", async (expiresInMs, count) => {
    const { c, mints } = client({ expiresInMs });
    await (await c.transcribe(stream(tone(1)))).finalize();
    await (await c.transcribe(stream(tone(1)))).finalize();
    expect(mints).toHaveLength(count);
  });

  it("fails the tokens with disconnected when the socket drops before the final reply", async () => {
    fake.setMode("drop-after-audio");
    const { c } = client();
    const session = await c.transcribe(stream(tone(10)));
    const { error } = await collect(session.tokens);
    expect(error).toMatchObject({ name: "SttError", code: "disconnected" });
    expect(String((error as Error).message)).toMatch(/^socket (closed \(\d+\)|error)$/);
  });

  it("rejects finalize after 5000 ms without the final reply", async () => {
    fake.setMode("stall");
    const { c } = client();
    const before = fake.sessions().length;
    const session = await c.transcribe(stream(tone(3)));
    await vi.waitFor(() => expect(fake.sessions()[before]?.endMarker).toBe(true));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    let outcome: unknown = null;
    session.finalize().catch((error: unknown) => (outcome = error));
    await vi.advanceTimersByTimeAsync(4999);
    expect(outcome).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome).toMatchObject({ code: "disconnected", message: "finalize timeout (5000ms)" });
  });

  it("ends the tokens without an error on abort", async () => {
    fake.setMode("stall");
    const { c } = client();
    const session = await c.transcribe(stream(tone(3)));
    session.abort();
    await expect(collect(session.tokens)).resolves.toEqual({ items: [] });
  });
});

/** A socket the test drives by hand. */
class ScriptedSocket {
  static made: ScriptedSocket[] = [];
  binaryType = "";
  readyState = 0;
  sent: (string | Uint8Array)[] = [];
  onopen: ((e: unknown) => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  onclose: ((e: { code: number }) => void) | null = null;
  constructor(
    readonly url: string,
    readonly protocols: string[],
  ) {
    ScriptedSocket.made.push(this);
  }
  send(data: string | Uint8Array) {
    this.sent.push(data);
  }
  close() {
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  drop(code = 1006) {
    this.readyState = 3;
    this.onclose?.({ code });
  }
  reply(value: unknown) {
    this.onmessage?.({ data: JSON.stringify(value) });
  }
}

describe("reconnect policy", () => {
  it("waits 2000, 5000 and 10000 ms between attempts and gives up at the fourth drop", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    ScriptedSocket.made = [];
    const attempts: number[] = [];
    const c = new SttClient({
      mint: async () => ({ apiKey: "k", expiresAt: Date.now() + 3_600_000 }),
      baseUrl: "ws://test/transcribe-websocket",
      webSocketCtor: ScriptedSocket as unknown as WebSocketCtor,
    });
    const session = await c.transcribe(stream(tone(1), new Promise(() => {})), {
      reconnect: { onAttempt: (n) => attempts.push(n) },
    });
    const tokens = collect(session.tokens);
    ScriptedSocket.made[0]?.open();
    for (const [index, delay] of [2000, 5000, 10000].entries()) {
      ScriptedSocket.made[index]?.drop();
      await vi.advanceTimersByTimeAsync(delay - 1);
      expect(ScriptedSocket.made).toHaveLength(index + 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(ScriptedSocket.made).toHaveLength(index + 2);
      ScriptedSocket.made[index + 1]?.open();
    }
    expect(attempts).toEqual([1, 2, 3]);
    ScriptedSocket.made[3]?.drop(1011);
    const { error } = await tokens;
    expect(error).toMatchObject({ code: "disconnected", message: "socket closed (1011)", wireCode: 1011 });
  });

  it("after a drop while finishing, sends the unanswered audio again and then the end marker", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    ScriptedSocket.made = [];
    let more: () => void = () => {};
    const gate = new Promise<void>((resolve) => (more = resolve));
    const chunks = tone(2);
    async function* audio() {
      yield chunks[0] as Uint8Array;
      await gate;
      yield chunks[1] as Uint8Array;
    }
    const c = new SttClient({
      mint: async () => ({ apiKey: "k", expiresAt: Date.now() + 3_600_000 }),
      baseUrl: "ws://test/transcribe-websocket",
      webSocketCtor: ScriptedSocket as unknown as WebSocketCtor,
    });
    const session = await c.transcribe(audio(), { reconnect: {} });
    const first = ScriptedSocket.made[0] as ScriptedSocket;
    first.open();
    await vi.advanceTimersByTimeAsync(0);
    first.drop();
    more();
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(2000);
    const second = ScriptedSocket.made[1] as ScriptedSocket;
    second.open();
    await vi.advanceTimersByTimeAsync(0);
    // The first chunk went out on the first socket but no final word covered it: it goes again.
    expect(second.sent.map((f) => (typeof f === "string" ? (f === "" ? "end" : "config") : "audio"))).toEqual([
      "config",
      "audio",
      "audio",
      "end",
    ]);
    expect(second.sent.slice(1, 3)).toEqual(chunks);
    second.reply({ tokens: [{ text: "ok", is_final: true }], finished: true });
    await expect(session.finalize()).resolves.toEqual({ text: "ok" });
  });
});

describe("a dictation's transcription", () => {
  it("comes back after a drop mid-dictation and keeps every word, none twice", async () => {
    // One final word per 100 ms of audio; the first connection drops after 300 ms of it.
    fake.setScript({ stream: { everyMs: 100, tokens: [{ text: " w", language: "en" }] } });
    fake.dropAfterMs(300);
    const { c } = client();
    const before = fake.sessions().length;
    const transcription = new SttTranscription(c);
    let spoken: () => void = () => {};
    const allRead = new Promise<void>((resolve) => (spoken = resolve));
    const handle = await transcription.transcribe(
      stream(tone(50), undefined, spoken),
      { languageHints: ["en"], lockLanguage: true },
      new AbortController().signal,
    );
    // The microphone stops once all of it was read, as it does at a release.
    await allRead;
    const result = await handle.finalize();
    const sessions = fake.sessions().slice(before);
    expect(sessions).toHaveLength(2);
    // All the audio had gone out on the first connection; the second one heard everything after
    // the last final word that reached the client (ending at 299 ms, or at 199 ms when the
    // drop cut off the third word's reply).
    expect([701, 801]).toContain(Math.round(sessions[1]?.audio.durationMs ?? 0));
    expect(result).toEqual({ text: " w".repeat(10), language: "en" });
  });
});

describe("a connection that does not come back", () => {
  /** A session on scripted sockets whose audio stays open until the test finalizes. */
  async function dropping(reconnect = { maxAttempts: 1, delaysMs: [100] }) {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    ScriptedSocket.made = [];
    const c = new SttClient({
      mint: async () => ({ apiKey: "k", expiresAt: Date.now() + 3_600_000 }),
      baseUrl: "ws://test/transcribe-websocket",
      webSocketCtor: ScriptedSocket as unknown as WebSocketCtor,
    });
    const session = await c.transcribe(stream(tone(5)), { reconnect });
    void collect(session.tokens);
    (ScriptedSocket.made[0] as ScriptedSocket).open();
    await vi.advanceTimersByTimeAsync(0);
    return session;
  }

  /** The first socket answers `words` as final, then it and the one retry drop. */
  async function loseAfter(words: string[]) {
    const first = ScriptedSocket.made[0] as ScriptedSocket;
    if (words.length > 0) {
      first.reply({ tokens: words.map((text) => ({ text, is_final: true, language: "en" })) });
    }
    first.drop();
    await vi.advanceTimersByTimeAsync(100);
    (ScriptedSocket.made[1] as ScriptedSocket).drop(1011);
    await vi.advanceTimersByTimeAsync(0);
  }

  it.each([
    { when: "before the finalize", finalizeFirst: false },
    { when: "while the finalize waits", finalizeFirst: true },
  ])("answers the finalize at once with the words final so far, cut short ($when)", async ({ finalizeFirst }) => {
    const session = await dropping();
    let result: unknown = null;
    if (finalizeFirst) void session.finalize().then((r) => (result = r));
    await loseAfter(["hello", " there"]);
    if (!finalizeFirst) void session.finalize().then((r) => (result = r));
    await vi.advanceTimersByTimeAsync(0);
    expect(result).toEqual({ text: "hello there", language: "en", cutShort: true });
  });

  it("fails the finalize at once when no word was final", async () => {
    const session = await dropping();
    let outcome: unknown = null;
    session.finalize().catch((error: unknown) => (outcome = error));
    await loseAfter([]);
    expect(outcome).toMatchObject({ code: "disconnected", message: "socket closed (1011)", wireCode: 1011 });
  });

  it("answers the words final so far when the end does not come back within 5000 ms of the finalize", async () => {
    const session = await dropping({ maxAttempts: 3, delaysMs: [100] });
    const first = ScriptedSocket.made[0] as ScriptedSocket;
    first.reply({ tokens: [{ text: "kept", is_final: true }] });
    let result: unknown = null;
    void session.finalize().then((r) => (result = r));
    first.drop();
    await vi.advanceTimersByTimeAsync(100);
    // The new socket never opens.
    await vi.advanceTimersByTimeAsync(4899);
    expect(result).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(result).toEqual({ text: "kept", cutShort: true });
  });
});

describe("token times across reconnections", () => {
  it("offsets each connection's times by where its audio starts: the end of the last final word", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    ScriptedSocket.made = [];
    let more: () => void = () => {};
    const gate = new Promise<void>((resolve) => (more = resolve));
    // 20 ms chunks: 10 before the drop (200 ms), 5 while reconnecting (100 ms).
    const chunks = tone(15);
    async function* audio() {
      for (const chunk of chunks.slice(0, 10)) yield chunk;
      await gate;
      for (const chunk of chunks.slice(10)) yield chunk;
      await new Promise(() => {});
    }
    const c = new SttClient({
      mint: async () => ({ apiKey: "k", expiresAt: Date.now() + 3_600_000 }),
      baseUrl: "ws://test/transcribe-websocket",
      webSocketCtor: ScriptedSocket as unknown as WebSocketCtor,
    });
    const session = await c.transcribe(audio(), { reconnect: { delaysMs: [100] }, enableSpeakerDiarization: true });
    const tokens = collect(session.tokens);
    const first = ScriptedSocket.made[0] as ScriptedSocket;
    first.open();
    await vi.advanceTimersByTimeAsync(0);
    first.reply({ tokens: [{ text: "a", is_final: true, speaker: "1", start_ms: 100, end_ms: 190 }] });
    first.drop();
    more();
    await vi.advanceTimersByTimeAsync(100);
    const second = ScriptedSocket.made[1] as ScriptedSocket;
    second.open();
    await vi.advanceTimersByTimeAsync(0);
    // The new connection starts again at 0 with the audio after "a" (190 ms to 200 ms, cut from
    // the last chunk of the first connection) and the audio kept while reconnecting.
    const audioSent = second.sent.filter((f): f is Uint8Array => typeof f !== "string");
    expect(audioSent.reduce((bytes, f) => bytes + f.byteLength, 0)).toBe(110 * 32);
    expect(audioSent[0]).toEqual((chunks[9] as Uint8Array).subarray(10 * 32));
    second.reply({ tokens: [{ text: " b", is_final: true, speaker: "2", start_ms: 40, end_ms: 90 }] });
    session.abort();
    const { items } = await tokens;
    expect(items.flat().map((t) => [t.text, t.startMs, t.endMs])).toEqual([
      ["a", 100, 190],
      [" b", 230, 280],
    ]);
  });

  it("keeps times increasing when the fake service drops a connection mid-stream", async () => {
    fake.setScript({ stream: { everyMs: 100, tokens: [{ text: " one", speaker: "1" }, { text: " two", speaker: "2" }] } });
    fake.dropAfterMs(300);
    const { c } = client();
    const chunks = tone(40);
    const before = fake.sessions().length;
    async function* paced() {
      yield* chunks.slice(0, 20);
      // The rest only once the client is on its second connection.
      while (fake.sessions().length < before + 2) await new Promise((resolve) => setTimeout(resolve, 5));
      yield* chunks.slice(20);
    }
    const session = await c.transcribe(paced(), {
      enableSpeakerDiarization: true,
      reconnect: { delaysMs: [0] },
    });
    // The audio ends by itself; the end marker follows it on the new connection.
    const { items, error } = await collect(session.tokens);
    expect(error).toBeUndefined();
    const received = items.flat();
    const sessions = fake.sessions().slice(before);
    expect(sessions).toHaveLength(2);
    const [firstConnection, secondConnection] = sessions;
    expect(firstConnection?.sentTokens.at(-1)?.start_ms).toBeGreaterThan(0);
    expect(secondConnection?.sentTokens[0]?.start_ms).toBe(0);
    const starts = received.map((t) => t.startMs ?? -1);
    expect(starts.length).toBeGreaterThan(3);
    expect([...starts].sort((a, b) => a - b)).toEqual(starts);
    expect(new Set(starts).size).toBe(starts.length);
    expect(received.every((t) => (t.endMs ?? 0) >= (t.startMs ?? 0))).toBe(true);
    expect(new Set(received.map((t) => t.speaker))).toEqual(new Set(["1", "2"]));
  });
});

describe("a session that ends early", () => {
  /** A session on scripted sockets whose audio stays open until the test finalizes. */
  async function started(reconnect: ReconnectPolicy = { maxAttempts: 3, delaysMs: [100] }) {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    ScriptedSocket.made = [];
    const mints: number[] = [];
    const c = new SttClient({
      mint: async () => {
        mints.push(mints.length);
        return { apiKey: "k", expiresAt: Date.now() + 3_600_000 };
      },
      baseUrl: "ws://test/transcribe-websocket",
      webSocketCtor: ScriptedSocket as unknown as WebSocketCtor,
      // Far off: nothing here may end by the finalize's timer.
      finalizeTimeoutMs: 600_000,
    });
    const session = await c.transcribe(stream(tone(5), new Promise(() => {})), { reconnect });
    const tokens = collect(session.tokens);
    (ScriptedSocket.made[0] as ScriptedSocket).open();
    await vi.advanceTimersByTimeAsync(0);
    return { c, session, tokens, mints };
  }

  const ends: { end: string; finish: (socket: ScriptedSocket) => Promise<ScriptedSocket>; error: object }[] = [
    {
      end: "an error frame and a close",
      finish: async (socket) => {
        socket.reply({ error_code: 503, error_message: "Service unavailable" });
        socket.drop(1011);
        return socket;
      },
      error: { code: "protocol", message: "Service unavailable", wireCode: 503 },
    },
    {
      end: "a frame that cannot be read",
      finish: async (socket) => {
        socket.onmessage?.({ data: "{not json" });
        return socket;
      },
      error: { code: "protocol", message: "invalid JSON: {not json" },
    },
    {
      end: "a drop whose reconnection is answered with an error frame",
      finish: async (socket) => {
        socket.drop();
        await vi.advanceTimersByTimeAsync(100);
        const next = ScriptedSocket.made.at(-1) as ScriptedSocket;
        next.open();
        next.reply({ error_code: 503, error_message: "Service unavailable" });
        return next;
      },
      error: { code: "protocol", message: "Service unavailable", wireCode: 503 },
    },
  ];

  it.each(ends.flatMap((e) => [false, true].map((finalizeFirst) => ({ ...e, finalizeFirst }))))(
    "$end keeps the words final so far: the finalize answers at once (finalize first: $finalizeFirst)",
    async ({ finish, finalizeFirst }) => {
      const { session } = await started();
      const first = ScriptedSocket.made[0] as ScriptedSocket;
      first.reply({ tokens: [{ text: "kept", is_final: true, language: "en" }, { text: " wo", is_final: false }] });
      let result: unknown = null;
      if (finalizeFirst) void session.finalize().then((r) => (result = r));
      await finish(first);
      if (!finalizeFirst) void session.finalize().then((r) => (result = r));
      await vi.advanceTimersByTimeAsync(0);
      expect(result).toEqual({ text: "kept", language: "en", cutShort: true });
    },
  );

  it.each(ends.flatMap((e) => [false, true].map((finalizeFirst) => ({ ...e, finalizeFirst }))))(
    "$end with no final word fails the finalize at once with the service's words (finalize first: $finalizeFirst)",
    async ({ finish, error, finalizeFirst }) => {
      const { session, tokens } = await started();
      let outcome: unknown = null;
      if (finalizeFirst) session.finalize().catch((e: unknown) => (outcome = e));
      await finish(ScriptedSocket.made[0] as ScriptedSocket);
      if (!finalizeFirst) session.finalize().catch((e: unknown) => (outcome = e));
      await vi.advanceTimersByTimeAsync(0);
      expect(outcome).toBeInstanceOf(SttError);
      expect(outcome).toMatchObject(error);
      expect((await tokens).error).toBe(outcome);
    },
  );

  it("an error frame 401 keeps the words and forgets the cached key", async () => {
    const { c, session, mints } = await started();
    const first = ScriptedSocket.made[0] as ScriptedSocket;
    first.reply({ tokens: [{ text: "kept", is_final: true }] });
    first.reply({ error_code: 401, error_message: "Invalid temporary API key." });
    await expect(session.finalize()).resolves.toEqual({ text: "kept", cutShort: true });
    expect(mints).toHaveLength(1);
    await c.getValidKey();
    expect(mints).toHaveLength(2);
  });

  it("drops in the final wait count as attempts in a row", async () => {
    const { session } = await started({ maxAttempts: 3, delaysMs: [100] });
    const first = ScriptedSocket.made[0] as ScriptedSocket;
    first.reply({ tokens: [{ text: "kept", is_final: true }] });
    let result: unknown = null;
    void session.finalize().then((r) => (result = r));
    await vi.advanceTimersByTimeAsync(0);
    first.drop();
    // Each new connection opens, hears the end of audio again, and drops before any answer.
    for (let attempt = 1; attempt <= 3; attempt += 1) {
      await vi.advanceTimersByTimeAsync(100);
      const socket = ScriptedSocket.made[attempt] as ScriptedSocket;
      socket.open();
      await vi.advanceTimersByTimeAsync(0);
      expect(socket.sent.at(-1)).toBe("");
      expect(result).toBeNull();
      socket.drop();
    }
    await vi.advanceTimersByTimeAsync(0);
    expect(ScriptedSocket.made).toHaveLength(4);
    expect(result).toEqual({ text: "kept", cutShort: true });
  });

  it("reconnects at most `maxReconnects` times, even when every connection answers", async () => {
    const { session } = await started({ maxAttempts: 3, maxReconnects: 2, delaysMs: [100] });
    let result: unknown = null;
    void session.finalize().then((r) => (result = r));
    for (let connection = 0; connection < 3; connection += 1) {
      const socket = ScriptedSocket.made[connection] as ScriptedSocket;
      if (connection > 0) socket.open();
      socket.reply({ tokens: [{ text: `w${connection}`, is_final: true, start_ms: 0, end_ms: 10 }] });
      socket.drop();
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(ScriptedSocket.made).toHaveLength(3);
    expect(result).toEqual({ text: "w0w1w2", cutShort: true });
  });

  it("takes the words a new connection says again over audio without times as said already", async () => {
    const { session, tokens } = await started();
    const first = ScriptedSocket.made[0] as ScriptedSocket;
    first.reply({ tokens: [{ text: "send", is_final: true }, { text: " the", is_final: true }, { text: " in", is_final: false }] });
    first.drop();
    await vi.advanceTimersByTimeAsync(100);
    const second = ScriptedSocket.made[1] as ScriptedSocket;
    second.open();
    // The whole audio went out again: the service says the first words again.
    second.reply({ tokens: [{ text: "send", is_final: true }, { text: " th", is_final: false }] });
    second.reply({ tokens: [{ text: " the", is_final: true }, { text: " invoice", is_final: true }, { text: " to", is_final: false }] });
    second.reply({ tokens: [{ text: " today", is_final: true }], finished: true });
    await expect(session.finalize()).resolves.toEqual({ text: "send the invoice today" });
    expect((await tokens).items.map((batch) => batch.map((t) => t.text))).toEqual([
      ["send", " the", " in"],
      [" invoice", " to"],
      [" today"],
    ]);
  });
});
