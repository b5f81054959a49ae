// The main window's route table. Every screen is loaded the first time its route is entered;
// the route guard runs before each navigation on a layout route below the boot set, so a
// failed check never unmounts the background work.

import {
  createHashHistory,
  createRootRoute,
  createRoute,
  createRouter,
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
import { createRouteGuard, RouteGuardError, type GuardChecks, type RouteGuard } from "./route-guard.ts";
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

function NotFoundView() {
  const { t } = useI18n();
  return (
    <div className="flex h-full items-center justify-center p-8 font-mono text-sm text-muted-foreground">
      {t.chrome.frame.notFound}
    </div>
  );
}

const screen = (load: () => Promise<{ component: () => ReactNode }>): RouteComponent =>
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

export function createRouteTree(guard: RouteGuard) {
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

  const page = (path: string, component: RouteComponent, beforeLoad?: () => void) =>
    createRoute({ getParentRoute: () => appRoute, path, component, ...(beforeLoad ? { beforeLoad } : {}) });

  const IndexRoute = page("/", screen(() => import("../screens/sign-in.tsx")));
  const AboutRouteRoute = page("/about", screen(() => import("../screens/about.tsx")));
  const AccountRouteRoute = page("/account", screen(() => import("../screens/account.tsx")));
  const ApiKeysRouteRoute = page("/api-keys", screen(() => import("../screens/api-keys.tsx")));
  const CalendarsRouteRoute = page("/calendars", screen(() => import("../screens/calendars.tsx")), requireMacDesktop("/history"));
  const ChangelogRouteRoute = page("/changelog", screen(() => import("../screens/changelog.tsx")));
  const DictionaryRouteRoute = page("/dictionary", screen(() => import("../screens/dictionary.tsx")));
  const GeneralRouteRoute = page("/general", screen(() => import("../screens/general.tsx")));
  const HistoryRouteRoute = page("/history", screen(() => import("../screens/history.tsx")));
  const MeetingsRouteRoute = page("/meetings", screen(() => import("../screens/meetings.tsx")), requireMacDesktop("/history"));
  const ProfilesRouteRoute = page("/profiles", screen(() => import("../screens/profiles.tsx")));
  const ShortcutsRouteRoute = page("/shortcuts", screen(() => import("../screens/shortcuts.tsx")));
  const SnippetsRouteRoute = page("/snippets", screen(() => import("../screens/snippets.tsx")));
  // Any other path: guarded like the rest and shown inside the layout.
  const NotFoundRoute = page("$", NotFoundView);

  const OnboardingRoute = page("/onboarding", screen(() => import("../screens/onboarding/layout.tsx")));
  const step = (path: string, component: RouteComponent, beforeLoad?: () => void) =>
    createRoute({ getParentRoute: () => OnboardingRoute, path, component, ...(beforeLoad ? { beforeLoad } : {}) });
  const OnboardingAccessibilityRoute = step("accessibility", screen(() => import("../screens/onboarding/accessibility.tsx")), requireMacDesktop("/onboarding/hotkey"));
  const OnboardingHotkeyRoute = step("hotkey", screen(() => import("../screens/onboarding/hotkey.tsx")));
  const OnboardingMicrophoneRoute = step("microphone", screen(() => import("../screens/onboarding/microphone.tsx")));
  const OnboardingNotificationsRoute = step("notifications", screen(() => import("../screens/onboarding/notifications.tsx")));
  const OnboardingScreenRecordingRoute = step("screen-recording", screen(() => import("../screens/onboarding/screen-recording.tsx")), requireMacDesktop("/onboarding/hotkey"));
  const OnboardingSonioxKeyRoute = step("soniox-key", screen(() => import("../screens/onboarding/soniox-key.tsx")));
  const OnboardingSuccessRoute = step("success", screen(() => import("../screens/onboarding/success.tsx")));
  const OnboardingWelcomeRoute = step("welcome", screen(() => import("../screens/onboarding/welcome.tsx")));

  // A plain frame around the list and the transcript.
  const TranscriptsRouteRoute = page("/transcripts", Outlet, requireMacDesktop("/history"));
  const TranscriptsIndexRoute = createRoute({
    getParentRoute: () => TranscriptsRouteRoute,
    path: "/",
    component: screen(() => import("../screens/transcripts.tsx")),
  });
  const TranscriptsCaptureIdRouteRoute = createRoute({
    getParentRoute: () => TranscriptsRouteRoute,
    path: "$captureId",
    component: screen(() => import("../screens/transcript.tsx")),
    validateSearch: transcriptSearch,
  });

  return rootRoute.addChildren([
    appRoute.addChildren([
      IndexRoute,
      AboutRouteRoute,
      AccountRouteRoute,
      ApiKeysRouteRoute,
      CalendarsRouteRoute,
      ChangelogRouteRoute,
      DictionaryRouteRoute,
      GeneralRouteRoute,
      HistoryRouteRoute,
      MeetingsRouteRoute,
      OnboardingRoute.addChildren([
        OnboardingAccessibilityRoute,
        OnboardingHotkeyRoute,
        OnboardingMicrophoneRoute,
        OnboardingNotificationsRoute,
        OnboardingScreenRecordingRoute,
        OnboardingSonioxKeyRoute,
        OnboardingSuccessRoute,
        OnboardingWelcomeRoute,
      ]),
      ProfilesRouteRoute,
      ShortcutsRouteRoute,
      SnippetsRouteRoute,
      TranscriptsRouteRoute.addChildren([TranscriptsIndexRoute, TranscriptsCaptureIdRouteRoute]),
      NotFoundRoute,
    ]),
  ]);
}

export interface AppRouterOptions {
  checks?: GuardChecks;
  /** A history other than the page's own (tests use a memory history). */
  history?: Parameters<typeof createRouter>[0]["history"];
}

/** The page's router, one for its life. */
export function createAppRouter({ checks = pageGuardChecks, history }: AppRouterOptions = {}) {
  const guard = createRouteGuard(checks);
  // The shell serves the page as /index.html and has no file for a route's path, so the route
  // lives in the address's fragment: a reload (the error page's button) finds the page again.
  // A screen that fails while rendering is not the router's business: with the router's own
  // catch-all off, it reaches the page's error page (the guard's view passes it on).
  const router = createRouter({
    routeTree: createRouteTree(guard),
    history: history ?? createHashHistory(),
    disableGlobalCatchBoundary: true,
  });
  return { router, guard };
}

export type AppRouter = ReturnType<typeof createAppRouter>["router"];
