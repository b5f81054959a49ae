// The interface's own errors: the AppError tree with one subclass per area, and the few
// errors that keep fixed names outside it.

export interface AppErrorOptions {
  cause?: unknown;
}

/** Root of the interface's errors: a message, a machine-readable code and the class name. */
export class AppError<Code extends string = string> extends Error {
  override name = "AppError";
  readonly code: Code;

  // Each class also states its name as a field, so minified builds keep the class names.
  constructor(message: string, code: Code, options?: AppErrorOptions) {
    super(message, options);
    this.code = code;
    this.name = new.target.name;
  }
}

export interface AppHttpErrorOptions extends AppErrorOptions {
  httpStatus?: number;
}

/** An AppError that also carries the HTTP status of the response that caused it. */
export class AppHttpError<Code extends string = string> extends AppError<Code> {
  override name = "AppHttpError";
  readonly httpStatus: number | undefined;

  constructor(message: string, code: Code, options?: AppHttpErrorOptions) {
    super(message, code, options);
    this.httpStatus = options?.httpStatus;
  }
}

/** The message of an error object, else the value as text (a host failure is already text). */
export function errorDetail(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * Ordered error-text mapping: the first rule whose fragments (any of them) occur in the text
 * decides the code; no match gives the fallback. `lowerCase` folds the text once before testing.
 */
export function mapErrorText<Code extends string>(
  text: string,
  rules: ReadonlyArray<readonly [Code, ReadonlyArray<string>]>,
  fallback: Code,
  lowerCase: boolean,
): Code {
  const subject = lowerCase ? text.toLowerCase() : text;
  for (const [code, fragments] of rules) {
    if (fragments.some((fragment) => subject.includes(fragment))) {
      return code;
    }
  }
  return fallback;
}

export type MainWindowErrorCode = "unknown" | "invoke_failed" | "main_window_missing";
export class MainWindowError extends AppError<MainWindowErrorCode> {
  override name = "MainWindowError";
}

export type AudioDuckingErrorCode = "apply_failed" | "restore_failed";
export class AudioDuckingError extends AppError<AudioDuckingErrorCode> {
  override name = "AudioDuckingError";
}

export class TrayError extends AppError<"invoke_failed"> {
  override name = "TrayError";
}

export type ShortcutErrorCode =
  | "invalid_combo"
  | "native_unsupported"
  | "native_permission_required"
  | "register_failed"
  | "already_registered_os"
  | "rollback_failed";
export class ShortcutError extends AppError<ShortcutErrorCode> {
  override name = "ShortcutError";
}

export type SttErrorCode = "disconnected" | "auth_failed" | "protocol" | "websocket_missing";
export interface SttErrorOptions extends AppErrorOptions {
  /** The socket close code or the service's error code. */
  wireCode?: number | string;
}
export class SttError extends AppError<SttErrorCode> {
  override name = "SttError";
  readonly wireCode: number | string | undefined;

  constructor(message: string, code: SttErrorCode, options?: SttErrorOptions) {
    super(message, code, options);
    this.wireCode = options?.wireCode;
  }
}

export class ClaudeClientError extends AppError<"credentials_missing"> {
  override name = "ClaudeClientError";
}

export type InsertionErrorCode = "permission_denied" | "invoke_failed" | "unsupported";
export class InsertionError extends AppError<InsertionErrorCode> {
  override name = "InsertionError";
}

export class InsertionTimeoutError extends InsertionError {
  override name = "InsertionTimeoutError";
  constructor(
    message = "insertion timed out — caller should fall back to clipboard",
    options?: AppErrorOptions,
  ) {
    super(message, "unsupported", options);
  }
}

export type MicrophoneErrorCode =
  | "permission_denied"
  | "device_not_found"
  | "no_device"
  | "already_running"
  | "config_unsupported"
  | "invoke_failed";
export class MicrophoneError extends AppError<MicrophoneErrorCode> {
  override name = "MicrophoneError";
}

export type MeetingMixErrorCode =
  | "unsupported_os"
  | "permission_denied"
  | "microphone_failed"
  | "system_audio_failed"
  | "already_running"
  | "invoke_failed";
export class MeetingMixError extends AppError<MeetingMixErrorCode> {
  override name = "MeetingMixError";
}

export class SystemAudioError extends AppError<"invoke_failed"> {
  override name = "SystemAudioError";
}

export type DictationErrorCode =
  | "PROFILE_MISSING"
  | "TRANSCRIPTION_MISSING"
  | "FINAL_TRANSCRIPT_MISSING"
  | "TARGET_APP_MISSING";
export class DictationError extends AppHttpError<DictationErrorCode> {
  override name = "DictationError";
}

export type PreferencesErrorCode = "load_failed" | "save_failed";
export class PreferencesError extends AppError<PreferencesErrorCode> {
  override name = "PreferencesError";
}

export class ClipboardError extends AppError<"write_failed"> {
  override name = "ClipboardError";
}

export class LaunchAtLoginError extends AppError<"invoke_failed"> {
  override name = "LaunchAtLoginError";
}

// Errors outside the AppError tree; their names are fixed so that they survive renaming.

export class SecretsStoreError extends Error {
  readonly code = "invoke_failed";

  constructor(message: string, options?: AppErrorOptions) {
    super(message, options);
    this.name = "SecretsStoreError";
  }
}

export class AppIconError extends Error {
  readonly code = "invoke_failed";

  constructor(message: string, options?: AppErrorOptions) {
    super(message, options);
    this.name = "AppIconError";
  }
}

export class SonioxMintError extends Error {
  readonly statusCode: number;
  readonly body: string;

  constructor(statusCode: number, body: string) {
    super(`Soniox temp key mint failed (${statusCode}): ${body}`);
    this.name = "SonioxMintError";
    this.statusCode = statusCode;
    this.body = body;
  }
}

export class TranscriptFileError extends Error {
  constructor(detail: string, options?: AppErrorOptions) {
    super(`Could not save transcript: ${detail}`, options);
    this.name = "TranscriptFileError";
  }
}
