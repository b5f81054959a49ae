// The key-value store handle: one open per file and page, absent keys, saving, refusals.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";

type StoreModule = typeof import("./store.ts");

let host: FakeHost;
let stores: StoreModule;

beforeEach(async () => {
  vi.resetModules();
  host = new FakeHost().install();
  stores = await import("./store.ts");
});

afterEach(() => {
  FakeHost.uninstall();
});

const loads = () => host.calls.filter((c) => c.cmd === "plugin:store|load");

describe("openStore", () => {
  it("opens each file once per page, even for calls at the same time", async () => {
    const [a, b] = await Promise.all([stores.openStore("dictation-outbox.json"), stores.openStore("dictation-outbox.json")]);
    await stores.openStore("meetings-pending-sync.json");
    expect(a).toBe(b);
    expect(loads().map((c) => c.args)).toEqual([{ path: "dictation-outbox.json" }, { path: "meetings-pending-sync.json" }]);
  });

  it("with autoSave has the file written by each change before the change answers", async () => {
    const store = await stores.openStore("dictation-outbox.json", { autoSave: true });
    expect(loads().map((c) => c.args)).toEqual([{ path: "dictation-outbox.json", autoSave: true }]);
    await store.set("entries", [{ id: "a" }]);
    expect(host.stores.saved("dictation-outbox.json")).toEqual({ entries: [{ id: "a" }] });
  });

  it("tells an absent key from a stored null and writes the file only on save", async () => {
    const store = await stores.openStore("dictation-outbox.json");
    await store.set("empty", null);
    await store.set("records", [{ id: "a" }]);
    await store.set("gone", undefined);
    expect(await store.get("missing")).toBeUndefined();
    expect(await store.get("empty")).toBeNull();
    expect(await store.get("gone")).toBeNull();
    expect(await store.has("missing")).toBe(false);
    expect(await store.keys()).toEqual(["empty", "records", "gone"]);
    expect(await store.entries()).toContainEqual(["records", [{ id: "a" }]]);
    expect(await store.length()).toBe(3);
    expect(await store.delete("gone")).toBe(true);
    expect(host.stores.files.has("dictation-outbox.json")).toBe(false);
    await store.save();
    expect(host.stores.saved("dictation-outbox.json")).toEqual({ empty: null, records: [{ id: "a" }] });
    await store.set("records", []);
    await store.reload();
    expect(await store.get("records")).toEqual([{ id: "a" }]);
    await store.clear();
    expect(await store.length()).toBe(0);
  });

  it("shares the host's copy with the other window", async () => {
    const main = await stores.openStore("preferences.json");
    await main.set("island", { alwaysVisible: true });
    new FakeHost("island").withStores(host.stores).install();
    vi.resetModules();
    const island = await (await import("./store.ts")).openStore("preferences.json");
    expect(await island.get("island")).toEqual({ alwaysVisible: true });
  });

  it("passes the host's refusal on and tries again after a failed open", async () => {
    await expect(stores.openStore("secrets.json" as never)).rejects.toMatch(/^store path not allowed: "secrets.json"/);
    host.failing("plugin:store|load", "no data directory");
    await expect(stores.openStore("preferences.json")).rejects.toBe("no data directory");
    host.on("plugin:store|load", (args) => host.stores.dispatch("plugin:store|load", args));
    await expect(stores.openStore("preferences.json")).resolves.toMatchObject({ path: "preferences.json" });
    expect(loads()).toHaveLength(3);
  });
});
