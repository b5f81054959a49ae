import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider, LANGUAGE_STORAGE_KEY } from "../frame/i18n.tsx";
import { installBrowserShims } from "../ui/test-support.ts";
import { clippedRegion, formatElapsed, formatStartTime, IslandBar, wheelDirection } from "./island-bar.tsx";
import type { IslandHistoryItem } from "./island-model.ts";
import { IslandStore, type IslandStoreEnvironment } from "./island-store.ts";
import type { IslandActions } from "./island-wiring.ts";
import type { IslandRegion } from "./island-window.ts";

const NOW = Date.parse("2026-12-16T12:00:00Z");
/** Lets the store show the window, publish on the next frame and React render. */
const settle = () =>
  act(async () => {
    for (let i = 0; i < 3; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
  });

/** Surface 184 × 36 px centred in a 640 px page; the badge 20 px, 8 px from its right and bottom. */
const SURFACE = { left: 228, top: 0, right: 412, bottom: 36 };
const BADGE = { left: 384, top: 8, right: 404, bottom: 28 };

function rect({ left, top, right, bottom }: typeof SURFACE): DOMRect {
  return { left, top, right, bottom, x: left, y: top, width: right - left, height: bottom - top } as DOMRect;
}

let regions: (IslandRegion | null)[];
let copied: string[];
let history: IslandHistoryItem[];
let actions: { [K in keyof IslandActions]: ReturnType<typeof vi.fn> };

function renderBar(setUp: (store: IslandStore) => void = () => {}) {
  const env: IslandStoreEnvironment = {
    showWindow: async () => {},
    hideWindow: async () => {},
    now: () => NOW,
    schedule: () => 0,
    cancelSchedule: () => {},
    requestFrame: (callback) => setTimeout(callback, 0) as unknown as number,
    cancelFrame: () => {},
    copyText: async (text) => void copied.push(text),
    loadRecentHistory: async () => history,
    reportError: () => {},
  };
  const store = new IslandStore(env);
  setUp(store);
  render(
    <I18nProvider>
      <IslandBar
        store={store}
        window={{ setInteractiveRegion: (region) => regions.push(region) }}
        actions={actions as unknown as IslandActions}
      />
    </I18nProvider>,
  );
  return store;
}

function surface(): HTMLElement {
  const element = document.querySelector<HTMLElement>("[data-state]");
  if (element === null) throw new Error("no island surface");
  return element;
}

beforeEach(() => {
  installBrowserShims();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    if (this.hasAttribute("data-state")) return rect(SURFACE);
    if (this.title !== "") return rect(BADGE);
    return rect({ left: 0, top: 0, right: 0, bottom: 0 });
  });
  localStorage.setItem(LANGUAGE_STORAGE_KEY, "en");
  regions = [];
  copied = [];
  history = [];
  actions = {
    recover: vi.fn(async () => {}),
    startMeeting: vi.fn(),
    stopMeeting: vi.fn(),
    toggleMute: vi.fn(),
    dismissMeeting: vi.fn(),
    restart: vi.fn(),
  };
});

afterEach(() => {
  cleanup();
  localStorage.clear();
});

describe("formatting", () => {
  it.each([
    [0, "00:00"],
    [425, "07:05"],
    [3725, "62:05"],
  ])("%d s reads %s", (seconds, text) => {
    expect(formatElapsed(seconds)).toBe(text);
  });

  it.each([
    ["en", "09:05"],
    ["fr", "09:05"],
  ] as const)("start times on a 24-hour clock in %s", (lang, text) => {
    const local = new Date(2026, 11, 16, 9, 5).getTime();
    expect(formatStartTime(local, lang)).toBe(text);
    expect(formatStartTime(new Date(2026, 11, 16, 21, 5).getTime(), lang)).toBe("21:05");
  });

  it.each([
    [0, 3, 1],
    [0, -3, -1],
    [-5, 3, -1],
    [2, -3, -1],
    [0, 0, 0],
  ] as const)("wheel %d,%d steps %d", (dx, dy, step) => {
    expect(wheelDirection(dx, dy)).toBe(step);
  });

  it("clips the region to the page", () => {
    expect(clippedRegion(rect({ left: -10, top: -5, right: 100, bottom: 36 }), 640, 220)).toEqual({
      x: 0,
      y: 0,
      width: 100,
      height: 36,
    });
    expect(clippedRegion(rect({ left: 700, top: 0, right: 800, bottom: 36 }), 640, 220)).toBeNull();
  });
});

