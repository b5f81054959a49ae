// The ends of the walk: "Get started" resumes at the stored step, and the success screen stores
// the walk as finished once and counts down into the history.

import { act, cleanup, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, expect, it, vi } from "vitest";
import { useFakeBackend } from "../../tests/fake-backend.ts";
import { installBrowserShims } from "../../ui/test-support.ts";
import { renderWalk, setUpWorld, storedStatus, tearDownWorld, type OnboardingWorld } from "./harness.test-support.tsx";
import { SuccessStep } from "./success.tsx";
import { WelcomeStep } from "./welcome.tsx";

beforeAll(installBrowserShims);

const fake = useFakeBackend();
let world: OnboardingWorld | undefined;

beforeEach(async () => {
  world = await setUpWorld(fake());
});

afterEach(() => {
  vi.useRealTimers();
  cleanup();
  tearDownWorld(world);
  world = undefined;
});

const Marker = () => <p>step screen</p>;
const STEPS = { welcome: WelcomeStep, success: SuccessStep, microphone: Marker, hotkey: Marker };

it.each([
  ["hotkey", "/onboarding/hotkey"],
  ["microphone", "/onboarding/microphone"],
  ["completed", "/history"],
] as const)("with the stored step %s, Get started opens %s", async (step, path) => {
  await world!.api.onboarding.setStep.mutate({ step });
  const { pathname, cache } = await renderWalk(world!, "/onboarding/welcome", STEPS);
  expect(await screen.findByText("Speak. We'll handle the typing.")).toBeTruthy();
  expect(screen.getByText("① Microphone")).toBeTruthy();
  // The button resumes once the status has been read.
  await vi.waitFor(() => expect(cache.getQueryCache().getAll()[0]?.state.status).toBe("success"));
  await userEvent.click(screen.getByRole("button", { name: "Get started" }));
  await vi.waitFor(() => expect(pathname()).toBe(path));
});

it("Get started opens the history while the status cannot be read", async () => {
  await fake().fault({ path: "/trpc/onboarding.getStatus", status: 500, times: 10 });
  const { pathname } = await renderWalk(world!, "/onboarding/welcome", STEPS);
  await userEvent.click(await screen.findByRole("button", { name: "Get started" }));
  await vi.waitFor(() => expect(pathname()).toBe("/history"));
});

it("the success screen stores the end once, shows 2 then 1 and opens the history after 1800 ms", async () => {
  await fake().clearRequests();
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
  const { pathname } = await renderWalk(world!, "/onboarding/success", STEPS);
  const countdown = await screen.findByText(/Opening Orvane in/);
  expect(countdown.textContent).toBe("Opening Orvane in 2…");
  await act(async () => {
    vi.advanceTimersByTime(900);
  });
  expect(countdown.textContent).toBe("Opening Orvane in 1…");
  expect(pathname()).toBe("/onboarding/success");
  await act(async () => {
    vi.advanceTimersByTime(900);
  });
  await vi.waitFor(() => expect(pathname()).toBe("/history"));
  expect(await storedStatus(world!)).toEqual({ completed: true, step: "completed" });
  const writes = (await fake().requests()).filter((r) => r.path.includes("onboarding.setStep"));
  expect(writes).toHaveLength(1);
});

it("the success screen tries a failed end write again and then opens the history", async () => {
  await fake().clearRequests();
  await fake().fault({ path: "/trpc/onboarding.setStep", status: 500, times: 1 });
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
  const { pathname } = await renderWalk(world!, "/onboarding/success", STEPS);
  // The failure is said, not hidden behind a countdown that never ends.
  expect(await screen.findByText("Your setup could not be saved yet. Trying again…")).toBeTruthy();
  await act(async () => {
    vi.advanceTimersByTime(1800);
  });
  expect(pathname()).toBe("/onboarding/success");
  await vi.waitFor(() => expect(pathname()).toBe("/history"), { timeout: 8000 });
  expect(await storedStatus(world!)).toEqual({ completed: true, step: "completed" });
  const writes = (await fake().requests()).filter((r) => r.path.includes("onboarding.setStep"));
  expect(writes).toHaveLength(2);
});

it("Open Orvane on the success screen stores the end at once and opens the history", async () => {
  await fake().clearRequests();
  await fake().fault({ path: "/trpc/onboarding.setStep", status: 500, times: 1 });
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
  const { pathname } = await renderWalk(world!, "/onboarding/success", STEPS);
  await screen.findByText("Your setup could not be saved yet. Trying again…");
  await userEvent.click(screen.getByRole("button", { name: "Open Orvane" }));
  // Before the countdown ends and without waiting for the next automatic try.
  await vi.waitFor(() => expect(pathname()).toBe("/history"));
  expect(await storedStatus(world!)).toEqual({ completed: true, step: "completed" });
});
