// The conventions every host-command wrapper follows: the area's error on failure, a
// fallback value where failures are swallowed, and narrowing of enumerated answers.

import { errorDetail } from "./errors.ts";
import { invokeCommand } from "./host-bridge.ts";

/** "<command> failed: <detail>", the message of a wrapper's invoke failure. */
export function commandFailedMessage(command: string, error: unknown): string {
  return `${command} failed: ${errorDetail(error)}`;
}

/** Calls the command and turns any failure into the error built by `toError`. */
export async function invokeOrThrow<T>(
  command: HostCommand,
  args: object,
  toError: (error: unknown) => Error,
): Promise<T> {
  try {
    return await invokeCommand<T>(command, args);
  } catch (error) {
    throw toError(error);
  }
}

/** Calls the command; any failure gives `fallback` and logs nothing. */
export async function invokeOrDefault<T>(command: HostCommand, args: object, fallback: T): Promise<T> {
  try {
    return await invokeCommand<T>(command, args);
  } catch {
    return fallback;
  }
}

/** The answer when it is one of `allowed`, else the last allowed value. */
export function narrowText<const Allowed extends readonly [string, ...string[]]>(
  value: unknown,
  allowed: Allowed,
): Allowed[number] {
  const found = allowed.find((candidate) => candidate === value);
  return found ?? (allowed[allowed.length - 1] as Allowed[number]);
}

/** The host commands the interface calls, each through one wrapper of its area. */
export const HOST_COMMANDS = [
  "audio_ducking_apply",
  "audio_ducking_restore",
  "window_set_dock_icon_visible",
  "window_set_look",
  "tray_set_recording",
  "tray_set_title",
  "tray_set_capture_menu",
  "app_icon_get",
  "app_icon_set",
  "secrets_get",
  "secrets_set",
  "secrets_delete",
  "launch_is_enabled",
  "launch_set",
  "island_metrics",
  "island_pin_to_screen_top",
  "microphone_subscribe_level",
  "insertion_insert_at_cursor",
  "insertion_simulate_paste",
  "platform_is_secure_field",
  "platform_get_focused_app",
  "platform_check_accessibility",
  "platform_request_accessibility",
  "hold_listener_start_capture",
  "hold_listener_stop_capture",
  "hold_listener_arm",
  "hold_listener_disarm",
  "mic_watcher_set_enabled",
  "audio_mix_start",
  "audio_mix_stop",
  "audio_mix_set_muted",
  "system_audio_check_permission",
  "system_audio_request_permission",
  "system_audio_open_settings",
  "microphone_start",
  "microphone_stop",
  "microphone_set_muted",
  "microphone_check_permission",
  "microphone_request_permission",
] as const;

export type HostCommand = (typeof HOST_COMMANDS)[number];

/** The host events the interface listens to. */
export const HOST_EVENTS = [
  "app:navigate",
  "app:quit-requested",
  "app:check-update",
  "app:capture-mute",
  "app:capture-stop",
  "hold_listener:capture",
  "hold_listener:trigger",
  "microphone:error",
  "capture:error",
  "mic-usage-changed",
] as const;

export type HostEvent = (typeof HOST_EVENTS)[number];
