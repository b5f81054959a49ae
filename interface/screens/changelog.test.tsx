// The changelog screen: release tags, dates in both languages whatever the time zone, inline
// code in items, the cards and their groups, the video button and the way back to About.

import { QueryClientProvider } from "@tanstack/react-query";
import { createMemoryHistory, createRootRoute, createRoute, createRouter, Outlet, RouterProvider } from "@tanstack/react-router";
import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Toaster } from "sonner";
import { createServerDataCache } from "../frame/backend-client.ts";
import { I18nProvider, LANGUAGE_STORAGE_KEY } from "../frame/i18n.tsx";
import { textTables } from "../texts/index.ts";
import { FakeHost } from "../tests/fake-host.ts";
import { ChangelogScreen, RELEASES, releaseDateText, releaseItem, releaseTag, type ChangelogRelease } from "./changelog.tsx";

const en = textTables.en.changelog;

describe("release tags", () => {
  it("the list 0.9.0, 0.8.1, 0.8.0, 0.4.0 gives latest, patch, minor, minor", () => {
    expect(["0.9.0", "0.8.1", "0.8.0", "0.4.0"].map(releaseTag)).toEqual(["latest", "patch", "minor", "minor"]);
  });

  it.each([
    ["2.0.0", "major"],
    ["2.1.0", "minor"],
    ["2.1.3", "patch"],
    ["0.0.0", "patch"],
  ])("%s after the first is %s", (version, tag) => {
    expect(releaseTag(version, 1)).toBe(tag);
  });

  it("the delivered history is newest first with well-formed versions and dates", () => {
    expect(RELEASES.length).toBeGreaterThan(0);
    for (const release of RELEASES) {
      expect(release.version).toMatch(/^\d+\.\d+\.\d+$/);
      expect(release.date).toMatch(/^\d{4}-\d{2}-\d{2}$/);
    }
    const dates = RELEASES.map((release) => release.date);
    expect([...dates].sort().reverse()).toEqual(dates);
  });
});

describe("release dates", () => {
  afterEach(() => {
    vi.unstubAllEnvs();
  });

  it.each([
    ["2026-11-24", "en", "November 24, 2026"],
    ["2026-11-24", "fr", "24 novembre 2026"],
    ["2026-01-01", "en", "January 1, 2026"],
    ["2026-11", "en", "2026-11"],
    ["2026-00-10", "en", "2026-00-10"],
    ["2026-11-00", "fr", "2026-11-00"],
    ["2026-02-31", "en", "2026-02-31"],
    ["soon", "en", "soon"],
  ] as const)("%s in %s shows %s", (date, lang, shown) => {
    expect(releaseDateText(date, lang)).toBe(shown);
  });

  it.each(["Pacific/Kiritimati", "Pacific/Pago_Pago", "America/Los_Angeles"])("the day does not move in %s", (zone) => {
    vi.stubEnv("TZ", zone);
    expect(releaseDateText("2026-11-24", "en")).toBe("November 24, 2026");
  });
});

