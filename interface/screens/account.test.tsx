// The account screen against the loopback fake back-end: the identity card for e-mail and
// Google accounts, sign-out, the verification notice and its polling, and a failed read.

import { QueryClientProvider } from "@tanstack/react-query";
import { createMemoryHistory, createRootRoute, createRoute, createRouter, Outlet, RouterProvider } from "@tanstack/react-router";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";
import { routeShellHttp, useFakeBackend, type FakeBackend } from "../tests/fake-backend.ts";
import { createAuthClient, REREAD_AFTER_WRITE_MS, type AuthClient } from "../frame/auth-client.ts";
import { BackendClientProvider, createApiClient, createServerDataCache } from "../frame/backend-client.ts";
import { backendFetch } from "../frame/backend-fetch.ts";
import { I18nProvider, LANGUAGE_STORAGE_KEY } from "../frame/i18n.tsx";
import { textTables } from "../texts/index.ts";
import { installBrowserShims } from "../ui/test-support.ts";
import { AccountScreen, avatarInitial, memberSinceText, VERIFICATION_POLL_MS } from "./account.tsx";

const en = textTables.en.account;
const fr = textTables.fr.account;

describe("identity texts", () => {
  it.each([
    ["  ada", "A"],
    ["élodie", "É"],
    ["", "?"],
    ["   ", "?"],
    [null, "?"],
  ])("the initial of %j is %s", (name, initial) => {
    expect(avatarInitial(name)).toBe(initial);
  });

  it("member since: the short month and the year in the interface language", () => {
    const created = new Date(2025, 2, 5, 12, 0);
    expect(memberSinceText(created, "en", en)).toBe("Since Mar 2025");
    expect(memberSinceText(created, "fr", fr)).toBe("Depuis mars 2025");
    expect(memberSinceText(undefined, "en", en)).toBe("—");
  });
});

beforeAll(installBrowserShims);

const fake = useFakeBackend();
let backend: FakeBackend;
let client: AuthClient;
/** When set, the session reads answer the address as verified (the user clicked the e-mail's link). */
let verifiedByMail: boolean;

const ADA = { email: "ada@example.test", password: "correct horse battery" };

async function verifyingFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const response = await backendFetch(input, init);
  if (!verifiedByMail || !String(input).includes("/get-session")) return response;
  const body = (await response.json()) as { user?: { emailVerified?: boolean } } | null;
  if (body?.user) body.user.emailVerified = true;
  return new Response(JSON.stringify(body), { status: response.status, headers: response.headers });
}

beforeEach(() => {
  backend = fake();
  verifiedByMail = false;
  routeShellHttp(new FakeHost().install(), backend.url);
  client = createAuthClient({
    settings: async () => ({ backendUrl: backend.url, websiteUrl: "https://orvane.app" }),
    fetch: verifyingFetch,
  });
});

afterEach(() => {
  cleanup();
  client.dispose();
  vi.useRealTimers();
  FakeHost.uninstall();
  localStorage.clear();
});

async function show(lang: "en" | "fr" = "en") {
  localStorage.setItem(LANGUAGE_STORAGE_KEY, lang);
  // Let the read that follows a sign-in or sign-up land before the screen subscribes.
  await new Promise((resolve) => setTimeout(resolve, REREAD_AFTER_WRITE_MS * 5));
  await client.session.refetch();
  const cache = createServerDataCache();
  cache.setDefaultOptions({ queries: { ...cache.getDefaultOptions().queries, retry: false } });
  const root = createRootRoute({ component: Outlet });
  const router = createRouter({
    routeTree: root.addChildren([
      createRoute({ getParentRoute: () => root, path: "/", component: () => <p>signed-out page</p> }),
      createRoute({ getParentRoute: () => root, path: "/account", component: () => <AccountScreen client={client} /> }),
    ]),
    history: createMemoryHistory({ initialEntries: ["/account"] }),
  });
  await act(async () => {
    render(
      <QueryClientProvider client={cache}>
        <BackendClientProvider trpcClient={createApiClient(backend.url)} queryClient={cache}>
          <I18nProvider defaultLanguage={lang}>
            <RouterProvider router={router} />
          </I18nProvider>
        </BackendClientProvider>
      </QueryClientProvider>,
    );
  });
  await screen.findByRole("heading", { name: lang === "fr" ? fr.header.title : en.header.title });
  return router;
}

