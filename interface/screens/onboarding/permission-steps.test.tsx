// The permission steps (screen recording, accessibility, notifications) against the stand-in
// shell: the watcher's first read, the ask-then-recheck sequence, the re-read when the main
// window gains focus, and moving on with the next step stored first.
// On Linux the buttons that open the settings read "Open the system settings".

import { act, cleanup, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { JSX } from "react";
import { useFakeBackend } from "../../tests/fake-backend.ts";
import { installBrowserShims } from "../../ui/test-support.ts";
import { AccessibilityStep } from "./accessibility.tsx";
import { renderWalk, setUpWorld, storedStatus, tearDownWorld, type OnboardingWorld } from "./harness.test-support.tsx";
import { NotificationsStep } from "./notifications.tsx";
import { ScreenRecordingStep } from "./screen-recording.tsx";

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

interface Case {
  segment: string;
  Screen: () => JSX.Element;
  check: string;
  yes: unknown;
  no: unknown;
  /** The commands the ask button sends, in order, before the recheck. */
  asks: string[];
  ask: string;
  titles: { need: string; granted: string };
  cont: string;
  next: { step: string; path: string };
  skip?: string;
}

const CASES: Case[] = [
  {
    segment: "screen-recording",
    Screen: ScreenRecordingStep,
    check: "system_audio_check_permission",
    yes: "granted",
    no: "denied",
    asks: ["system_audio_request_permission", "system_audio_open_settings"],
    ask: "Open the system settings",
    titles: { need: "Capture the other voices too.", granted: "System audio unlocked." },
    cont: "Continue",
    next: { step: "accessibility", path: "/onboarding/accessibility" },
    skip: "Skip for now",
  },
  {
    segment: "accessibility",
    Screen: AccessibilityStep,
    check: "platform_check_accessibility",
    yes: true,
    no: false,
    asks: ["platform_request_accessibility"],
    ask: "Open the system settings",
    titles: { need: "Let Orvane type for you.", granted: "Accessibility unlocked." },
    cont: "Continue",
    next: { step: "hotkey", path: "/onboarding/hotkey" },
  },
  {
    segment: "notifications",
    Screen: NotificationsStep,
    check: "plugin:notification|is_permission_granted",
    yes: true,
    no: false,
    asks: [],
    ask: "Allow notifications",
    titles: { need: "Stay in the loop.", granted: "Notifications on." },
    cont: "Continue",
    next: { step: "soniox_key", path: "/onboarding/soniox-key" },
    skip: "Skip",
  },
];

const Marker = () => <p>next screen</p>;

async function show(c: Case) {
  const steps = { [c.segment]: c.Screen, [c.next.path.split("/").pop()!]: Marker };
  return renderWalk(world!, `/onboarding/${c.segment}`, steps);
}

const calls = (cmd: string) => world!.host.calls.filter((call) => call.cmd === cmd).length;

describe.each(CASES)("$segment", (c) => {
  it("granted: Continue stores the next step, then opens it", async () => {
    world!.host.on(c.check, () => c.yes);
    const { pathname } = await show(c);
    await screen.findByText(c.titles.granted);
    expect(document.querySelector("[data-slot=permission-tile]")?.getAttribute("data-granted")).toBe("true");
    await userEvent.click(screen.getByRole("button", { name: c.cont }));
    await screen.findByText("next screen");
    expect(pathname()).toBe(c.next.path);
    expect((await storedStatus(world!)).step).toBe(c.next.step);
  });

  it("not granted: asking runs the request, then reads again", async () => {
    let answer = c.no;
    world!.host.on(c.check, () => answer);
    for (const cmd of c.asks) world!.host.on(cmd, () => (cmd.endsWith("settings") ? null : c.no));
    // Without the page's own Notification API the notification request answers at once.
    const { pathname } = await show(c);
    await screen.findByText(c.titles.need);
    const before = calls(c.check);
    answer = c.yes;
    await userEvent.click(screen.getByRole("button", { name: c.ask }));
    await screen.findByText(c.titles.granted);
    for (const cmd of c.asks) expect(calls(cmd)).toBe(1);
    expect(calls(c.check)).toBeGreaterThan(before);
    expect(pathname()).toBe(`/onboarding/${c.segment}`);
  });

  it("gaining the window's focus reads the permission again without a click", async () => {
    let answer = c.no;
    world!.host.on(c.check, () => answer);
    await show(c);
    await screen.findByText(c.titles.need);
    answer = c.yes;
    act(() => world!.host.emitHost("window:focus-changed", { label: "main", focused: true }));
    await screen.findByText(c.titles.granted);
  });

  if (c.skip !== undefined) {
    const skip = c.skip;
    it(`"${skip}" stores the next step and moves on like Continue`, async () => {
      world!.host.on(c.check, () => c.no);
      const { pathname } = await show(c);
      await userEvent.click(await screen.findByRole("button", { name: skip }));
      await screen.findByText("next screen");
      expect(pathname()).toBe(c.next.path);
      expect((await storedStatus(world!)).step).toBe(c.next.step);
    });
  }
});

it("a failing request stops the sequence: settings are not opened and nothing is read again", async () => {
  world!.host.on("system_audio_check_permission", () => "denied");
  world!.host.failing("system_audio_request_permission", "capture refused");
  await show(CASES[0]!);
  await screen.findByText("Capture the other voices too.");
  const before = calls("system_audio_check_permission");
  await userEvent.click(screen.getByRole("button", { name: "Open the system settings" }));
  await waitFor(() => expect(calls("system_audio_request_permission")).toBe(1));
  expect(world!.host.calls.some((call) => call.cmd === "system_audio_open_settings")).toBe(false);
  expect(calls("system_audio_check_permission")).toBe(before);
});

it.each([
  ["accessibility reads a failing check as not granted", CASES[1]!, "Let Orvane type for you."],
  ["screen recording keeps checking, shown as not granted", CASES[0]!, "Capture the other voices too."],
])("%s", async (_, c, title) => {
  world!.host.failing(c.check, "host gone");
  await show(c);
  await screen.findByText(title);
  expect(screen.getByRole("button", { name: c.ask })).toBeTruthy();
});

it("continuing while the back-end is unreachable stays on the step", async () => {
  world!.host.on("platform_check_accessibility", () => true);
  const { pathname } = await show(CASES[1]!);
  await screen.findByText("Accessibility unlocked.");
  await fake().fault({ path: "/trpc/onboarding.setStep", close: true });
  const cont = screen.getByRole("button", { name: "Continue" });
  await userEvent.click(cont);
  await waitFor(() => expect(cont.hasAttribute("disabled")).toBe(false));
  expect(pathname()).toBe("/onboarding/accessibility");
  expect((await storedStatus(world!)).step).toBe("microphone");
});

it("the notification request asks the web view when undecided", async () => {
  let permission: NotificationPermission = "default";
  const requestPermission = vi.fn(async () => (permission = "granted"));
  vi.stubGlobal("Notification", { get permission() { return permission; }, requestPermission });
  try {
    world!.host.on("plugin:notification|is_permission_granted", () => false);
    await show(CASES[2]!);
    await userEvent.click(await screen.findByRole("button", { name: "Allow notifications" }));
    await screen.findByText("Notifications on.");
    expect(requestPermission).toHaveBeenCalledOnce();
  } finally {
    vi.unstubAllGlobals();
  }
});
