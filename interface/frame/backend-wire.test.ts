// The procedure client against the loopback fake back-end: one request per batch, the envelope
// on the wire, per-call results and errors, paging and the injected failures.

import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";
import { routeShellHttp, useFakeBackend, type FakeBackend } from "../tests/fake-backend.ts";
import { createApiClient, featureCodeOf, type ApiClient } from "./backend-client.ts";
import { createAuthClient } from "./auth-client.ts";

let backend: FakeBackend;
let api: ApiClient;
let jar: { clearCookies(): void };

const ADA = { email: "ada@example.test", password: "correct horse battery" };
const UNDEFINED_ENVELOPE = { json: null, meta: { values: ["undefined"], v: 1 } };

async function signIn(): Promise<void> {
  const auth = createAuthClient({ settings: async () => ({ backendUrl: backend.url, websiteUrl: "https://orvane.app" }) });
  const answer = await auth.signIn.email(ADA);
  expect(answer.error).toBeNull();
  auth.dispose();
}

function batchInput(request: { search: string }): unknown {
  return JSON.parse(new URLSearchParams(request.search).get("input") ?? "null");
}

const fake = useFakeBackend();

beforeEach(async () => {
  backend = fake();
  const host = new FakeHost().install();
  jar = routeShellHttp(host, backend.url);
  api = createApiClient(backend.url);
  await signIn();
  await backend.clearRequests();
});

afterEach(() => {
  FakeHost.uninstall();
});

describe("batching and the envelope", () => {
  it("sends reads of one turn as one GET with position-keyed undefined envelopes", async () => {
    const [dictionary, profiles] = await Promise.all([api.dictionary.list.query(), api.profiles.list.query()]);

    const requests = await backend.requests();
    expect(requests).toHaveLength(1);
    const [request] = requests;
    expect(request?.method).toBe("GET");
    expect(request?.path).toBe("/trpc/dictionary.list,profiles.list");
    expect(new URLSearchParams(request?.search).get("batch")).toBe("1");
    expect(batchInput(request!)).toEqual({ "0": UNDEFINED_ENVELOPE, "1": UNDEFINED_ENVELOPE });
    expect(request?.hasSessionCookie).toBe(true);

    expect(dictionary.map((e) => e.term)).toEqual(["Orvane"]);
    expect(profiles.find((p) => p.isDefault)?.createdAt).toEqual(new Date("2026-01-05T09:00:00.000Z"));
  });

  it("notes dates and undefined fields in meta and restores dates in the answer", async () => {
    const startedAt = new Date("2026-12-10T08:30:00.250Z");
    await api.dictation.endSession.mutate({
      id: "d-new",
      startedAt,
      finalText: "Hello there",
      targetAppName: undefined,
    });

    const [request] = await backend.requests();
    expect(request?.method).toBe("POST");
    expect(request?.contentType).toBe("application/json");
    expect(request?.path).toBe("/trpc/dictation.endSession");
    expect(JSON.parse(request?.body ?? "")).toEqual({
      "0": {
        json: { id: "d-new", startedAt: "2026-12-10T08:30:00.250Z", finalText: "Hello there", targetAppName: null },
        meta: { values: { startedAt: ["Date"], targetAppName: ["undefined"] }, v: 1 },
      },
    });

    const page = await api.dictation.listSessions.query({ limit: 1 });
    expect(page.items[0]).toMatchObject({ id: "d-new", startedAt, finalText: "Hello there" });
  });

  it("rejects only the failing call of a mixed batch, with its domain code", async () => {
    const results = await Promise.allSettled([
      api.dictionary.save.mutate({ term: "orvane", variants: [] }),
      api.snippets.save.mutate({
        triggerPhrase: "sign off",
        expansion: "Best regards",
        caseSensitive: false,
        scope: { type: "global" },
      }),
    ]);

    expect(await backend.requests()).toHaveLength(1);
    expect(results[0].status).toBe("rejected");
    expect(featureCodeOf((results[0] as PromiseRejectedResult).reason)).toBe("ENTRY_TERM_TAKEN");
    expect(results[1]).toMatchObject({ status: "fulfilled", value: { triggerPhrase: "sign off" } });
  });
});

