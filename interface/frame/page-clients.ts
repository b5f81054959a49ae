// The page's own server-data cache and procedure client: one of each per page, shared by the
// providers around the screens and by the engines that run beside them.

import { createApiClient, createServerDataCache } from "./backend-client.ts";
import { backendFetch } from "./backend-fetch.ts";
import { serviceSettings } from "./service-settings.ts";

/** The page's single server-data cache. */
export const serverDataCache = createServerDataCache();

// The procedure client exists before the service addresses are read; its requests go to the
// configured back-end once they are.
const PENDING_BASE = "https://backend.pending.invalid";

export const pageProcedureClient = createApiClient(PENDING_BASE, {
  async fetch(input, init) {
    const { backendUrl } = await serviceSettings();
    const address = input instanceof Request ? input.url : String(input);
    const resolved = address.startsWith(PENDING_BASE)
      ? `${backendUrl.replace(/\/+$/, "")}${address.slice(PENDING_BASE.length)}`
      : address;
    return backendFetch(resolved, init);
  },
});