const slot = (name: string) => document.querySelector<HTMLElement>(`[data-slot=${name}]`);

describe("account screen", { timeout: 20_000 }, () => {
  it("shows an e-mail account: initial, name, address, provider, member since and the Security row", async () => {
    expect((await client.signIn.email(ADA)).error).toBeNull();
    await show();
    await waitFor(() => expect(slot("identity-line")).not.toBeNull());
    expect(slot("avatar-initial")?.textContent).toBe("A");
    expect(slot("identity-name")?.textContent).toBe("Ada");
    const line = slot("identity-line")!;
    expect(line.textContent).toMatch(/^ada@example\.test·Email·Since [A-Z][a-z]{2} \d{4}$/);
    expect(line.querySelector("[data-provider=email] svg.lucide-mail")).not.toBeNull();
    const security = slot("security")!;
    expect(within(security).getByText(en.security.emailTitle)).toBeTruthy();
    expect(within(security).getByText("Signed in as ada@example.test.")).toBeTruthy();
    expect(within(security).getByText(en.security.primaryBadge)).toBeTruthy();
    expect(slot("email-verification")).toBeNull();
  });

  it("shows a Google account with the Google mark; no name gives the placeholders", async () => {
    const api = createApiClient(backend.url);
    const code = await backend.googleCode("gina@example.test");
    const { idToken } = await api.auth.googleExchange.mutate({ code, codeVerifier: "v".repeat(43), redirectUri: "http://127.0.0.1/cb" });
    expect((await client.signIn.social({ provider: "google", idToken: { token: idToken } })).error).toBeNull();
    await show("fr");
    await waitFor(() => expect(slot("identity-line")).not.toBeNull());
    expect(slot("avatar-initial")?.textContent).toBe("?");
    expect(slot("identity-name")?.textContent).toBe("—");
    const provider = slot("identity-line")!.querySelector("[data-provider=google]")!;
    expect(provider.textContent).toBe("Google");
    expect(provider.querySelector("svg:not(.lucide)")).not.toBeNull();
    const security = slot("security")!;
    expect(within(security).getByText(fr.security.googleTitle)).toBeTruthy();
    expect(within(security).getByText("Connecté en tant que gina@example.test.")).toBeTruthy();
    expect(slot("identity-line")!.textContent).toContain("Depuis ");
  });

  it("a failed profile read leaves the placeholders and hides Security", async () => {
    expect((await client.signIn.email(ADA)).error).toBeNull();
    await backend.fault({ path: "/trpc/account.getProfile", status: 500 });
    await show();
    await waitFor(async () =>
      expect((await backend.requests()).some((r) => r.path.includes("account.getProfile"))).toBe(true),
    );
    expect(slot("identity-name")?.textContent).toBe("—");
    expect(slot("avatar-initial")?.textContent).toBe("?");
    expect(slot("security")).toBeNull();
    expect(slot("identity-line")).toBeNull();
  });

  it("signs out and goes to the sign-in screen; a failed sign-out stays", async () => {
    expect((await client.signIn.email(ADA)).error).toBeNull();
    const router = await show();
    await waitFor(() => expect(slot("identity-line")).not.toBeNull());
    await backend.fault({ path: "/api/auth/sign-out", status: 500, times: 1 });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await userEvent.click(screen.getByRole("button", { name: en.hero.signOut }));
    await waitFor(() => expect(warn).toHaveBeenCalled());
    expect(router.state.location.pathname).toBe("/account");
    warn.mockRestore();

    await act(async () => {
      screen.getByRole("button", { name: en.hero.signOut }).click();
      // The session reads itself again after the sign-out.
      await vi.waitFor(() => expect(client.session.getSnapshot().data).toBeNull());
    });
    await screen.findByText("signed-out page");
    expect(router.state.location.pathname).toBe("/");
  });

  it.each([
    [
      "en",
      "Sign-out could not reach the server.",
      "You are still signed in, and nothing was removed from this computer. Try again once the connection is back.",
    ],
    [
      "fr",
      "La déconnexion n'a pas pu joindre le serveur.",
      "Tu es toujours connecté, et rien n'a été supprimé de cet ordinateur. Réessaie quand la connexion sera revenue.",
    ],
  ] as const)("in %s, a back-end that never answers: after 20 s the user is told, and stays signed in", async (lang, title, kept) => {
    expect((await client.signIn.email(ADA)).error).toBeNull();
    const router = await show(lang);
    await waitFor(() => expect(slot("identity-line")).not.toBeNull());
    await backend.fault({ path: "/api/auth/sign-out", delayMs: 600_000, times: 1 });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const signOut = lang === "fr" ? fr.hero.signOut : en.hero.signOut;
    act(() => void fireEvent.click(screen.getByRole("button", { name: signOut })));
    await vi.waitFor(async () => expect((await backend.requests()).some((r) => r.path === "/api/auth/sign-out")).toBe(true));
    await act(async () => void (await vi.advanceTimersByTimeAsync(19_000)));
    expect(screen.queryByText(title)).toBeNull();
    await act(async () => void (await vi.advanceTimersByTimeAsync(1_500)));
    vi.useRealTimers();
    const notice = await screen.findByRole("alert");
    expect(notice.textContent).toBe(`${title} ${kept}`);
    expect(router.state.location.pathname).toBe("/account");
    expect(client.session.getSnapshot().data?.user.email).toBe(ADA.email);
    expect((screen.getByRole("button", { name: signOut }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("a sign-out the back-end refuses says why; the next sign-out clears the message", async () => {
    expect((await client.signIn.email(ADA)).error).toBeNull();
    const router = await show();
    await waitFor(() => expect(slot("identity-line")).not.toBeNull());
    await backend.fault({ path: "/api/auth/sign-out", status: 500, times: 1 });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await userEvent.click(screen.getByRole("button", { name: en.hero.signOut }));
    const notice = await screen.findByRole("alert");
    expect(notice.textContent).toMatch(/^Sign-out failed: .+ You are still signed in, and nothing was removed from this computer\./);
    await userEvent.click(screen.getByRole("button", { name: en.hero.signOut }));
    await screen.findByText("signed-out page");
    expect(router.state.location.pathname).toBe("/");
  });

  it("sign-out is busy while it runs: a double click sends one request", async () => {
    expect((await client.signIn.email(ADA)).error).toBeNull();
    await show();
    await waitFor(() => expect(slot("identity-line")).not.toBeNull());
    await backend.fault({ path: "/api/auth/sign-out", delayMs: 300, times: 1 });
    const button = screen.getByRole("button", { name: en.hero.signOut }) as HTMLButtonElement;
    act(() => {
      fireEvent.click(button);
      fireEvent.click(button);
    });
    expect(button.disabled).toBe(true);
    expect(button.textContent).toBe("…");
    await screen.findByText("signed-out page");
    const signOuts = (await backend.requests()).filter((request) => request.path === "/api/auth/sign-out");
    expect(signOuts).toHaveLength(1);
  });

  it("an unverified address gets the notice until a session read reports it verified", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    expect((await client.signUpWithEmail("new@example.test", "a long enough secret", "en")).error).toBeNull();
    await show();
    const notice = await waitFor(() => {
      const found = slot("email-verification");
      expect(found).not.toBeNull();
      return found!;
    });
    expect(within(notice).getByText(en.emailVerification.title)).toBeTruthy();

    await backend.fault({ path: "/api/auth/send-verification-email", status: 500, times: 1 });
    await userEvent.click(within(notice).getByRole("button", { name: en.emailVerification.resend }));
    const sent = await within(notice).findByRole("button", { name: en.emailVerification.sent });
    expect(sent.hasAttribute("disabled")).toBe(true);
    const request = (await backend.requests()).find((r) => r.path === "/api/auth/send-verification-email");
    expect(JSON.parse(request!.body)).toEqual({ email: "new@example.test", callbackURL: "https://orvane.app/en/verify-email" });

    // Still unverified at the next read: the notice stays.
    await backend.clearRequests();
    await act(async () => {
      vi.advanceTimersByTime(VERIFICATION_POLL_MS);
      await vi.waitFor(async () => {
        expect((await backend.requests()).map((r) => r.path + r.search)).toContain("/api/auth/get-session?disableCookieCache=true");
        expect(client.session.getSnapshot().isRefetching).toBe(false);
      });
    });
    expect(slot("email-verification")).not.toBeNull();

    verifiedByMail = true;
    await act(async () => {
      vi.advanceTimersByTime(VERIFICATION_POLL_MS);
      await vi.waitFor(() => expect(client.session.getSnapshot().data?.user.emailVerified).toBe(true));
    });
    expect(slot("email-verification")).toBeNull();
  });
});
