// The strip the window's layout gives up for the update card: as tall as the card and its
// margin while a card is shown, none once it is dismissed; the layouts use it.

import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";
import { ActiveSessionRegistry } from "./active-sessions.ts";
import { I18nProvider } from "./i18n.tsx";
import { UpdateFlow, UpdaterWidget } from "./updater.tsx";
import { UpdaterStore, type UpdaterShell } from "./updater-store.ts";

let resize: (() => void)[] = [];
let cardHeight = 120;

beforeEach(() => {
  new FakeHost().install();
  resize = [];
  cardHeight = 120;
  vi.stubGlobal(
    "ResizeObserver",
    class {
      constructor(private readonly callback: () => void) {}
      observe() {
        resize.push(this.callback);
      }
      disconnect() {}
      unobserve() {}
    },
  );
  Object.defineProperty(HTMLElement.prototype, "offsetHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return this.dataset.slot === "updater-widget" ? cardHeight : 0;
    },
  });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  FakeHost.uninstall();
  document.documentElement.style.removeProperty("--update-card-space");
});

const space = () => document.documentElement.style.getPropertyValue("--update-card-space");

it("while the card is shown the window keeps a strip as tall as the card and its margin", async () => {
  const shell: UpdaterShell = {
    check: vi.fn(async () => ({ version: "1.0.0", body: "Faster.", downloadAndInstall: vi.fn(async () => {}) })),
    restart: vi.fn(async () => {}),
  };
  const store = new UpdaterStore(shell);
  const flow = new UpdateFlow({ store, registry: new ActiveSessionRegistry(), showError: vi.fn() });
  render(
    <QueryClientProvider client={new QueryClient()}>
      <I18nProvider defaultLanguage="en">
        <UpdaterWidget store={store} flow={flow} />
      </I18nProvider>
    </QueryClientProvider>,
  );
  expect(space()).toBe("");
  await act(() => store.checkNow());
  await screen.findByText("New version available");
  expect(space()).toBe("144px");

  cardHeight = 180;
  act(() => resize.forEach((callback) => callback()));
  expect(space()).toBe("204px");

  await userEvent.click(screen.getByRole("button", { name: "Dismiss" }));
  expect(space()).toBe("");
});

it("the main window's layouts take their height less that strip", () => {
  const css = readFileSync(join(import.meta.dirname, "../ui/global.css"), "utf8");
  expect(css).toMatch(/@utility h-window \{\s*height: calc\(100vh - var\(--update-card-space, 0px\)\);/);
  const layout = readFileSync(join(import.meta.dirname, "shell-layout.tsx"), "utf8");
  expect(layout.match(/\bh-window\b/g)).toHaveLength(2);
  expect(layout).not.toMatch(/\bh-screen\b/);
});
