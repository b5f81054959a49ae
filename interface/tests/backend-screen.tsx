// Renders a screen of the main window against the loopback fake back-end: a signed-in user,
// the real procedure client through the shell's HTTP service, a fresh server-data cache, the
// language provider and the toasts.

import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { act, cleanup, configure, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent, { type UserEvent } from "@testing-library/user-event";
import { Tooltip } from "radix-ui";
import type { ReactElement } from "react";
import { Toaster, toast } from "sonner";
import { afterEach, beforeAll, beforeEach, expect, vi } from "vitest";
import { createAuthClient } from "../frame/auth-client.ts";
import {
  BackendClientProvider,
  createApiClient,
  createApiOptions,
  createServerDataCache,
  type ApiClient,
  type ApiOptions,
} from "../frame/backend-client.ts";
import { I18nProvider, LANGUAGE_STORAGE_KEY, type UiLanguage } from "../frame/i18n.tsx";
import { readDesktopPlatform } from "../frame/platform.ts";
import { installBrowserShims } from "../ui/test-support.ts";
import { FakeHost } from "./fake-host.ts";
import { routeShellHttp, useFakeBackend, type FakeBackend } from "./fake-backend.ts";

export const ADA = { email: "ada@example.test", password: "correct horse battery" };
/** A seeded user with no profile, snippet or dictionary entry. */
export const BOB = { email: "bob@example.test", password: "another long secret" };

/** The open dialog. */
export const dialog = (): HTMLElement => screen.getByRole("dialog");

/** The button with that accessible name inside `root` (the whole page by default). */
export const button = (name: string | RegExp, root: HTMLElement = document.body): HTMLElement =>
  within(root).getByRole("button", { name });

export interface ScreenHarness {
  backend: FakeBackend;
  /** The shell the page talks to; tests add the services their screen calls. */
  host: FakeHost;
  /** The signed-in user's imperative client, for arranging and checking records. */
  api: ApiClient;
  cache: QueryClient;
  /** Cache-bound options of the same client and cache (keys for arranging cache entries). */
  options: ApiOptions;
  /** The page's user: pointer and keyboard input without pauses between events. */
  user: UserEvent;
  /**
   * Runs `action` once, just before the first later request whose address holds `path` reaches
   * the back-end: what another window does while this one's request is on its way.
   */
  beforeRequest(path: string, action: () => Promise<unknown>): void;
  /** Signs the user in (the session cookie is kept for every later call). */
  signIn(user?: typeof ADA): Promise<void>;
  /** The inputs (`json` of the envelope) of every call of a write procedure the fake received. */
  inputsOf(procedure: string): Promise<unknown[]>;
  /** Signs in, then renders the screen in the given language. */
  show(ui: ReactElement, options?: { user?: typeof ADA; lang?: UiLanguage }): Promise<void>;
}

/**
 * Call at the top of a test file; the returned function gives the running harness. `seedFile`
 * (relative to the fake's folder) replaces the fake's own seed.
 */
export function useBackendScreen(seedFile?: string): () => ScreenHarness {
  const fake = useFakeBackend(seedFile);
  let harness: ScreenHarness | undefined;

  beforeAll(installBrowserShims);
  // Each test drives a whole screen over loopback HTTP; a loaded machine needs more than the
  // defaults, for the whole test and for each wait on the page.
  vi.setConfig({ testTimeout: 30_000 });
  configure({ asyncUtilTimeout: 5000 });

  beforeEach(async () => {
    const backend = fake();
    const host = new FakeHost().on("plugin:os|platform", () => "linux").install();
    // The shell's HTTP service, with a hook that can act before a request is passed on.
    const hooks: { path: string; action: () => Promise<unknown> }[] = [];
    let forward: ((args: Record<string, unknown>) => unknown) | undefined;
    const capture = {
      on(cmd: string, handler: (args: Record<string, unknown>) => unknown) {
        if (cmd === "plugin:http|fetch") forward = handler;
        else host.on(cmd, handler);
        return capture;
      },
    };
    routeShellHttp(capture as unknown as FakeHost, backend.url);
    host.on("plugin:http|fetch", async (args) => {
      const at = hooks.findIndex((hook) => String(args.url).includes(hook.path));
      if (at >= 0) {
        const [hook] = hooks.splice(at, 1);
        await hook?.action();
      }
      return forward?.(args);
    });
    await readDesktopPlatform();
    const api = createApiClient(backend.url);
    const cache = createServerDataCache();
    const signIn = async (user = ADA) => {
      const auth = createAuthClient({ settings: async () => ({ backendUrl: backend.url, websiteUrl: "https://orvane.app" }) });
      const answer = await auth.signIn.email(user);
      auth.dispose();
      expect(answer.error).toBeNull();
    };
    harness = {
      backend,
      host,
      api,
      cache,
      options: createApiOptions(api, cache),
      user: userEvent.setup({ delay: null }),
      beforeRequest: (path, action) => hooks.push({ path, action }),
      signIn,
      async inputsOf(procedure) {
        const requests = await backend.requests();
        return requests
          .filter((request) => request.path === `/trpc/${procedure}`)
          .map((request) => (JSON.parse(request.body) as Record<string, { json: unknown }>)["0"]?.json);
      },
      async show(ui, { user = ADA, lang = "en" } = {}) {
        await signIn(user);
        localStorage.setItem(LANGUAGE_STORAGE_KEY, lang);
        await act(async () => {
          render(
            <I18nProvider>
              <QueryClientProvider client={cache}>
                <BackendClientProvider trpcClient={api} queryClient={cache}>
                  <Tooltip.Provider>{ui}</Tooltip.Provider>
                  <Toaster />
                </BackendClientProvider>
              </QueryClientProvider>
            </I18nProvider>,
          );
        });
      },
    };
  });

  afterEach(() => {
    cleanup();
    toast.dismiss();
    harness?.cache.clear();
    FakeHost.uninstall();
    localStorage.clear();
    sessionStorage.clear();
  });

  return () => {
    if (harness === undefined) throw new Error("the screen harness has not started");
    return harness;
  };
}

/**
 * Presses the open editor's Save while its write is held at the back-end (which then fails it),
 * tries Escape and an outside click meanwhile, and checks the editor stayed open; resolves once
 * the failure toast shows.
 */
export async function saveHeldThenFailed(harness: ScreenHarness, procedure: string): Promise<void> {
  const path = `/trpc/${procedure}`;
  let release: (() => void) | null = null;
  harness.beforeRequest(path, () => new Promise<void>((resolve) => (release = resolve)));
  await harness.backend.fault({ path, status: 500 });
  await harness.user.click(button("Save", dialog()));
  // The save has reached the back-end and waits there.
  await vi.waitFor(() => expect(release).not.toBeNull());
  await harness.user.keyboard("{Escape}");
  fireEvent.pointerDown(document.body);
  expect(screen.getByRole("dialog")).toBeTruthy();
  (release as unknown as () => void)();
  await screen.findByText(/^Save failed: .+/);
}
