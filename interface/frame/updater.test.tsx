// The update manager in the main window: the flow that asks about (or ends) running sessions
// before installing and before restarting, and the boot effect and widget against the shell's
// updater, process restart, events and the island's topic.

import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";
import { installBrowserShims } from "../ui/test-support.ts";
import { ActiveSessionRegistry } from "./active-sessions.ts";
import { I18nProvider } from "./i18n.tsx";
import { PREFERENCES_QUERY_KEY } from "./preferences-view.tsx";
import { PreferenceDefaults } from "./preferences.ts";
import { UpdateFlow, UpdaterBoot, UpdaterWidget } from "./updater.tsx";
import { hostUpdater } from "./updater-shell.ts";
import { UpdaterStore, type UpdateHandle, type UpdaterShell } from "./updater-store.ts";

beforeAll(() => installBrowserShims());

// ------------------------------------------------------------------ the flow

function flowWorld({ critical, active, cancelFails = false }: { critical: boolean; active: boolean; cancelFails?: boolean }) {
  const handle: UpdateHandle = {
    version: "1.0.0",
    body: JSON.stringify({ changelog: "x", critical }),
    downloadAndInstall: vi.fn(async () => {}),
  };
  const shell: UpdaterShell = { check: vi.fn(async () => handle), restart: vi.fn(async () => {}) };
  const store = new UpdaterStore(shell);
  const registry = new ActiveSessionRegistry();
  const entry = {
    label: "Dictation",
    running: active,
    isActive: () => entry.running,
    cancel: vi.fn(async () => {
      if (cancelFails) throw new Error("the dictation would not stop");
      entry.running = false;
    }),
  };
  registry.registerSession("dictation", entry);
  const showError = vi.fn();
  const flow = new UpdateFlow({ store, registry, showError });
  return { handle, shell, store, entry, flow, showError };
}

/** Brings the world's store to "available" or "ready". */
async function reach(world: ReturnType<typeof flowWorld>, kind: "available" | "ready") {
  await world.store.checkNow();
  if (kind === "ready") await world.store.install();
  expect(world.store.getState().kind).toBe(kind);
}

/** Whether the world installed (for "available") or restarted (for "ready"). */
function ran(world: ReturnType<typeof flowWorld>, kind: "available" | "ready"): boolean {
  const fn = kind === "available" ? world.handle.downloadAndInstall : world.shell.restart;
  return vi.mocked(fn).mock.calls.length > 0;
}

describe("installing and restarting with running sessions", () => {
  const go = (world: ReturnType<typeof flowWorld>, kind: "available" | "ready") =>
    kind === "available" ? world.flow.startInstallation() : world.flow.requestRestart();

  it.each(["available", "ready"] as const)("%s, nothing running: goes straight on", async (kind) => {
    const world = flowWorld({ critical: false, active: false });
    await reach(world, kind);
    vi.mocked(world.handle.downloadAndInstall).mockClear();
    await go(world, kind);
    expect(world.flow.getQuestion()).toBeNull();
    expect(ran(world, kind)).toBe(true);
  });

  it.each(["available", "ready"] as const)("%s, a dictation running: asks first; Later changes nothing", async (kind) => {
    const world = flowWorld({ critical: false, active: true });
    await reach(world, kind);
    vi.mocked(world.handle.downloadAndInstall).mockClear();
    await go(world, kind);
    expect(world.flow.getQuestion()).toEqual({ purpose: kind === "available" ? "install" : "restart", labels: ["Dictation"] });
    expect(ran(world, kind)).toBe(false);
    world.flow.cancel();
    expect(world.flow.getQuestion()).toBeNull();
    expect(world.entry.cancel).not.toHaveBeenCalled();
    expect(world.store.getState().kind).toBe(kind);
  });

  it.each(["available", "ready"] as const)("%s, a dictation running: Install ends it, then goes on", async (kind) => {
    const world = flowWorld({ critical: false, active: true });
    await reach(world, kind);
    vi.mocked(world.handle.downloadAndInstall).mockClear();
    await go(world, kind);
    await world.flow.confirm();
    expect(world.entry.cancel).toHaveBeenCalledWith("app_update");
    expect(ran(world, kind)).toBe(true);
  });

  it.each(["available", "ready"] as const)("%s, critical: ends the dictation without asking", async (kind) => {
    const world = flowWorld({ critical: true, active: true });
    await reach(world, kind);
    vi.mocked(world.handle.downloadAndInstall).mockClear();
    await go(world, kind);
    expect(world.flow.getQuestion()).toBeNull();
    expect(world.entry.cancel).toHaveBeenCalledWith("app_update");
    expect(ran(world, kind)).toBe(true);
  });

  it.each([
    ["available", false],
    ["available", true],
    ["ready", false],
    ["ready", true],
  ] as const)("%s (critical %s): a session that will not stop is shown and not replaced", async (kind, critical) => {
    const world = flowWorld({ critical, active: true, cancelFails: true });
    await reach(world, kind);
    vi.mocked(world.handle.downloadAndInstall).mockClear();
    await go(world, kind);
    if (!critical) await world.flow.confirm();
    expect(world.showError).toHaveBeenCalledWith("the dictation would not stop");
    expect(ran(world, kind)).toBe(false);
    expect(world.store.getState().kind).toBe(kind);
  });
});

