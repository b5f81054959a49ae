// Host commands of the dictation microphone: capture, mute and permission.

import {
  MicrophoneError,
  type MicrophoneErrorCode,
  errorDetail,
  mapErrorText,
} from "../frame/errors.ts";
import { type HostChannel, listenEvent, type UnlistenFn } from "../frame/host-bridge.ts";
import {
  commandFailedMessage,
  invokeOrDefault,
  invokeOrThrow,
  narrowText,
  type HostCommand,
} from "../frame/host-command.ts";

/** A PCM chunk as it travels: byte values 0..255 of signed 16-bit little-endian samples. */
export type PcmChunkMessage = number[];

export interface MicLevel {
  rms: number;
  peak: number;
}

export type MicrophonePermission = "granted" | "denied" | "not_determined";

const MICROPHONE_ERROR_RULES: ReadonlyArray<readonly [MicrophoneErrorCode, readonly string[]]> = [
  ["permission_denied", ["permission"]],
  ["device_not_found", ["device not found"]],
  ["no_device", ["no device", "no input"]],
  ["already_running", ["already"]],
  ["config_unsupported", ["unsupported", "config"]],
];

/** A microphone error text as a MicrophoneError (tested lower-cased, message unchanged). */
export function mapMicrophoneError(error: unknown): MicrophoneError {
  if (error instanceof MicrophoneError) {
    return error;
  }
  const text = errorDetail(error);
  const code = mapErrorText(text, MICROPHONE_ERROR_RULES, "invoke_failed", true);
  return new MicrophoneError(text, code, { cause: error });
}

export interface MicrophoneStartOptions {
  sampleRate?: number;
  deviceLabel?: string | null;
  channel: HostChannel<PcmChunkMessage>;
}

export function microphoneStart(options: MicrophoneStartOptions): Promise<void> {
  return invokeOrThrow(
    "microphone_start",
    {
      sampleRate: options.sampleRate ?? 16000,
      deviceLabel: options.deviceLabel ?? null,
      channel: options.channel,
    },
    mapMicrophoneError,
  );
}

/** Stops the capture (warm: the device stays open for a quick restart); never fails. */
export async function microphoneStop(keepWarm: boolean): Promise<void> {
  await invokeOrDefault("microphone_stop", { keepWarm }, undefined);
}

function invokeFailed(command: HostCommand) {
  return (error: unknown) =>
    new MicrophoneError(commandFailedMessage(command, error), "invoke_failed", { cause: error });
}

export function setMicrophoneMuted(muted: boolean): Promise<void> {
  return invokeOrThrow("microphone_set_muted", { muted }, invokeFailed("microphone_set_muted"));
}

export async function checkMicrophonePermission(): Promise<MicrophonePermission> {
  const command = "microphone_check_permission";
  const answer = await invokeOrThrow<unknown>(command, {}, invokeFailed(command));
  return narrowText(answer, ["granted", "denied", "not_determined"]);
}

export async function requestMicrophonePermission(): Promise<"granted" | "denied"> {
  const command = "microphone_request_permission";
  const answer = await invokeOrThrow<unknown>(command, {}, invokeFailed(command));
  return narrowText(answer, ["granted", "denied"]);
}

/** The capturing stream failed; the handler gets the host's text. */
export function onMicrophoneError(handler: (text: string) => void): Promise<UnlistenFn> {
  return listenEvent<string>("microphone:error", ({ payload }) => handler(payload));
}

