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
}
export type Mode = "normal" | "stall" | "drop" | "drop-after-audio" | "error401";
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
   * Drops the next connection once it has received `ms` of audio (once), then takes the mode
   * `afterDrop` when given ("drop" refuses every connection that comes back).
   */
  dropAfterMs(ms: number | null, afterDrop?: Mode | null): void;
  /** Terminates every open connection now; answers how many. */
  dropOpenConnections(): number;
  state: { mints: { userKey: string; body: unknown; contentType: string | undefined }[]; drops: number };
  close(): Promise<void>;
}
export const DEFAULT_SCRIPT: Script;
export function audioStats(buffer: Uint8Array, sampleRate?: number): AudioStats;
export function startFakeSpeech(options?: {
  port?: number;
  userKeys?: string[];
  acceptedKeys?: string[];
  script?: Script;
}): Promise<FakeSpeech>;
