// The main page's router, guard, layout and boot set together, on a stand-in shell: the boot
// set stays mounted whatever the route check says, menu and link navigation go through the
// guard, and quitting asks first while something runs.

import { createMemoryHistory, RouterProvider } from "@tanstack/react-router";
import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";
import { installBrowserShims } from "../ui/test-support.ts";
import { registerSession } from "./active-sessions.ts";
import { bootMembers, deferredBootMember, registerBootMember, type RegisteredBootMember } from "./boot-effects.tsx";
import { DEEP_LINK_EVENT } from "./deep-links.tsx";
import { I18nProvider } from "./i18n.tsx";
import { readDesktopPlatform } from "./platform.ts";
import type { Admission, GuardChecks } from "./route-guard.ts";
import { createAppRouter } from "../routes.tsx";
import { transcriptSearch } from "./route-frame.tsx";
import { resetServiceSettings } from "./service-settings.ts";
import { ThemeProvider } from "./theme.tsx";

beforeAll(installBrowserShims);

let host: FakeHost;
let exits: number;
let startLinks: string[];

/** A back-end whose answer the test sets: an admission, or a failure. */
function backend(initial: Admission | "down") {
  let state: Admission | "down" = initial;
  const checks: GuardChecks = {
    async getSession() {
      if (state === "down") throw new TypeError("error sending request: connection refused");
      if (state === "signed_out") return { data: null, error: { status: 401, statusText: "Unauthorized" } };
      return { data: { user: { id: "u", email: "u@example.test", emailVerified: true }, session: {} }, error: null };
    },
    async onboardingStatus() {
      return { completed: state === "admitted" };
    },
  };
  return { checks, set: (next: Admission | "down") => (state = next) };
}

function setUpHost(platform = "linux") {
  exits = 0;
  startLinks = [];
  host = new FakeHost()
    .on("plugin:os|platform", () => platform)
    .on("plugin:process|exit", () => {
      exits += 1;
      return null;
    })
    .on("plugin:deep_link|get_current", () => startLinks)
    .on("plugin:window|get_all_windows", () => ["main", "island"])
    .on("plugin:window|hide", () => null)
    .on("plugin:app|service_settings", () => ({ backendUrl: "http://127.0.0.1:9" }))
    .failing("plugin:http|fetch", "error sending request: connection refused")
    .install();
}

beforeEach(() => {
  resetServiceSettings();
  setUpHost();
});

afterEach(() => {
  cleanup();
  FakeHost.uninstall();
});

async function renderPage(path: string, checks: GuardChecks) {
  await readDesktopPlatform();
  const history = createMemoryHistory({ initialEntries: [path] });
  const { router } = createAppRouter({ checks, history });
  await act(async () => {
    render(
      <I18nProvider defaultLanguage="en">
        <ThemeProvider>
          <RouterProvider router={router} />
        </ThemeProvider>
      </I18nProvider>,
    );
  });
  return router;
}

const pathOf = (router: Awaited<ReturnType<typeof renderPage>>) => router.state.location.pathname;

/** The boot set's registrations with the host are in place. */
async function expectBootSetMounted() {
  await waitFor(() => {
    expect(host.listenerCount("app:quit-requested")).toBe(1);
    expect(host.listenerCount("app:navigate")).toBe(1);
    expect(host.listenerCount("window:close-requested")).toBe(1);
  });
}

