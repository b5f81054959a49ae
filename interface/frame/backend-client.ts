// The back-end procedure client (batched calls in the {json, meta} envelope, on the session
// cookie) and the server-data cache the views read through.

import { QueryClient } from "@tanstack/react-query";
import { createTRPCClient, httpBatchLink, type TRPCClient } from "@trpc/client";
import { createTRPCContext, createTRPCOptionsProxy } from "@trpc/tanstack-react-query";
import superjson from "superjson";
import type { AppRouter } from "./backend-router.ts";
import { INVALIDATES } from "./backend-catalogue.ts";
import { backendFetch } from "./backend-fetch.ts";
import { serviceSettings } from "./service-settings.ts";

/** The path segment under the back-end base address where the procedures are served. */
export const PROCEDURE_PATH = "trpc";

/** Every entry of the server-data cache stays fresh this long after it was fetched. */
export const SERVER_DATA_FRESH_MS = 30_000;

/** Imperative calls: `api.<router>.<procedure>.query(input)` / `.mutate(input)`. */
export type ApiClient = TRPCClient<AppRouter>;

export interface ApiClientOptions {
  /** The fetch used for the requests; the back-end fetch by default. */
  fetch?: typeof fetch;
  /** Called when a procedure is answered 401; the page's session re-read by default. */
  onUnauthorized?: () => void;
}

let unauthorizedHandler: (() => void) | null = null;

/**
 * What the page's clients do when a procedure is answered 401 (the back-end no longer knows
 * the session): the account client reads the session again, which signs the window out.
 */
export function setUnauthorizedHandler(handler: (() => void) | null): void {
  unauthorizedHandler = handler;
}

/** The address batches are sent to: base address + "/" + the procedure path segment. */
export function procedureBaseUrl(backendUrl: string): string {
  return `${backendUrl.replace(/\/+$/, "")}/${PROCEDURE_PATH}`;
}

export function createApiClient(backendUrl: string, options: ApiClientOptions = {}): ApiClient {
  return createTRPCClient<AppRouter>({
    links: [
      httpBatchLink({
        url: procedureBaseUrl(backendUrl),
        transformer: superjson,
        fetch: async (input, init) => {
          const response = await (options.fetch ?? backendFetch)(input, init);
          if (response.status === 401) {
            (options.onUnauthorized ?? unauthorizedHandler)?.();
          }
          return response;
        },
      }),
    ],
  });
}

let shared: Promise<ApiClient> | null = null;

/** The page's client on the configured back-end address, made at the first call. */
export function getApiClient(): Promise<ApiClient> {
  if (shared === null) {
    shared = serviceSettings().then((settings) => createApiClient(settings.backendUrl));
    shared.catch(() => {
      shared = null;
    });
  }
  return shared;
}

/** The server-data cache: 30 s fresh, no refetch when the window regains focus. */
export function createServerDataCache(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { staleTime: SERVER_DATA_FRESH_MS, refetchOnWindowFocus: false },
    },
  });
}

/** Cache-bound options (queryOptions, infiniteQueryOptions, mutationOptions, keys) for engines. */
export function createApiOptions(client: ApiClient, cache: QueryClient) {
  return createTRPCOptionsProxy<AppRouter>({ client, queryClient: cache });
}

export type ApiOptions = ReturnType<typeof createApiOptions>;

// For views: <BackendClientProvider trpcClient={…} queryClient={…}> and useBackend().
const context = createTRPCContext<AppRouter>();
export const BackendClientProvider = context.TRPCProvider;
export const useBackend = context.useTRPC;
export const useBackendClient = context.useTRPCClient;

/**
 * The domain code of a procedure failure (`data.featureCode`), or null for anything else,
 * including values that are not objects.
 */
export function featureCodeOf(error: unknown): string | null {
  if (typeof error !== "object" || error === null) {
    return null;
  }
  const data = (error as { data?: unknown }).data;
  if (typeof data !== "object" || data === null) {
    return null;
  }
  const code = (data as { featureCode?: unknown }).featureCode;
  return typeof code === "string" ? code : null;
}

/**
 * The HTTP status a procedure failure carries: the procedure's own (`data.httpStatus`), else
 * the status of the answer; null for anything else (a failure with no answer, a value that is
 * not an object).
 */
export function httpStatusOf(error: unknown): number | null {
  if (typeof error !== "object" || error === null) {
    return null;
  }
  const data = (error as { data?: { httpStatus?: unknown } | null }).data;
  if (typeof data?.httpStatus === "number") {
    return data.httpStatus;
  }
  const status = (error as { meta?: { response?: { status?: unknown } } }).meta?.response?.status;
  return typeof status === "number" ? status : null;
}

/** A procedure refused because the back-end no longer knows the session (HTTP 401). */
export function isUnauthorizedError(error: unknown): boolean {
  if (typeof error !== "object" || error === null) {
    return false;
  }
  // A refusal before the procedure ran carries no procedure error, only the HTTP answer.
  const response = (error as { meta?: { response?: { status?: unknown } } }).meta?.response;
  if (response?.status === 401) {
    return true;
  }
  const data = (error as { data?: unknown }).data;
  if (typeof data !== "object" || data === null) {
    return false;
  }
  const { httpStatus, code } = data as { httpStatus?: unknown; code?: unknown };
  return httpStatus === 401 || code === "UNAUTHORIZED";
}

/** The cache key prefix addressing every entry of a procedure path or a router. */
export function cacheKeyOf(target: string): unknown[] {
  // The same key shape the options proxy builds: [path segments], then {input, type}.
  return [target.split(".")];
}

/** Marks stale what a successful write of `procedure` changes (nothing for unknown writes). */
export async function invalidateAfterWrite(cache: QueryClient, procedure: string): Promise<void> {
  const rule = INVALIDATES[procedure];
  if (rule === undefined) {
    return;
  }
  const refetchType = rule.refetch ? "active" : "none";
  await Promise.all(
    rule.targets.map((target) =>
      target === "*"
        ? cache.invalidateQueries({ refetchType })
        : cache.invalidateQueries({ queryKey: cacheKeyOf(target), refetchType }),
    ),
  );
}
