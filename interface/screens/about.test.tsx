// The about screen: the update status line and button for every updater state, the version,
// the links through the shell's URL opener, the way to the changelog and the reset dialog.

import { QueryClientProvider } from "@tanstack/react-query";
import { createMemoryHistory, createRootRoute, createRoute, createRouter, Outlet, RouterProvider } from "@tanstack/react-router";
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { Toaster } from "sonner";
import { BackendClientProvider, createApiClient, createServerDataCache } from "../frame/backend-client.ts";
import { I18nProvider } from "../frame/i18n.tsx";
import { resetServiceSettings } from "../frame/service-settings.ts";
import { textTables } from "../texts/index.ts";
import { FakeHost } from "../tests/fake-host.ts";
import { installBrowserShims } from "../ui/test-support.ts";
import {
  AboutScreen,
  SUPPORT_EMAIL,
  updateButtonLook,
  updateStatusLine,
  websitePage,
  type AboutUpdateState,
  type AboutUpdater,
} from "./about.tsx";

const en = textTables.en.about;
const fr = textTables.fr.about;
const meta = { version: "1.2.0" };

describe("update status and button", () => {
  it.each<[AboutUpdateState, string, string, boolean, string, string, boolean, boolean]>([
    // state, status label, dot, blinks, button label, action, enabled, primary
    [{ kind: "checking" }, "Checking for updates…", "muted", true, "Checking…", "check", false, false],
    [{ kind: "available", meta }, "Update available — v1.2.0", "yellow", false, "Install update", "install", true, true],
    [{ kind: "downloading", meta }, "Downloading update…", "yellow", true, "Installing…", "install", false, true],
    [{ kind: "ready", meta }, "Update ready — restart to finish", "accent", true, "Restart to finish", "restart", true, true],
    [{ kind: "error" }, "Could not check for updates", "red", false, "Retry", "check", true, false],
    [{ kind: "up_to_date" }, "On the latest version", "accent", false, "Check again", "check", true, false],
    [{ kind: "idle" }, "Up to date", "accent", false, "Check for updates", "check", true, false],
  ])("%o", (state, label, dot, blinks, buttonLabel, action, enabled, primary) => {
    expect(updateStatusLine(state, en.hero.status)).toEqual({ label, dot, blinks });
    expect(updateButtonLook(state, en.hero.action)).toMatchObject({ label: buttonLabel, action, enabled, primary });
  });

  it("speaks French", () => {
    expect(updateStatusLine({ kind: "available", meta }, fr.hero.status).label).toBe("Mise à jour disponible — v1.2.0");
    expect(updateButtonLook({ kind: "ready", meta }, fr.hero.action).label).toBe("Redémarrer pour finir");
  });
});

describe("web site pages", () => {
  it.each([
    ["https://orvane.app", "/privacy", "https://orvane.app/privacy"],
    ["https://orvane.app/some/path?q=1", "/terms", "https://orvane.app/terms"],
    ["https://example.test:8443", "/", "https://example.test:8443/"],
    ["not an address", "/privacy", null],
    ["javascript:alert(1)", "/privacy", null],
    ["not an address", "/privacy", null],
  ])("%s + %s → %s", (site, path, page) => {
    expect(websitePage(site, path)).toBe(page);
  });
});

// ---------------------------------------------------------------- the screen

beforeAll(installBrowserShims);

let host: FakeHost;
let opened: string[];

beforeEach(() => {
  opened = [];
  resetServiceSettings();
  host = new FakeHost()
    .on("plugin:app|version", () => "0.9.0")
    .on("plugin:app|service_settings", () => ({ backendUrl: "http://127.0.0.1:9", websiteUrl: "https://site.example.test" }))
    .on("plugin:opener|open_url", (args) => {
      opened.push(String(args.url));
      return null;
    })
    .install();
});

afterEach(() => {
  cleanup();
  FakeHost.uninstall();
  resetServiceSettings();
});

function fakeUpdater(state: AboutUpdateState): AboutUpdater {
  return { state, checkNow: vi.fn(), install: vi.fn(), restart: vi.fn() };
}

async function show(updater?: AboutUpdater) {
  const cache = createServerDataCache();
  const root = createRootRoute({ component: Outlet });
  const router = createRouter({
    routeTree: root.addChildren([
      createRoute({ getParentRoute: () => root, path: "/about", component: () => <AboutScreen updater={updater} /> }),
      createRoute({ getParentRoute: () => root, path: "/changelog", component: () => <p>changelog page</p> }),
    ]),
    history: createMemoryHistory({ initialEntries: ["/about"] }),
  });
  await act(async () => {
    render(
      <QueryClientProvider client={cache}>
        <BackendClientProvider trpcClient={createApiClient("http://127.0.0.1:9")} queryClient={cache}>
          <I18nProvider defaultLanguage="en">
            <RouterProvider router={router} />
            <Toaster />
          </I18nProvider>
        </BackendClientProvider>
      </QueryClientProvider>,
    );
  });
  await screen.findByRole("heading", { name: en.header.title });
  return router;
}

const slot = (name: string) => document.querySelector<HTMLElement>(`[data-slot=${name}]`);
const row = (title: string) => screen.getByRole("button", { name: new RegExp(`^${title}`) });

