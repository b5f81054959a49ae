// The dictation history against the loopback fake back-end: request filters, grouping and row
// formatting, paging, the detail dialog (copy, delete) and the outbox's pending line.

import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Toaster } from "sonner";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";
import { routeShellHttp, useFakeBackend, type FakeBackend } from "../tests/fake-backend.ts";
import { createAuthClient } from "../frame/auth-client.ts";
import { BackendClientProvider, createApiClient, createServerDataCache, type ApiClient } from "../frame/backend-client.ts";
import { DictationOutbox, sendDictationRecord, type DictationSessionRecord } from "../frame/dictation-outbox.ts";
import { I18nProvider, LANGUAGE_STORAGE_KEY } from "../frame/i18n.tsx";
import { readDesktopPlatform } from "../frame/platform.ts";
import { bundleIdsOfSources, HISTORY_SOURCES, type HistorySource } from "../dictation/app-catalog.ts";
import { textTables } from "../texts/index.ts";
import { installBrowserShims } from "../ui/test-support.ts";
import { countWords, formatDuration, formatRowTime, formatWhen, highlight, HistoryScreen } from "./history.tsx";
import { activeFilterCount, historyRequestFilters, INITIAL_HISTORY_FILTERS, type HistoryFilters } from "./use-dictation-history.ts";

const en = textTables.en.history;
const fr = textTables.fr.history;
// Wednesday 10 June 2026, noon, local time.
const NOW = new Date(2026, 5, 10, 12, 0, 0);
const at = (day: number, hour: number, minute = 0) => new Date(2026, 5, day, hour, minute);

// ---------------------------------------------------------------- pure parts

describe("request filters", () => {
  const only = (...sources: HistorySource[]): HistoryFilters => ({ sources: new Set(sources), range: "all" });
  const allBut = (...left: HistorySource[]) => only(...HISTORY_SOURCES.filter((s) => !left.includes(s)));

  it.each([
    ["nothing restricts", "   ", INITIAL_HISTORY_FILTERS, undefined],
    ["the trimmed search, taken as it is", "  a.b ", INITIAL_HISTORY_FILTERS, { query: "a.b" }],
    ["today at 00:30 starts at midnight", "", { ...INITIAL_HISTORY_FILTERS, range: "today" }, { since: new Date(2026, 5, 10) }],
    ["last 7 days", "", { ...INITIAL_HISTORY_FILTERS, range: "7d" }, { since: new Date(NOW.getTime() - 7 * 86_400_000) }],
    ["last 30 days", "", { ...INITIAL_HISTORY_FILTERS, range: "30d" }, { since: new Date(NOW.getTime() - 30 * 86_400_000) }],
    [
      "only other: every known group's applications excepted",
      "",
      only("other"),
      { apps: { kind: "except", bundleIds: bundleIdsOfSources(new Set(["mail", "chat", "code", "notes", "ai"])) } },
    ],
    ["other and more: the unselected excepted", "", allBut("mail"), { apps: { kind: "except", bundleIds: bundleIdsOfSources(new Set(["mail"])) } }],
    ["without other: only the selected", "", only("mail", "code"), { apps: { kind: "only", bundleIds: bundleIdsOfSources(new Set(["mail", "code"])) } }],
    ["nothing selected: only an empty list", "", only(), { apps: { kind: "only", bundleIds: [] } }],
  ] as const)("%s", (_name, search, filters, expected) => {
    const now = _name.startsWith("today") ? new Date(2026, 5, 10, 0, 30) : NOW;
    expect(historyRequestFilters(search, filters, now)).toEqual(expected);
  });

  it("counts the groups left out and a limited period", () => {
    expect(activeFilterCount(INITIAL_HISTORY_FILTERS)).toBe(0);
    expect(activeFilterCount(only())).toBe(6);
    expect(activeFilterCount({ sources: new Set(HISTORY_SOURCES), range: "today" })).toBe(1);
    expect(bundleIdsOfSources(new Set(["mail"]))).not.toHaveLength(0);
  });
});

