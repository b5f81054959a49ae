import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";
import type { IslandScreenMetrics } from "./island-host.ts";
import { chooseIslandDisplay, IslandWindow, islandWindowPosition, isCursorOverRegion } from "./island-window.ts";

function display(name: string, frame: IslandScreenMetrics["frame"], extra: Partial<IslandScreenMetrics> = {}) {
  return {
    name,
    isActive: false,
    hasNotch: false,
    notchWidth: 200,
    menuBarHeight: 0,
    isBuiltIn: false,
    scaleFactor: 1,
    frame,
    ...extra,
  } satisfies IslandScreenMetrics;
}

const LEFT = display("left", { x: 0, y: 0, width: 1920, height: 1080 });
const RIGHT = display("right", { x: 1920, y: 0, width: 2560, height: 1440 });
const BUILT_IN = display("built-in", { x: 0, y: 1080, width: 1280, height: 800 }, { isBuiltIn: true });
const ACTIVE = display("active", { x: -1280, y: 0, width: 1280, height: 1024 }, { isActive: true });

describe("display choice", () => {
  it.each([
    ["the active display first", [LEFT, RIGHT, ACTIVE], { x: 2000, y: 10 }, "active"],
    ["the display under the cursor", [LEFT, RIGHT], { x: 2000, y: 10 }, "right"],
    ["right and bottom edges are outside", [LEFT, RIGHT], { x: 1919, y: 1079 }, "left"],
    ["the built-in display when no frame holds the cursor", [LEFT, BUILT_IN], { x: 9000, y: 9000 }, "built-in"],
    ["the first display otherwise", [RIGHT, LEFT], { x: 9000, y: 9000 }, "right"],
  ])("%s", (_, displays, cursor, expected) => {
    expect(chooseIslandDisplay(displays, cursor)?.name).toBe(expected);
  });

  it("has none without displays", () => {
    expect(chooseIslandDisplay([], { x: 0, y: 0 })).toBeNull();
  });

  it("centres the window at three quarters of the display's width", () => {
    expect(islandWindowPosition(RIGHT.frame, 640)).toEqual({ x: 1920 + 1920 - 320, y: 0 });
    expect(islandWindowPosition({ x: 0, y: 1080, width: 1281, height: 800 }, 641)).toEqual({ x: 640, y: 1080 });
  });
});

describe("region hit test", () => {
  const origin = { x: 100, y: 50, scaleFactor: 2 };
  const region = { x: 10.2, y: 0, width: 100, height: 36 };
  // x′ = 100 + round(20.4) = 120, width′ = 200, y′ = 50, height′ = 72.
  it.each([
    [{ x: 120, y: 50 }, true],
    [{ x: 319, y: 121 }, true],
    [{ x: 119, y: 60 }, false],
    [{ x: 320, y: 60 }, false],
    [{ x: 200, y: 122 }, false],
  ])("cursor %o inside: %s", (cursor, inside) => {
    expect(isCursorOverRegion(origin, region, cursor)).toBe(inside);
  });
});

let host: FakeHost;
let cursor: { x: number; y: number };

function commands(prefix = "") {
  return host.calls
    .map((call) => call.cmd.replace("plugin:window|", ""))
    .filter((cmd) => cmd.startsWith(prefix) && !cmd.startsWith("cursor_position"));
}

function ignoreValues(): unknown[] {
  return host.calls.filter((c) => c.cmd === "plugin:window|set_ignore_cursor_events").map((c) => c.args.ignore);
}

beforeEach(() => {
  cursor = { x: 2000, y: 10 };
  host = new FakeHost("island")
    .on("island_metrics", () => [LEFT, RIGHT])
    .on("island_pin_to_screen_top", () => null)
    .on("plugin:window|cursor_position", () => cursor)
    .on("plugin:window|outer_size", () => ({ width: 640, height: 220 }))
    .on("plugin:window|outer_position", () => ({ x: 3520, y: 0 }))
    .on("plugin:window|scale_factor", () => 2)
    .on("plugin:window|set_position", () => null)
    .on("plugin:window|set_ignore_cursor_events", () => null)
    .on("plugin:window|show", () => null)
    .on("plugin:window|hide", () => null)
    .install();
});

afterEach(() => {
  vi.useRealTimers();
  FakeHost.uninstall();
});