describe("route guard and layout", () => {
  it("sends an onboarded user from / to the history screen inside the sidebar layout", async () => {
    const router = await renderPage("/", backend("admitted").checks);
    await screen.findByText("All your past dictations.");
    expect(pathOf(router)).toBe("/history");
    const nav = screen.getByRole("navigation");
    expect(within(nav).getByRole("link", { name: "Dictations" }).hasAttribute("data-active")).toBe(true);
    await expectBootSetMounted();
  });

  it("shows the sign-in screen full-window while signed out, and sends other paths there", async () => {
    const router = await renderPage("/general", backend("signed_out").checks);
    await screen.findByText("Welcome to Orvane");
    expect(pathOf(router)).toBe("/");
    expect(screen.queryByRole("navigation")).toBeNull();
  });

  it("after signing in, the sign-in screen never shows inside the sidebar layout on the way to the history", async () => {
    const server = backend("signed_out");
    const router = await renderPage("/", server.checks);
    await screen.findByText("Welcome to Orvane");
    let mixed = 0;
    const watch = new MutationObserver(() => {
      if (screen.queryByRole("navigation") !== null && screen.queryByText("Welcome to Orvane") !== null) mixed += 1;
    });
    watch.observe(document.body, { childList: true, subtree: true, characterData: true });
    try {
      server.set("admitted");
      await act(async () => {
        await router.navigate({ to: "/history" });
      });
      await screen.findByText("All your past dictations.");
      expect(mixed).toBe(0);
    } finally {
      watch.disconnect();
    }
  });

  it("a failed first check shows a retry view while the boot set stays mounted", async () => {
    const server = backend("down");
    const router = await renderPage("/history", server.checks);
    const retry = await screen.findByRole("button", { name: "Retry" });
    expect(screen.getByRole("alert").textContent).toContain("connection refused");
    await expectBootSetMounted();

    // The quit request is still honoured.
    act(() => host.emitHost("app:quit-requested"));
    await waitFor(() => expect(exits).toBe(1));

    server.set("onboarding");
    await userEvent.click(retry);
    await waitFor(() => expect(pathOf(router)).toBe("/onboarding/welcome"));
  });

  it("a failed check for a user already let in keeps the screen and offers a retry", async () => {
    const server = backend("admitted");
    const router = await renderPage("/history", server.checks);
    await screen.findByText("All your past dictations.");

    server.set("down");
    await act(async () => {
      await router.invalidate();
    });
    expect(pathOf(router)).toBe("/history");
    screen.getByText("All your past dictations.");
    const banner = await screen.findByRole("status");
    expect(banner.textContent).toContain("connection refused");
    await expectBootSetMounted();

    server.set("admitted");
    await userEvent.click(within(banner).getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(screen.queryByRole("status")).toBeNull());
  });

  it("on a platform without the native road, the macOS-only routes land on the history", async () => {
    FakeHost.uninstall();
    setUpHost("windows");
    const router = await renderPage("/meetings", backend("admitted").checks);
    await screen.findByText("All your past dictations.");
    expect(pathOf(router)).toBe("/history");
    const nav = screen.getByRole("navigation");
    expect(within(nav).queryByText("Meetings")).toBeNull();
    expect(within(nav).queryByText("Calendars")).toBeNull();
    expect(within(nav).getByText("Shortcuts")).toBeTruthy();
  });

  it("a path that matches nothing shows the not-found view inside the layout", async () => {
    await renderPage("/historyx", backend("admitted").checks);
    await screen.findByText("Not found");
    expect(screen.getByRole("navigation")).toBeTruthy();
    expect(screen.getByRole("navigation").querySelector("[data-active]")).toBeNull();
  });

  it("a transcript address keeps only text search parameters match and q", () => {
    expect(transcriptSearch({ q: "hello", x: "1" })).toEqual({ q: "hello" });
    expect(transcriptSearch({ match: 3, q: ["a"] })).toEqual({});
    expect(transcriptSearch({ match: "m", q: "q" })).toEqual({ match: "m", q: "q" });
  });
});

describe("main-window bridge and deep links", () => {
  it("menu routes lose their /settings prefix and closing the window hides it", async () => {
    const router = await renderPage("/history", backend("admitted").checks);
    await expectBootSetMounted();
    act(() => host.emitHost("app:navigate", { route: "/settings/account" }));
    await waitFor(() => expect(pathOf(router)).toBe("/account"));
    act(() => host.emitHost("window:close-requested", { label: "main" }));
    await waitFor(() => expect(host.calls.some((c) => c.cmd === "plugin:window|hide")).toBe(true));
  });

  it("a start-up link to the API keys opens that screen once the boot set is mounted", async () => {
    startLinks = ["orvane://settings/api-keys/anything"];
    const router = await renderPage("/history", backend("admitted").checks);
    await waitFor(() => expect(pathOf(router)).toBe("/api-keys"));
  });

  it.each([
    ["orvane://meetings/abc%20d", "/transcripts/abc d"],
    ["orvane://settings/api-keys", "/api-keys"],
  ])("a later link %s opens %s", async (link, path) => {
    const router = await renderPage("/history", backend("admitted").checks);
    await waitFor(() => expect(host.listenerCount(DEEP_LINK_EVENT)).toBe(2));
    act(() => host.emitHost(DEEP_LINK_EVENT, [link]));
    await waitFor(() => expect(pathOf(router)).toBe(path));
  });

  it("other links and texts are ignored", async () => {
    const router = await renderPage("/history", backend("admitted").checks);
    await waitFor(() => expect(host.listenerCount(DEEP_LINK_EVENT)).toBe(2));
    act(() =>
      host.emitHost(DEEP_LINK_EVENT, ["orvane://settings/general", "orvane://meetings/a%2Fb", "orvane://meetings/", "orvane://meetings/a/b", "not a url"]),
    );
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(pathOf(router)).toBe("/history");
  });
});

