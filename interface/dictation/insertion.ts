// Putting dictated text into the focused application: typing, or the clipboard and the paste
// shortcut; and who has focus, with a neutral application when the host cannot tell.

import { writeClipboardText } from "../frame/clipboard.ts";
import { openUrl, osPlatform } from "../frame/shell.ts";
import type { InsertMethod } from "../frame/dictation-outbox.ts";
import {
  checkAccessibility,
  getFocusedWindow,
  getHostFocusedApp,
  insertTextAtCursor,
  isSecureField,
  requestAccessibility,
  simulatePaste,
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
}

/**
 * The secure-field question asked ahead of the insertion (during the release tail), with the
 * window it was asked about. Neither promise rejects.
 */
export interface InsertionPreparation {
  window: Promise<number | null>;
  secure: Promise<boolean>;
  /** The focused window asked again for the insertion about to begin (`refresh`), used once. */
  focusedNow?: Promise<number | null>;
}

/** The insertion the dictation actor depends on. */
export interface HostInsertion {
  /** Starts the questions the insertion will need, so that it need not wait for them. */
  prepare?(): InsertionPreparation;
  /**
   * Asks again which window has focus once the text to type is known and its insertion follows,
   * so that the answer is on its way meanwhile rather than asked after it.
   */
  refresh?(prepared: InsertionPreparation): void;
  insertAtCursor(text: string, signal: AbortSignal, prepared?: InsertionPreparation): Promise<InsertionResult>;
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

/** Writes the text to the clipboard and presses the paste shortcut; the text stays there. */
async function insertThroughClipboard(text: string): Promise<InsertionResult> {
  await writeClipboardText(text);
  await simulatePaste();
  return { method: "clipboard" };
}

/** Asks the focused window first, so that a focus move during the question shows as a change. */
export function prepareInsertion(): InsertionPreparation {
  const window = getFocusedWindow();
  return { window, secure: window.then(() => isSecureField()) };
}

/** Asks the focused window again for the insertion about to begin. */
export function refreshInsertion(prepared: InsertionPreparation): void {
  prepared.focusedNow = getFocusedWindow();
}

/**
 * Whether the focused element is a password field: the prepared answer while the window it
 * was asked about still has focus, else the question asked again. The focus is the one asked
 * again for this insertion (`refreshInsertion`), or is asked now.
 */
async function isSecureFieldNow(prepared: InsertionPreparation | undefined): Promise<boolean> {
  if (prepared === undefined) {
    return isSecureField();
  }
  const focusedNow = prepared.focusedNow ?? getFocusedWindow();
  prepared.focusedNow = undefined;
  const [askedAbout, secure, focused] = await Promise.all([prepared.window, prepared.secure, focusedNow]);
  return askedAbout !== null && askedAbout === focused ? secure : isSecureField();
}

/**
 * Types the text at the cursor, or pastes it through the clipboard when the focused element
 * is a password field or typing fails. The clipboard path runs at most once per call, and
 * never after the signal is set.
 */
export async function insertAtCursor(
  text: string,
  signal: AbortSignal,
  prepared?: InsertionPreparation,
): Promise<InsertionResult> {
  checkAborted(signal, INSERTION_ABORTED);
  markStage("insertionStart");
  const secure = await isSecureFieldNow(prepared);
  markStage("secureAsked");
  checkAborted(signal, INSERTION_ABORTED);
  if (secure) {
    return insertThroughClipboard(text);
  }
  try {
    await insertTextAtCursor(text, TYPING_TIMEOUT_MS);
    markStage("typed");
    return { method: "keyboard" };
  } catch {
    // The typing failure itself is not reported: the clipboard path decides the outcome.
  }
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

export const hostInsertion: HostInsertion = { prepare: prepareInsertion, refresh: refreshInsertion, insertAtCursor };
export const focusedAppReader: FocusedAppReader = { getFocusedApp };

/**
 * An insertion whose calls run one after another in call order, whatever the outcome of the
 * one before, so that one dictation's text is never typed into the middle of another's. While
 * an insertion runs, the focus is not asked ahead for the next one: it would be old by the time
 * that one starts, so the next one asks when it starts.
 */
export function serialInsertion(inner: HostInsertion = hostInsertion): HostInsertion {
  let queue: Promise<unknown> = Promise.resolve();
  let running = 0;
  const prepare = inner.prepare?.bind(inner);
  const refresh = inner.refresh?.bind(inner);
  return {
    ...(prepare === undefined ? {} : { prepare }),
    ...(refresh === undefined
      ? {}
      : {
          refresh(prepared: InsertionPreparation) {
            if (running === 0) refresh(prepared);
          },
        }),
    insertAtCursor(text, signal, prepared) {
      running += 1;
      const run = () => inner.insertAtCursor(text, signal, prepared);
      const step = queue.then(run, run).finally(() => {
        running -= 1;
      });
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
