// Putting dictated text into the focused application: typing, or the clipboard and the paste
// shortcut; and who has focus, with a neutral application when the host cannot tell.

import { writeClipboardText } from "../frame/clipboard.ts";
import { openUrl, osPlatform } from "../frame/shell.ts";
import type { InsertMethod } from "../frame/dictation-outbox.ts";
import { InsertionTimeoutError } from "../frame/errors.ts";
import {
  checkAccessibility,
  getHostFocusedApp,
  requestAccessibility,
  simulatePaste,
  typeUnlessSecure,
  type FocusedApp,
} from "./insertion-host.ts";
import { markStage } from "./stage-marks.ts";

export { checkAccessibility, requestAccessibility, type FocusedApp };

/** How long the host may wait for the caret to move after typing. */
export const TYPING_TIMEOUT_MS = 200;

/**
 * Longest the typing command may take to answer: beyond the host's own longest wait for the
 * window to read the keys (15 s). Without an answer it is not known whether keys went, so the
 * text is not pasted as well: the insertion fails and the text stays on the record.
 */
export const TYPING_ANSWER_LIMIT_MS = 30_000;

/** Longest the paste shortcut command may take to answer. */
export const PASTE_ANSWER_LIMIT_MS = 10_000;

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

/** A host command's answer, or an `InsertionTimeoutError` when none comes within `limitMs`. */
async function answeredWithin<T>(command: Promise<T>, limitMs: number, what: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_resolve, reject) => {
    timer = setTimeout(
      () => reject(new InsertionTimeoutError(`${what} command unanswered after ${limitMs} ms (timeout)`)),
      limitMs,
    );
  });
  try {
    return await Promise.race([command, limit]);
  } finally {
    clearTimeout(timer);
  }
}

/** Writes the text to the clipboard and presses the paste shortcut; the text stays there. */
async function insertThroughClipboard(text: string): Promise<InsertionResult> {
  await writeClipboardText(text);
  await answeredWithin(simulatePaste(), PASTE_ANSWER_LIMIT_MS, "paste");
  return { method: "clipboard" };
}

/**
 * Types the text at the cursor, or pastes it through the clipboard when the focused element
 * is a password field or typing fails. The password-field question is asked by the host in the
 * typing command itself, the moment before the first key, of the element focused then: an
 * answer from earlier may describe another field of the same window. The clipboard path runs at
 * most once per call, and never after the signal is set, nor after a typing command that never
 * answered (its keys may have gone).
 */
export async function insertAtCursor(text: string, signal: AbortSignal): Promise<InsertionResult> {
  checkAborted(signal, INSERTION_ABORTED);
  markStage("insertionStart");
  const typing = typeUnlessSecure(text, TYPING_TIMEOUT_MS).then(
    (outcome) => outcome,
    () => "failed" as const,
  );
  const outcome = await answeredWithin(typing, TYPING_ANSWER_LIMIT_MS, "typing");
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
