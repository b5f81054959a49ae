// Host commands of text insertion, the focused application and accessibility trust.

import {
  InsertionError,
  InsertionTimeoutError,
  type InsertionErrorCode,
  errorDetail,
  mapErrorText,
} from "../frame/errors.ts";
import { invokeCommand } from "../frame/host-bridge.ts";
import { invokeOrDefault, invokeOrThrow } from "../frame/host-command.ts";

export interface FocusedApp {
  bundleId: string;
  exeName: string;
  windowTitle: string;
  focusedUrl?: string;
}

const INSERTION_ERROR_RULES: ReadonlyArray<readonly [InsertionErrorCode, readonly string[]]> = [
  ["unsupported", ["timeout", "caret"]],
  ["permission_denied", ["permission", "accessibility"]],
];

/** An insertion error text as an InsertionError (tested lower-cased, message unchanged). */
export function mapInsertionError(error: unknown): InsertionError {
  if (error instanceof InsertionError) {
    return error;
  }
  const text = errorDetail(error);
  const code = mapErrorText(text, INSERTION_ERROR_RULES, "invoke_failed", true);
  return code === "unsupported"
    ? new InsertionTimeoutError(text, { cause: error })
    : new InsertionError(text, code, { cause: error });
}

/**
 * Types the text at the cursor unless the element focused the moment before the first key is a
 * password field, which the host asks itself just then: "secure" when it typed nothing.
 */
export async function typeUnlessSecure(text: string, timeoutMs = 200): Promise<"typed" | "secure"> {
  const answer = await invokeOrThrow<unknown>(
    "insertion_insert_at_cursor",
    { text, timeoutMs, unlessSecure: true },
    mapInsertionError,
  );
  return typeof answer === "object" && answer !== null && (answer as { secure?: unknown }).secure === true
    ? "secure"
    : "typed";
}

/** Presses the paste shortcut. */
export async function simulatePaste(): Promise<void> {
  await invokeOrThrow("insertion_simulate_paste", {}, mapInsertionError);
}

/**
 * Pastes the text: the host puts it on the clipboard once no earlier pasted text may still be
 * read, presses the paste shortcut and waits for the window to read it. "read" when the window
 * was seen to read it; "unread" when the text is on the clipboard, ready to paste.
 */
export async function pasteText(text: string): Promise<"read" | "unread"> {
  const answer = await invokeOrThrow<unknown>("insertion_simulate_paste", { text }, mapInsertionError);
  return typeof answer === "object" && answer !== null && (answer as { read?: unknown }).read === true
    ? "read"
    : "unread";
}

/** Whether the focused element is a password field; false on any failure. */
export async function isSecureField(): Promise<boolean> {
  return (await invokeOrDefault<unknown>("platform_is_secure_field", {}, false)) === true;
}

/**
 * The frontmost application, or null when there is none. Fails with the host's text; the
 * caller substitutes its unknown application.
 */
export async function getHostFocusedApp(): Promise<FocusedApp | null> {
  const answer = await invokeCommand<Partial<Record<keyof FocusedApp, unknown>> | undefined>(
    "platform_get_focused_app",
  );
  if (answer === undefined || answer === null) {
    return null;
  }
  const app: FocusedApp = {
    bundleId: String(answer.bundleId ?? ""),
    exeName: String(answer.exeName ?? ""),
    windowTitle: String(answer.windowTitle ?? ""),
  };
  if (typeof answer.focusedUrl === "string") {
    app.focusedUrl = answer.focusedUrl;
  }
  return app;
}

/** Whether the program is trusted for accessibility; false on any failure. */
export async function checkAccessibility(): Promise<boolean> {
  return (await invokeOrDefault<unknown>("platform_check_accessibility", {}, false)) === true;
}

/** The same check, letting the system ask the user; false on any failure. */
export async function requestAccessibility(): Promise<boolean> {
  return (await invokeOrDefault<unknown>("platform_request_accessibility", {}, false)) === true;
}
