// What screen tests share: signing the seeded user in on the loopback fake back-end, and
// rendering a screen with the providers the main window gives it (language, server-data cache,
// back-end client, tooltips and toasts).

import { QueryClientProvider } from "@tanstack/react-query";
import { act, render } from "@testing-library/react";
import { Tooltip } from "radix-ui";
import type { ReactNode } from "react";
import { Toaster } from "sonner";
import { expect } from "vitest";
import { createAuthClient } from "../frame/auth-client.ts";
import { BackendClientProvider, createApiClient, createServerDataCache, type ApiClient } from "../frame/backend-client.ts";
import { I18nProvider } from "../frame/i18n.tsx";

export const SEEDED_USER = { email: "ada@example.test", password: "correct horse battery" };

/** Signs the seeded user in (the session cookie lands in the shell's jar) and returns a client. */
export async function signInSeededUser(backendUrl: string): Promise<ApiClient> {
  const auth = createAuthClient({ settings: async () => ({ backendUrl, websiteUrl: "https://orvane.app" }) });
  expect((await auth.signIn.email(SEEDED_USER)).error).toBeNull();
  auth.dispose();
  return createApiClient(backendUrl);
}

export async function renderWithBackend(api: ApiClient, children: ReactNode): Promise<void> {
  const cache = createServerDataCache();
  await act(async () => {
    render(
      <I18nProvider defaultLanguage="en">
        <QueryClientProvider client={cache}>
          <BackendClientProvider trpcClient={api} queryClient={cache}>
            <Tooltip.Provider>{children}</Tooltip.Provider>
            <Toaster />
          </BackendClientProvider>
        </QueryClientProvider>
      </I18nProvider>,
    );
  });
}
