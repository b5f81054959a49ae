// The main window's routing frame: the guard's questions, the root route with the page's
// providers, the guarded layout route every screen sits under, and the page router's settings.
// The route table itself, which names the screens, belongs to the page's composition root.

import {
  createHashHistory,
  createRootRoute,
  createRoute,
  type createRouter,
  lazyRouteComponent,
  Outlet,
  redirect,
  useRouter,
  type ErrorComponentProps,
  type RouteComponent,
} from "@tanstack/react-router";
import type { ReactNode } from "react";
import { Button } from "../ui/index.ts";
import { authClient } from "./use-auth.tsx";
import { getApiClient } from "./backend-client.ts";
import { isMacDesktop } from "./platform.ts";
import { RouteGuardError, type GuardChecks, type RouteGuard } from "./route-guard.ts";
import { guardFailureText, ShellLayout } from "./shell-layout.tsx";
import { AppProviders } from "./app-providers.tsx";
import { useI18n } from "./i18n.tsx";

/** The guard's questions to the page's own clients. */
export const pageGuardChecks: GuardChecks = {
  getSession: () => authClient.getSession(),
  onboardingStatus: async () => (await getApiClient()).onboarding.getStatus.query(),
};

/** Before-load step of a route that exists only on the native desktop road. */
export function requireMacDesktop(fallback: string) {
  return () => {
    if (!isMacDesktop()) {
      // eslint-disable-next-line @typescript-eslint/only-throw-error
      throw redirect({ to: fallback });
    }
  };
}

/**
 * Shown in place of the screens when the first route check failed; the boot set stays. Any
 * other failure (a screen that throws while rendering) goes on to the page's error page.
 */
function GuardErrorView({ error }: ErrorComponentProps) {
  const router = useRouter();
  const { t } = useI18n();
  if (!(error instanceof RouteGuardError)) {
    throw error;
  }
  return (
    <div role="alert" className="flex h-screen flex-col items-center justify-center gap-4 p-8">
      <p className="max-w-md text-center text-sm font-bold text-crimson">{guardFailureText(error, t)}</p>
      <p className="max-w-md text-center font-mono text-xs break-all text-muted-foreground">{error.detail}</p>
      <Button onClick={() => void router.invalidate()}>{t.chrome.frame.retry}</Button>
    </div>
  );
}

/** The page shown, inside the layout, for a path no route knows. */
export function NotFoundView() {
  const { t } = useI18n();
  return (
    <div className="flex h-full items-center justify-center p-8 font-mono text-sm text-muted-foreground">
      {t.chrome.frame.notFound}
    </div>
  );
}

/** A screen loaded the first time its route is entered. */
export const lazyScreen = (load: () => Promise<{ component: () => ReactNode }>): RouteComponent =>
  lazyRouteComponent(load, "component");

function searchText(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

/** Keeps `match` and `q` when they are texts; every other search parameter is dropped. */
export function transcriptSearch(search: Record<string, unknown>): { match?: string; q?: string } {
  const match = searchText(search.match);
  const q = searchText(search.q);
  return { ...(match === undefined ? {} : { match }), ...(q === undefined ? {} : { q }) };
}

/**
 * The root route (the providers around the boot set and the screens) and, below it, the
 * layout route the guard runs on before each navigation, so that a failed check never
 * unmounts the background work.
 */
export function createFrameRoutes(guard: RouteGuard) {
  const rootRoute = createRootRoute({
    component: () => (
      <AppProviders>
        <Outlet />
      </AppProviders>
    ),
  });

  const appRoute = createRoute({
    getParentRoute: () => rootRoute,
    id: "app",
    beforeLoad: guard.beforeLoad,
    component: function GuardedLayout() {
      const router = useRouter();
      return <ShellLayout failures={guard.failures} retry={() => void router.invalidate()} />;
    },
    errorComponent: GuardErrorView,
    notFoundComponent: NotFoundView,
  });

  return { rootRoute, appRoute };
}

export interface AppRouterOptions {
  checks?: GuardChecks;
  /** A history other than the page's own (tests use a memory history). */
  history?: Parameters<typeof createRouter>[0]["history"];
}

/** The router settings of the page's router, whatever its route table. */
export function frameRouterOptions(history: AppRouterOptions["history"]) {
  // The shell serves the page as /index.html and has no file for a route's path, so the route
  // lives in the address's fragment: a reload (the error page's button) finds the page again.
  // A screen that fails while rendering is not the router's business: with the router's own
  // catch-all off, it reaches the page's error page (the guard's view passes it on).
  return { history: history ?? createHashHistory(), disableGlobalCatchBoundary: true } as const;
}
