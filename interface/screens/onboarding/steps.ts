// The onboarding walk: its steps in order, the path of each stored step and the progress
// pills drawn from the current path.

import type { OnboardingStep } from "../../frame/backend-catalogue.ts";
import { isMacDesktop } from "../../frame/platform.ts";

/** The route segment of a step of the list. */
export type OnboardingSegment =
  | "microphone"
  | "screen-recording"
  | "accessibility"
  | "hotkey"
  | "notifications"
  | "soniox-key";

export const ONBOARDING_ROOT = "/onboarding";
export const WELCOME_PATH = "/onboarding/welcome";
export const SUCCESS_PATH = "/onboarding/success";
export const DONE_PATH = "/history";

const MAC_STEPS: readonly OnboardingSegment[] = [
  "microphone",
  "screen-recording",
  "accessibility",
  "hotkey",
  "notifications",
  "soniox-key",
];
const OTHER_STEPS: readonly OnboardingSegment[] = ["microphone", "hotkey", "notifications", "soniox-key"];

/** The steps of the walk on the platform read at start, in order. */
export function onboardingSteps(): readonly OnboardingSegment[] {
  return isMacDesktop() ? MAC_STEPS : OTHER_STEPS;
}

export function pathOfSegment(segment: OnboardingSegment): string {
  return `${ONBOARDING_ROOT}/${segment}`;
}

/** Where the walk resumes for a stored step. */
export function pathOfOnboardingStep(step: OnboardingStep): string {
  switch (step) {
    case "microphone":
      return pathOfSegment("microphone");
    case "screen_recording":
      return isMacDesktop() ? pathOfSegment("screen-recording") : pathOfSegment("hotkey");
    case "accessibility":
      return isMacDesktop() ? pathOfSegment("accessibility") : pathOfSegment("hotkey");
    case "hotkey":
      return pathOfSegment("hotkey");
    case "notifications":
      return pathOfSegment("notifications");
    case "soniox_key":
      return pathOfSegment("soniox-key");
    case "completed":
      return DONE_PATH;
  }
}

/** The step stored when the microphone step is left, and the path it opens. */
export function stepAfterMicrophone(): { step: OnboardingStep; path: string } {
  return isMacDesktop()
    ? { step: "screen_recording", path: pathOfSegment("screen-recording") }
    : { step: "hotkey", path: pathOfSegment("hotkey") };
}

const STEP_PATH = /^\/onboarding\/([A-Za-z0-9_-]+)$/;

/** The position of the path's step in the list, or -1 (welcome, success, anything else). */
export function progressIndex(pathname: string, steps: readonly OnboardingSegment[] = onboardingSteps()): number {
  const segment = STEP_PATH.exec(pathname)?.[1];
  return segment === undefined ? -1 : steps.indexOf(segment as OnboardingSegment);
}

export type PillState = "done" | "active" | "todo";

/** One pill per step: before the current step done, at it active, after it (or nowhere) todo. */
export function pillStates(current: number, count: number): PillState[] {
  return Array.from({ length: count }, (_, i) => {
    if (current < 0 || i > current) return "todo";
    return i < current ? "done" : "active";
  });
}
