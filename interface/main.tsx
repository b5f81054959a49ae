// The main window's page: reads the platform, clears what earlier versions left in local
// storage, builds the router and renders the providers every screen runs inside.

import { RouterProvider } from "@tanstack/react-router";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { deferredBootMember, registerBootMember } from "./frame/boot-effects.tsx";
import { TooltipProvider } from "./frame/app-providers.tsx";
import { setUnauthorizedHandler } from "./frame/backend-client.ts";
import { I18nProvider } from "./frame/i18n.tsx";
import { readDesktopPlatform } from "./frame/platform.ts";
import { RootErrorBoundary } from "./frame/root-error-boundary.tsx";
import { applyStoredTheme, ThemeProvider } from "./frame/theme.tsx";
import { authClient, rereadOnUnauthorized } from "./frame/use-auth.tsx";
import { createAppRouter } from "./routes.tsx";

/** Local-storage keys earlier versions wrote and this one no longer uses. */
export const LegacyStorageKeys = ["recording_widget_position"] as const;

/** Removes the legacy keys; the first failure ends the removal silently. */
export function removeLegacyStorage(): void {
  try {
    for (const key of LegacyStorageKeys) {
      globalThis.localStorage.removeItem(key);
    }
  } catch {
    // A storage that refuses access keeps its keys.
  }
}

async function start(): Promise<void> {
  // Before the first wait: the page's first frame already has the stored theme's colours.
  applyStoredTheme("system", "terracotta");
  await readDesktopPlatform();
  removeLegacyStorage();
  registerBootMember(
    "DictationBoot",
    deferredBootMember("DictationBoot", async () => {
      const [{ provideMainWindowDictationParts }, { DictationBoot }] = await Promise.all([
        import("./dictation/engine-parts.ts"),
        import("./dictation/dictation-boot.tsx"),
      ]);
      provideMainWindowDictationParts();
      return DictationBoot;
    }),
  );
  registerBootMember(
    "MeetingsBoot",
    deferredBootMember("MeetingsBoot", async () => (await import("./meetings/meetings-boot.tsx")).MeetingsBoot),
  );
  // A back-end that forgot the session (a restart, an expiry) sends the window to sign-in.
  setUnauthorizedHandler(rereadOnUnauthorized(authClient));
  const { router } = createAppRouter();
  const container = document.getElementById("root");
  if (container === null) {
    throw new Error("#root not found");
  }
  createRoot(container).render(
    <StrictMode>
      <RootErrorBoundary>
        <I18nProvider defaultLanguage="en">
          <ThemeProvider defaultMode="system" defaultAccent="terracotta">
            <TooltipProvider delayDuration={150}>
              <RouterProvider router={router} />
            </TooltipProvider>
          </ThemeProvider>
        </I18nProvider>
      </RootErrorBoundary>
    </StrictMode>,
  );
}

/** Settles once the page has rendered (or failed to start). */
export const started: Promise<void> = start();
started.catch((error: unknown) => console.error("[main]", error));
