// The onboarding frame: pills and skip button follow the path, and skipping stores the end of
// the walk before leaving (or stays when the back-end cannot be reached).

import { cleanup, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, expect, it } from "vitest";
import { useFakeBackend } from "../../tests/fake-backend.ts";
import { installBrowserShims } from "../../ui/test-support.ts";
import { renderWalk, setUpWorld, storedStatus, tearDownWorld, type OnboardingWorld } from "./harness.test-support.tsx";
import { pathOfOnboardingStep, pillStates, progressIndex } from "./steps.ts";

beforeAll(installBrowserShims);

const fake = useFakeBackend();
let world: OnboardingWorld | undefined;

beforeEach(async () => {
  world = await setUpWorld(fake());
});

afterEach(() => {
  cleanup();
  tearDownWorld(world);
  world = undefined;
});

const Step = () => <p>a step</p>;
const STEPS = { welcome: Step, microphone: Step, hotkey: Step, success: Step };

const pills = () => screen.getAllByRole("navigation", { name: "Onboarding progress" })[0]!.querySelectorAll("[data-slot=onboarding-pill]");
const pillText = () => [...pills()].map((pill) => pill.getAttribute("data-state")).join(" ");

it.each([
  ["/onboarding/welcome", "todo todo todo todo todo todo", false],
  ["/onboarding/success", "todo todo todo todo todo todo", false],
  ["/onboarding/microphone", "active todo todo todo todo todo", true],
  ["/onboarding/hotkey", "done done done active todo todo", true],
])("at %s the pills read %s", async (path, expected, skipShown) => {
  await renderWalk(world!, path, STEPS);
  await screen.findByText("a step");
  expect(pillText()).toBe(expected);
  expect(screen.queryByRole("button", { name: "Skip setup →" }) !== null).toBe(skipShown);
  expect(document.querySelector("[data-slot=skip-placeholder]") !== null).toBe(!skipShown);
});

it.each([
  ["/onboarding/hotkey", ["microphone", "screen-recording", "accessibility", "hotkey", "notifications", "soniox-key"], 3],
  ["/onboarding/welcome", ["microphone"], -1],
  ["/onboarding/hotkey/x", ["hotkey"], -1],
  ["/history", ["hotkey"], -1],
] as const)("progressIndex(%s)", (path, steps, expected) => {
  expect(progressIndex(path, steps)).toBe(expected);
});

it("pills of a walk outside the list are all todo", () => {
  expect(pillStates(-1, 3)).toEqual(["todo", "todo", "todo"]);
  expect(pillStates(1, 3)).toEqual(["done", "active", "todo"]);
});

it.each([
  ["microphone", "/onboarding/microphone"],
  ["screen_recording", "/onboarding/screen-recording"],
  ["accessibility", "/onboarding/accessibility"],
  ["soniox_key", "/onboarding/soniox-key"],
  ["completed", "/history"],
] as const)("the stored step %s resumes at %s", (step, path) => {
  expect(pathOfOnboardingStep(step)).toBe(path);
});

it("skipping stores the end of the walk, then opens the history", async () => {
  const { pathname } = await renderWalk(world!, "/onboarding/hotkey", STEPS);
  await userEvent.click(await screen.findByRole("button", { name: "Skip setup →" }));
  await screen.findByText("history page");
  expect(pathname()).toBe("/history");
  expect(await storedStatus(world!)).toEqual({ completed: true, step: "completed" });
});

it("skipping while the back-end is unreachable leaves the user on the step", async () => {
  const { pathname } = await renderWalk(world!, "/onboarding/hotkey", STEPS);
  const skip = await screen.findByRole("button", { name: "Skip setup →" });
  await fake().fault({ path: "/trpc/onboarding.setStep", close: true });
  await userEvent.click(skip);
  await waitFor(() => expect(skip.hasAttribute("disabled")).toBe(false));
  expect(pathname()).toBe("/onboarding/hotkey");
  expect((await storedStatus(world!)).completed).toBe(false);
});