describe("domain codes", () => {
  const cases: [string, (api: ApiClient) => Promise<unknown>][] = [
    ["ENTRY_TERM_TAKEN", (a) => a.dictionary.save.mutate({ term: "ORVANE", variants: [] })],
    [
      "SNIPPET_TRIGGER_TAKEN",
      (a) =>
        a.snippets.save.mutate({ triggerPhrase: "My Address", expansion: "x", caseSensitive: false, scope: { type: "global" } }),
    ],
    ["CONNECTION_NOT_FOUND", (a) => a.meetings.disconnectConnection.mutate({ connectionId: "nope" })],
    ["CAPTURE_NOT_FOUND", (a) => a.meetings.getTranscript.query({ captureId: "nope" })],
    ["CAPTURE_NOT_FOUND", (a) => a.meetings.deleteCapture.mutate({ captureId: "nope" })],
    [
      "CAPTURE_NOT_FINALIZED",
      async (a) => {
        const { captureId } = await a.meetings.startCapture.mutate({ trigger: "manual", microphoneOnly: true });
        return a.meetings.getTranscript.query({ captureId });
      },
    ],
    [
      "CAPTURE_ALREADY_ACTIVE",
      async (a) => {
        await a.meetings.startCapture.mutate({ trigger: "manual", microphoneOnly: true });
        return a.meetings.startCapture.mutate({ trigger: "manual", microphoneOnly: false });
      },
    ],
  ];

  it.each(cases)("%s reaches featureCodeOf", async (code, call) => {
    const error = await call(api).then(
      () => null,
      (reason: unknown) => reason,
    );
    expect(featureCodeOf(error)).toBe(code);
  });

  it("reads null from anything without a code", () => {
    for (const value of [null, undefined, "text", 3, {}, { data: null }, { data: { featureCode: 7 } }]) {
      expect(featureCodeOf(value)).toBeNull();
    }
    expect(featureCodeOf({ data: { featureCode: "X" } })).toBe("X");
  });
});

describe("records", () => {
  it("pages by cursor until nextCursor is absent", async () => {
    const first = await api.dictation.listSessions.query({ limit: 2 });
    expect(first.items.map((d) => d.id)).toEqual(["d-3", "d-2"]);
    expect(first.nextCursor).toBeDefined();
    const second = await api.dictation.listSessions.query({ limit: 2, cursor: first.nextCursor });
    expect(second.items.map((d) => d.id)).toEqual(["d-1"]);
    expect(second).not.toHaveProperty("nextCursor");
  });

  it("filters history by apps and date", async () => {
    const only = await api.dictation.listSessions.query({
      limit: 50,
      filters: { apps: { kind: "except", bundleIds: ["thunderbird"] }, since: new Date("2026-12-02T00:00:00Z") },
    });
    expect(only.items.map((d) => d.id)).toEqual(["d-3"]);
  });

  it("keeps exactly one default profile", async () => {
    await api.profiles.delete.mutate({ id: "profile-default" });
    const after = await api.profiles.list.query();
    expect(after.filter((p) => p.isDefault).map((p) => p.id)).toEqual(["profile-mail"]);

    await api.account.wipeUserData.mutate();
    const wiped = await api.profiles.list.query();
    expect(wiped).toHaveLength(1);
    expect(wiped[0]?.isDefault).toBe(true);
    expect(await api.dictionary.list.query()).toEqual([]);
  });
});

describe("failures", () => {
  it("answers 401 to a call without a session", async () => {
    jar.clearCookies();
    const error = await api.profiles.list.query().catch((reason: unknown) => reason);
    expect(error).toMatchObject({ data: { httpStatus: 401, code: "UNAUTHORIZED" } });
  });

  it.each([
    ["a 500 answer", { status: 500 }],
    ["a closed socket", { close: true as const }],
  ])("rejects every call of the batch on %s", async (_name, fault) => {
    await backend.fault({ path: "/trpc/", times: 1, ...fault });
    const results = await Promise.allSettled([api.dictionary.list.query(), api.snippets.list.query()]);
    expect(results.map((r) => r.status)).toEqual(["rejected", "rejected"]);
    // The next request goes through again.
    await expect(api.dictionary.list.query()).resolves.toHaveLength(1);
  });

  it("marks credentials as not to be stored", async () => {
    await api.sttCredentials.mintTempKey.query();
    const response = await fetch(`${backend.url}/trpc/sttCredentials.mintTempKey?batch=1&input=${encodeURIComponent(JSON.stringify({ "0": UNDEFINED_ENVELOPE }))}`);
    expect(response.headers.get("cache-control")).toBe("no-store");
    const session = await fetch(`${backend.url}/api/auth/get-session`);
    expect(session.headers.get("cache-control")).toBe("no-store");
  });
});
