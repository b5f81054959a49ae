export interface WireToken {
  text: string;
  is_final: boolean;
  language?: string;
  confidence?: number;
  speaker?: string;
  start_ms?: number;
  end_ms?: number;
}
export interface Script {
  onAudio?: WireToken[][];
  onEnd?: WireToken[][];
  /** Live recognition: one final token per `everyMs` of audio, times per connection. */
  stream?: { everyMs: number; tokens: Array<Pick<WireToken, "text"> & Partial<WireToken>> };
  /**
   * Answers from the audio sent: each word of `vocabulary` is a tone of its own pitch
   * (`spokenAudio`); `times: false` leaves the tokens' times out.
   */
  recognize?: { vocabulary: string[]; times?: boolean };
}
export type Mode = "normal" | "stall" | "drop" | "error503" | "drop-after-audio" | "error401";
/** How a connection is dropped: at once, after the replies already sent, or with an error frame. */
export type DropWith = "terminate" | "end" | "error";
export interface AudioStats {
  bytes: number;
  samples: number;
  durationMs: number;
  rms: number;
  peak: number;
  zeroCrossingHz: number;
  hasSound: boolean;
}
export interface SessionSummary {
  key: string | null;
  protocols: string[];
  frames: string[];
  config: Record<string, unknown> | null;
  configKeys: string[];
  endMarker: boolean;
  audio: AudioStats;
  sentTokens: WireToken[];
}
export interface FakeSpeech {
  url: string;
  wsUrl: string;
  sessions(): SessionSummary[];
  audioOf(index: number): Uint8Array;
  setScript(script: Script): void;
  setMode(mode: Mode): void;
  setMintStatus(status: number | null): void;
  acceptKey(key: string): void;
  /**
   * Drops the next connection once it has received `ms` of audio (once; a list drops the
   * connections that follow one another, each after its own amount), then takes the mode
   * `afterDrop` when given ("drop" refuses every connection that comes back with a close,
   * "error503" with an error frame).
   */
  dropAfterMs(ms: number | readonly number[] | null, afterDrop?: Mode | null, dropWith?: DropWith): void;
  /** Drops the next connection when its end of audio comes (once), then takes `afterDrop`. */
  dropOnEnd(afterDrop?: Mode | null, dropWith?: DropWith): void;
  /** Puts the mode and the drops back as at the start. */
  resetDrops(): void;
  /** Terminates every open connection now; answers how many. */
  dropOpenConnections(): number;
  state: { mints: { userKey: string; body: unknown; contentType: string | undefined }[]; drops: number };
  close(): Promise<void>;
}
export const DEFAULT_SCRIPT: Script;
export function audioStats(buffer: Uint8Array, sampleRate?: number): AudioStats;
/** Audio saying `words`, each one of `vocabulary`, for the `recognize` script. */
export function spokenAudio(vocabulary: readonly string[], words: readonly string[], sampleRate?: number): Uint8Array;
export function startFakeSpeech(options?: {
  port?: number;
  userKeys?: string[];
  acceptedKeys?: string[];
  script?: Script;
}): Promise<FakeSpeech>;
