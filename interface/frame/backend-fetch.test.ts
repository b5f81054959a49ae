// backendFetch: the page's fetch with cookies outside the shell, the shell's HTTP service inside.

import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";
import { BACKEND_REQUEST_LIMIT_MS, backendFetch } from "./backend-fetch.ts";

afterEach(() => {
  vi.useRealTimers();
  FakeHost.uninstall();
});

describe("backendFetch", () => {
  it("outside the shell uses the page's fetch with credentials included", async () => {
    const pageFetch = vi.spyOn(globalThis, "fetch").mockResolvedValue(new Response("[]"));
    await backendFetch("https://api.test/trpc/a.b?batch=1", { method: "GET" });
    expect(pageFetch).toHaveBeenCalledWith("https://api.test/trpc/a.b?batch=1", {
      method: "GET",
      credentials: "include",
      signal: expect.any(AbortSignal),
    });
  });

  it("inside the shell sends method, headers and body through http|fetch and builds the response", async () => {
    const host = new FakeHost().install();
    host.on("plugin:http|fetch", () => ({
      status: 207,
      statusText: "Multi-Status",
      url: "https://api.test/final",
      headers: [["content-type", "application/json"]],
      body: '{"ok":true}',
    }));
    const response = await backendFetch("https://api.test/trpc/x?batch=1", {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: '{"0":{"json":1}}',
    });
    const call = host.calls.find((c) => c.cmd === "plugin:http|fetch");
    expect(call?.args).toMatchObject({
      url: "https://api.test/trpc/x?batch=1",
      method: "POST",
      headers: [["content-type", "application/json"]],
      body: '{"0":{"json":1}}',
    });
    expect(typeof call?.args.id).toBe("number");
    expect(response.status).toBe(207);
    expect(response.url).toBe("https://api.test/final");
    expect(await response.json()).toEqual({ ok: true });
  });

  it("answers a 204 with an empty body", async () => {
    new FakeHost().install().on("plugin:http|fetch", () => ({ status: 204, statusText: "No Content", url: "https://api.test/", headers: [], body: "" }));
    const response = await backendFetch("https://api.test/x");
    expect(response.status).toBe(204);
    expect(await response.text()).toBe("");
  });

  it("turns the shell's failure text into an error", async () => {
    new FakeHost().install().failing("plugin:http|fetch", "url not allowed on the configured scope");
    await expect(backendFetch("https://evil.test/")).rejects.toThrow("url not allowed on the configured scope");
  });

  it("cancels the native request when the caller aborts", async () => {
    const host = new FakeHost().install();
    host.on("plugin:http|fetch", () => new Promise(() => {})).on("plugin:http|fetch_cancel", () => null);
    const controller = new AbortController();
    const pending = backendFetch("https://api.test/slow", { signal: controller.signal });
    await vi.waitFor(() => expect(host.calls.some((c) => c.cmd === "plugin:http|fetch")).toBe(true));
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
    const id = host.calls.find((c) => c.cmd === "plugin:http|fetch")?.args.id;
    await vi.waitFor(() => expect(host.calls.find((c) => c.cmd === "plugin:http|fetch_cancel")?.args).toEqual({ id }));
  });

  it("gives up a request the back-end never answers, and cancels it natively", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const host = new FakeHost().install();
    host.on("plugin:http|fetch", () => new Promise(() => {})).on("plugin:http|fetch_cancel", () => null);
    const outcome = backendFetch("https://api.test/trpc/dictation.endSession", { method: "POST", body: "{}" }).then(
      () => "answered",
      (error: unknown) => (error as DOMException).name,
    );
    await vi.advanceTimersByTimeAsync(BACKEND_REQUEST_LIMIT_MS);
    expect(await outcome).toBe("TimeoutError");
    expect(host.calls.some((c) => c.cmd === "plugin:http|fetch_cancel")).toBe(true);
  });
});
