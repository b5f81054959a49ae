// The island's recent dictations against the loopback fake back-end.

import { afterEach, beforeEach, expect, it } from "vitest";
import { createAuthClient } from "../frame/auth-client.ts";
import { createApiClient, type ApiClient } from "../frame/backend-client.ts";
import { routeShellHttp, useFakeBackend } from "../tests/fake-backend.ts";
import { FakeHost } from "../tests/fake-host.ts";
import { loadRecentIslandHistory } from "./island-history.ts";

const fake = useFakeBackend();
let api: ApiClient;

beforeEach(async () => {
  const backend = fake();
  routeShellHttp(new FakeHost("island").install(), backend.url);
  const auth = createAuthClient({ settings: async () => ({ backendUrl: backend.url, websiteUrl: "https://orvane.app" }) });
  expect((await auth.signIn.email({ email: "ada@example.test", password: "correct horse battery" })).error).toBeNull();
  auth.dispose();
  api = createApiClient(backend.url);
});

afterEach(() => {
  FakeHost.uninstall();
});

it("gives the three newest dictations, newest first", async () => {
  expect(await loadRecentIslandHistory(api)).toEqual([
    { id: "d-3", text: "Chat message", startedAtMs: Date.parse("2026-12-03T10:00:00.000Z") },
    { id: "d-2", text: "Reply to the mail", startedAtMs: Date.parse("2026-12-02T10:00:00.000Z") },
    { id: "d-1", text: "First note", startedAtMs: Date.parse("2026-12-01T10:00:00.000Z") },
  ]);
});

it("skips dictations without text among the three newest", async () => {
  await api.dictation.endSession.mutate({ id: "d-blank", startedAt: new Date("2026-12-04T10:00:00.000Z"), finalText: " \n " });
  await api.dictation.endSession.mutate({ id: "d-none", startedAt: new Date("2026-12-05T10:00:00.000Z"), finalText: null });
  expect((await loadRecentIslandHistory(api)).map((item) => item.id)).toEqual(["d-3"]);
});

it("lets a failure through", async () => {
  const offline = createApiClient("http://127.0.0.1:9");
  await expect(loadRecentIslandHistory(offline)).rejects.toThrow();
});
