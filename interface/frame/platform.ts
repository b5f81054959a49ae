// The platform name, read once from the shell before the page renders.

import { isInsideShell } from "./host-bridge.ts";
import { setPlatformWording } from "./i18n.tsx";
import { osPlatform } from "./shell.ts";

let platform: string | null = null;

/**
 * Reads the platform name once and keeps it for `isMacDesktop`. Outside the shell (a plain
 * browser during development) the page runs as "web".
 */
export async function readDesktopPlatform(): Promise<string> {
  platform = isInsideShell() ? await osPlatform() : "web";
  setPlatformWording(platform);
  return platform;
}

/** The platform name read at start. */
export function desktopPlatform(): string {
  if (platform === null) {
    throw new Error("Desktop platform was read before initialization");
  }
  return platform;
}

/**
 * True on the desktop road the program takes natively: macOS, and Linux, whose host follows
 * the same native road (hold listener, native capture, meetings, full onboarding).
 */
export function isMacDesktop(): boolean {
  const name = desktopPlatform();
  return name === "macos" || name === "linux";
}

/**
 * Whether the host can hold a combination with Fn: the key never reaches the X server, so on
 * Linux arming it answers "unsupported_platform"; only macOS binds it.
 */
export function canHoldFn(): boolean {
  return desktopPlatform() === "macos";
}