describe("formatting", () => {
  it.each([
    [undefined, "—"],
    [0, "—"],
    [59, "59s"],
    [60, "1m"],
    [61, "1m1s"],
    [75, "1m15s"],
    [120, "2m"],
  ])("duration %s reads %s", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  it.each([
    [null, 0],
    ["", 0],
    ["   ", 0],
    ["word", 1],
    ["  two\n words ", 2],
  ])("%j holds %i words", (text, count) => {
    expect(countWords(text)).toBe(count);
  });

  it.each([
    ["today", at(10, 9, 5), "09:05", "Today at 09:05", "Aujourd'hui à 09:05"],
    ["yesterday", at(9, 21, 30), "Tue", "Yesterday at 21:30", "Hier à 21:30"],
    ["earlier", at(1, 8, 0), "Mon", "Monday, Jun 1 at 08:00", "lundi 1 juin à 08:00"],
  ])("%s: the row's time and the dialog's when", (_name, date, row, whenEn, whenFr) => {
    expect(formatRowTime(date, "en", NOW)).toBe(row);
    expect(formatWhen(date, "en", en, NOW)).toBe(whenEn);
    expect(formatWhen(date, "fr", fr, NOW)).toBe(whenFr);
  });

  it("highlights the search literally and in any case", () => {
    render(<p data-testid="text">{highlight("A.B here, axb there, a.b again", "a.b ")}</p>);
    const marks = [...screen.getByTestId("text").querySelectorAll("mark")].map((mark) => mark.textContent);
    expect(marks).toEqual(["A.B", "a.b"]);
    expect(screen.getByTestId("text").textContent).toBe("A.B here, axb there, a.b again");
    cleanup();
  });
});

// ---------------------------------------------------------------- the screen

beforeAll(installBrowserShims);

const fake = useFakeBackend();
let backend: FakeBackend;
let host: FakeHost;
let api: ApiClient;
let copied: string[];
let observers: IntersectionObserverCallback[];
let outbox: DictationOutbox;

const ADA = { email: "ada@example.test", password: "correct horse battery" };

async function signIn(user: { email: string; password: string }) {
  const auth = createAuthClient({ settings: async () => ({ backendUrl: backend.url, websiteUrl: "https://orvane.app" }) });
  expect((await auth.signIn.email(user)).error).toBeNull();
  auth.dispose();
}

interface Dictation {
  id: string;
  text?: string | null;
  startedAt: Date;
  seconds?: number;
  bundleId?: string;
  appName?: string;
  profileId?: string;
}

/** Adds dictations on the back-end the way the outbox delivers them. */
async function dictate(...dictations: Dictation[]) {
  await Promise.all(
    dictations.map((d) =>
      api.dictation.endSession.mutate({
        id: d.id,
        startedAt: d.startedAt,
        endedAt: new Date(d.startedAt.getTime() + (d.seconds ?? 5) * 1000),
        ...(d.text === null ? {} : { finalText: d.text ?? `text of ${d.id}` }),
        targetApp: { bundleId: d.bundleId ?? "unknown.app", name: d.appName ?? "Some App" },
        ...(d.profileId === undefined ? {} : { profileId: d.profileId }),
      }),
    ),
  );
}

async function wipe() {
  await api.dictation.clearAllSessions.mutate();
}

function outboxRecord(id: string): DictationSessionRecord {
  return {
    id,
    userId: "user-ada",
    profileId: "profile-default",
    status: "done",
    startedAt: NOW,
    endedAt: NOW,
    sttDurationSeconds: 1,
    llmTokens: 0,
    finalText: "waiting",
    insertMethod: "keyboard",
    targetApp: { bundleId: "code", exeName: "code", windowTitle: "" },
  };
}

/** The `input` of each listSessions request, in order. */
async function listRequests(): Promise<Record<string, unknown>[]> {
  return (await backend.requests())
    .filter((r) => r.path.includes("dictation.listSessions"))
    .map((r) => {
      const batch = JSON.parse(new URLSearchParams(r.search).get("input") ?? "{}") as Record<string, { json: Record<string, unknown> }>;
      const index = r.path.slice("/trpc/".length).split(",").indexOf("dictation.listSessions");
      return batch[String(index)]?.json ?? {};
    });
}

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  backend = fake();
  copied = [];
  host = new FakeHost()
    .on("plugin:os|platform", () => "linux")
    .on("plugin:clipboard|write_text", (args) => {
      copied.push(String(args.text));
      return null;
    })
    .install();
  routeShellHttp(host, backend.url);
  await readDesktopPlatform();
  api = createApiClient(backend.url);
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
  outbox = new DictationOutbox({ read: async () => undefined, write: async () => {} });
  outbox.setUserScope("user-ada");
  await outbox.initialize(NOW);
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
  FakeHost.uninstall();
  localStorage.clear();
});

