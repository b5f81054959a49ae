// Small shell services: OS information, process control, clipboard, notifications,
// URL opener and the program's version.

import { invokeCommand } from "./host-bridge.ts";
import { currentTexts } from "./i18n.tsx";

/** How the host's opener begins its failure when no application handles the address. */
const NO_HANDLER_PREFIX = "open url: no_handler:";

/** The platform name reported by the shell ("linux" here, "macos" on the Mac). */
export function osPlatform(): Promise<string> {
  return invokeCommand<string>("plugin:os|platform");
}

/** Exits the process with `code`, after the host's orderly exit steps. */
export function exitProcess(code = 0): Promise<void> {
  return invokeCommand("plugin:process|exit", { code });
}

/** Restarts the program. */
export function restartProcess(): Promise<void> {
  return invokeCommand("plugin:process|restart");
}

/** Writes plain text to the system clipboard. */
export function clipboardWriteText(text: string): Promise<void> {
  return invokeCommand("plugin:clipboard|write_text", { text });
}

/** Whether the system lets the program show notifications, without asking. */
export async function notificationPermissionGranted(): Promise<boolean> {
  return (await invokeCommand<unknown>("plugin:notification|is_permission_granted")) === true;
}

/** Asks the system for the notification permission. */
export async function notificationRequestPermission(): Promise<NotificationPermission> {
  const answer = await invokeCommand<unknown>("plugin:notification|request_permission");
  return answer === "granted" || answer === "denied" ? answer : "default";
}

/** Shows a system notification. */
export function notificationShow(notification: { title: string; body: string }): Promise<void> {
  return invokeCommand("plugin:notification|notify", {
    title: notification.title,
    body: notification.body,
  });
}

/**
 * Opens a URL in the system's handler (https and mailto only). When nothing is set up to open
 * it (no web browser), the failure says so in the interface's language.
 */
export async function openUrl(url: string): Promise<void> {
  try {
    await invokeCommand("plugin:opener|open_url", { url });
  } catch (error) {
    const message = typeof error === "string" ? error : error instanceof Error ? error.message : "";
    if (message.startsWith(NO_HANDLER_PREFIX)) {
      throw new Error(currentTexts().chrome.frame.noBrowser, { cause: error });
    }
    throw error;
  }
}

/** The program's version text. */
export function appVersion(): Promise<string> {
  return invokeCommand<string>("plugin:app|version");
}

export interface SaveDialogFilter {
  name: string;
  extensions: string[];
}

/**
 * Asks the user where to save, in a dialog titled with the action (the window's name otherwise);
 * the chosen path, or null when they cancelled.
 */
export async function saveDialog(options: {
  title?: string;
  defaultPath: string;
  filters: SaveDialogFilter[];
}): Promise<string | null> {
  const chosen = await invokeCommand<unknown>("plugin:dialog|save", options);
  return typeof chosen === "string" ? chosen : null;
}

/** Writes a text file; the shell accepts only a path its save dialog has just returned. */
export function writeTextFile(path: string, contents: string): Promise<void> {
  return invokeCommand("plugin:fs|write_text_file", { path, contents });
}
