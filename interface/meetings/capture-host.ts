// Host commands and events of meeting capture: mixed audio, screen-recording permission,
// the microphone-usage watcher and the menu-bar capture controls.

import {
  MeetingMixError,
  type MeetingMixErrorCode,
  SystemAudioError,
  errorDetail,
  mapErrorText,
} from "../frame/errors.ts";
import {
  type HostChannel,
  invokeCommand,
  listenEvent,
  type UnlistenFn,
} from "../frame/host-bridge.ts";
import {
  commandFailedMessage,
  invokeOrDefault,
  invokeOrThrow,
  narrowText,
  type HostCommand,
} from "../frame/host-command.ts";

export interface MicUsageChange {
  app: string;
  active: boolean;
}

// The host names the failing source first ("microphone start failed: …", "system audio start
// failed: …"); that decides before the words of the source's own text, which may say
// "unsupported" or "permission" about that source.
const MEETING_MIX_ERROR_RULES: ReadonlyArray<readonly [MeetingMixErrorCode, readonly string[]]> = [
  ["microphone_failed", ["microphone start failed", "microphone worker died"]],
  ["system_audio_failed", ["system audio start failed", "system audio worker died"]],
  ["unsupported_os", ["unsupported"]],
  ["permission_denied", ["permission"]],
  ["microphone_failed", ["microphone"]],
  ["system_audio_failed", ["system audio"]],
  ["already_running", ["already"]],
];

/** A mixed-audio error text as a MeetingMixError (tested lower-cased, message unchanged). */
export function mapMeetingMixError(error: unknown): MeetingMixError {
  if (error instanceof MeetingMixError) {
    return error;
  }
  const text = errorDetail(error);
  const code = mapErrorText(text, MEETING_MIX_ERROR_RULES, "invoke_failed", true);
  return new MeetingMixError(text, code, { cause: error });
}

/** Starts the meeting mix; 1600-sample PCM frames arrive on `channel` as byte values. */
export function audioMixStart(
  microphoneOnly: boolean,
  channel: HostChannel<number[]>,
): Promise<void> {
  return invokeOrThrow("audio_mix_start", { microphoneOnly, channel }, mapMeetingMixError);
}

/** Ends the running mix; never fails. */
export async function audioMixStop(): Promise<void> {
  await invokeOrDefault("audio_mix_stop", {}, undefined);
}

/**
 * Mutes or unmutes the meeting's microphone (the running mix, or the next one until it starts,
 * which clears it). The dictation microphone keeps its own mute. Fails with the host's text.
 */
export function setMeetingMicrophoneMuted(muted: boolean): Promise<void> {
  return invokeCommand("audio_mix_set_muted", { muted });
}

/** The microphone of a running mix failed; the handler gets the host's text. */
export function onCaptureError(handler: (text: string) => void): Promise<UnlistenFn> {
  return listenEvent<string>("capture:error", ({ payload }) => handler(payload));
}

function systemAudioCommand<T>(command: HostCommand): Promise<T> {
  return invokeOrThrow<T>(
    command,
    {},
    (error) =>
      new SystemAudioError(commandFailedMessage(command, error), "invoke_failed", { cause: error }),
  );
}

export async function checkSystemAudioPermission(): Promise<"granted" | "denied"> {
  return narrowText(await systemAudioCommand<unknown>("system_audio_check_permission"), [
    "granted",
    "denied",
  ]);
}

export async function requestSystemAudioPermission(): Promise<"granted" | "denied"> {
  return narrowText(await systemAudioCommand<unknown>("system_audio_request_permission"), [
    "granted",
    "denied",
  ]);
}

/** Opens the system's screen-recording settings. */
export function openSystemAudioSettings(): Promise<void> {
  return systemAudioCommand("system_audio_open_settings");
}

/** Starts or stops the microphone-usage watcher; fails with the host's text. */
export function setMicWatcherEnabled(enabled: boolean): Promise<void> {
  return invokeCommand("mic_watcher_set_enabled", { enabled });
}

/** The menu-bar recording image for a capture; fails with the host's text. */
export function setCaptureTrayRecording(recording: boolean): Promise<void> {
  return invokeCommand("tray_set_recording", { recording });
}

/** Rebuilds the menu-bar menu with or without the capture items; fails with the host's text. */
export function setTrayCaptureMenu(active: boolean, muted: boolean): Promise<void> {
  return invokeCommand("tray_set_capture_menu", { active, muted });
}

export function onMicUsageChanged(handler: (change: MicUsageChange) => void): Promise<UnlistenFn> {
  return listenEvent<MicUsageChange>("mic-usage-changed", ({ payload }) => handler(payload));
}

/** "Stop recording" was chosen in the menu-bar menu. */
export function onCaptureStopRequested(handler: () => void): Promise<UnlistenFn> {
  return listenEvent("app:capture-stop", () => handler());
}

/** "Mute microphone" was chosen in the menu-bar menu. */
export function onCaptureMuteRequested(handler: () => void): Promise<UnlistenFn> {
  return listenEvent("app:capture-mute", () => handler());
}
