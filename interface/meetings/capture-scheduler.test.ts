import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MeetingCaptureScheduler, type ScheduledMeeting } from "./capture-scheduler.ts";

const NOW = Date.UTC(2026, 0, 5, 9, 0, 0);

function meeting(startInMs: number, lengthMs = 1_800_000, extra: Partial<ScheduledMeeting> = {}): ScheduledMeeting {
  return {
    id: `m${startInMs}`,
    title: "Weekly",
    startTime: new Date(NOW + startInMs),
    endTime: new Date(NOW + startInMs + lengthMs),
    ...extra,
  };
}

function setup(list: () => Promise<ScheduledMeeting[]>) {
  const events: string[] = [];
  const scheduler = new MeetingCaptureScheduler({
    now: () => Date.now(),
    listUpcoming: list,
    syncBeforeCapture: async () => {
      events.push(`sync@${Date.now() - NOW}`);
    },
    proposeCapture: (m) => events.push(`propose ${m.id}@${Date.now() - NOW}`),
  });
  return { scheduler, events };
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("scheduler timers", () => {
  it.each([
    { name: "starting in 5 min", m: meeting(300_000), expected: ["sync@240000", "propose m300000@290000"] },
    { name: "starting in 30 s", m: meeting(30_000), expected: ["propose m30000@20000"] },
    { name: "starting in 5 s", m: meeting(5000), expected: ["propose m5000@0"] },
    { name: "under way for 20 min", m: meeting(-1_200_000), expected: ["propose m-1200000@0"] },
    { name: "already ended", m: meeting(-3_600_000, 1_800_000), expected: [] },
    { name: "dismissed", m: meeting(300_000, 1_800_000, { captureDismissedAt: new Date(NOW) }), expected: [] },
  ])("$name: $expected", async ({ m, expected }) => {
    const { scheduler, events } = setup(async () => [m]);
    await scheduler.refresh();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(events).toEqual(expected);
  });

  it("rebuilds the timers at each refresh and keeps them when the list fails", async () => {
    let answer: () => Promise<ScheduledMeeting[]> = async () => [meeting(300_000)];
    const { scheduler, events } = setup(() => answer());
    await scheduler.refresh();
    await scheduler.refresh();
    answer = async () => {
      throw new Error("offline");
    };
    await expect(scheduler.refresh()).rejects.toThrow("offline");
    await vi.advanceTimersByTimeAsync(300_000);
    expect(events).toEqual(["sync@240000", "propose m300000@290000"]);
  });

  it("proposes nothing once disposed, even when a list arrives afterwards", async () => {
    let release: (list: ScheduledMeeting[]) => void = () => {};
    const { scheduler, events } = setup(() => new Promise((resolve) => (release = resolve)));
    const refreshing = scheduler.refresh();
    scheduler.dispose();
    release([meeting(-60_000)]);
    await refreshing;
    await vi.advanceTimersByTimeAsync(600_000);
    expect(events).toEqual([]);
  });
});
