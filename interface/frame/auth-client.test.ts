// The account client's requests and the session state rules, on a scripted fetch.

import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, createElement } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createAuthClient, type AuthClient } from "./auth-client.ts";
import { createApiClient } from "./backend-client.ts";
import { rereadOnUnauthorized, SessionWatcher } from "./use-auth.tsx";

const BACKEND = "https://api.test";
const SITE = "https://site.test";

interface Call {
  method: string;
  path: string;
  query: string;
  body: unknown;
  signal: AbortSignal | undefined;
}

type Answer = { status: number; body?: unknown } | Error | Promise<{ status: number; body?: unknown }>;

const user = (id: string) => ({
  user: { id, email: `${id}@example.test`, emailVerified: true },
  session: { id: `s-${id}` },
});

/** A fetch answering each request from `answer`, recording what it was asked. */
function scripted(answer: (call: Call) => Answer) {
  const calls: Call[] = [];
  const fetchFn = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input));
    const call: Call = {
      method: init?.method ?? "GET",
      path: url.pathname,
      query: url.search,
      body: typeof init?.body === "string" ? JSON.parse(init.body) : undefined,
      signal: init?.signal ?? undefined,
    };
    calls.push(call);
    const result = await answer(call);
    if (result instanceof Error) {
      throw result;
    }
    return new Response(result.body === undefined ? "" : JSON.stringify(result.body), {
      status: result.status,
      statusText: result.status === 200 ? "OK" : "Failed",
    });
  });
  return { calls, fetch: fetchFn as unknown as typeof fetch };
}

let clients: AuthClient[] = [];

function client(answer: (call: Call) => Answer) {
  const script = scripted(answer);
  const auth = createAuthClient({
    settings: async () => ({ backendUrl: BACKEND, websiteUrl: SITE }),
    fetch: script.fetch,
  });
  clients.push(auth);
  const reads = () => script.calls.filter((c) => c.path === "/api/auth/get-session");
  return { auth, calls: script.calls, reads, fetch: script.fetch };
}

async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) {
    await Promise.resolve();
  }
  await vi.advanceTimersByTimeAsync(0);
}

beforeEach(() => {
  vi.useFakeTimers({ now: new Date("2026-12-16T12:00:00Z") });
  Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
  Object.defineProperty(navigator, "onLine", { value: true, configurable: true });
});

afterEach(() => {
  for (const auth of clients) {
    auth.dispose();
  }
  clients = [];
  vi.useRealTimers();
});

describe("requests", () => {
  it.each([
    ["fr", "https://site.test/fr/verify-email", "https://site.test/fr/reset-password"],
    ["en", "https://site.test/en/verify-email", "https://site.test/en/reset-password"],
  ] as const)("builds the %s bodies with the callback pages", async (lang, verify, reset) => {
    const { auth, calls } = client(() => ({ status: 200, body: { status: true } }));
    await auth.signUpWithEmail("a@b.test", "secret-pass", lang);
    await auth.requestPasswordReset("a@b.test", lang);
    await auth.requestEmailVerification("a@b.test", lang);
    expect(calls.map((c) => [c.method, c.path, c.body])).toEqual([
      ["POST", "/api/auth/sign-up/email", { email: "a@b.test", password: "secret-pass", name: "a@b.test", locale: lang, callbackURL: verify }],
      ["POST", "/api/auth/request-password-reset", { email: "a@b.test", redirectTo: reset }],
      ["POST", "/api/auth/send-verification-email", { email: "a@b.test", callbackURL: verify }],
    ]);
  });

  it("answers {data, error}: the back-end's fields plus the status on failure", async () => {
    const { auth } = client(() => ({ status: 401, body: { code: "INVALID_EMAIL_OR_PASSWORD", message: "Invalid email or password" } }));
    const answer = await auth.signIn.email({ email: "a@b.test", password: "x" });
    expect(answer).toEqual({
      data: null,
      error: { code: "INVALID_EMAIL_OR_PASSWORD", message: "Invalid email or password", status: 401, statusText: "Failed" },
    });
  });

  it("rejects when no HTTP answer arrives", async () => {
    const { auth } = client(() => new TypeError("network down"));
    await expect(auth.signOut()).rejects.toThrow("network down");
  });
});

