import { act, cleanup } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";
import { installBrowserShims } from "../ui/test-support.ts";

let host: FakeHost;

beforeEach(() => {
  vi.resetModules();
  installBrowserShims();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  host = new FakeHost("island")
    .on("plugin:window|set_ignore_cursor_events", () => null)
    .on("plugin:window|cursor_position", () => ({ x: 10, y: 10 }))
    .on("plugin:window|outer_size", () => ({ width: 640, height: 220 }))
    .on("island_metrics", () => [])
    .on("microphone_subscribe_level", () => null)
    .install();
});

afterEach(() => {
  cleanup();
  document.body.innerHTML = "";
  FakeHost.uninstall();
});

it("draws the hidden bar, asks the main window for its state and wires itself", async () => {
  document.body.innerHTML = '<div id="root"></div>';
  await act(async () => {
    await import("./main.tsx");
    for (let i = 0; i < 3; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
  });
  expect(document.querySelector("[data-state]")?.getAttribute("data-state")).toBe("hidden");
  const emitted = host.calls.filter((c) => c.cmd === "plugin:event|emit").map((c) => c.args.event);
  expect(emitted).toEqual(expect.arrayContaining(["dictation:actions", "meetings:capture-actions", "updater:actions"]));
  expect(host.calls.some((c) => c.cmd === "microphone_subscribe_level")).toBe(true);
  expect(host.listenerCount("preferences:changed")).toBe(1);
});