describe("contents by view", () => {
  it.each<[string, (store: IslandStore) => void, string, string[]]>([
    ["dictating", (s) => s.setDictationState("recording", "Work"), "dictating", ["DICTATION", "Work"]],
    ["processing", (s) => s.setDictationState("refining", null), "processing", ["AI REFINEMENT"]],
    ["success", (s) => s.setDictationInserted(1, NOW - 500), "success", ["INSERTED", "1 WORD"]],
    ["success, plural", (s) => s.setDictationInserted(0, NOW - 500), "success", ["0 WORDS"]],
    ["stt-blocked", (s) => s.setDictationSttBlocked("network"), "stt-blocked", ["OFFLINE"]],
    [
      "meeting-proposed with an error",
      (s) => (s.setMeetingProposal(), s.setMeetingStartFailed("capture_active")),
      "meeting-proposed",
      ["MEETING", "ALREADY ACTIVE", "REC"],
    ],
    [
      "meeting-recording",
      (s) => (s.setMeetingStarted(), s.setMeetingState(true, false, 3725)),
      "meeting-recording",
      ["REC", "62:05", "MIC ON", "STOP"],
    ],
    [
      "meeting-recording, reconnecting",
      (s) => (s.setMeetingStarted(), s.setMeetingState(false, true, 10)),
      "meeting-recording",
      ["RECONNECTING", "MUTE"],
    ],
    [
      "meeting-completed",
      (s) => (s.setMeetingStarted(), s.setMeetingEnded({ reason: "user", elapsedSeconds: 130, discarded: false })),
      "meeting-completed",
      ["TRANSCRIBED", "2 MIN"],
    ],
  ])("%s", async (_, setUp, state, texts) => {
    renderBar(setUp);
    await settle();
    expect(surface().dataset.state).toBe(state);
    expect(surface().getAttribute("aria-live")).toBe("polite");
    expect(surface().getAttribute("aria-atomic")).toBe("true");
    for (const text of texts) expect(surface().textContent).toContain(text);
  });

  it("shows the live transcript instead of the label", async () => {
    renderBar((s) => (s.setDictationState("recording", "Work"), s.setDictationTranscript("hello   there")));
    await settle();
    expect(surface().textContent).toContain("hello there");
    expect(surface().textContent).not.toContain("DICTATION");
  });

  it("is hidden from assistive technology and empty while hidden", async () => {
    renderBar();
    await settle();
    expect(surface().dataset.state).toBe("hidden");
    expect(surface().getAttribute("aria-hidden")).toBe("true");
    expect(surface().textContent).toBe("");
    expect(regions.at(-1)).toBeNull();
  });

  it("wires the buttons to the actions", async () => {
    renderBar((s) => s.setDictationInsertFailed("lost words", 2, NOW));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Copy the uninserted text to the clipboard" }));
    expect(actions.recover).toHaveBeenCalledOnce();
  });

  it("offers the meeting's buttons by their labels", async () => {
    renderBar((s) => s.setMeetingProposal());
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Start recording the meeting" }));
    fireEvent.click(screen.getByRole("button", { name: "Dismiss the capture proposal" }));
    expect(actions.startMeeting).toHaveBeenCalledOnce();
    expect(actions.dismissMeeting).toHaveBeenCalledOnce();
  });
});

describe("interactive region and badge", () => {
  it("makes the whole surface take the mouse while interactive", async () => {
    renderBar((s) => s.setAlwaysVisible(true));
    await settle();
    expect(surface().dataset.state).toBe("ambient");
    expect(regions.at(-1)).toEqual({ x: 228, y: 0, width: 184, height: 36 });
  });

  it("measures again once the pop-in has ended", async () => {
    renderBar((s) => s.setAlwaysVisible(true));
    await settle();
    const settled = { left: 200, top: 0, right: 440, bottom: 36 };
    vi.mocked(HTMLElement.prototype.getBoundingClientRect).mockImplementation(() => rect(settled));
    fireEvent.animationEnd(surface());
    expect(regions.at(-1)).toEqual({ x: 200, y: 0, width: 240, height: 36 });
  });

  it("makes only the badge take the mouse over a passive view, and restarts on click", async () => {
    renderBar((s) => (s.setUpdateReady(true), s.setDictationState("finalizing", null)));
    await settle();
    const badge = screen.getByRole("button", { name: "Restart Orvane to apply the update" });
    expect(badge.title).toBe("Restart Orvane to apply the update");
    expect(regions.at(-1)).toEqual({ x: 384, y: 8, width: 20, height: 20 });
    fireEvent.click(badge);
    expect(actions.restart).toHaveBeenCalledOnce();
  });

  it("has no badge while hidden", async () => {
    renderBar((s) => s.setUpdateReady(true));
    await settle();
    expect(screen.queryByRole("button", { name: "Restart Orvane to apply the update" })).toBeNull();
  });
});

describe("history", () => {
  it("opens on hover, moves with the wheel, copies on click and closes on leave", async () => {
    history = [
      { id: "a", text: "Newest dictation", startedAtMs: new Date(2026, 11, 16, 9, 5).getTime() },
      { id: "b", text: "An older one that is a good deal longer than forty-eight characters", startedAtMs: NOW },
    ];
    renderBar((s) => s.setAlwaysVisible(true));
    await settle();

    fireEvent.pointerEnter(surface());
    await settle();
    const first = screen.getByRole("button", { name: "Copy this dictation: Newest dictation" });
    expect(surface().dataset.state).toBe("history");
    expect(first.textContent).toContain("LATEST");
    expect(first.textContent).toContain("“Newest dictation”");
    expect(first.textContent).toContain("09:05");
    expect(first.textContent).toContain("1/2");

    const scroll = new WheelEvent("wheel", { deltaY: 40, bubbles: true, cancelable: true });
    act(() => void first.dispatchEvent(scroll));
    await settle();
    expect(scroll.defaultPrevented).toBe(true);
    const second = screen.getByRole("button", { name: /^Copy this dictation: An older one/ });
    expect(second.textContent).toContain("2/2");
    expect(second.textContent).toContain("…");

    fireEvent.click(second);
    await settle();
    expect(copied).toEqual([history[1]?.text]);
    expect(surface().dataset.state).toBe("copied");
    expect(surface().textContent).toContain("COPIED");

    fireEvent.pointerLeave(surface());
    await settle();
    expect(surface().dataset.state).toBe("ambient");
  });

  it("says so when there is nothing to show", async () => {
    renderBar((s) => s.setAlwaysVisible(true));
    await settle();
    fireEvent.pointerEnter(surface());
    await settle();
    expect(surface().textContent).toContain("NO DICTATIONS");
  });
});