describe("quit guard", () => {
  function dictation(cancel: () => Promise<void>) {
    const entry = { label: "Dictation", isActive: () => true, cancel: vi.fn(cancel) };
    return { entry, remove: registerSession("dictation", entry) };
  }

  async function requestQuit() {
    act(() => host.emitHost("app:quit-requested"));
  }

  it("with nothing running the quit request exits at once", async () => {
    await renderPage("/history", backend("admitted").checks);
    await expectBootSetMounted();
    await requestQuit();
    await waitFor(() => expect(exits).toBe(1));
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("asks first while a dictation runs: Stay keeps running, a second request opens no second dialog", async () => {
    const { entry, remove } = dictation(async () => {});
    try {
      await renderPage("/history", backend("admitted").checks);
      await expectBootSetMounted();
      await requestQuit();
      await requestQuit();
      const dialog = await screen.findByRole("alertdialog");
      expect(screen.getAllByRole("alertdialog")).toHaveLength(1);
      expect(dialog.textContent).toContain("Dictation in progress. Quitting now will end the current session.");
      await userEvent.click(within(dialog).getByRole("button", { name: "Stay" }));
      await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
      expect(entry.cancel).not.toHaveBeenCalled();
      expect(exits).toBe(0);
    } finally {
      remove();
    }
  });

  async function confirmQuit() {
    await renderPage("/history", backend("admitted").checks);
    await expectBootSetMounted();
    await requestQuit();
    const dialog = await screen.findByRole("alertdialog");
    await userEvent.click(within(dialog).getByRole("button", { name: "Quit" }));
  }

  it("Quit cancels the dictation, then exits", async () => {
    const { entry, remove } = dictation(async () => {});
    try {
      await confirmQuit();
      await waitFor(() => expect(exits).toBe(1));
      expect(entry.cancel).toHaveBeenCalledWith("app_quit");
    } finally {
      remove();
    }
  });

  it("a cancel that fails stops the quit: no exit, no message, and a later request asks again", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { entry, remove } = dictation(async () => Promise.reject(new Error("engine stuck")));
    try {
      await confirmQuit();
      await waitFor(() => expect(entry.cancel).toHaveBeenCalledWith("app_quit"));
      await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
      await act(async () => {
        await Promise.resolve();
      });
      expect(exits).toBe(0);
      expect(screen.queryByRole("alert")).toBeNull();
      await requestQuit();
      expect(await screen.findByRole("alertdialog")).toBeTruthy();
    } finally {
      remove();
    }
  });
});

it("an engine whose code fails to load is reported in place, and the screens stay usable", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  registerBootMember(
    "DictationBoot",
    deferredBootMember("DictationBoot", () => Promise.reject(new Error("Importing a module script failed."))),
  );
  try {
    await renderPage("/history", backend("admitted").checks);
    await screen.findByText("All your past dictations.");
    const notice = await screen.findByRole("alert");
    expect(notice.textContent).toContain("Dictation could not start.");
    expect(within(notice).getByRole("button", { name: "Reload" })).toBeTruthy();
    // The sidebar and the other members are still there, and a settings screen opens.
    await expectBootSetMounted();
    await userEvent.click(within(screen.getByRole("navigation")).getByRole("link", { name: "General" }));
    await waitFor(() => expect(screen.getByRole("link", { name: "General" }).hasAttribute("data-active")).toBe(true));
    expect(screen.queryByText("Erreur de rendu")).toBeNull();
  } finally {
    registerBootMember("DictationBoot", () => null);
    vi.restoreAllMocks();
  }
});

it("the boot set starts in its fixed order, with the members the page registers at their places", () => {
  const above: RegisteredBootMember[] = ["DictationBoot", "MeetingsBoot"];
  for (const name of above) {
    registerBootMember(name, () => null);
  }
  expect(bootMembers(true).map((m) => m.name)).toEqual([
    "SessionWatcher",
    "MainWindowBridge",
    "PreferencesRelay",
    "DictationBoot",
    "MeetingsBoot",
    "TranscriptLink",
    "ApiKeysLink",
    "UpdaterBoot",
    "QuitGuard",
    "UpdaterWidget",
  ]);
  expect(bootMembers(false).map((m) => m.name)).not.toContain("TranscriptLink");
  expect(bootMembers(false).map((m) => m.name)).not.toContain("MeetingsBoot");
});
