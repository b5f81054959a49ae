// The meetings screen against the loopback fake back-end: the under-way rule at its
// boundaries, rows and subtitle, Join only for https links, Capture for a meeting under way,
// and the synchronisations (opening, focus, Refresh) with their toasts.

import { act, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { CalendarSyncSummary } from "../frame/backend-catalogue.ts";
import type { ScreenCaptureControls, ScreenCaptureState } from "../meetings/capture-controller.ts";
import { textTables } from "../texts/index.ts";
import { button, useBackendScreen } from "../tests/backend-screen.tsx";
import { routedScreen } from "../tests/screen-router.tsx";
import { isUnderWay, joinableLink, meetingClock, MeetingsScreen, nextBoundaryDelayMs, sourcesLine, syncToast } from "./meetings.tsx";

const h = useBackendScreen("../../fixtures/meetings-seed.json");

describe("rules", () => {
  const start = new Date(2026, 5, 10, 9, 0);
  const end = new Date(2026, 5, 10, 10, 0);
  it.each([
    ["a minute before the start", -60_000, false],
    ["at the start", 0, true],
    ["a minute after the start", 60_000, true],
    ["one millisecond before the end", 3_599_999, true],
    ["at the end", 3_600_000, false],
  ])("%s: under way %s", (_name, offset, expected) => {
    expect(isUnderWay({ startTime: start, endTime: end }, new Date(start.getTime() + offset))).toBe(expected);
  });

  it.each([
    ["https://meet.example/abc", "https://meet.example/abc"],
    ["  https://meet.example/abc\n", "https://meet.example/abc"],
    ["http://meet.example/abc", null],
    [" javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["not a link", null],
    [null, null],
  ])("%j is joined as %j", (link, expected) => {
    expect(joinableLink(link)).toBe(expected);
  });

  it.each([
    ["before the start: until the start", [[60_000, 120_000]], 0, 60_000],
    ["under way: until the end", [[-60_000, 120_000]], 0, 120_000],
    ["the nearest boundary of several meetings", [[-60_000, 300_000], [90_000, 200_000]], 0, 90_000],
    ["a boundary right now is behind", [[0, 50_000]], 0, 50_000],
    ["every meeting over: none", [[-120_000, -60_000]], 0, null],
    ["far ahead: capped at the longest timer", [[2 ** 32, 2 ** 33]], 0, 2 ** 31 - 1],
  ] as const)("next redraw %s", (_name, spans, now, expected) => {
    const meetings = spans.map(([start, end]) => ({ startTime: new Date(start), endTime: new Date(end) }));
    expect(nextBoundaryDelayMs(meetings, now)).toBe(expected);
  });

  it("reads the clock and the calendars in both languages", () => {
    const t = { en: textTables.en.meetings, fr: textTables.fr.meetings };
    expect(meetingClock(new Date(2026, 5, 10, 9, 5), "en")).toBe("09:05");
    expect(meetingClock(new Date(2026, 5, 10, 21, 5), "fr")).toBe("21:05");
    expect(sourcesLine({ labels: ["Work", "Team"], sourceCount: 2 }, t.en)).toBe("Work · Team — On 2 calendars");
    expect(sourcesLine({ labels: ["Work", "Team"], sourceCount: 2 }, t.fr)).toBe("Work · Team — Sur 2 calendriers");
    expect(sourcesLine({ labels: ["Work"], sourceCount: 1 }, t.en)).toBe("Work");
  });

  it.each<[CalendarSyncSummary["totalChanges"], string | null]>([
    [{ added: 1, updated: 0, deleted: 0 }, "1 meeting added"],
    [{ added: 3, updated: 2, deleted: 0 }, "3 meetings added"],
    [{ added: 0, updated: 0, deleted: 0 }, "Up to date"],
    [{ added: 0, updated: 2, deleted: 1 }, null],
  ])("a manual synchronisation of %j says %s", (totalChanges, text) => {
    expect(syncToast({ totalChanges }, textTables.en.toasts.meetings)).toBe(text);
  });
});

type TestController = ScreenCaptureControls & { started: string[]; refreshes: number; settled: number; set(state: ScreenCaptureState): void };

function controller(initial: ScreenCaptureState = { phase: "idle", meetingId: null }): TestController {
  let state = initial;
  const listeners = new Set<() => void>();
  const c: TestController = {
    started: [] as string[],
    refreshes: 0,
    settled: 0,
    startManualCapture: (meeting: { id: string }) => void c.started.push(meeting.id),
    refreshSchedule: async () => {
      c.refreshes += 1;
    },
    captureState: () => state,
    onCaptureState: (listener) => {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    settleCapture: async () => {
      c.settled += 1;
    },
    set(next) {
      state = next;
      for (const listener of listeners) listener();
    },
  };
  return c;
}

async function show(capture = controller(), lang: "en" | "fr" = "en") {
  let focus: (() => void) | null = null;
  const onFocus = async (handler: () => void) => {
    focus = handler;
    return () => {
      focus = null;
    };
  };
  const { router, ui } = routedScreen("/meetings", () => <MeetingsScreen controller={capture} onFocus={onFocus} />);
  await h().show(ui, { lang });
  await screen.findByText("Design review");
  return { router, capture, focus: () => focus?.() };
}

const syncSources = async () =>
  ((await h().inputsOf("meetings.syncNow")) as { source: string }[]).map((input) => input.source);

describe("the screen", () => {
  it("lists the meetings: Capture and a plain Join for the one under way, a primary Join otherwise", async () => {
    const { capture } = await show();
    expect(screen.getByText("3 upcoming meetings")).toBeTruthy();
    const rows = document.querySelectorAll<HTMLElement>("[data-slot=meeting-row]");
    expect([...rows].map((row) => row.dataset.underWay)).toEqual(["true", "false", "false"]);
    expect(within(rows[0]!).getByText("Work · Team — On 2 calendars")).toBeTruthy();
    expect(within(rows[1]!).queryByRole("button", { name: "Capture" })).toBeNull();
    const primary = (row: HTMLElement) => within(row).getByRole("button", { name: "Join" }).className.includes("bg-primary");
    expect([...rows].map(primary)).toEqual([false, true, true]);
    expect(within(rows[1]!).getByText(/^\d\d:\d\d$/).textContent).toBe("09:05");

    await h().user.click(within(rows[0]!).getByRole("button", { name: "Capture" }));
    expect(capture.started).toEqual(["meet-live"]);
  });

  it("opens only https conference links, and says so for anything else", async () => {
    await show();
    h().host.on("plugin:opener|open_url", () => null);
    const rows = document.querySelectorAll<HTMLElement>("[data-slot=meeting-row]");
    await h().user.click(within(rows[0]!).getByRole("button", { name: "Join" }));
    await h().user.click(within(rows[1]!).getByRole("button", { name: "Join" }));
    await h().user.click(within(rows[2]!).getByRole("button", { name: "Join" }));
    const opened = h().host.calls.filter((c) => c.cmd === "plugin:opener|open_url").map((c) => c.args.url);
    expect(opened).toEqual(["https://meet.example/design"]);
    expect(await screen.findAllByText(textTables.en.toasts.meetings.joinRefused)).toHaveLength(2);
  });

  it("synchronises on opening and at each focus, then refreshes the schedule", async () => {
    const { capture, focus } = await show();
    await waitFor(async () => expect(await syncSources()).toEqual(["mount"]));
    await waitFor(() => expect(capture.refreshes).toBe(1));
    focus();
    await waitFor(async () => expect(await syncSources()).toEqual(["mount", "focus"]));
    await waitFor(() => expect(capture.refreshes).toBe(2));
  });

  it("Refresh tells what the synchronisation added", async () => {
    await show();
    await waitFor(async () => expect(await syncSources()).toEqual(["mount"]));
    await h().user.click(button("Refresh"));
    expect(await screen.findByText("Up to date")).toBeTruthy();
    await waitFor(() => expect(button("Refresh")).toHaveProperty("disabled", false));
  });

  it("leads to the calendars when none is connected, in French", async () => {
    await h().signIn();
    for (const id of ["conn-work", "conn-team", "conn-side"]) await h().api.meetings.disconnectConnection.mutate({ connectionId: id });
    const { router, ui } = routedScreen("/meetings", () => <MeetingsScreen controller={controller()} onFocus={async () => () => {}} />);
    await h().show(ui, { lang: "fr" });
    expect(await screen.findByText("Aucun calendrier connecté")).toBeTruthy();
    expect(screen.getByText("Aucun meeting dans les prochaines 24h")).toBeTruthy();
    await h().user.click(button("Connecter un calendrier"));
    await waitFor(() => expect(router.state.location.pathname).toBe("/calendars"));
  });

  it("shows the quiet state when calendars are connected but hold no meeting", async () => {
    await h().signIn();
    await h().api.meetings.disconnectConnection.mutate({ connectionId: "conn-work" });
    await h().api.meetings.disconnectConnection.mutate({ connectionId: "conn-team" });
    const { ui } = routedScreen("/meetings", () => <MeetingsScreen controller={controller()} onFocus={async () => () => {}} />);
    await h().show(ui);
    expect(await screen.findByText("Enjoy the quiet.")).toBeTruthy();
    expect(screen.getAllByText("No meetings in the next 24h")).toHaveLength(2);
  });
});

describe("what probing found", () => {
  it("Join trims the link, and a link the system refuses to open is reported", async () => {
    await show();
    h().host.failing("plugin:opener|open_url", "no handler for https");
    const rows = document.querySelectorAll<HTMLElement>("[data-slot=meeting-row]");
    await h().user.click(within(rows[0]!).getByRole("button", { name: "Join" }));
    expect(await screen.findByText("The meeting's link could not be opened: no handler for https")).toBeTruthy();
    expect(h().host.calls.filter((c) => c.cmd === "plugin:opener|open_url").map((c) => c.args.url)).toEqual(["https://meet.example/design"]);
  });

  it("Refresh stays disabled while the opening synchronisation runs, even once a later one has ended", async () => {
    let release: (() => void) | null = null;
    h().beforeRequest("meetings.syncNow", () => new Promise<void>((resolve) => (release = resolve)));
    const { focus } = await show();
    await waitFor(() => expect(release).not.toBeNull());
    focus();
    await waitFor(async () => expect(await syncSources()).toEqual(["focus"]));
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect(button("Syncing…")).toHaveProperty("disabled", true);
    (release as unknown as () => void)();
    await waitFor(() => expect(button("Refresh")).toHaveProperty("disabled", false));
  });

  it("a calendar list that fails to load still shows the meetings", async () => {
    await h().signIn();
    h().cache.setDefaultOptions({ queries: { ...h().cache.getDefaultOptions().queries, retry: false } });
    // The meetings are already in the cache, so the calendar list is read alone, and fails.
    h().cache.setQueryData(h().options.meetings.listUpcoming.queryKey(), await h().api.meetings.listUpcoming.query());
    await h().backend.fault({ path: "/trpc/meetings.listConnections", status: 500 });
    await show();
    expect(screen.getByText("3 upcoming meetings")).toBeTruthy();
    await waitFor(async () =>
      expect((await h().backend.requests()).some((r) => r.path.startsWith("/trpc/meetings.listConnections"))).toBe(true),
    );
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect(screen.queryByText("No calendar connected")).toBeNull();
    expect(document.querySelectorAll("[data-slot=meeting-row]")).toHaveLength(3);
  });

  it("Capture appears when a listed meeting starts, without anything else redrawing the screen", async () => {
    await h().signIn();
    const soon = { ...(await h().api.meetings.listUpcoming.query())[1]!, startTime: new Date(Date.now() + 1500), endTime: new Date(Date.now() + 3_600_000) };
    h().cache.setQueryData(h().options.meetings.listUpcoming.queryKey(), [soon]);
    // No synchronisation succeeds, so the cached list stays as it is.
    await h().backend.fault({ path: "/trpc/meetings.syncNow", status: 500 });
    const { ui } = routedScreen("/meetings", () => <MeetingsScreen controller={controller()} onFocus={async () => () => {}} />);
    await h().show(ui);
    await screen.findByText("Retro");
    expect(screen.queryByRole("button", { name: "Capture" })).toBeNull();
    expect(await screen.findByRole("button", { name: "Capture" }, { timeout: 4000 })).toBeTruthy();
  });

  it.each([
    ["recording this meeting", { phase: "recording", meetingId: "meet-live" }, "Recording"],
    ["starting this meeting", { phase: "starting", meetingId: "meet-live" }, "Starting…"],
  ] as const)("%s: the row says so and offers Stop instead of Capture", async (_name, state, label) => {
    const capture = controller(state);
    await show(capture);
    const row = document.querySelector<HTMLElement>("[data-slot=meeting-row]")!;
    expect(within(row).getByText(label)).toBeTruthy();
    expect(within(row).queryByRole("button", { name: "Capture" })).toBeNull();
    await h().user.click(within(row).getByRole("button", { name: "Stop" }));
    expect(capture.settled).toBe(1);
  });

  it("while another capture records, Capture says why it cannot start; the row follows the capture's state", async () => {
    const capture = controller();
    await show(capture);
    const row = () => document.querySelector<HTMLElement>("[data-slot=meeting-row]")!;
    act(() => capture.set({ phase: "recording", meetingId: null }));
    const busy = within(row()).getByRole("button", { name: "Capture" });
    expect(busy).toHaveProperty("disabled", true);
    expect(busy.getAttribute("title")).toBe("Another capture is recording: stop it first");
    act(() => capture.set({ phase: "recording", meetingId: "meet-live" }));
    expect(within(row()).getByText("Recording")).toBeTruthy();
    act(() => capture.set({ phase: "idle", meetingId: null }));
    expect(within(row()).getByRole("button", { name: "Capture" })).toHaveProperty("disabled", false);
  });
});

describe("one meeting", () => {
  it("reads 1 upcoming meeting", async () => {
    await h().signIn();
    await h().api.meetings.disconnectConnection.mutate({ connectionId: "conn-work" });
    const { ui } = routedScreen("/meetings", () => <MeetingsScreen controller={controller()} onFocus={async () => () => {}} />);
    await h().show(ui);
    await screen.findByText("Team sync");
    expect(screen.getByText("1 upcoming meeting")).toBeTruthy();
  });
});
