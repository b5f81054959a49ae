// Operations on the main window ("main") and the host's main-window events.

import { MainWindowError, errorDetail } from "./errors.ts";
import { listenEvent, type UnlistenFn } from "./host-bridge.ts";
import { commandFailedMessage, invokeOrThrow } from "./host-command.ts";
import { appVersion, exitProcess } from "./shell.ts";
import {
  allWindowLabels,
  onWindowCloseRequested,
  onWindowFocusChanged,
  windowByLabel,
  type WindowHandle,
} from "./window-ops.ts";

export const MAIN_WINDOW_LABEL = "main";

async function mainWindowStep<T>(step: string, run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (error) {
    if (error instanceof MainWindowError) {
      throw error;
    }
    throw new MainWindowError(`${step} failed: ${errorDetail(error)}`, "invoke_failed", {
      cause: error,
    });
  }
}

/** The window labelled "main"; fails with `main_window_missing` when there is none. */
export function getMainWindow(): Promise<WindowHandle> {
  return mainWindowStep("getMainWindow", async () => {
    const labels = await allWindowLabels();
    if (!labels.includes(MAIN_WINDOW_LABEL)) {
      throw new MainWindowError(
        `main window (label="${MAIN_WINDOW_LABEL}") not found`,
        "main_window_missing",
      );
    }
    return windowByLabel(MAIN_WINDOW_LABEL);
  });
}

/** Shows the main window, then gives it focus. */
export function showMainWindow(): Promise<void> {
  return mainWindowStep("showMainWindow", async () => {
    const main = await getMainWindow();
    await main.show();
    await main.setFocus();
  });
}

export function hideMainWindow(): Promise<void> {
  return mainWindowStep("hideMainWindow", async () => {
    await (await getMainWindow()).hide();
  });
}

/** The menu-bar menu asked for a settings page; the handler gets the route. */
export function onNavigateRequest(handler: (route: string) => void): Promise<UnlistenFn> {
  return listenEvent<{ route: string }>("app:navigate", ({ payload }) => handler(payload.route));
}

export function onQuitRequested(handler: () => void): Promise<UnlistenFn> {
  return listenEvent("app:quit-requested", () => handler());
}

export function onCheckUpdateRequested(handler: () => void): Promise<UnlistenFn> {
  return listenEvent("app:check-update", () => handler());
}

/** Takes over every close request of the main window: the close is left to the handler. */
export function onMainWindowCloseRequested(handler: () => void): Promise<UnlistenFn> {
  return onWindowCloseRequested(MAIN_WINDOW_LABEL, handler);
}

/** Calls the handler each time the main window gains focus (never when it loses it). */
export function onMainWindowFocused(handler: () => void): Promise<UnlistenFn> {
  return onWindowFocusChanged(MAIN_WINDOW_LABEL, (focused) => {
    if (focused) {
      handler();
    }
  });
}

export function setDockIconVisible(visible: boolean): Promise<void> {
  const command = "window_set_dock_icon_visible";
  return invokeOrThrow(
    command,
    { visible },
    (error) =>
      new MainWindowError(commandFailedMessage(command, error), "invoke_failed", { cause: error }),
  );
}

/** The program's version text. */
export function getAppVersion(): Promise<string> {
  return mainWindowStep("getAppVersion", appVersion);
}

/** Exits the program with code 0. Should the exit request ever return, this fails. */
export async function quitApp(): Promise<never> {
  let cause: unknown;
  try {
    await exitProcess(0);
  } catch (error) {
    cause = error;
  }
  throw new MainWindowError("quitApp: process did not exit", "unknown", { cause });
}
