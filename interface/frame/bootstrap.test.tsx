// The page's start-up pieces: the error page, the legacy-key removal, the main-window bridge's
// single registration and the deep-link subscription outside and inside the shell.

import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";
import { installMainWindowBridge, routeForNavigateRequest, uninstallMainWindowBridge } from "./boot-effects.tsx";
import { DEEP_LINK_EVENT, isApiKeysLink, parseTranscriptLink, subscribeDeepLinks } from "./deep-links.tsx";
import { RootErrorBoundary } from "./root-error-boundary.tsx";

afterEach(() => {
  cleanup();
  FakeHost.uninstall();
});

describe("error page", () => {
  function Thrower({ value }: { value: unknown }): never {
    throw value;
  }

  it.each([
    ["a thrown text", "plain failure", "plain failure", false],
    ["an error with an empty message", new Error(""), "(erreur sans message)", true],
    ["an error object", new Error("boom"), "boom", true],
  ])("shows %s", (_, value, message, hasStack) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const reload = vi.fn();
    render(
      <RootErrorBoundary reload={reload}>
        <Thrower value={value} />
      </RootErrorBoundary>,
    );
    expect(screen.getByRole("heading").textContent).toBe("Erreur de rendu");
    expect(document.querySelector('[data-slot="error-message"]')?.textContent).toBe(message);
    expect(document.querySelector('[data-slot="error-stack"]') !== null).toBe(hasStack);
    expect(console.error).toHaveBeenCalledWith("[error-boundary]", value, expect.any(String));
    screen.getByRole("button", { name: "Recharger" }).click();
    expect(reload).toHaveBeenCalledOnce();
  });
});

describe("main-window bridge", () => {
  it("maps menu routes under /settings to the app's routes", () => {
    expect(routeForNavigateRequest("/settings/history")).toBe("/history");
    expect(routeForNavigateRequest("/settings/account")).toBe("/account");
    expect(routeForNavigateRequest("/history")).toBe("/history");
    expect(routeForNavigateRequest("/settingsx")).toBe("/settingsx");
  });

  it("mount, unmount and mount in quick succession end with exactly one registration", async () => {
    const host = new FakeHost().install();
    const navigate = vi.fn();
    await Promise.all([
      installMainWindowBridge(navigate),
      uninstallMainWindowBridge(),
      installMainWindowBridge(navigate),
      installMainWindowBridge(navigate),
    ]);
    expect(host.listenerCount("app:navigate")).toBe(1);
    expect(host.listenerCount("window:close-requested")).toBe(1);
    host.emitHost("app:navigate", { route: "/settings/general" });
    expect(navigate).toHaveBeenCalledExactlyOnceWith("/general");
    await uninstallMainWindowBridge();
    expect(host.listenerCount("app:navigate")).toBe(0);
    expect(host.listenerCount("window:close-requested")).toBe(0);
  });
});

describe("deep links", () => {
  it.each([
    ["orvane://settings/api-keys", true, null],
    ["orvane://settings/api-keys/anything", true, null],
    ["orvane://settings/general", false, null],
    ["orvane://meetings/abc", false, "abc"],
    ["orvane://meetings/a%20b", false, "a b"],
    ["orvane://meetings/a%2Fb", false, null],
    ["orvane://meetings/", false, null],
    ["orvane://meetings/a/b", false, null],
    ["orvane://meetings/%E0%A4%A", false, null],
    ["https://settings/api-keys", false, null],
  ])("%s", (text, apiKeys, captureId) => {
    const url = new URL(text);
    expect(isApiKeysLink(url)).toBe(apiKeys);
    expect(parseTranscriptLink(url)).toBe(captureId);
  });

  it("outside the shell the subscription is a no-op", async () => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    const handler = vi.fn();
    const stop = await subscribeDeepLinks(handler);
    stop();
    expect(handler).not.toHaveBeenCalled();
    expect(console.info).toHaveBeenCalledWith(expect.stringContaining("[deep-link]"));
  });

  it("delivers the start-up links, then every later list in order, skipping unparsable texts", async () => {
    const host = new FakeHost().on("plugin:deep_link|get_current", () => ["orvane://a", "not a url"]).install();
    const seen: string[] = [];
    const stop = await subscribeDeepLinks((url) => seen.push(url.href));
    await act(async () => host.emitHost(DEEP_LINK_EVENT, ["orvane://b", "orvane://c"]));
    expect(seen).toEqual(["orvane://a", "orvane://b", "orvane://c"]);
    stop();
    await vi.waitFor(() => expect(host.listenerCount(DEEP_LINK_EVENT)).toBe(0));
  });

  it("a missing service disables the handler with a warning", async () => {
    new FakeHost().install();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const stop = await subscribeDeepLinks(() => {});
    stop();
    expect(console.warn).toHaveBeenCalledWith("[deep-link] plugin unavailable, handler disabled:", expect.anything());
  });
});
