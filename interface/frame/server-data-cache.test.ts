// The server-data cache settings and the refresh after writes, on the cache-bound keys.

import { describe, expect, it } from "vitest";
import { createApiClient, createApiOptions, createServerDataCache, invalidateAfterWrite, SERVER_DATA_FRESH_MS } from "./backend-client.ts";
import { INVALIDATES } from "./backend-catalogue.ts";
import { catalogueRouter } from "./backend-router.ts";

function seeded() {
  const cache = createServerDataCache();
  const options = createApiOptions(createApiClient("https://api.test"), cache);
  const keys = {
    dictionary: options.dictionary.list.queryKey(),
    profiles: options.profiles.list.queryKey(),
    history: options.dictation.listSessions.infiniteQueryKey({ limit: 50 }),
    transcript: options.meetings.getTranscript.queryKey({ captureId: "c1" }),
    upcoming: options.meetings.listUpcoming.queryKey(),
  };
  for (const key of Object.values(keys)) {
    cache.setQueryData(key, []);
  }
  const stale = () =>
    Object.fromEntries(Object.entries(keys).map(([name, key]) => [name, cache.getQueryState(key)?.isInvalidated ?? false]));
  return { cache, stale };
}

describe("server-data cache", () => {
  it("keeps entries fresh for 30 s and does not refetch on focus", () => {
    const defaults = createServerDataCache().getDefaultOptions().queries;
    expect(SERVER_DATA_FRESH_MS).toBe(30_000);
    expect(defaults).toMatchObject({ staleTime: 30_000, refetchOnWindowFocus: false });
  });

  it.each([
    ["dictionary.save", { dictionary: true, profiles: false, history: false, transcript: false, upcoming: false }],
    ["dictation.clearAllSessions", { dictionary: false, profiles: false, history: true, transcript: false, upcoming: false }],
    ["meetings.deleteCapture", { dictionary: false, profiles: false, history: false, transcript: true, upcoming: true }],
    ["account.wipeUserData", { dictionary: true, profiles: true, history: true, transcript: true, upcoming: true }],
    ["meetings.startCapture", { dictionary: false, profiles: false, history: false, transcript: false, upcoming: false }],
  ])("%s marks the right entries stale", async (procedure, expected) => {
    const { cache, stale } = seeded();
    await invalidateAfterWrite(cache, procedure);
    expect(stale()).toEqual(expected);
  });

  it("names only procedures and routers of the catalogue", () => {
    const procedures = Object.keys(catalogueRouter._def.procedures);
    const routers = new Set(procedures.map((path) => path.split(".")[0]));
    for (const [write, rule] of Object.entries(INVALIDATES)) {
      expect(procedures).toContain(write);
      for (const target of rule.targets) {
        expect(target === "*" || procedures.includes(target) || routers.has(target)).toBe(true);
      }
    }
    expect(procedures).toHaveLength(43);
  });
});
