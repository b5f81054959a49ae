// The calendars screen against the loopback fake back-end: Google consent through the loopback
// redirect (the fake's codes stand in for Google's consent page), reconnect notices, inline
// rename, and disconnection told its number of upcoming meetings.

import { act, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetServiceSettings } from "../frame/service-settings.ts";
import { connectGoogleCalendar } from "../meetings/calendar-connections.ts";
import { textTables } from "../texts/index.ts";
import { button, useBackendScreen } from "../tests/backend-screen.tsx";
import { openUrl } from "../frame/shell.ts";
import { CalendarsScreen, CONNECTION_LABEL_MAX, reauthReason } from "./calendars.tsx";

const h = useBackendScreen("../../fixtures/meetings-seed.json");
const en = textTables.en.calendars;
const PORT = 47_123;

afterEach(() => {
  resetServiceSettings();
  vi.useRealTimers();
});

type Browser = (auth: URL) => Promise<string | null>;

/**
 * The shell's loopback listener, opener and settings; `browser` plays the consent page: it gets
 * the authorisation address and answers where Google would send the browser back (or never).
 */
function shellWithConsent(browser: Browser) {
  const { host, backend } = h();
  host
    .on("plugin:app|service_settings", () => ({
      backendUrl: backend.url,
      websiteUrl: "https://orvane.app",
      oauthAuthorizeUrl: "https://accounts.example/o/oauth2/v2/auth",
      oauthClientId: "test-client.apps.example",
    }))
    .on("plugin:oauth|start", () => PORT)
    .on("plugin:oauth|cancel", () => null)
    .on("plugin:opener|open_url", async (args) => {
      const target = await browser(new URL(String(args.url)));
      if (target !== null) queueMicrotask(() => host.emitHost("oauth://url", target));
      return null;
    });
}

const consenting =
  (email: string): Browser =>
  async (auth) => {
    const code = await h().backend.googleCode(email);
    return `${auth.searchParams.get("redirect_uri")}/?code=${code}&state=${auth.searchParams.get("state")}`;
  };

const listenerClosed = () => h().host.calls.some((c) => c.cmd === "plugin:oauth|cancel" && c.args.port === PORT);

describe("Google consent", () => {
  it("connects with the calendar parameters, shows the upcoming count and closes the listener", async () => {
    shellWithConsent(consenting("ada@new.example"));
    await h().show(<CalendarsScreen />);
    await h().user.click(button("Connect Google"));
    expect(await screen.findByText("Calendar connected — 3 upcoming meetings")).toBeTruthy();
    expect(await screen.findByText("ada@new.example")).toBeTruthy();

    const auth = new URL(String(h().host.calls.find((c) => c.cmd === "plugin:opener|open_url")?.args.url));
    expect(`${auth.origin}${auth.pathname}`).toBe("https://accounts.example/o/oauth2/v2/auth");
    expect(auth.searchParams.get("client_id")).toBe("test-client.apps.example");
    expect(auth.searchParams.get("scope")).toBe("openid email https://www.googleapis.com/auth/calendar.events.readonly");
    expect(auth.searchParams.get("prompt")).toBe("consent select_account");
    expect(auth.searchParams.get("access_type")).toBe("offline");
    expect(auth.searchParams.get("redirect_uri")).toBe(`http://127.0.0.1:${PORT}`);
    expect(h().host.calls.find((c) => c.cmd === "plugin:oauth|start")?.args).toEqual({ timeoutMs: 300_000 });
    expect(listenerClosed()).toBe(true);
    expect(button("Connect Google")).toHaveProperty("disabled", false);
  });

  it.each([
    ["the user refuses", (auth: URL) => Promise.resolve(`http://127.0.0.1:${PORT}/?error=access_denied&state=${auth.searchParams.get("state")}`), "Google OAuth error: access_denied"],
    ["the state comes back altered", async () => `http://127.0.0.1:${PORT}/?code=${await h().backend.googleCode("x@y.example")}&state=forged`, "OAuth state mismatch"],
    ["the code is refused", (auth: URL) => Promise.resolve(`http://127.0.0.1:${PORT}/?code=made-up&state=${auth.searchParams.get("state")}`), "Invalid authorization code"],
  ] as const)("when %s: one error toast, no connection added", async (_name, browser, message) => {
    shellWithConsent(browser);
    await h().show(<CalendarsScreen />);
    await screen.findByText("Work");
    await h().user.click(button("Connect Google"));
    expect(await screen.findByText(message)).toBeTruthy();
    expect(await h().api.meetings.listConnections.query()).toHaveLength(3);
    expect(listenerClosed()).toBe(true);
    expect(button("Connect Google")).toHaveProperty("disabled", false);
  });

  it("a consent the browser never finishes times out after 5 minutes and adds nothing", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    shellWithConsent(() => Promise.resolve(null));
    const exchange = vi.fn();
    const flow = connectGoogleCalendar({ clientId: "c", exchange, openUrl });
    const outcome = expect(flow).rejects.toThrow("OAuth consent timed out");
    while (!h().host.calls.some((c) => c.cmd === "plugin:opener|open_url")) {
      await new Promise((resolve) => setImmediate(resolve));
    }
    await vi.advanceTimersByTimeAsync(299_999);
    expect(listenerClosed()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await outcome;
    expect(exchange).not.toHaveBeenCalled();
    expect(listenerClosed()).toBe(true);
  });
});

