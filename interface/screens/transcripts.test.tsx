// The transcripts list against the loopback fake back-end: the filters as the procedures get
// them, paging as the list scrolls, the search (debounced, at least two characters, snippets
// as text), the captures waiting to be sent, and the rows.

import { act, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { PendingSyncControls } from "../meetings/capture-controller.ts";
import { INITIAL_TRANSCRIPT_FILTERS, procedureFilters, type TranscriptFilters } from "../meetings/use-meeting-history.ts";
import { textTables } from "../texts/index.ts";
import { button, useBackendScreen } from "../tests/backend-screen.tsx";
import { routedScreen } from "../tests/screen-router.tsx";
import { formatListDuration, snippetParts } from "./transcript-pieces.tsx";
import { TranscriptsScreen } from "./transcripts.tsx";

const h = useBackendScreen("../../fixtures/meetings-seed.json");

describe("procedure filters", () => {
  const f = (patch: Partial<TranscriptFilters>): TranscriptFilters => ({ ...INITIAL_TRANSCRIPT_FILTERS, ...patch });
  it.each([
    ["none set: no filters at all", f({}), undefined],
    ["zoom and 15 minutes", f({ provider: "zoom", minDurationMinutes: 15 }), { providers: ["zoom"], minDurationSeconds: 900 }],
    ["a detected call", f({ origin: "mic_detected" }), { triggers: ["mic_detected"] }],
    ["one calendar", f({ connectionId: "conn-work" }), { connectionIds: ["conn-work"] }],
    [
      "everything",
      f({ origin: "calendar", provider: "other", minDurationMinutes: 60, connectionId: "c" }),
      { triggers: ["calendar"], providers: ["other"], minDurationSeconds: 3600, connectionIds: ["c"] },
    ],
  ])("%s", (_name, filters, expected) => {
    expect(procedureFilters(filters)).toEqual(expected);
  });

  it.each([
    ["plain", ["plain"]],
    ["a [[H]]hit[[/H]] and [[H]]another[[/H]].", ["a ", "hit", " and ", "another", "."]],
    ["unclosed [[H]]marker", ["unclosed [[H]]marker"]],
  ])("snippet %s", (snippet, parts) => {
    expect(snippetParts(snippet)).toEqual(parts);
  });

  it.each([
    [10, "1 min"],
    [45 * 60, "45 min"],
    [59.6 * 60, "1h00"],
    [65 * 60, "1h05"],
  ])("%i s is listed as %s", (seconds, text) => {
    expect(formatListDuration(seconds)).toBe(text);
  });
});

let observers: IntersectionObserverCallback[];

beforeEach(() => {
  observers = [];
  vi.stubGlobal(
    "IntersectionObserver",
    class {
      constructor(callback: IntersectionObserverCallback) {
        observers.push(callback);
      }
      observe() {}
      disconnect() {}
    },
  );
});

/** The list scrolled to its end: the newest observer reports the end marker visible. */
const scrollToEnd = () =>
  act(() => observers.at(-1)?.([{ isIntersecting: true } as IntersectionObserverEntry], {} as IntersectionObserver));

async function show(lang: "en" | "fr" = "en", pending?: PendingSyncControls) {
  // The page's account client reads the signed-in user (whose pending captures are shown).
  h().host.on("plugin:app|service_settings", () => ({ backendUrl: h().backend.url, websiteUrl: "https://orvane.app" }));
  const routed = routedScreen("/transcripts", () => (pending === undefined ? <TranscriptsScreen /> : <TranscriptsScreen pending={pending} />));
  await h().show(routed.ui, { lang });
  return routed;
}

const rowTitles = () =>
  [...document.querySelectorAll("[data-slot=transcript-row]")].map((row) => row.querySelector(".font-bold")?.textContent);

type HistoryInput = { limit: number; cursor?: string; filters?: object };
async function historyRequests(): Promise<HistoryInput[]> {
  return (await h().backend.requests())
    .filter((r) => r.path.includes("meetings.listHistory"))
    .map((r) => {
      const batch = JSON.parse(new URLSearchParams(r.search).get("input") ?? "{}") as Record<string, { json: HistoryInput }>;
      const index = r.path.slice("/trpc/".length).split(",").indexOf("meetings.listHistory");
      return batch[String(index)]!.json;
    });
}

/** Every read of the history fails; the page's own retries are not waited for. */
async function failingHistory() {
  h().cache.setDefaultOptions({ queries: { ...h().cache.getDefaultOptions().queries, retry: false } });
  await h().backend.fault({ path: "/trpc/meetings.listHistory", status: 500 });
}

describe("the history", () => {
  it("pages 20 at a time as the list scrolls to its end", async () => {
    await show();
    await waitFor(() => expect(rowTitles()).toHaveLength(20));
    expect(rowTitles().slice(0, 2)).toEqual(["Point hebdo — Équipe", "Call Zoom"]);
    await scrollToEnd();
    await waitFor(() => expect(rowTitles()).toHaveLength(23));
    expect(rowTitles().at(-1)).toBe("Standup 01");
    const requests = await historyRequests();
    expect(requests.map((r) => [r.limit, r.cursor])).toEqual([
      [20, undefined],
      [20, "cap-old-04"],
    ]);
    expect(requests.every((r) => r.filters === undefined)).toBe(true);
  });

  it("shows the row's details: partial badge, duration, speakers, provider and calendars", async () => {
    await show();
    const weekly = (await screen.findByText("Point hebdo — Équipe")).closest("a")!;
    expect(weekly.getAttribute("href")).toBe("/transcripts/cap-weekly");
    expect(weekly.textContent).toContain(" · 45 min · 3 speakers · google meet");
    expect(within(weekly).getByText("Work")).toBeTruthy();
    expect(within(weekly).queryByText("Partial")).toBeNull();
    const call = screen.getByText("Call Zoom").closest("a")!;
    expect(within(call).getByText("Partial")).toBeTruthy();
    expect(call.textContent).toContain(" · 1h00 · 1 speaker · zoom");
  });

  it("a filter starts the list again from its first page; Clear filters resets them", async () => {
    await show();
    await waitFor(() => expect(rowTitles()).toHaveLength(20));
    await h().user.click(screen.getByRole("combobox", { name: "Origin" }));
    await h().user.click(await screen.findByRole("option", { name: "Detected call" }));
    await waitFor(() => expect(rowTitles()).toEqual(["Call Zoom"]));
    const filtered = (await historyRequests()).at(-1)!;
    expect(filtered).toMatchObject({ limit: 20, filters: { triggers: ["mic_detected"] } });
    expect(filtered.cursor ?? null).toBeNull();

    await h().user.click(screen.getByRole("combobox", { name: "Duration" }));
    await h().user.click(await screen.findByRole("option", { name: "≥ 60 min" }));
    expect(await screen.findByText("No meetings match the filters")).toBeTruthy();
    await h().user.click(within(document.querySelector("[data-slot=empty-state]") as HTMLElement).getByRole("button", { name: "Clear filters" }));
    await waitFor(() => expect(rowTitles()).toHaveLength(20));
  });

  it("offers the calendars as a filter", async () => {
    await show();
    await h().user.click(await screen.findByRole("combobox", { name: "Calendar" }));
    expect((await screen.findAllByRole("option")).map((o) => o.textContent)).toEqual(["All", "Work", "Team", "Side"]);
  });

  it("shows the user's captures waiting to be sent, newest first, while no filter is set", async () => {
    h().host.stores.files.set(
      "meetings-pending-sync.json",
      JSON.stringify({
        entries: [
          { captureId: "p-old", userId: "user-ada", title: "Old call", startedAtMs: new Date(2026, 0, 2, 9, 0).getTime(), reason: "user", segments: [] },
          { captureId: "p-bob", userId: "user-bob", title: "Bob's call", startedAtMs: new Date(2026, 0, 4, 9, 0).getTime(), reason: "user", segments: [] },
          { captureId: "p-new", userId: "user-ada", title: "", startedAtMs: new Date(2026, 0, 3, 9, 0).getTime(), reason: "user", segments: [] },
        ],
      }),
    );
    // The page keeps its store handle from the first test on; this shell opens the file the same.
    h().host.stores.dispatch("plugin:store|load", { path: "meetings-pending-sync.json" });
    await show("fr");
    const card = (await screen.findByText("Capture sans titre")).closest("[data-slot=pending-sync]") as HTMLElement;
    expect(card.textContent).toContain("Synchronisation en attente2");
    expect([...card.querySelectorAll("[data-slot=pending-title]")].map((el) => el.textContent)).toEqual(["Capture sans titre", "Old call"]);
    expect(card.textContent).toContain("Les derniers segments seront envoyés au prochain lancement");
    expect(card.querySelector("a")).toBeNull();
    expect(within(card).queryByRole("button", { name: "Réessayer" })).toBeNull();
  });

  it("labels a capture the server refused for good as such, with a retry and a discard", async () => {
    h().host.stores.files.set(
      "meetings-pending-sync.json",
      JSON.stringify({
        entries: [
          { captureId: "p-refused", userId: "user-ada", title: "Refused call", startedAtMs: new Date(2026, 0, 2, 9, 0).getTime(), reason: "user", segments: [], refusals: 3, refusedCode: "CAPTURE_REFUSED" },
        ],
      }),
    );
    h().host.stores.dispatch("plugin:store|load", { path: "meetings-pending-sync.json" });
    const asked: string[] = [];
    await show("en", {
      retryPending: async (id) => void asked.push(`retry ${id}`),
      discardPending: async (id) => void asked.push(`discard ${id}`),
    });
    const card = (await screen.findByText("Refused call")).closest("[data-slot=pending-sync]") as HTMLElement;
    expect(card.textContent).toContain("Refused by the server");
    expect(card.textContent).not.toContain("next launch");
    await h().user.click(within(card).getByRole("button", { name: "Retry" }));
    await h().user.click(within(card).getByRole("button", { name: "Discard" }));
    expect(asked).toEqual(["retry p-refused", "discard p-refused"]);
  });

  it.each([
    [
      "nothing captured: an invitation to capture",
      async () => {
        await h().signIn();
        for (const item of (await h().api.meetings.listHistory.query({ limit: 50 })).items) {
          await h().api.meetings.deleteCapture.mutate({ captureId: item.captureId });
        }
      },
      "en" as const,
      "No captured meetings yet",
      "See upcoming meetings",
      "Your meetings could not be loaded",
    ],
    [
      "the history cannot be read: a failure with a retry, never the invitation",
      failingHistory,
      "en" as const,
      "Your meetings could not be loaded",
      "Try again",
      "No captured meetings yet",
    ],
    [
      "the same failure in French",
      failingHistory,
      "fr" as const,
      "Impossible de charger tes meetings",
      "Réessayer",
      "Aucun meeting capturé pour l'instant",
    ],
  ])("%s", async (_name, arrange, lang, title, action, absent) => {
    await arrange();
    await show(lang);
    expect(await screen.findByText(title)).toBeTruthy();
    expect(button(action)).toBeTruthy();
    expect(screen.queryByText(absent)).toBeNull();
    expect(rowTitles()).toEqual([]);
  });

  it("a failed load is read again with Try again", async () => {
    await failingHistory();
    await show();
    await screen.findByText("Your meetings could not be loaded");
    await h().backend.clearFaults();
    await h().user.click(button("Try again"));
    await waitFor(() => expect(rowTitles()).toHaveLength(20));
    expect(screen.queryByText("Your meetings could not be loaded")).toBeNull();
  });

  it("invites to the meetings screen when nothing was captured", async () => {
    await h().signIn();
    for (const item of (await h().api.meetings.listHistory.query({ limit: 50 })).items) {
      await h().api.meetings.deleteCapture.mutate({ captureId: item.captureId });
    }
    const { router } = await show();
    expect(await screen.findByText("No captured meetings yet")).toBeTruthy();
    await h().user.click(button("See upcoming meetings"));
    await waitFor(() => expect(router.state.location.pathname).toBe("/meetings"));
  });
});

describe("search", () => {
  const searches = async () =>
    (await h().backend.requests()).filter((r) => r.path.includes("meetings.searchTranscripts")).length;

  it("searches from two characters, shows snippets as text and links to the first match", async () => {
    await show();
    await waitFor(() => expect(rowTitles()).toHaveLength(20));
    const field = screen.getByPlaceholderText("Search transcripts…");
    await h().user.type(field, "b");
    expect(screen.queryByText("Esc")).toBeTruthy();
    await new Promise((resolve) => setTimeout(resolve, 400));
    expect(await searches()).toBe(0);
    expect(rowTitles()).toHaveLength(20);

    await h().user.type(field, "udget");
    const results = await screen.findAllByRole("link");
    await waitFor(() => expect(document.querySelectorAll("[data-slot=search-result]")).toHaveLength(2));
    expect(results.length).toBeGreaterThan(0);
    expect(document.querySelector("[data-slot=transcript-row]")).toBeNull();

    const call = screen.getByText("Call Zoom").closest("a")!;
    expect(call.getAttribute("href")).toBe("/transcripts/cap-call?match=c01&q=budget");
    expect(within(call).getByText("1 match")).toBeTruthy();
    const snippet = call.querySelector("[data-slot=snippet]")!;
    expect(snippet.querySelector("b")).toBeNull();
    expect(snippet.querySelector("mark")?.textContent).toBe("The <b>budget</b> is approved");

    await h().user.type(field, "{Escape}");
    await waitFor(() => expect(rowTitles()).toHaveLength(20));
  });

  it("a match on the title alone is badged Title and links without a segment", async () => {
    await show();
    await h().user.type(screen.getByPlaceholderText("Search transcripts…"), "hebdo");
    await waitFor(() => expect(document.querySelectorAll("[data-slot=search-result]")).toHaveLength(1));
    const link = document.querySelector<HTMLElement>("[data-slot=search-result]")!;
    expect(link.getAttribute("href")).toBe("/transcripts/cap-weekly?q=hebdo");
    expect(within(link).getByText("Title")).toBeTruthy();
  });

  it.each([
    ["en", "The search failed", "Try again"],
    ["fr", "La recherche a échoué", "Réessayer"],
  ] as const)("a failed search says so, never that nothing matched, and is tried again (%s)", async (lang, title, action) => {
    h().cache.setDefaultOptions({ queries: { ...h().cache.getDefaultOptions().queries, retry: false } });
    await h().backend.fault({ path: "/trpc/meetings.searchTranscripts", status: 500 });
    await show(lang);
    await waitFor(() => expect(rowTitles()).toHaveLength(20));
    await h().user.type(screen.getByPlaceholderText(textTables[lang].transcripts.history.search.placeholder), "budget");
    expect(await screen.findByText(title)).toBeTruthy();
    expect(screen.queryByText(textTables[lang].transcripts.history.search.noResultsTitle)).toBeNull();
    await h().backend.clearFaults();
    await h().user.click(button(action));
    await waitFor(() => expect(document.querySelectorAll("[data-slot=search-result]")).toHaveLength(2));
    expect(screen.queryByText(title)).toBeNull();
  });

  it("says when nothing matches", async () => {
    await show();
    await h().user.type(screen.getByPlaceholderText("Search transcripts…"), "zzz");
    expect(await screen.findByText("No results for this search")).toBeTruthy();
  });
});
