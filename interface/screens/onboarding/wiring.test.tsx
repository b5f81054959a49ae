// The onboarding in the main window's own router: a signed-in user who has not finished lands
// on the welcome screen inside the onboarding frame, and each step path shows its screen. The
// page's own clients are kept off the back-end so that the boot set stays idle.

import { createMemoryHistory, RouterProvider } from "@tanstack/react-router";
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, expect, it } from "vitest";
import { I18nProvider } from "../../frame/i18n.tsx";
import { createAppRouter } from "../../routes.tsx";
import { resetServiceSettings } from "../../frame/service-settings.ts";
import { ThemeProvider } from "../../frame/theme.tsx";
import { useFakeBackend } from "../../tests/fake-backend.ts";
import { installBrowserShims } from "../../ui/test-support.ts";
import { setUpWorld, tearDownWorld, type OnboardingWorld } from "./harness.test-support.tsx";

beforeAll(installBrowserShims);

const fake = useFakeBackend();
let world: OnboardingWorld | undefined;

beforeEach(async () => {
  resetServiceSettings();
  world = await setUpWorld(fake());
  world.host
    .on("plugin:app|service_settings", () => ({ backendUrl: "http://127.0.0.1:9" }))
    .on("plugin:deep_link|get_current", () => [])
    .on("plugin:window|get_all_windows", () => ["main", "island"])
    .on("platform_check_accessibility", () => true);
});

afterEach(() => {
  cleanup();
  tearDownWorld(world);
  world = undefined;
});

it("a user midway is sent from / to the welcome screen; the step paths show their screens", async () => {
  const { router } = createAppRouter({
    checks: { getSession: () => world!.auth.getSession(), onboardingStatus: () => world!.api.onboarding.getStatus.query() },
    history: createMemoryHistory({ initialEntries: ["/"] }),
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
  await screen.findByText("Speak. We'll handle the typing.");
  expect(router.state.location.pathname).toBe("/onboarding/welcome");
  expect(screen.getByRole("navigation", { name: "Onboarding progress" })).toBeTruthy();

  await act(() => router.navigate({ to: "/onboarding/accessibility" }));
  await screen.findByText("Accessibility unlocked.");
  expect(screen.getByRole("button", { name: "Skip setup →" })).toBeTruthy();
});