describe("release items", () => {
  const html = (text: string) => {
    const { container } = render(<li>{releaseItem(text)}</li>);
    const markup = container.innerHTML;
    cleanup();
    return markup;
  };

  it.each([
    ["New `API keys` page", "<li>New <code>API keys</code> page</li>"],
    ["`a` and `b`", "<li><code>a</code> and <code>b</code></li>"],
    ["plain text", "<li>plain text</li>"],
    ["an `unclosed tick", "<li>an `unclosed tick</li>"],
  ])("%s", (text, markup) => {
    expect(html(text).replace(/ class="[^"]*"/g, "")).toBe(markup);
  });
});

// ---------------------------------------------------------------- the screen

const HISTORY: ChangelogRelease[] = [
  {
    version: "0.9.0",
    date: "2026-11-24",
    media: { src: "https://videos.example.test/0.9.0.mp4", title: "Profiles tour", durationLabel: "1:42" },
    groups: [
      { kind: "added", items: ["New `API keys` page", "Snippets"] },
      { kind: "fixed", items: ["A crash on start"] },
    ],
  },
  { version: "0.8.1", date: "2026-11", groups: [{ kind: "removed", items: ["Old menu"] }] },
  { version: "0.8.0", date: "2026-10-02", groups: [{ kind: "changed", items: ["Faster"] }] },
];

let host: FakeHost;
let opened: string[];

beforeEach(() => {
  opened = [];
  host = new FakeHost()
    .on("plugin:opener|open_url", (args) => {
      opened.push(String(args.url));
      return null;
    })
    .install();
});

afterEach(() => {
  cleanup();
  FakeHost.uninstall();
  localStorage.clear();
});

async function show(lang: "en" | "fr" = "en") {
  localStorage.setItem(LANGUAGE_STORAGE_KEY, lang);
  const root = createRootRoute({ component: Outlet });
  const router = createRouter({
    routeTree: root.addChildren([
      createRoute({ getParentRoute: () => root, path: "/about", component: () => <p>about page</p> }),
      createRoute({ getParentRoute: () => root, path: "/changelog", component: () => <ChangelogScreen releases={HISTORY} /> }),
    ]),
    history: createMemoryHistory({ initialEntries: ["/changelog"] }),
  });
  await act(async () => {
    render(
      <QueryClientProvider client={createServerDataCache()}>
        <I18nProvider defaultLanguage={lang}>
          <RouterProvider router={router} />
          <Toaster />
        </I18nProvider>
      </QueryClientProvider>,
    );
  });
  await screen.findByRole("navigation", { name: "Breadcrumb" });
  return router;
}

const cards = () => [...document.querySelectorAll<HTMLElement>("[data-slot=release]")];

describe("changelog screen", () => {
  it("shows one card per release in order, the first with the accent shadow", async () => {
    await show();
    const shown = cards();
    expect(shown.map((card) => card.querySelector("[data-slot=release-version]")!.textContent)).toEqual(["v0.9.0", "v0.8.1", "v0.8.0"]);
    expect(shown.map((card) => card.querySelector("[data-slot=release-tag]")!.textContent)).toEqual(["LATEST", "PATCH", "MINOR"]);
    expect(shown[0]!.className).toContain("var(--accent-color)");
    expect(shown[1]!.className).not.toContain("var(--accent-color)");
    const times = shown.map((card) => card.querySelector("time")!);
    expect(times.map((time) => [time.dateTime, time.textContent])).toEqual([
      ["2026-11-24", "November 24, 2026"],
      ["2026-11", "2026-11"],
      ["2026-10-02", "October 2, 2026"],
    ]);
  });

  it("shows the groups in order with their labels and items, code inline", async () => {
    await show();
    const groups = [...cards()[0]!.querySelectorAll<HTMLElement>("[data-slot=release-group]")];
    expect(groups.map((group) => group.dataset.kind)).toEqual(["added", "fixed"]);
    expect(within(groups[0]!).getByText(en.groups.added)).toBeTruthy();
    expect(within(groups[0]!).getAllByRole("listitem").map((item) => item.textContent)).toEqual(["New API keys page", "Snippets"]);
    expect(within(groups[0]!).getByText("API keys").tagName).toBe("CODE");
  });

  it("speaks French: tags, group labels, dates and the breadcrumb", async () => {
    await show("fr");
    const fr = textTables.fr.changelog;
    expect(cards()[0]!.querySelector("[data-slot=release-tag]")!.textContent).toBe("DERNIÈRE");
    expect(cards()[0]!.querySelector("time")!.textContent).toBe("24 novembre 2026");
    expect(screen.getByText(fr.groups.fixed)).toBeTruthy();
    expect(screen.getByRole("button", { name: fr.header.backAria })).toBeTruthy();
    expect(screen.getByRole("link", { name: fr.header.about })).toBeTruthy();
  });

  it("the video button opens the video through the shell; a failure stays on the screen", async () => {
    const router = await show();
    const play = screen.getByRole("button", { name: "Play Profiles tour (1:42)" });
    expect(document.querySelectorAll("[data-slot=release-media]")).toHaveLength(1);
    await userEvent.click(play);
    await waitFor(() => expect(opened).toEqual(["https://videos.example.test/0.9.0.mp4"]));

    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    host.failing("plugin:opener|open_url", "no handler");
    await userEvent.click(play);
    await waitFor(() => expect(warn).toHaveBeenCalled());
    expect(router.state.location.pathname).toBe("/changelog");

    host.failing("plugin:opener|open_url", "open url: no_handler: Operation not supported");
    await userEvent.click(play);
    expect(await screen.findByText("No web browser is set up to open the link.")).toBeTruthy();
  });

  it.each([
    ["the back button", () => screen.getByRole("button", { name: en.header.backAria })],
    ["the breadcrumb link", () => within(screen.getByRole("navigation", { name: "Breadcrumb" })).getByRole("link", { name: en.header.about })],
  ])("%s goes to About", async (_name, target) => {
    const router = await show();
    const crumb = screen.getByRole("navigation", { name: "Breadcrumb" });
    expect(within(crumb).getByText(en.header.current).getAttribute("aria-current")).toBe("page");
    await userEvent.click(target());
    await screen.findByText("about page");
    expect(router.state.location.pathname).toBe("/about");
  });
});
