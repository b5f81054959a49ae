import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CallCaptureDetector, callProposalTitle } from "./call-detector.ts";
import type { MeetingProposal } from "./capture-controls.ts";

const NOW = new Date(2026, 0, 5, 9, 5, 0).getTime();

function setup(
  state: { capture?: "call" | "calendar" | null; armed?: boolean; calendarNow?: boolean | "fails" | Promise<boolean> } = {},
) {
  const proposals: MeetingProposal[] = [];
  const stops: number[] = [];
  const world = { capture: state.capture ?? null, armed: state.armed ?? false };
  const detector = new CallCaptureDetector({
    now: () => Date.now(),
    isCaptureActive: () => world.capture !== null,
    isCallCaptureActive: () => world.capture === "call",
    isProposalArmed: () => world.armed,
    hasCalendarMeetingNow: async () => {
      if (state.calendarNow instanceof Promise) return state.calendarNow;
      if (state.calendarNow === "fails") throw new Error("offline");
      return state.calendarNow === true;
    },
    proposeCallCapture: (proposal) => {
      proposals.push(proposal);
      world.armed = true;
    },
    stopCallCapture: () => stops.push(Date.now() - NOW),
  });
  return { detector, proposals, stops, world };
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("call detection: start", () => {
  it.each([
    { name: "nothing running", state: {}, proposed: 1 },
    { name: "calendar check fails", state: { calendarNow: "fails" as const }, proposed: 1 },
    { name: "a capture runs", state: { capture: "calendar" as const }, proposed: 0 },
    { name: "a proposal is armed", state: { armed: true }, proposed: 0 },
    { name: "a calendar meeting is under way", state: { calendarNow: true }, proposed: 0 },
  ])("$name → $proposed proposal(s)", async ({ state, proposed }) => {
    const { detector, proposals } = setup(state);
    await detector.handle({ app: "Zoom", active: true });
    expect(proposals).toHaveLength(proposed);
  });

  it("checks again after the calendar answers: a capture or proposal that came meanwhile wins", async () => {
    let answer: (value: boolean) => void = () => {};
    const { detector, proposals, world } = setup({ calendarNow: new Promise<boolean>((resolve) => (answer = resolve)) });
    const handled = detector.handle({ app: "Zoom", active: true });
    world.capture = "calendar";
    answer(false);
    await handled;
    expect(proposals).toEqual([]);
  });

  it("titles the call with the local time and proposes at most one per 10 minutes", async () => {
    const { detector, proposals, world } = setup();
    await detector.handle({ app: "Zoom", active: true });
    expect(proposals[0]).toEqual({
      source: "call",
      title: "Call Zoom — 09:05",
      meetingId: null,
      detectedApp: "Zoom",
      endTimeMs: null,
    });
    world.armed = false;
    vi.advanceTimersByTime(599_999);
    await detector.handle({ app: "Teams", active: true });
    vi.advanceTimersByTime(1);
    await detector.handle({ app: "Teams", active: true });
    expect(proposals.map((p) => p.detectedApp)).toEqual(["Zoom", "Teams"]);
    expect(callProposalTitle("Meet", new Date(2026, 0, 5, 23, 7).getTime())).toBe("Call Meet — 23:07");
  });
});

describe("call detection: release, switch and stop", () => {
  it.each([
    {
      name: "released for 2 minutes: stopped",
      steps: [{ app: "Zoom", active: false, at: 0 }],
      stops: [120_000],
    },
    {
      name: "taken again within 2 minutes: kept",
      steps: [
        { app: "Zoom", active: false, at: 0 },
        { app: "Zoom", active: true, at: 60_000 },
      ],
      stops: [],
    },
    {
      name: "another call application takes over: kept",
      steps: [
        { app: "Zoom", active: false, at: 0 },
        { app: "Teams", active: true, at: 0 },
      ],
      stops: [],
    },
    {
      name: "released again later: the wait starts over",
      steps: [
        { app: "Zoom", active: false, at: 0 },
        { app: "Zoom", active: false, at: 90_000 },
      ],
      stops: [210_000],
    },
  ])("$name", async ({ steps, stops: expected }) => {
    const { detector, stops } = setup({ capture: "call" });
    let at = 0;
    for (const step of steps) {
      await vi.advanceTimersByTimeAsync(step.at - at);
      at = step.at;
      await detector.handle({ app: step.app, active: step.active });
    }
    await vi.advanceTimersByTimeAsync(600_000);
    expect(stops).toEqual(expected);
  });

  it("stops a call capture started after the call had released the microphone, 2 minutes after its start", async () => {
    const { detector, stops, world } = setup();
    await detector.handle({ app: "Zoom", active: true });
    await vi.advanceTimersByTimeAsync(5000);
    await detector.handle({ app: "Zoom", active: false });
    await vi.advanceTimersByTimeAsync(10_000);
    world.capture = "call";
    detector.captureStarted();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(stops).toEqual([135_000]);
  });

  it("leaves a call capture started while the call holds the microphone to its release", async () => {
    const { detector, stops, world } = setup();
    await detector.handle({ app: "Zoom", active: true });
    world.capture = "call";
    detector.captureStarted();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(stops).toEqual([]);
  });

  it("never stops a calendar or manual capture on release", async () => {
    const { detector, stops } = setup({ capture: "calendar" });
    await detector.handle({ app: "Zoom", active: false });
    await vi.advanceTimersByTimeAsync(600_000);
    expect(stops).toEqual([]);
  });

  it("keeps the capture when it ended meanwhile, and stops nothing once disposed", async () => {
    const { detector, stops, world } = setup({ capture: "call" });
    await detector.handle({ app: "Zoom", active: false });
    world.capture = null;
    await vi.advanceTimersByTimeAsync(120_000);
    world.capture = "call";
    await detector.handle({ app: "Zoom", active: false });
    detector.dispose();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(stops).toEqual([]);
  });
});
