export type Mode = "normal" | "error" | "overloaded" | "empty" | "stall";
export interface RecordedRequest {
  headers: { apiKey: string | null; "anthropic-version": string | null; origin: string | null };
  body: Record<string, unknown>;
}
export interface FakeLlm {
  url: string;
  requests(): RecordedRequest[];
  clearRequests(): void;
  setScript(answers: string[][]): void;
  setMode(mode: Mode): void;
  setPace(ms: number): void;
  setBusy(statuses: Array<number | { status: number; retryAfterMs: number }>): void;
  acceptKey(key: string): void;
  close(): Promise<void>;
}
export const DEFAULT_ANSWER: string[];
export function startFakeLlm(options?: { port?: number; keys?: string[] }): Promise<FakeLlm>;
