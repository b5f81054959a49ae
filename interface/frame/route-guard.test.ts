// The route guard against the loopback fake back-end, through the shell's HTTP service: who is
// signed in and how far their onboarding went decide every navigation; only a 401 or an answer
// without a user means "signed out".

import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";
import { routeShellHttp, useFakeBackend, type FakeBackend } from "../tests/fake-backend.ts";
import { createAuthClient, type AuthClient } from "./auth-client.ts";
import { createApiClient } from "./backend-client.ts";
import { createRouteGuard, decideRoute, RouteGuardError, type GuardChecks } from "./route-guard.ts";

const fake = useFakeBackend();
let backend: FakeBackend;
let auth: AuthClient;
let checks: GuardChecks;

const USERS = {
  onboarded: { email: "ada@example.test", password: "correct horse battery" },
  notOnboarded: { email: "bob@example.test", password: "another long secret" },
} as const;

type Who = "signedOut" | keyof typeof USERS;

beforeEach(() => {
  backend = fake();
  const host = new FakeHost().install();
  routeShellHttp(host, backend.url);
  auth = createAuthClient({ settings: async () => ({ backendUrl: backend.url, websiteUrl: "https://orvane.app" }) });
  const api = createApiClient(backend.url);
  checks = {
    getSession: () => auth.getSession(),
    onboardingStatus: () => api.onboarding.getStatus.query(),
  };
});

afterEach(() => {
  auth.dispose();
  FakeHost.uninstall();
});

async function signIn(who: Who): Promise<void> {
  if (who !== "signedOut") {
    const answer = await auth.signIn.email(USERS[who]);
    expect(answer.error).toBeNull();
  }
}

const PATHS = ["/", "/onboarding/hotkey", "/history"] as const;

const EXPECTED: Record<Who, Record<(typeof PATHS)[number], string>> = {
  signedOut: { "/": "allow", "/onboarding/hotkey": "/", "/history": "/" },
  notOnboarded: { "/": "/onboarding/welcome", "/onboarding/hotkey": "allow", "/history": "/onboarding/welcome" },
  onboarded: { "/": "/history", "/onboarding/hotkey": "/history", "/history": "allow" },
};

const shown = (decision: Awaited<ReturnType<ReturnType<typeof createRouteGuard>["decide"]>>) =>
  decision.kind === "allow" ? "allow" : decision.to;

describe.each(["signedOut", "notOnboarded", "onboarded"] as const)("%s", (who) => {
  it.each(PATHS)("answering normally, %s goes where the rules say", async (path) => {
    await signIn(who);
    const guard = createRouteGuard(checks);
    expect(shown(await guard.decide(path))).toBe(EXPECTED[who][path]);
    expect(guard.failures.current()).toBeNull();
  });

  it.each(PATHS)("a 401 on the session means signed out at %s", async (path) => {
    await signIn(who);
    await backend.fault({ path: "/api/auth/get-session", status: 401 });
    expect(shown(await createRouteGuard(checks).decide(path))).toBe(EXPECTED.signedOut[path]);
  });

  const failures = [
    ["a 500 on the session", { path: "/api/auth/get-session", status: 500 }],
    ["the back-end going away", { path: "/api/auth/get-session", close: true as const }],
  ] as const;

  it.each(failures)("%s fails a first navigation instead of signing out", async (_, fault) => {
    await signIn(who);
    await backend.fault(fault);
    for (const path of PATHS) {
      await expect(createRouteGuard(checks).decide(path)).rejects.toBeInstanceOf(RouteGuardError);
    }
  });

  it.each(failures)("%s keeps a user already let in where they were, with the failure reported", async (_, fault) => {
    await signIn(who);
    const guard = createRouteGuard(checks);
    const before = await guard.decide("/history");
    await backend.fault(fault);
    if (who === "signedOut") {
      // Nobody was let in: nothing to keep.
      await expect(guard.decide("/history")).rejects.toBeInstanceOf(RouteGuardError);
      return;
    }
    expect(await guard.decide("/history")).toEqual(before);
    expect(guard.failures.current()).toBeInstanceOf(RouteGuardError);
    await backend.clearFaults();
    await guard.decide("/history");
    expect(guard.failures.current()).toBeNull();
  });
});

it("a failing onboarding check fails the navigation of a signed-in user", async () => {
  await signIn("onboarded");
  await backend.fault({ path: "/trpc/onboarding.getStatus", status: 500 });
  await expect(createRouteGuard(checks).decide("/history")).rejects.toThrow("onboarding check failed");
});

it("the rules for each kind of user", () => {
  expect(decideRoute("/onboarding", "admitted")).toEqual({ kind: "redirect", to: "/history" });
  expect(decideRoute("/onboardingx", "onboarding")).toEqual({ kind: "redirect", to: "/onboarding/welcome" });
  expect(decideRoute("/general", "onboarding")).toEqual({ kind: "redirect", to: "/onboarding/welcome" });
  expect(decideRoute("/onboarding/microphone", "onboarding")).toEqual({ kind: "allow" });
});
