import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  MeetingCaptureControls,
  type MeetingCaptureStreamMessage,
  type MeetingProposal,
} from "./capture-controls.ts";

const START = Date.UTC(2026, 0, 5, 9, 0, 0);

const calendar = (meetingId: string, endTimeMs: number | null = null): MeetingProposal => ({
  source: "calendar",
  title: `Meeting ${meetingId}`,
  meetingId,
  detectedApp: null,
  endTimeMs,
});
const call: MeetingProposal = { source: "call", title: "Call Zoom — 09:00", meetingId: null, detectedApp: "Zoom", endTimeMs: null };

function setup(mute: (muted: boolean) => Promise<void> = async () => {}) {
  const published: MeetingCaptureStreamMessage[] = [];
  const armed: MeetingProposal[] = [];
  const busy: MeetingProposal[] = [];
  const tray: boolean[] = [];
  const muteErrors: unknown[] = [];
  const controls = new MeetingCaptureControls({
    now: () => Date.now(),
    setMicrophoneMuted: mute,
    publishStream: (message) => published.push(message),
    syncTrayMute: async (muted) => {
      tray.push(muted);
    },
    onMuteError: (error) => muteErrors.push(error),
    notifyArmed: async (proposal) => {
      armed.push(proposal);
    },
    notifyBusy: async (proposal) => {
      busy.push(proposal);
    },
  });
  return { controls, published, armed, busy, tray, muteErrors };
}

beforeEach(() => {
  vi.useFakeTimers({ now: START });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("proposal lifetimes", () => {
  it.each([
    { name: "calendar proposed 10 s before its start", proposal: calendar("m"), anchor: START + 10_000, lifeMs: 310_000 },
    { name: "calendar proposed 20 min after its start", proposal: calendar("m"), anchor: START - 1_200_000, lifeMs: 300_000 },
    { name: "calendar without anchor", proposal: calendar("m"), anchor: undefined, lifeMs: 300_000 },
    { name: "call", proposal: call, anchor: undefined, lifeMs: 30_000 },
  ])("$name expires after $lifeMs ms", ({ proposal, anchor, lifeMs }) => {
    const { controls, published } = setup();
    controls.propose(proposal, anchor);
    expect(published).toEqual([{ kind: "propose", proposal }]);
    vi.advanceTimersByTime(lifeMs - 1);
    expect(controls.armedProposal()).toEqual(proposal);
    vi.advanceTimersByTime(1);
    expect(controls.armedProposal()).toBeNull();
    expect(published.at(-1)).toEqual({ kind: "ended", outcome: null });
  });

  it("proposes a meeting once per controls, even after a dismiss", () => {
    const { controls, published, armed } = setup();
    controls.propose(calendar("m"));
    controls.dismiss();
    controls.propose(calendar("m"));
    expect(published.map((m) => m.kind)).toEqual(["propose", "ended"]);
    expect(armed).toHaveLength(1);
  });

  it("tells a recording user once per meeting, and proposes it after the recording", () => {
    const { controls, published, busy } = setup();
    controls.beginRecording();
    controls.propose(calendar("m"));
    controls.propose(calendar("m"));
    expect(busy).toHaveLength(1);
    controls.endRecording({ reason: "user", elapsedSeconds: 20, discarded: false, settlement: "ended" });
    controls.propose(calendar("m"));
    expect(published.map((m) => m.kind)).toEqual(["started", "ended", "propose"]);
  });

  it("keeps the proposal armed after a start failure", () => {
    const { controls, published } = setup();
    controls.propose(call);
    controls.reportStartFailure("microphone");
    expect(published.at(-1)).toEqual({ kind: "start-failed", reason: "microphone" });
    vi.advanceTimersByTime(30_000);
    expect(published.at(-1)).toEqual({ kind: "ended", outcome: null });
  });

  it("withdraws a proposal still shown when the engine goes, and proposes nothing after", () => {
    const { controls, published } = setup();
    controls.propose(call);
    controls.dispose();
    expect(published.at(-1)).toEqual({ kind: "ended", outcome: null });
    controls.propose(calendar("n"));
    vi.advanceTimersByTime(300_000);
    expect(published.map((m) => m.kind)).toEqual(["propose", "ended"]);
  });
});

describe("mute", () => {
  it("records markers with their time since the recording began", async () => {
    const { controls, published, tray } = setup();
    controls.beginRecording();
    vi.advanceTimersByTime(4000);
    await controls.toggleMute();
    vi.advanceTimersByTime(2500);
    await controls.toggleMute();
    expect(controls.drainMuteMarkers()).toEqual([
      { text: "mute_start", startMs: 4000 },
      { text: "mute_end", startMs: 6500 },
    ]);
    expect(controls.drainMuteMarkers()).toEqual([]);
    expect(tray).toEqual([true, false]);
    expect(published.filter((m) => m.kind === "state")).toEqual([
      { kind: "state", muted: true, reconnecting: false, elapsedSeconds: 4 },
      { kind: "state", muted: false, reconnecting: false, elapsedSeconds: 6 },
    ]);
  });

  it("does nothing when idle, and a late answer changes nothing", async () => {
    let answer: () => void = () => {};
    const { controls } = setup(() => new Promise<void>((resolve) => (answer = resolve)));
    await controls.toggleMute();
    controls.beginRecording();
    const toggling = controls.toggleMute();
    controls.endRecording({ reason: "user", elapsedSeconds: 1, discarded: true, settlement: "ended" });
    controls.beginRecording();
    answer();
    await toggling;
    expect(controls.isMuted()).toBe(false);
    expect(controls.drainMuteMarkers()).toEqual([]);
  });

  it("on failure keeps the state and shows the real one in the menu", async () => {
    const { controls, tray, muteErrors } = setup(async () => {
      throw new Error("no meeting mix is running");
    });
    controls.beginRecording();
    await controls.toggleMute();
    expect(controls.isMuted()).toBe(false);
    expect(muteErrors).toHaveLength(1);
    expect(tray).toEqual([false]);
  });
});
