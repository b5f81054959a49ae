// Putting dictated text into the focused application: typing, or the clipboard and the paste
// shortcut; and who has focus, with a neutral application when the host cannot tell.

import { openUrl, osPlatform } from "../frame/shell.ts";
import type { InsertMethod } from "../frame/dictation-outbox.ts";
import {
  checkAccessibility,
  getHostFocusedApp,
  pasteText,
  requestAccessibility,
  typeUnlessSecure,
  type FocusedApp,
} from "./insertion-host.ts";
import { markStage } from "./stage-marks.ts";

export { checkAccessibility, requestAccessibility, type FocusedApp };

/** How long the host may wait for the caret to move after typing. */
export const TYPING_TIMEOUT_MS = 200;

export const INSERTION_ABORTED = "Insertion aborted";
export const FOCUSED_APP_ABORTED = "Focused app resolution aborted";

/** The application used when the host cannot say which one has focus. */
export const UNKNOWN_FOCUSED_APP: Readonly<FocusedApp> = Object.freeze({
  bundleId: "unknown",
  exeName: "unknown",
  windowTitle: "",
});

export interface InsertionResult {
  method: InsertMethod;
  /** The text was pasted but its window was not seen to read it: it is on the clipboard. */
  leftOnClipboard?: true;
}

/** The insertion the dictation actor depends on. */
export interface HostInsertion {
  insertAtCursor(text: string, signal: AbortSignal): Promise<InsertionResult>;
}

/** The focused-application query the dictation actor depends on. */
export interface FocusedAppReader {
  getFocusedApp(signal: AbortSignal): Promise<FocusedApp>;
}

function checkAborted(signal: AbortSignal, message: string): void {
  if (signal.aborted) {
    throw new Error(message);
  }
}

/**
 * Pastes the text through the clipboard; it stays there. The host owns every wait of it: the
 * wait for an earlier pasted text to be read before this one goes on the clipboard, and the wait
 * for this one to be read.
 */
async function insertThroughClipboard(text: string): Promise<InsertionResult> {
  return (await pasteText(text)) === "read" ? { method: "clipboard" } : { method: "clipboard", leftOnClipboard: true };
}

/**
 * Types the text at the cursor, or pastes it through the clipboard when the focused element
 * is a password field or typing fails. The password-field question is asked by the host in the
 * typing command itself, the moment before the first key, of the element focused then: an
 * answer from earlier may describe another field of the same window. The clipboard path runs at
 * most once per call, and never after the signal is set. The interface sets no limit of its own on
 * the host's answers: the host's waits are bounded, and an outcome decided before the host
 * answered could be wrong.
 */
export async function insertAtCursor(text: string, signal: AbortSignal): Promise<InsertionResult> {
  checkAborted(signal, INSERTION_ABORTED);
  markStage("insertionStart");
  // The host answers once the keys are sent and read, or it failed before sending any.
  const outcome = await typeUnlessSecure(text, TYPING_TIMEOUT_MS).then(
    (answer) => answer,
    () => "failed" as const,
  );
  if (outcome === "typed") {
    markStage("typed");
    return { method: "keyboard" };
  }
  // The typing failure itself is not reported: the clipboard path decides the outcome.
  checkAborted(signal, INSERTION_ABORTED);
  return insertThroughClipboard(text);
}

/** The focused application, or `UNKNOWN_FOCUSED_APP` when the host fails or finds none. */
export async function getFocusedApp(signal: AbortSignal): Promise<FocusedApp> {
  checkAborted(signal, FOCUSED_APP_ABORTED);
  let app: FocusedApp | null;
  try {
    app = await getHostFocusedApp();
  } catch {
    app = null;
  }
  checkAborted(signal, FOCUSED_APP_ABORTED);
  return app ?? { ...UNKNOWN_FOCUSED_APP };
}

export const hostInsertion: HostInsertion = { insertAtCursor };
export const focusedAppReader: FocusedAppReader = { getFocusedApp };

/**
 * An insertion whose calls run one after another in call order, whatever the outcome of the
 * one before, so that one dictation's text is never typed into the middle of another's.
 */
export function serialInsertion(inner: HostInsertion = hostInsertion): HostInsertion {
  let queue: Promise<unknown> = Promise.resolve();
  return {
    insertAtCursor(text, signal) {
      const run = () => inner.insertAtCursor(text, signal);
      const step = queue.then(run, run);
      queue = step.catch(() => undefined);
      return step;
    },
  };
}

export type SystemSettingsPane = "accessibility" | "microphone";

export const SYSTEM_SETTINGS_PANES: Readonly<Record<SystemSettingsPane, string>> = {
  accessibility: "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
  microphone: "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone",
};

/** Opens the system settings pane on macOS; elsewhere there is no such pane and nothing happens. */
export async function openSystemSettingsPane(pane: SystemSettingsPane): Promise<void> {
  if ((await osPlatform()) !== "macos") {
    return;
  }
  await openUrl(SYSTEM_SETTINGS_PANES[pane]);
}