describe("the list", () => {
  it("shows each status and a reconnect notice for the connection that needs one", async () => {
    await h().show(<CalendarsScreen />);
    await screen.findByText("Work");
    const rows = screen.getAllByRole("img").map((dot) => [dot.getAttribute("data-status"), dot.getAttribute("aria-label")]);
    expect(rows).toEqual([
      ["active", "Synced"],
      ["reauth_required", "Reconnection required"],
      ["error", "Sync error"],
    ]);
    const notices = screen.getAllByRole("alert").filter((el) => el.getAttribute("data-slot") === "reauth-notice");
    expect(notices).toHaveLength(1);
    expect(notices[0]!.textContent).toContain("The calendar “Team” needs to be reconnected");
    expect(notices[0]!.textContent).toContain(en.reauth.reasons.invalid_grant);
    expect(within(notices[0]!).getByRole("button", { name: "Reconnect" })).toBeTruthy();
  });

  it.each([
    [null, en.reauth.reasons.invalid_grant],
    ["scope_revoked", en.reauth.reasons.scope_revoked],
    ["something_new", ""],
  ])("the reason for %s", (code, text) => {
    expect(reauthReason(code, en)).toBe(text);
  });

  it("shows the empty state when no calendar is connected", async () => {
    await h().signIn();
    for (const id of ["conn-work", "conn-team", "conn-side"]) await h().api.meetings.disconnectConnection.mutate({ connectionId: id });
    await h().show(<CalendarsScreen />, { lang: "fr" });
    expect(await screen.findByText("Aucun calendrier connecté")).toBeTruthy();
    expect(screen.getByText("Connecte Google Calendar pour synchroniser tes meetings.")).toBeTruthy();
  });
});

describe("rename", () => {
  it("saves a trimmed new label; the same label or blanks send nothing", async () => {
    await h().show(<CalendarsScreen />);
    await screen.findByText("Work");
    const rename = async (typed: string, key = "{Enter}") => {
      await h().user.click(screen.getAllByRole("button", { name: "Rename" })[0]!);
      const field = screen.getByRole("textbox", { name: "Rename" });
      await h().user.clear(field);
      await h().user.type(field, `${typed}${key}`);
    };
    await rename("Work");
    await rename("   ");
    await rename("Other", "{Escape}");
    expect(await h().inputsOf("meetings.renameConnection")).toEqual([]);
    await rename("  Office  ");
    expect(await screen.findByText("Office")).toBeTruthy();
    expect(await h().inputsOf("meetings.renameConnection")).toEqual([{ connectionId: "conn-work", label: "Office" }]);
  });

  it(`stops a label at ${CONNECTION_LABEL_MAX} characters`, async () => {
    await h().show(<CalendarsScreen />);
    await screen.findByText("Work");
    await h().user.click(screen.getAllByRole("button", { name: "Rename" })[0]!);
    const field = screen.getByRole("textbox", { name: "Rename" });
    await h().user.clear(field);
    await h().user.type(field, "x".repeat(41));
    expect((field as HTMLInputElement).value).toHaveLength(40);
  });
});

describe("disconnect", () => {
  const disconnectRow = async (label: string) => {
    const row = (await screen.findByText(label)).closest("[data-slot=connection-row]") as HTMLElement;
    await h().user.click(within(row).getByRole("button", { name: "Disconnect" }));
  };

  it("tells the number of upcoming meetings, then disconnects", async () => {
    await h().show(<CalendarsScreen />);
    await disconnectRow("Work");
    expect(within(await screen.findByRole("alertdialog")).getByText("2 upcoming meetings will be removed. Past transcripts stay available.")).toBeTruthy();
    await h().user.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Disconnect" }));
    expect(await screen.findByText("Calendar disconnected")).toBeTruthy();
    await waitFor(() => expect(screen.queryByText("Work")).toBeNull());
  });

  it.each([
    ["Team", "1 upcoming meetings will be removed. Past transcripts stay available."],
    ["Side", "This connection has no upcoming meetings."],
  ])("%s: %s", async (label, body) => {
    await h().show(<CalendarsScreen />);
    await disconnectRow(label);
    expect(within(await screen.findByRole("alertdialog")).getByText(body)).toBeTruthy();
    await h().user.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Cancel" }));
    expect(await h().inputsOf("meetings.disconnectConnection")).toEqual([]);
  });

  it("a connection already gone counts as disconnected, silently", async () => {
    await h().show(<CalendarsScreen />);
    await disconnectRow("Side");
    await act(() => h().api.meetings.disconnectConnection.mutate({ connectionId: "conn-side" }));
    await h().user.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Disconnect" }));
    await waitFor(() => expect(screen.queryByText("Side")).toBeNull());
    expect(screen.queryByText(/Disconnect failed/)).toBeNull();
    expect(screen.queryByText("Calendar disconnected")).toBeNull();
  });
});