// ------------------------------------------------------------------ boot and widget

let host: FakeHost;
let published: unknown[];

beforeEach(() => {
  host = new FakeHost().install();
  published = [];
  host.on("plugin:process|restart", () => null);
});

afterEach(() => {
  cleanup();
  FakeHost.uninstall();
});

function mount(store: UpdaterStore, flow: UpdateFlow, { automatic = true } = {}) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  client.setQueryData(PREFERENCES_QUERY_KEY, { ...PreferenceDefaults, updates: { automatic } });
  const reveal = vi.fn(async () => {});
  render(
    <QueryClientProvider client={client}>
      <I18nProvider defaultLanguage="en">
        <UpdaterBoot store={store} flow={flow} reveal={reveal} enabled />
        <UpdaterWidget store={store} flow={flow} />
      </I18nProvider>
    </QueryClientProvider>,
  );
  return { client, reveal };
}

async function listenToStream() {
  const { listenEvent } = await import("./host-bridge.ts");
  await listenEvent<unknown>("updater:stream", ({ payload }) => published.push(payload));
}

function hostWorld(body: string, installBlocked: string | null = null) {
  const registry = new ActiveSessionRegistry();
  const store = new UpdaterStore(hostUpdater);
  const flow = new UpdateFlow({ store, registry, showError: vi.fn() });
  host.on("plugin:updater|check", () => ({
    rid: 7,
    version: "0.9.1",
    currentVersion: "0.9.0",
    date: "",
    body,
    installBlocked,
  }));
  let finishInstall: (error?: string) => void = () => {};
  host.on(
    "plugin:updater|download_and_install",
    () =>
      new Promise((resolve, reject) => {
        finishInstall = (error) => (error === undefined ? resolve(null) : reject(error));
      }),
  );
  return { registry, store, flow, finish: (error?: string) => finishInstall(error) };
}

it("menu-bar check, the card, install with progress, ready, and the island's restart", async () => {
  await listenToStream();
  const world = hostWorld("Faster start-up.");
  mount(world.store, world.flow, { automatic: false });
  await waitFor(() => expect(host.listenerCount("app:check-update")).toBe(1));
  expect(published).toEqual([{ kind: "state", ready: false }]);

  act(() => host.emitHost("app:check-update"));
  const card = await screen.findByText("New version available");
  expect(within(card.closest("[data-slot=update-card]") as HTMLElement).getByText("0.9.1")).toBeTruthy();

  await userEvent.click(screen.getByRole("button", { name: "Install & restart" }));
  await screen.findByText("Downloading");
  const install = host.calls.find((c) => c.cmd === "plugin:updater|download_and_install");
  expect(install?.args.rid).toBe(7);
  const channel = host.channelOf("plugin:updater|download_and_install", "onEvent");
  act(() => {
    host.sendFrame(channel, { index: 0, message: { event: "Started", data: { contentLength: 200 } } });
    host.sendFrame(channel, { index: 1, message: { event: "Progress", data: { chunkLength: 50 } } });
  });
  expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("25");

  act(() => world.finish());
  await screen.findByText("Update ready");
  await waitFor(() => expect(published.at(-1)).toEqual({ kind: "state", ready: true }));

  // The island subscribes again and asks for a replay, then asks for the restart.
  published.length = 0;
  await act(async () => host.emitHost("updater:actions", { kind: "request-replay" }));
  expect(published).toEqual([{ kind: "state", ready: true }]);
  await act(async () => host.emitHost("updater:actions", { kind: "restart" }));
  await waitFor(() => expect(host.calls.some((c) => c.cmd === "plugin:process|restart")).toBe(true));
});

