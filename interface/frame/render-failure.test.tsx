// A screen that throws while rendering: the page's French error page replaces the window, with
// the failure's message, its stack and the reload button; the router does not keep it for itself.

import { createMemoryHistory, RouterProvider } from "@tanstack/react-router";
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, expect, it, vi } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";
import { installBrowserShims } from "../ui/test-support.ts";
import { I18nProvider } from "./i18n.tsx";
import { readDesktopPlatform } from "./platform.ts";
import { RootErrorBoundary } from "./root-error-boundary.tsx";
import type { GuardChecks } from "./route-guard.ts";
import { createAppRouter } from "../routes.tsx";
import { resetServiceSettings } from "./service-settings.ts";
import { ThemeProvider } from "./theme.tsx";

vi.mock("../screens/about.tsx", () => ({
  component: () => {
    throw new Error("the about screen broke");
  },
}));

beforeAll(installBrowserShims);

beforeEach(() => {
  resetServiceSettings();
  new FakeHost()
    .on("plugin:os|platform", () => "linux")
    .on("plugin:deep_link|get_current", () => [])
    .on("plugin:window|get_all_windows", () => ["main", "island"])
    .on("plugin:app|service_settings", () => ({ backendUrl: "http://127.0.0.1:9" }))
    .failing("plugin:http|fetch", "error sending request: connection refused")
    .install();
});

afterEach(() => {
  cleanup();
  FakeHost.uninstall();
});

const admitted: GuardChecks = {
  getSession: async () => ({ data: { user: { id: "u", email: "u@example.test", emailVerified: true }, session: {} }, error: null }),
  onboardingStatus: async () => ({ completed: true }),
};

it("a screen that fails while rendering shows the error page with its stack and Recharger", async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  await readDesktopPlatform();
  const { router } = createAppRouter({ checks: admitted, history: createMemoryHistory({ initialEntries: ["/about"] }) });
  const reload = vi.fn();
  await act(async () => {
    render(
      <RootErrorBoundary reload={reload}>
        <I18nProvider defaultLanguage="en">
          <ThemeProvider>
            <RouterProvider router={router} />
          </ThemeProvider>
        </I18nProvider>
      </RootErrorBoundary>,
    );
  });
  expect((await screen.findByRole("heading", { name: "Erreur de rendu" })).textContent).toBe("Erreur de rendu");
  expect(document.querySelector('[data-slot="error-message"]')?.textContent).toBe("the about screen broke");
  expect(document.querySelector('[data-slot="error-stack"]')?.textContent).toContain("the about screen broke");
  expect(screen.queryByRole("button", { name: "Retry" })).toBeNull();
  screen.getByRole("button", { name: "Recharger" }).click();
  expect(reload).toHaveBeenCalledOnce();
});
