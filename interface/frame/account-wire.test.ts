// The account client, the session state and the Google flow against the loopback fake, through
// the shell's HTTP service (whose cookie jar the page never sees).

import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";
import { routeShellHttp, useFakeBackend, type FakeBackend } from "../tests/fake-backend.ts";
import { createApiClient } from "./backend-client.ts";
import { AuthRequestError, createAuthClient, type AuthClient } from "./auth-client.ts";
import { signInWithGoogle } from "./google-sign-in.ts";

let backend: FakeBackend;
let host: FakeHost;
let auth: AuthClient;

const fake = useFakeBackend();

beforeEach(async () => {
  backend = fake();
  host = new FakeHost().install();
  routeShellHttp(host, backend.url);
  auth = createAuthClient({ settings: async () => ({ backendUrl: backend.url, websiteUrl: "https://orvane.app" }) });
});

afterEach(() => {
  auth.dispose();
  FakeHost.uninstall();
});

const userId = () => auth.session.getSnapshot().data?.user.id ?? null;

it("follows sign-in and sign-out with the session cookie", async () => {
  auth.session.subscribe(() => {});
  await vi.waitFor(() => expect(auth.session.getSnapshot().isPending).toBe(false));
  expect(userId()).toBeNull();

  const answer = await auth.signIn.email({ email: "ada@example.test", password: "correct horse battery" });
  expect(answer.error).toBeNull();
  await vi.waitFor(() => expect(userId()).toBe("user-ada"));

  await auth.signOut();
  await vi.waitFor(() => expect(userId()).toBeNull());

  const requests = await backend.requests();
  expect(requests.find((r) => r.path === "/api/auth/sign-in/email")?.body).not.toContain("correct horse");
});

it("keeps the user on a 500 and drops them on a 401", async () => {
  await auth.signIn.email({ email: "ada@example.test", password: "correct horse battery" });
  await auth.session.refetch();
  expect(userId()).toBe("user-ada");

  await backend.fault({ path: "/api/auth/get-session", status: 500, times: 1 });
  await auth.session.refetch();
  expect(userId()).toBe("user-ada");
  expect(auth.session.getSnapshot().error).toBeInstanceOf(AuthRequestError);

  await backend.fault({ path: "/api/auth/get-session", status: 401, times: 1 });
  await auth.session.refetch();
  expect(userId()).toBeNull();
});

it("signs in with Google through the back-end's exchange and re-reads the session", async () => {
  const port = 47123;
  host.on("plugin:oauth|start", () => port).on("plugin:oauth|cancel", () => null);
  const code = await backend.googleCode("bob@example.test");
  const api = createApiClient(backend.url);
  auth.session.subscribe(() => {});
  await vi.waitFor(() => expect(auth.session.getSnapshot().isPending).toBe(false));

  await signInWithGoogle({
    clientId: "client",
    exchange: (input) => api.auth.googleExchange.mutate(input),
    async signInSocial(token) {
      const answer = await auth.signIn.social({ provider: "google", idToken: { token } });
      if (answer.error !== null) {
        throw new AuthRequestError(answer.error);
      }
    },
    refreshSession: () => auth.session.refetch(),
    openUrl: async (address) => {
      const state = new URL(address).searchParams.get("state");
      queueMicrotask(() => host.emitHost("oauth://url", `http://127.0.0.1:${port}/?code=${code}&state=${state}`));
    },
    showMainWindow: async () => {},
  });
  expect(userId()).toBe("user-bob");

  // The code is spent: a second exchange fails and the flow raises it.
  await expect(
    api.auth.googleExchange.mutate({ code, codeVerifier: "v".repeat(43), redirectUri: `http://127.0.0.1:${port}` }),
  ).rejects.toThrow("Invalid authorization code");
});

it("raises the social sign-in's error answer", async () => {
  const answer = await auth.signIn.social({ provider: "google", idToken: { token: "forged" } });
  expect(answer.error).toMatchObject({ status: 401, message: "Invalid identity token" });
});

it("lets a new session read replace one the back-end holds up", async () => {
  await auth.signIn.email({ email: "ada@example.test", password: "correct horse battery" });
  await backend.fault({ path: "/api/auth/get-session", delayMs: 30_000, times: 1 });
  const held = auth.session.refetch();
  await vi.waitFor(async () => expect((await backend.requests()).some((r) => r.path === "/api/auth/get-session")).toBe(true));
  await auth.session.refetch();
  await held;
  expect(auth.session.getSnapshot()).toMatchObject({ error: null, isRefetching: false });
  expect(userId()).toBe("user-ada");
  expect(host.calls.some((c) => c.cmd === "plugin:http|fetch_cancel")).toBe(true);
});
