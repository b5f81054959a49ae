import { readFileSync } from "node:fs";
import type { ComponentType } from "react";
import { join } from "node:path";
import { act, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const createRootCalls = vi.hoisted(() => [] as Element[]);
const mountedRoots = vi.hoisted(() => [] as Array<{ unmount: () => void }>);

// Outside the shell the page's route check asks the network; here nobody answers.
beforeEach(() => {
  vi.stubGlobal(
    "fetch",
    vi.fn(async () => {
      throw new TypeError("offline");
    }),
  );
});
// Every page a test starts is taken down before the next test, and the work it scheduled
// (query retries, session reads, lazy engine loads) is cancelled or allowed to settle while the
// test environment still exists: work left over would run after the environment closes.
afterEach(async () => {
  await act(async () => {
    for (const root of mountedRoots.splice(0)) {
      root.unmount();
    }
  });
  const { serverDataCache } = await import("./frame/page-clients.ts");
  await serverDataCache.cancelQueries();
  serverDataCache.clear();
  await drainPendingWork();
  vi.unstubAllGlobals();
});

/** Lets the promise chains and zero-delay timers that are already queued run to the end. */
async function drainPendingWork(): Promise<void> {
  for (let turn = 0; turn < 5; turn += 1) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
}

vi.mock("react-dom/client", async (importOriginal) => {
  const actual = await importOriginal<typeof import("react-dom/client")>();
  return {
    ...actual,
    createRoot: (container: Element, options?: Parameters<typeof actual.createRoot>[1]) => {
      createRootCalls.push(container);
      const root = actual.createRoot(container, options);
      mountedRoots.push(root);
      return root;
    },
  };
});

interface PageCase {
  file: string;
  title: string;
  surface: string | null;
  viewport: string;
  entry: string;
  load: () => Promise<unknown>;
  rendered: (root: HTMLElement | null) => void;
  missingRoot: string;
}

const pages: PageCase[] = [
  {
    file: "index.html",
    title: "Orvane",
    surface: null,
    viewport: "width=device-width, initial-scale=1.0",
    entry: "/main.tsx",
    load: () => import("./main").then((page) => page.started),
    // Outside the shell nobody is signed in: the route guard fails without a back-end
    // answer, and the page shows its retry view instead of staying blank.
    rendered: (root) => expect(root?.childNodes.length).toBeGreaterThan(0),
    missingRoot: "#root not found",
  },
  {
    file: "island.html",
    title: "Orvane Island",
    surface: "island",
    viewport: "width=device-width, initial-scale=1.0, viewport-fit=cover",
    entry: "/island/main.tsx",
    load: () => import("./island/main"),
    // Outside the shell the streams and the wiring fail (logged); the hidden bar is drawn.
    rendered: (root) => expect(root?.querySelector('[data-state="hidden"]')).not.toBeNull(),
    missingRoot: "#root not found",
  },
];

function parsePage(file: string): Document {
  const text = readFileSync(join(import.meta.dirname, file), "utf8");
  return new DOMParser().parseFromString(text, "text/html");
}

describe.each(pages)("$file", (page) => {
  beforeEach(() => {
    vi.resetModules();
    createRootCalls.length = 0;
  });

  afterEach(() => {
    document.body.innerHTML = "";
  });

  it("carries the root attributes, charset, viewport and title", () => {
    const doc = parsePage(page.file);
    const html = doc.documentElement;
    expect(html.getAttribute("lang")).toBe("en");
    expect(html.getAttribute("data-theme")).toBe("dark");
    expect(html.getAttribute("data-accent")).toBe("terracotta");
    expect(html.getAttribute("data-surface")).toBe(page.surface);
    expect(doc.querySelector("meta[charset]")?.getAttribute("charset")?.toLowerCase()).toBe("utf-8");
    expect(doc.querySelector('meta[name="viewport"]')?.getAttribute("content")).toBe(page.viewport);
    expect(doc.title).toBe(page.title);
  });

  it("has one empty #root, one module script, the shared style sheet and no inline script", () => {
    const doc = parsePage(page.file);
    const roots = doc.querySelectorAll("#root");
    expect(roots).toHaveLength(1);
    expect(roots[0]?.childNodes).toHaveLength(0);

    const scripts = [...doc.querySelectorAll("script")];
    expect(scripts.map((s) => [s.type, s.getAttribute("src"), s.textContent])).toEqual([
      ["module", page.entry, ""],
    ]);

    const sheets = [...doc.querySelectorAll('link[rel="stylesheet"]')];
    expect(sheets.map((l) => l.getAttribute("href"))).toEqual(["/ui/global.css"]);
  });

  it("mounts its React root on #root", async () => {
    document.body.innerHTML = parsePage(page.file).body.innerHTML;
    const root = document.getElementById("root");

    await act(async () => {
      await page.load();
    });

    expect(createRootCalls).toEqual([root]);
    page.rendered(root);
  }, 30_000);

  it("refuses to start without #root", async () => {
    document.body.innerHTML = "";
    await expect(page.load()).rejects.toThrow(page.missingRoot);
    expect(createRootCalls).toEqual([]);
  });
});

describe("index.html start", () => {
  afterEach(() => {
    document.body.innerHTML = "";
  });

  it("starts without the legacy local-storage keys", async () => {
    vi.resetModules();
    localStorage.setItem("recording_widget_position", "{\"x\":1}");
    localStorage.setItem("orvane:lang", "en");
    document.body.innerHTML = '<div id="root"></div>';
    await act(async () => {
      await (await import("./main")).started;
    });
    expect(localStorage.getItem("recording_widget_position")).toBeNull();
    expect(localStorage.getItem("orvane:lang")).toBe("en");
  });

  it("fills every place of the boot set with a member that does something", async () => {
    vi.resetModules();
    document.body.innerHTML = '<div id="root"></div>';
    await act(async () => {
      await (await import("./main")).started;
    });
    const { bootMembers, unregisteredBootMembers } = await import("./frame/boot-effects.tsx");
    expect(unregisteredBootMembers()).toEqual([]);
    for (const mac of [true, false]) {
      const members = bootMembers(mac);
      expect(members.map((member) => member.name)).toContain("DictationBoot");
      expect(await emptyMembers(members)).toEqual([]);
    }
  });

  it("the boot set check sees through a member whose code loads later", async () => {
    const { deferredBootMember } = await import("./frame/boot-effects.tsx");
    const Working = () => {
      useState(0);
      return null;
    };
    const members = [
      { name: "DictationBoot", Component: deferredBootMember("DictationBoot", async () => () => null) },
      { name: "MeetingsBoot", Component: deferredBootMember("MeetingsBoot", async () => Working) },
    ];
    expect(await emptyMembers(members)).toEqual(["DictationBoot"]);
  });
});

/** The members that fill their place without doing anything, deferred ones once loaded. */
async function emptyMembers(members: Array<{ name: string; Component: ComponentType }>): Promise<string[]> {
  const { isDeferredBootMember } = await import("./frame/boot-effects.tsx");
  const empty: string[] = [];
  for (const { name, Component } of members) {
    const mounted = isDeferredBootMember(Component) ? await Component.load() : Component;
    if (isEmptySlot(mounted)) {
      empty.push(name);
    }
  }
  return empty;
}

/**
 * A member that renders nothing without calling a single hook: it can start nothing and stop
 * nothing, so it only fills a place. Called outside React, any hook call throws.
 */
function isEmptySlot(Component: ComponentType): boolean {
  if (typeof Component !== "function" || (Component.prototype as { render?: unknown } | undefined)?.render !== undefined) {
    return false;
  }
  const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
  try {
    return (Component as (props: object) => unknown)({}) === null;
  } catch {
    return false;
  } finally {
    quiet.mockRestore();
  }
}
