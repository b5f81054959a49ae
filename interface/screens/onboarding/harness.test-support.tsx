// Renders the onboarding walk for tests: the real layout and step screens under a memory
// router, on a stand-in shell whose HTTP service reaches the loopback fake back-end, signed in
// as a user who has not finished the walk.

import { QueryClientProvider } from "@tanstack/react-query";
import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  Outlet,
  RouterProvider,
  type RouteComponent,
} from "@tanstack/react-router";
import { act, configure, render } from "@testing-library/react";
import { expect, vi } from "vitest";
import { AppToaster } from "../../frame/app-providers.tsx";
import { createAuthClient, type AuthClient } from "../../frame/auth-client.ts";
import { BackendClientProvider, createApiClient, createServerDataCache, type ApiClient } from "../../frame/backend-client.ts";
import { I18nProvider } from "../../frame/i18n.tsx";
import { readDesktopPlatform } from "../../frame/platform.ts";
import { ThemeProvider } from "../../frame/theme.tsx";
import { FakeHost, FakeStores } from "../../tests/fake-host.ts";
import { routeShellHttp, type FakeBackend } from "../../tests/fake-backend.ts";
import { OnboardingLayout } from "./layout.tsx";

// Every screen talks to real loopback services; a machine busy with other suites is slower.
configure({ asyncUtilTimeout: 5000 });
vi.setConfig({ testTimeout: 20_000 });

export const WALKER = { email: "bob@example.test", password: "another long secret" } as const;

export interface OnboardingWorld {
  host: FakeHost;
  api: ApiClient;
  auth: AuthClient;
}

// The page keeps its store files open for its whole life, so every test's shell shares them.
const stores = new FakeStores();

/** A shell on `platform` answering HTTP through the fake, with the walker signed in. */
export async function setUpWorld(backend: FakeBackend, platform = "linux"): Promise<OnboardingWorld> {
  const host = new FakeHost().withStores(stores).on("plugin:os|platform", () => platform).install();
  routeShellHttp(host, backend.url);
  await readDesktopPlatform();
  const auth = createAuthClient({ settings: async () => ({ backendUrl: backend.url, websiteUrl: "https://orvane.app" }) });
  expect((await auth.signIn.email(WALKER)).error).toBeNull();
  return { host, api: createApiClient(backend.url), auth };
}

export function tearDownWorld(world: OnboardingWorld | undefined): void {
  world?.auth.dispose();
  FakeHost.uninstall();
}

/** Renders `path` with the given step screens (by route segment) under the onboarding layout. */
export async function renderWalk(
  world: OnboardingWorld,
  path: string,
  steps: Record<string, RouteComponent>,
) {
  const cache = createServerDataCache();
  const root = createRootRoute({
    component: () => (
      <QueryClientProvider client={cache}>
        <BackendClientProvider trpcClient={world.api} queryClient={cache}>
          <Outlet />
          <AppToaster />
        </BackendClientProvider>
      </QueryClientProvider>
    ),
  });
  const onboarding = createRoute({ getParentRoute: () => root, path: "/onboarding", component: OnboardingLayout });
  const children = Object.entries(steps).map(([segment, component]) =>
    createRoute({ getParentRoute: () => onboarding, path: segment, component }),
  );
  const history = createRoute({ getParentRoute: () => root, path: "/history", component: () => <p>history page</p> });
  const router = createRouter({
    routeTree: root.addChildren([onboarding.addChildren(children), history]),
    history: createMemoryHistory({ initialEntries: [path] }),
  });
  await act(async () => {
    render(
      <I18nProvider defaultLanguage="en">
        <ThemeProvider>
          <RouterProvider router={router} />
        </ThemeProvider>
      </I18nProvider>,
    );
  });
  return { router, cache, pathname: () => router.state.location.pathname };
}

/** The walker's stored onboarding status, read straight from the back-end. */
export function storedStatus(world: OnboardingWorld) {
  return world.api.onboarding.getStatus.query();
}
