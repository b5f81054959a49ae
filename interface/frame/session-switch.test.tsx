// A change of the signed-in user against the loopback fake back-end: what the next user's
// views hold from their very first render, with the back-end answering or unreachable.

import { QueryClientProvider, useInfiniteQuery, useQuery } from "@tanstack/react-query";
import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";
import { accountClientAt, useFakeBackend, type FakeBackend } from "../tests/fake-backend.ts";
import { installBrowserShims } from "../ui/test-support.ts";
import type { AuthClient } from "./auth-client.ts";
import { BackendClientProvider, createApiClient, createServerDataCache, PROCEDURE_PATH, useBackend } from "./backend-client.ts";
import { SessionWatcher, useSession } from "./use-auth.tsx";

beforeAll(installBrowserShims);

const fake = useFakeBackend();
let backend: FakeBackend;
let client: AuthClient;

const ADA = { email: "ada@example.test", password: "correct horse battery" };
const BOB = { email: "bob@example.test", password: "another long secret" };
const ADA_TEXTS = ["Chat message", "Reply to the mail", "First note"];

beforeEach(() => {
  backend = fake();
  client = accountClientAt(backend.url);
});

afterEach(() => {
  cleanup();
  client.dispose();
  FakeHost.uninstall();
});

/** What one render of the signed-in views held. */
interface Seen {
  user: string;
  profileEmail: string | undefined;
  texts: string[];
}

let seen: Seen[] = [];

/** The account view's profile and the history list, as the screens read them. */
function UserViews({ user }: { user: string }) {
  const api = useBackend();
  const profile = useQuery(api.account.getProfile.queryOptions());
  const history = useInfiniteQuery(
    api.dictation.listSessions.infiniteQueryOptions({ limit: 50 }, { getNextPageParam: (page) => page.nextCursor ?? undefined }),
  );
  const texts = (history.data?.pages ?? []).flatMap((page) => page.items.map((item) => item.finalText ?? ""));
  seen.push({ user, profileEmail: profile.data?.email, texts });
  return null;
}

/** Shows the views while someone is signed in, as the route guard does. */
function Window() {
  const user = useSession(client).data?.user.email ?? null;
  return (
    <>
      <SessionWatcher client={client} />
      {user !== null && <UserViews user={user} />}
    </>
  );
}

async function mount() {
  const cache = createServerDataCache();
  const api = createApiClient(backend.url);
  await act(async () => {
    render(
      <QueryClientProvider client={cache}>
        <BackendClientProvider trpcClient={api} queryClient={cache}>
          <Window />
        </BackendClientProvider>
      </QueryClientProvider>,
    );
  });
}

async function signIn(who: { email: string; password: string }) {
  await act(async () => {
    expect((await client.signIn.email(who)).error).toBeNull();
    await client.session.refetch();
  });
  // A read the sign-in scheduled may replace the one above.
  await waitFor(() => expect(client.session.getSnapshot().data?.user.email).toBe(who.email));
}

const sawAda = (render: Seen) => render.profileEmail === ADA.email || render.texts.some((text) => ADA_TEXTS.includes(text));

describe("a change of user", () => {
  it.each([
    { name: "after a sign-out", signOutFirst: true, unreachable: false },
    { name: "after a sign-out, with the back-end unreachable", signOutFirst: true, unreachable: true },
    { name: "with no sign-out between", signOutFirst: false, unreachable: false },
    { name: "with no sign-out between, with the back-end unreachable", signOutFirst: false, unreachable: true },
  ])("never shows the first user's data to the second: $name", async ({ signOutFirst, unreachable }) => {
    seen = [];
    await signIn(ADA);
    await mount();
    await waitFor(() => expect(seen.at(-1)).toEqual({ user: ADA.email, profileEmail: ADA.email, texts: ADA_TEXTS }));

    if (signOutFirst) {
      await act(async () => {
        expect((await client.signOut()).error).toBeNull();
      });
      await waitFor(() => expect(client.session.getSnapshot().data).toBeNull());
    }
    if (unreachable) {
      await backend.fault({ path: `/${PROCEDURE_PATH}/`, status: 503 });
    }
    const before = seen.length;
    await signIn(BOB);

    if (unreachable) {
      await act(() => new Promise((resolve) => setTimeout(resolve, 300)));
    } else {
      await waitFor(() => expect(seen.at(-1)).toEqual({ user: BOB.email, profileEmail: BOB.email, texts: [] }));
    }
    const bobs = seen.slice(before).filter((render) => render.user === BOB.email);
    expect(bobs.length).toBeGreaterThan(0);
    expect(bobs.filter(sawAda)).toEqual([]);
  });
});