describe("session state", () => {
  it("reads once the first reader subscribes, and is pending until then", async () => {
    const { auth, reads } = client(() => ({ status: 200, body: user("ada") }));
    await settle();
    expect(reads()).toHaveLength(0);
    auth.session.subscribe(() => {});
    auth.session.subscribe(() => {});
    expect(auth.session.getSnapshot().isPending).toBe(true);
    await settle();
    expect(reads()).toHaveLength(1);
    expect(auth.session.getSnapshot()).toMatchObject({ isPending: false, data: user("ada"), error: null });
  });

  it.each([
    ["sign-in", (a: AuthClient) => a.signIn.email({ email: "ada@example.test", password: "pw" })],
    ["sign-up", (a: AuthClient) => a.signUpWithEmail("ada@example.test", "password1", "en")],
    ["sign-out", (a: AuthClient) => a.signOut()],
  ])("re-reads 10 ms after a successful %s", async (_name, operation) => {
    let current: unknown = null;
    const { auth, reads } = client((call) =>
      call.path === "/api/auth/get-session" ? { status: 200, body: current } : { status: 200, body: {} },
    );
    auth.session.subscribe(() => {});
    await settle();
    current = user("ada");
    await operation(auth);
    await vi.advanceTimersByTimeAsync(9);
    expect(reads()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(reads()).toHaveLength(2);
    expect(auth.session.getSnapshot().data).toEqual(user("ada"));
  });

  it("does not re-read after a failed sign-in", async () => {
    const { auth, reads } = client((call) =>
      call.path === "/api/auth/get-session" ? { status: 200, body: null } : { status: 401, body: { message: "no" } },
    );
    auth.session.subscribe(() => {});
    await settle();
    await auth.signIn.email({ email: "a@b.test", password: "x" });
    await vi.advanceTimersByTimeAsync(100);
    expect(reads()).toHaveLength(1);
  });

  it("re-reads on visibility and online at most once per 5 s, never offline", async () => {
    const { auth, reads } = client(() => ({ status: 200, body: user("ada") }));
    auth.session.subscribe(() => {});
    await settle();
    const wake = (kind: "visible" | "online") =>
      kind === "visible" ? document.dispatchEvent(new Event("visibilitychange")) : window.dispatchEvent(new Event("online"));

    wake("visible");
    wake("visible");
    wake("online");
    await settle();
    expect(reads()).toHaveLength(2);

    await vi.advanceTimersByTimeAsync(4_999);
    wake("online");
    await settle();
    expect(reads()).toHaveLength(2);

    await vi.advanceTimersByTimeAsync(1);
    Object.defineProperty(navigator, "onLine", { value: false, configurable: true });
    wake("visible");
    await settle();
    expect(reads()).toHaveLength(2);

    Object.defineProperty(navigator, "onLine", { value: true, configurable: true });
    wake("online");
    await settle();
    expect(reads()).toHaveLength(3);
  });

  it("clears the session on 401 and keeps it on other failures", async () => {
    let next: Answer = { status: 200, body: user("ada") };
    const { auth } = client(() => next);
    auth.session.subscribe(() => {});
    await settle();

    for (next of [{ status: 500, body: { message: "boom" } }, new TypeError("offline")]) {
      await auth.session.refetch();
      expect(auth.session.getSnapshot().data).toEqual(user("ada"));
      expect(auth.session.getSnapshot().error).not.toBeNull();
    }

    next = { status: 401, body: { message: "expired" } };
    await auth.session.refetch();
    expect(auth.session.getSnapshot()).toMatchObject({ data: null, error: null, isPending: false });
  });

  it("keeps the same object for an equal answer and null for an empty one", async () => {
    let next: unknown = user("ada");
    const { auth } = client(() => ({ status: 200, body: next }));
    const seen: unknown[] = [];
    auth.session.subscribe(() => seen.push(auth.session.getSnapshot().data));
    await settle();
    const first = auth.session.getSnapshot().data;
    await auth.session.refetch();
    expect(auth.session.getSnapshot().data).toBe(first);

    next = { user: null, session: null };
    await auth.session.refetch();
    expect(auth.session.getSnapshot().data).toBeNull();
  });

  it("sends the refresh once when the answer asks for it, and passes the caller's query", async () => {
    const { auth, calls } = client((call) =>
      call.method === "GET"
        ? { status: 200, body: { ...user("ada"), needsRefresh: true } }
        : { status: 200, body: user("ada-refreshed") },
    );
    await auth.session.refetch({ query: { disableCookieCache: true } });
    expect(calls.map((c) => `${c.method} ${c.path}${c.query}`)).toEqual([
      "GET /api/auth/get-session?disableCookieCache=true",
      "POST /api/auth/get-session",
    ]);
    expect(auth.session.getSnapshot().data?.user.id).toBe("ada-refreshed");
  });

  it("cancels a read still in flight when a new one starts", async () => {
    let release!: (value: { status: number; body: unknown }) => void;
    let first = true;
    const { auth, calls } = client(() => {
      if (first) {
        first = false;
        return new Promise((resolve) => {
          release = resolve;
        });
      }
      return { status: 200, body: user("bob") };
    });
    auth.session.subscribe(() => {});
    await settle();
    await auth.session.refetch();
    expect(calls[0]?.signal?.aborted).toBe(true);
    release({ status: 200, body: user("stale") });
    await settle();
    expect(auth.session.getSnapshot().data?.user.id).toBe("bob");
  });
});

describe("SessionWatcher", () => {
  it("removes the server data and re-runs the guard when the user changes, not at the first answer", async () => {
    let next: unknown = user("ada");
    const { auth } = client(() => ({ status: 200, body: next }));
    const cache = new QueryClient();
    const invalidateRouter = vi.fn();
    const root = createRoot(document.createElement("div"));
    await act(async () => {
      root.render(
        createElement(QueryClientProvider, { client: cache }, createElement(SessionWatcher, { client: auth, invalidateRouter })),
      );
    });
    await act(settle);
    cache.setQueryData(["profiles", "list"], ["ada's profile"]);

    await act(() => auth.session.refetch());
    expect(cache.getQueryData(["profiles", "list"])).toEqual(["ada's profile"]);
    expect(invalidateRouter).not.toHaveBeenCalled();

    // A reader told of another user already finds the old user's data gone.
    const told: Array<{ userId: string | null; held: unknown }> = [];
    auth.session.subscribe(() =>
      told.push({ userId: auth.session.getSnapshot().data?.user.id ?? null, held: cache.getQueryData(["profiles", "list"]) }),
    );
    for (next of [user("bob"), null]) {
      await act(() => auth.session.refetch());
      expect(cache.getQueryData(["profiles", "list"])).toBeUndefined();
      cache.setQueryData(["profiles", "list"], [`${String(auth.session.getSnapshot().data?.user.id)}'s profile`]);
    }
    expect(told.filter(({ userId }) => userId !== "ada").map(({ held }) => held)).not.toContainEqual(["ada's profile"]);
    expect(told.filter(({ userId }) => userId === null).map(({ held }) => held)).not.toContainEqual(["bob's profile"]);
    expect(invalidateRouter).toHaveBeenCalledTimes(2);
    act(() => root.unmount());
  });
});

describe("a session the back-end forgot", () => {
  it("is read again when a procedure is answered 401, which signs the window out", async () => {
    let forgotten = false;
    const { auth, reads, fetch: scriptedFetch } = client((call) => {
      if (call.path === "/api/auth/get-session") {
        return forgotten ? { status: 401, body: { message: "Unauthorized" } } : { status: 200, body: user("u1") };
      }
      return {
        status: 401,
        body: [{ error: { json: { message: "UNAUTHORIZED", code: -32001, data: { code: "UNAUTHORIZED", httpStatus: 401 } } } }],
      };
    });
    auth.session.subscribe(() => {});
    await settle();
    expect(auth.session.getSnapshot().data?.user.id).toBe("u1");

    forgotten = true;
    const api = createApiClient(BACKEND, { fetch: scriptedFetch, onUnauthorized: rereadOnUnauthorized(auth) });
    const query = api.dictionary.list.query().then(
      () => "answered",
      () => "failed",
    );
    await settle();
    expect(await query).toBe("failed");
    await settle();
    expect(reads()).toHaveLength(2);
    expect(auth.session.getSnapshot().data).toBeNull();
  });
});
