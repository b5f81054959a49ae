// The host's hold listener: arming a held combination and capturing a new one.

import {
  ShortcutError,
  type ShortcutErrorCode,
  errorDetail,
  mapErrorText,
} from "../frame/errors.ts";
import { listenEvent, type UnlistenFn } from "../frame/host-bridge.ts";
import { invokeOrDefault, invokeOrThrow } from "../frame/host-command.ts";

export interface TriggerEvent {
  phase: "press" | "release";
}

export interface CaptureEvent {
  combo: string;
  phase: "press" | "release";
  durationMs: number;
}

const NATIVE_ERROR_RULES: ReadonlyArray<readonly [ShortcutErrorCode, readonly string[]]> = [
  ["native_permission_required", ["accessibility_required"]],
  ["native_unsupported", ["unsupported_platform"]],
  ["invalid_combo", ["invalid_combo"]],
];

/** The hold listener's error text as a ShortcutError (the text is tested unchanged). */
export function mapNativeError(error: unknown): ShortcutError {
  if (error instanceof ShortcutError) {
    return error;
  }
  const text = errorDetail(error);
  const code = mapErrorText(text, NATIVE_ERROR_RULES, "register_failed", false);
  return new ShortcutError(text, code, { cause: error });
}

export function holdListenerArm(combo: string): Promise<void> {
  return invokeOrThrow("hold_listener_arm", { combo }, mapNativeError);
}

export function holdListenerDisarm(): Promise<void> {
  return invokeOrThrow("hold_listener_disarm", {}, mapNativeError);
}

export function holdListenerStartCapture(): Promise<void> {
  return invokeOrThrow("hold_listener_start_capture", {}, mapNativeError);
}

/** Turns capture mode off; a failure is ignored. */
export async function holdListenerStopCapture(): Promise<void> {
  await invokeOrDefault("hold_listener_stop_capture", {}, undefined);
}

export function onHoldListenerTrigger(
  handler: (event: TriggerEvent) => void,
): Promise<UnlistenFn> {
  return listenEvent<TriggerEvent>("hold_listener:trigger", ({ payload }) => handler(payload));
}

export function onHoldListenerCapture(
  handler: (event: CaptureEvent) => void,
): Promise<UnlistenFn> {
  return listenEvent<CaptureEvent>("hold_listener:capture", ({ payload }) => handler(payload));
}