async function show(lang: "en" | "fr" = "en", cache = createServerDataCache()) {
  cache.setDefaultOptions({ queries: { ...cache.getDefaultOptions().queries, retry: false } });
  localStorage.setItem(LANGUAGE_STORAGE_KEY, lang);
  await backend.clearRequests();
  await act(async () => {
    render(
      <QueryClientProvider client={cache}>
        <BackendClientProvider trpcClient={createApiClient(backend.url)} queryClient={cache}>
          <I18nProvider defaultLanguage={lang}>
            <HistoryScreen outbox={outbox} />
            <Toaster />
          </I18nProvider>
        </BackendClientProvider>
      </QueryClientProvider>,
    );
  });
  return cache;
}

const rows = () => [...document.querySelectorAll<HTMLElement>("[data-slot=history-row]")];
const rowTexts = () => rows().map((row) => row.firstElementChild?.textContent);
const bucketHeads = () =>
  [...document.querySelectorAll("[data-slot=history-bucket] [data-slot=card-header]")].map((h) => h.textContent);
const reportSentinelVisible = () =>
  act(() => observers.at(-1)?.([{ isIntersecting: true } as IntersectionObserverEntry], {} as IntersectionObserver));

describe("history screen", { timeout: 20_000 }, () => {
  beforeEach(async () => {
    await signIn(ADA);
    await wipe();
  });

  it("groups the dictations by day with their time, duration and source badge", async () => {
    await dictate(
      { id: "t1", text: "newest", startedAt: at(10, 9, 5), seconds: 75, bundleId: "com.apple.mail" },
      { id: "t2", text: "older today", startedAt: at(10, 8, 0), seconds: 59, bundleId: "com.tinyspeck.slackmacgap" },
      { id: "y1", text: null, startedAt: at(9, 21, 30), seconds: 1, bundleId: "unknown.app" },
      { id: "e1", text: "long ago", startedAt: new Date(2026, 3, 1, 10, 0) },
    );
    await show();
    await waitFor(() => expect(rows()).toHaveLength(4));
    expect(bucketHeads()).toEqual(["TODAY2", "YESTERDAY1", "EARLIER1"]);
    expect(rows().map((row) => [...row.children].map((cell) => cell.textContent))).toEqual([
      ["newest", "09:05", "1m15s", "Mail"],
      ["older today", "08:00", "59s", "Chat"],
      ["—", "Tue", "1s", "—"],
      ["long ago", "Wed", "5s", "—"],
    ]);
    const badges = rows().map((row) => row.querySelector("[data-slot=badge]")?.getAttribute("data-variant"));
    expect(badges).toEqual(["aegean", "hyacinth", "default", "default"]);
    // Unfiltered: the first page carries no filters and no cursor.
    expect(await listRequests()).toEqual([{ limit: 50, direction: "forward" }]);
  });

  it("searches after the pause with the trimmed text and highlights it", async () => {
    await dictate({ id: "a", text: "see a.b here", startedAt: at(10, 9) }, { id: "b", text: "see axb here", startedAt: at(10, 8) });
    await show();
    await waitFor(() => expect(rows()).toHaveLength(2));
    expect(screen.getByText(/^Ctrl\+F$/)).toBeTruthy();
    await userEvent.type(screen.getByPlaceholderText(en.toolbar.searchPlaceholder), " a.b ");
    expect(screen.getByText("Esc")).toBeTruthy();
    await waitFor(() => expect(rowTexts()).toEqual(["see a.b here"]));
    expect(rows()[0]?.querySelector("mark")?.textContent).toBe("a.b");
    const requests = await listRequests();
    expect(requests.at(-1)).toMatchObject({ filters: { query: "a.b" } });
    // One request after the pause, not one per keystroke.
    expect(requests).toHaveLength(2);
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(rows()).toHaveLength(2));
  });

  it("filters by source and period from the popover; Clear all restores every group", async () => {
    await dictate(
      { id: "mail", text: "to the team", startedAt: at(10, 9), bundleId: "com.apple.mail" },
      { id: "other", text: "somewhere", startedAt: at(1, 9), bundleId: "unknown.app" },
    );
    await show();
    await waitFor(() => expect(rows()).toHaveLength(2));
    await userEvent.click(screen.getByRole("button", { name: /Filters/ }));
    const popover = await screen.findByRole("dialog");
    for (const source of ["Mail", "Chat", "Code", "Notes", "AI"]) {
      await userEvent.click(within(popover).getByRole("checkbox", { name: source }));
    }
    expect(screen.getByTestId("active-filter-count").textContent).toBe("5");
    // The mail row is gone after the first click already: wait for the last group's request.
    const allFiveLeftOut = bundleIdsOfSources(new Set(["mail", "chat", "code", "notes", "ai"]));
    await waitFor(async () =>
      expect((await listRequests()).at(-1)).toMatchObject({ filters: { apps: { kind: "except", bundleIds: allFiveLeftOut } } }),
    );
    await waitFor(() => expect(rowTexts()).toEqual(["somewhere"]));

    await userEvent.click(within(popover).getByRole("checkbox", { name: "Other" }));
    await waitFor(() => expect(screen.getByText(en.empty.noMatchTitle)).toBeTruthy());
    expect(screen.getByTestId("active-filter-count").textContent).toBe("6");
    expect((await listRequests()).at(-1)).toMatchObject({ filters: { apps: { kind: "only", bundleIds: [] } } });

    await userEvent.click(within(popover).getByRole("button", { name: en.toolbar.clearAll }));
    await userEvent.click(within(popover).getByRole("radio", { name: en.toolbar.ranges.today }));
    expect(screen.getByTestId("active-filter-count").textContent).toBe("1");
    await waitFor(() => expect(rowTexts()).toEqual(["to the team"]));
    expect((await listRequests()).at(-1)).toEqual({ limit: 50, direction: "forward", filters: { since: new Date(2026, 5, 10).toISOString() } });
    await userEvent.click(within(popover).getByRole("button", { name: en.toolbar.apply }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("loads the next page when the end of the list comes into view", async () => {
    const many = Array.from({ length: 55 }, (_, i) => ({ id: `d${String(i).padStart(2, "0")}`, startedAt: new Date(NOW.getTime() - i * 60_000) }));
    await dictate(...many);
    await show();
    await waitFor(() => expect(rows()).toHaveLength(50));
    await reportSentinelVisible();
    await waitFor(() => expect(rows()).toHaveLength(55));
    const requests = await listRequests();
    expect(requests).toEqual([
      { limit: 50, direction: "forward" },
      { limit: 50, direction: "forward", cursor: "d49" },
    ]);
    expect(bucketHeads()).toEqual(["TODAY55"]);
  });

  it("shows the empty history with the user's own combination, and no match when filtered", async () => {
    await show();
    await waitFor(() => expect(screen.getByText(en.empty.noItemsTitle)).toBeTruthy());
    const hint = document.querySelector("[data-slot=history-hint]");
    expect([...(hint?.querySelectorAll("kbd") ?? [])].map((cap) => cap.textContent)).toEqual(["Ctrl", "Alt", "Space"]);
    // On Linux the hint names the computer, not the Mac.
    expect(hint?.textContent).toContain(en.empty.hintAnywhereWindows);

    await userEvent.type(screen.getByPlaceholderText(en.toolbar.searchPlaceholder), "zzz");
    await waitFor(() => expect(screen.getByText(en.empty.noMatchTitle)).toBeTruthy());
    expect(screen.getByText(en.empty.noMatchDescription)).toBeTruthy();
  });

  it("a failed first page shows the empty state, not an error", async () => {
    await backend.fault({ path: "/trpc/dictation.listSessions", status: 500 });
    await show();
    await waitFor(() => expect(screen.getByText(en.empty.noItemsTitle)).toBeTruthy());
  });

  it("the detail dialog shows the dictation, copies it and deletes it once the back-end confirms", async () => {
    await dictate(
      { id: "x", text: "Hello", startedAt: at(9, 21, 30), seconds: 75, bundleId: "com.apple.mail", profileId: "profile-mail" },
      { id: "z", text: "Keep me", startedAt: at(9, 20, 0) },
    );
    await show();
    await waitFor(() => expect(rows()).toHaveLength(2));
    await userEvent.click(rows()[0]!);
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByRole("heading").textContent).toBe("Apple Mail");
    await waitFor(() =>
      expect(dialog.querySelector("[data-slot=history-meta]")?.textContent).toBe("Yesterday at 21:30 · 1m15s · 1 word · Mail"),
    );

    await userEvent.keyboard("{Control>}{Enter}{/Control}");
    await waitFor(() => expect(copied).toEqual(["Hello"]));
    expect(await screen.findByText(en.modal.copySuccess)).toBeTruthy();

    host.failing("plugin:clipboard|write_text", "no clipboard owner");
    await userEvent.click(within(dialog).getByTitle(en.modal.copyToCopy));
    expect(await screen.findByText(en.modal.copyFailure)).toBeTruthy();

    await backend.fault({ path: "/trpc/dictation.deleteSession", status: 500, times: 1 });
    await userEvent.click(within(dialog).getByRole("button", { name: en.modal.deleteButton }));
    await waitFor(async () => expect((await backend.requests()).filter((r) => r.path.includes("deleteSession"))).toHaveLength(1));
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(rows()).toHaveLength(2);

    await userEvent.keyboard("{Control>}{Backspace}{/Control}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(rowTexts()).toEqual(["Keep me"]));
  });

  it("an empty dictation counts zero words, shows a dash and copies nothing", async () => {
    await dictate({ id: "e", text: null, startedAt: at(10, 9, 5), seconds: 0, appName: "Stored Name" });
    await show("fr");
    await waitFor(() => expect(rows()).toHaveLength(1));
    await userEvent.click(rows()[0]!);
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByRole("heading").textContent).toBe("Stored Name");
    expect(dialog.querySelector("[data-slot=history-meta]")?.textContent).toBe("Aujourd'hui à 09:05 · 1s · 0 mots");
    await userEvent.click(within(dialog).getByTitle(fr.modal.copyToCopy));
    expect(within(dialog).getByTitle(fr.modal.copyToCopy).textContent).toBe("—");
    expect(copied).toEqual([]);
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("the pending line follows the outbox", async () => {
    await show();
    expect(screen.queryByRole("status")).toBeNull();
    await act(() => outbox.enqueue(outboxRecord("p1"), NOW));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe(en.pendingSync.one));
    await act(() => outbox.enqueue(outboxRecord("p2"), NOW));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("2 dictations waiting to sync"));
    await act(() => outbox.clear());
    await waitFor(() => expect(screen.queryByRole("status")).toBeNull());
  });

  it("a record stored before its text is typed is counted only after the typing has been sent", async () => {
    await show();
    // What the dictation does once the record is on file: send the typing command, in the same
    // task. The page must not have rendered in between.
    const seenWhenTyping = outbox.enqueueUnfinished(outboxRecord("t1"), NOW).then(() => screen.queryByRole("status"));
    expect(await seenWhenTyping).toBeNull();
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe(en.pendingSync.one));
  });

  it("the search icon and key hint follow the field, so its focus lift cannot paint over them", async () => {
    await show();
    const field = screen.getByPlaceholderText(en.toolbar.searchPlaceholder);
    for (const slot of ["search-icon", "search-key"]) {
      const part = document.querySelector(`[data-slot=${slot}]`)!;
      expect(field.compareDocumentPosition(part) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    }
  });

  it("a dictation delivered while another screen was open is listed when the history opens again", async () => {
    const cache = await show();
    await screen.findByText(en.empty.noItemsTitle);
    cleanup();
    await act(() => outbox.enqueue({ ...outboxRecord("d2"), finalText: "delivered while away" }, NOW));
    await act(() => outbox.drain((record) => sendDictationRecord(record, Promise.resolve(api))));
    await show("en", cache);
    expect(await screen.findByText("delivered while away")).toBeTruthy();
  });

  it("twenty records delivered at once while the list is open cost at most two list reads", async () => {
    await show();
    await screen.findByText(en.empty.noItemsTitle);
    await backend.clearRequests();
    await act(async () => {
      for (let n = 0; n < 20; n += 1) {
        await outbox.enqueue({ ...outboxRecord(`q${n}`), finalText: `queued ${n}` }, NOW);
      }
    });
    await act(() => outbox.drain((record) => sendDictationRecord(record, Promise.resolve(api))));
    await waitFor(() => expect(rows()).toHaveLength(20));
    const reads = (await backend.requests()).filter((request) => request.path.includes("dictation.listSessions"));
    expect(reads.length).toBeGreaterThanOrEqual(1);
    expect(reads.length).toBeLessThanOrEqual(2);
  });

  it("the open list shows a dictation once the outbox has delivered it, without Refresh", async () => {
    await show();
    await screen.findByText(en.empty.noItemsTitle);
    await act(() => outbox.enqueue({ ...outboxRecord("d1"), finalText: "delivered while watching" }, NOW));
    await act(() => outbox.drain((record) => sendDictationRecord(record, Promise.resolve(api))));
    expect(await screen.findByText("delivered while watching")).toBeTruthy();
    expect(screen.queryByRole("status")).toBeNull();
  });
});
