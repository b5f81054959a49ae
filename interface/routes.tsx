// The main window's route table: every screen, loaded the first time its route is entered,
// under the frame's guarded layout route.

import { createRoute, createRouter, Outlet, type RouteComponent } from "@tanstack/react-router";
import {
  createFrameRoutes,
  frameRouterOptions,
  lazyScreen as screen,
  NotFoundView,
  pageGuardChecks,
  requireMacDesktop,
  transcriptSearch,
  type AppRouterOptions,
} from "./frame/route-frame.tsx";
import { createRouteGuard, type RouteGuard } from "./frame/route-guard.ts";

export function createRouteTree(guard: RouteGuard) {
  const { rootRoute, appRoute } = createFrameRoutes(guard);

  const page = (path: string, component: RouteComponent, beforeLoad?: () => void) =>
    createRoute({ getParentRoute: () => appRoute, path, component, ...(beforeLoad ? { beforeLoad } : {}) });

  const IndexRoute = page("/", screen(() => import("./screens/sign-in.tsx")));
  const AboutRouteRoute = page("/about", screen(() => import("./screens/about.tsx")));
  const AccountRouteRoute = page("/account", screen(() => import("./screens/account.tsx")));
  const ApiKeysRouteRoute = page("/api-keys", screen(() => import("./screens/api-keys.tsx")));
  const CalendarsRouteRoute = page("/calendars", screen(() => import("./screens/calendars.tsx")), requireMacDesktop("/history"));
  const ChangelogRouteRoute = page("/changelog", screen(() => import("./screens/changelog.tsx")));
  const DictionaryRouteRoute = page("/dictionary", screen(() => import("./screens/dictionary.tsx")));
  const GeneralRouteRoute = page("/general", screen(() => import("./screens/general.tsx")));
  const HistoryRouteRoute = page("/history", screen(() => import("./screens/history.tsx")));
  const MeetingsRouteRoute = page("/meetings", screen(() => import("./screens/meetings.tsx")), requireMacDesktop("/history"));
  const ProfilesRouteRoute = page("/profiles", screen(() => import("./screens/profiles.tsx")));
  const ShortcutsRouteRoute = page("/shortcuts", screen(() => import("./screens/shortcuts.tsx")));
  const SnippetsRouteRoute = page("/snippets", screen(() => import("./screens/snippets.tsx")));
  // Any other path: guarded like the rest and shown inside the layout.
  const NotFoundRoute = page("$", NotFoundView);

  const OnboardingRoute = page("/onboarding", screen(() => import("./screens/onboarding/layout.tsx")));
  const step = (path: string, component: RouteComponent, beforeLoad?: () => void) =>
    createRoute({ getParentRoute: () => OnboardingRoute, path, component, ...(beforeLoad ? { beforeLoad } : {}) });
  const OnboardingAccessibilityRoute = step("accessibility", screen(() => import("./screens/onboarding/accessibility.tsx")), requireMacDesktop("/onboarding/hotkey"));
  const OnboardingHotkeyRoute = step("hotkey", screen(() => import("./screens/onboarding/hotkey.tsx")));
  const OnboardingMicrophoneRoute = step("microphone", screen(() => import("./screens/onboarding/microphone.tsx")));
  const OnboardingNotificationsRoute = step("notifications", screen(() => import("./screens/onboarding/notifications.tsx")));
  const OnboardingScreenRecordingRoute = step("screen-recording", screen(() => import("./screens/onboarding/screen-recording.tsx")), requireMacDesktop("/onboarding/hotkey"));
  const OnboardingSonioxKeyRoute = step("soniox-key", screen(() => import("./screens/onboarding/soniox-key.tsx")));
  const OnboardingSuccessRoute = step("success", screen(() => import("./screens/onboarding/success.tsx")));
  const OnboardingWelcomeRoute = step("welcome", screen(() => import("./screens/onboarding/welcome.tsx")));

  // A plain frame around the list and the transcript.
  const TranscriptsRouteRoute = page("/transcripts", Outlet, requireMacDesktop("/history"));
  const TranscriptsIndexRoute = createRoute({
    getParentRoute: () => TranscriptsRouteRoute,
    path: "/",
    component: screen(() => import("./screens/transcripts.tsx")),
  });
  const TranscriptsCaptureIdRouteRoute = createRoute({
    getParentRoute: () => TranscriptsRouteRoute,
    path: "$captureId",
    component: screen(() => import("./screens/transcript.tsx")),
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

/** The page's router, one for its life. */
export function createAppRouter({ checks = pageGuardChecks, history }: AppRouterOptions = {}) {
  const guard = createRouteGuard(checks);
  const router = createRouter({ routeTree: createRouteTree(guard), ...frameRouterOptions(history) });
  return { router, guard };
}

export type AppRouter = ReturnType<typeof createAppRouter>["router"];