describe("placement", () => {
  it("initialises click-through, then moves the window onto the cursor's display and pins it", async () => {
    await new IslandWindow().initialize();
    expect(commands()).toEqual([
      "set_ignore_cursor_events",
      "island_metrics",
      "outer_size",
      "set_position",
      "island_pin_to_screen_top",
    ]);
    expect(host.calls.find((c) => c.cmd === "plugin:window|set_position")?.args).toEqual({
      label: "island",
      x: 3520,
      y: 0,
    });
    expect(host.calls.find((c) => c.cmd === "island_pin_to_screen_top")?.args).toEqual({ topOffset: 0 });
  });

  it("shows after placing, and leaves the window where it is without displays", async () => {
    host.on("island_metrics", () => []);
    await new IslandWindow().show();
    expect(commands()).toEqual(["island_metrics", "outer_size", "show"]);
  });

  it.each(["island_metrics", "plugin:window|cursor_position", "island_pin_to_screen_top"])(
    "fails to show when %s fails",
    async (failing) => {
      host.failing(failing, "boom");
      await expect(new IslandWindow().show()).rejects.toThrow("boom");
      expect(commands()).not.toContain("show");
    },
  );

  it("hides click-through", async () => {
    const island = new IslandWindow();
    await island.initialize();
    host.calls.length = 0;
    await island.hide();
    // Already click-through: only the hide reaches the window.
    expect(commands()).toEqual(["hide"]);
  });
});

describe("click-through polling", () => {
  const REGION = { x: 0, y: 0, width: 200, height: 36 };
  // Window at 3520,0 with scale 2: the region covers x 3520..3919, y 0..71.

  it("takes the mouse only over the region, polling every 100 ms and calling on change only", async () => {
    vi.useFakeTimers();
    const island = new IslandWindow();
    await island.initialize();
    host.calls.length = 0;

    cursor = { x: 3600, y: 30 };
    island.setInteractiveRegion(REGION);
    await vi.advanceTimersByTimeAsync(0);
    expect(ignoreValues()).toEqual([false]);

    await vi.advanceTimersByTimeAsync(300);
    expect(ignoreValues()).toEqual([false]);

    cursor = { x: 3920, y: 30 };
    await vi.advanceTimersByTimeAsync(100);
    expect(ignoreValues()).toEqual([false, true]);
    // The origin was read once for the region and kept.
    expect(commands("outer_position")).toHaveLength(1);
    expect(commands("scale_factor")).toHaveLength(1);

    island.setInteractiveRegion(null);
    cursor = { x: 3600, y: 30 };
    await vi.advanceTimersByTimeAsync(500);
    expect(ignoreValues()).toEqual([false, true]);
  });

  it("re-reads the origin after the window moved", async () => {
    vi.useFakeTimers();
    const island = new IslandWindow();
    island.setInteractiveRegion(REGION);
    await vi.advanceTimersByTimeAsync(0);
    await island.position();
    await vi.advanceTimersByTimeAsync(100);
    expect(commands("outer_position")).toHaveLength(2);
    island.stopInteractionTracking();
  });

  it("drops a check that was started before the region changed", async () => {
    vi.useFakeTimers();
    let release: (value: unknown) => void = () => {};
    host.on("plugin:window|cursor_position", () => new Promise((resolve) => (release = resolve)));
    const island = new IslandWindow();
    island.setInteractiveRegion(REGION);
    await vi.advanceTimersByTimeAsync(0);
    island.setInteractiveRegion(null);
    await vi.advanceTimersByTimeAsync(0);
    release({ x: 3600, y: 30 });
    await vi.advanceTimersByTimeAsync(0);
    expect(ignoreValues()).toEqual([true]);
  });

  it("goes on after a failed window call", async () => {
    vi.useFakeTimers();
    host.failing("plugin:window|outer_position", "gone");
    const island = new IslandWindow();
    cursor = { x: 3600, y: 30 };
    island.setInteractiveRegion(REGION);
    await vi.advanceTimersByTimeAsync(0);
    expect(ignoreValues()).toEqual([]);
    host.on("plugin:window|outer_position", () => ({ x: 3520, y: 0 }));
    await vi.advanceTimersByTimeAsync(100);
    expect(ignoreValues()).toEqual([false]);
    island.stopInteractionTracking();
  });
});