describe("about screen", () => {
  it("shows the name and the version; without an updater no status line and no update button", async () => {
    await show();
    expect(screen.getByText(en.header.subtitle)).toBeTruthy();
    await waitFor(() => expect(slot("version")?.textContent).toBe("Version 0.9.0"));
    expect(slot("update-status")).toBeNull();
    expect(screen.queryByRole("button", { name: en.hero.action.checkForUpdates })).toBeNull();
  });

  it("shows — while the version is unknown", async () => {
    host.failing("plugin:app|version", "no version");
    await show();
    expect(slot("version")?.textContent).toBe("Version —");
  });

  it.each<[AboutUpdateState, string, keyof Omit<AboutUpdater, "state">]>([
    [{ kind: "idle" }, "Check for updates", "checkNow"],
    [{ kind: "up_to_date" }, "Check again", "checkNow"],
    [{ kind: "error" }, "Retry", "checkNow"],
    [{ kind: "available", meta }, "Install update", "install"],
    [{ kind: "ready", meta }, "Restart to finish", "restart"],
  ])("in state %o the button %s calls %s", async (state, label, action) => {
    const updater = fakeUpdater(state);
    await show(updater);
    await userEvent.click(screen.getByRole("button", { name: label }));
    await waitFor(() => expect(updater[action]).toHaveBeenCalledTimes(1));
    const others = (["checkNow", "install", "restart"] as const).filter((name) => name !== action);
    for (const other of others) expect(updater[other]).not.toHaveBeenCalled();
  });

  it.each<[AboutUpdateState, string]>([
    [{ kind: "downloading", meta }, "Installing…"],
    [{ kind: "checking" }, "Checking…"],
  ])("in state %o the button %s cannot be pressed and the dot blinks", async (state, label) => {
    const updater = fakeUpdater(state);
    await show(updater);
    const button = screen.getByRole("button", { name: label });
    expect(button.hasAttribute("disabled")).toBe(true);
    const dot = slot("update-dot")!;
    expect(dot.hasAttribute("data-blinks")).toBe(true);
    expect(dot.dataset.dot).toBe(state.kind === "downloading" ? "yellow" : "muted");
  });

  it("a failing updater action is only logged", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const updater = fakeUpdater({ kind: "idle" });
    updater.checkNow = () => Promise.reject(new Error("offline"));
    await show(updater);
    await userEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    await waitFor(() => expect(warn).toHaveBeenCalledWith("[about] updater action failed:", "offline"));
    expect(screen.getByRole("heading", { name: en.header.title })).toBeTruthy();
  });

  it.each([
    [en.links.website.title, "https://site.example.test/"],
    [en.links.support.title, `mailto:${SUPPORT_EMAIL}`],
    [en.links.privacy.title, "https://site.example.test/privacy"],
    [en.links.terms.title, "https://site.example.test/terms"],
    [en.links.licenses.title, "https://site.example.test/licenses"],
  ])("the row %s opens %s through the shell", async (title, url) => {
    await show();
    await userEvent.click(row(title));
    await waitFor(() => expect(opened).toEqual([url]));
  });

  it("the rows are grouped, external rows have the outward arrow, the website hint is the site's host", async () => {
    await show();
    await waitFor(() => expect(screen.getByText("site.example.test")).toBeTruthy());
    const ids = (section: string) =>
      [...screen.getByRole("heading", { name: section }).closest("section")!.querySelectorAll<HTMLElement>("[data-slot=about-link]")].map(
        (link) => `${link.dataset.link}:${link.querySelector("[data-arrow]")!.getAttribute("data-arrow")}`,
      );
    expect(ids("Links")).toEqual(["website:external", "support:external", "privacy:external", "terms:external", "changelog:internal"]);
    expect(ids("Legal")).toEqual(["licenses:external", "reset:internal"]);
    expect(document.querySelector("[data-link=reset]")!.getAttribute("data-intent")).toBe("danger");
  });

  it("a web site address that is not a web address or a failing opener leaves the user on the screen", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    host.on("plugin:app|service_settings", () => ({ websiteUrl: "ftp://site.example.test" }));
    const router = await show();
    await userEvent.click(row(en.links.privacy.title));
    host.failing("plugin:opener|open_url", "no handler");
    await userEvent.click(row(en.links.support.title));
    await waitFor(() => expect(warn).toHaveBeenCalledTimes(2));
    expect(opened).toEqual([]);
    expect(router.state.location.pathname).toBe("/about");
  });

  it.each([
    ["Support (a mail link)", en.links.support.title],
    ["a page of the web site", en.links.privacy.title],
  ])("%s with no web browser set up says so", async (_name, title) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    host.failing("plugin:opener|open_url", "open url: no_handler: Operation not supported");
    await show();
    await userEvent.click(row(title));
    expect(await screen.findByText("No web browser is set up to open the link.")).toBeTruthy();
  });

  it.each([[en.links.changelog.title], [en.hero.whatsNew]])("%s goes to the changelog", async (name) => {
    const router = await show();
    const target = name === en.hero.whatsNew ? screen.getByRole("link", { name }) : row(name);
    await userEvent.click(target);
    await screen.findByText("changelog page");
    expect(router.state.location.pathname).toBe("/changelog");
  });

  it("the reset row opens the reset dialog", async () => {
    await show();
    await userEvent.click(row(en.links.reset.title));
    const dialog = await screen.findByRole("alertdialog");
    expect(dialog.textContent).toContain(textTables.en.resetDialog.title);
  });
});