it("the island's restart with a dictation running asks in the main window and brings it forward", async () => {
  const world = hostWorld("");
  world.registry.registerSession("dictation", { label: "Dictation", isActive: () => true, cancel: vi.fn(async () => {}) });
  const { reveal } = mount(world.store, world.flow, { automatic: false });
  await waitFor(() => expect(host.listenerCount("updater:actions")).toBe(1));
  await act(async () => {
    await world.store.checkNow();
    const installing = world.store.install();
    world.finish();
    await installing;
  });
  await act(async () => host.emitHost("updater:actions", { kind: "restart" }));
  const dialog = await screen.findByRole("alertdialog");
  expect(dialog.textContent).toContain("Dictation in progress. Installing will end the current session.");
  expect(reveal).toHaveBeenCalled();
  expect(host.calls.some((c) => c.cmd === "plugin:process|restart")).toBe(false);
  await userEvent.click(within(dialog).getByRole("button", { name: "Later" }));
  expect(host.calls.some((c) => c.cmd === "plugin:process|restart")).toBe(false);
});

it("a critical update opens the dialog without a way to dismiss it, then installs", async () => {
  const world = hostWorld(JSON.stringify({ changelog: "Fix", critical: true }));
  mount(world.store, world.flow);
  const dialog = await screen.findByRole("alertdialog");
  expect(within(dialog).getByText("Critical update required")).toBeTruthy();
  expect(screen.queryByText("New version available")).toBeNull();
  expect(within(dialog).queryByRole("button", { name: "Dismiss" })).toBeNull();
  await userEvent.keyboard("{Escape}");
  expect(screen.getByRole("alertdialog")).toBeTruthy();
  await userEvent.click(within(dialog).getByRole("button", { name: "Install 0.9.1 & restart" }));
  await screen.findByText("Installing 0.9.1…");
  expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBeNull();
});

it("automatic checks follow the preference; turning it off removes the offer", async () => {
  const world = hostWorld("");
  const { client } = mount(world.store, world.flow, { automatic: true });
  await screen.findByText("New version available");
  act(() => client.setQueryData(PREFERENCES_QUERY_KEY, { ...PreferenceDefaults, updates: { automatic: false } }));
  await waitFor(() => expect(screen.queryByText("New version available")).toBeNull());
  expect(host.calls.filter((c) => c.cmd === "plugin:updater|check")).toHaveLength(1);
});

it("a manual check that fails says so in a sentence, with the whole detail under Details", async () => {
  const world = hostWorld("");
  const detail =
    "update feed unreachable: Error resolving “releases.orvane.app”: Temporary failure in name resolution";
  host.failing("plugin:updater|check", detail);
  mount(world.store, world.flow, { automatic: false });
  await act(async () => world.store.checkNow());
  expect(screen.getByText("Update check failed")).toBeTruthy();
  expect(screen.getByText("Orvane could not reach the update server or could not use its answer.")).toBeTruthy();
  const details = screen.getByText("Details").closest("details") as HTMLElement;
  const text = within(details).getByText(detail);
  expect(text.className).not.toContain("truncate");
  await userEvent.click(screen.getByRole("button", { name: "Close" }));
  expect(screen.queryByText("Update check failed")).toBeNull();
});

it("a critical update whose download fails ends in a card the user can close", async () => {
  const world = hostWorld(JSON.stringify({ changelog: "Fix", critical: true }));
  mount(world.store, world.flow);
  const dialog = await screen.findByRole("alertdialog");
  await userEvent.click(within(dialog).getByRole("button", { name: "Install 0.9.1 & restart" }));
  await screen.findByText("Installing 0.9.1…");
  act(() => world.finish("download did not finish in time"));
  await screen.findByText("The update was not installed. Orvane is unchanged.");
  expect(screen.queryByRole("alertdialog")).toBeNull();
  await userEvent.click(screen.getByRole("button", { name: "Close" }));
  expect(screen.queryByText("The update was not installed. Orvane is unchanged.")).toBeNull();
});

it.each([false, true])("an update that cannot be put in place says so in the card (critical %s)", async (critical) => {
  const world = hostWorld(JSON.stringify({ changelog: "Fix", critical }), "the folder /opt/orvane cannot be written to");
  mount(world.store, world.flow);
  await screen.findByText("This update cannot be installed here: Orvane's folder cannot be written to.");
  expect(screen.getByText("the folder /opt/orvane cannot be written to")).toBeTruthy();
  expect(screen.queryByRole("button", { name: "Install & restart" })).toBeNull();
  expect(screen.queryByRole("alertdialog")).toBeNull();
  await userEvent.click(screen.getByRole("button", { name: "Dismiss" }));
  expect(screen.queryByText("New version available")).toBeNull();
});
