// The hotkey step against a stand-in dictation engine, the fake back-end and a stand-in
// global-shortcut service: the titles and checklist follow the engine, the step moves on once
// after hold, speech and release, and changing the shortcut reports how it went.

import { act, cleanup, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, expect, it } from "vitest";
import { IDLE_SNAPSHOT, type DictationHistoryItem, type DictationSnapshot } from "../../dictation/actor.ts";
import { DictationShortcutBinder } from "../../dictation/shortcut-registrar.ts";
import { useFakeBackend } from "../../tests/fake-backend.ts";
import { installBrowserShims } from "../../ui/test-support.ts";
import type { SnapshotSource } from "../use-shortcuts.ts";
import { renderWalk, setUpWorld, storedStatus, tearDownWorld, type OnboardingWorld } from "./harness.test-support.tsx";
import { HotkeyStep } from "./hotkey.tsx";

beforeAll(installBrowserShims);

const fake = useFakeBackend();
let world: OnboardingWorld | undefined;
let binder: DictationShortcutBinder | null;
/** Combinations bound through the stand-in global-shortcut service, and those other programs hold. */
let bound: Set<string>;
let takenElsewhere: Set<string>;

beforeEach(async () => {
  world = await setUpWorld(fake());
  bound = new Set();
  takenElsewhere = new Set();
  binder = null;
  world.host
    .on("plugin:global_shortcut|register", ({ shortcut }) => {
      const combo = String(shortcut);
      if (takenElsewhere.has(combo) || bound.has(combo)) throw `${combo} is already registered`;
      bound.add(combo);
      return null;
    })
    .on("plugin:global_shortcut|unregister", ({ shortcut }) => bound.delete(String(shortcut)) && null)
    .on("plugin:global_shortcut|is_registered", ({ shortcut }) => bound.has(String(shortcut)) || takenElsewhere.has(String(shortcut)))
    .on("hold_listener_start_capture", () => null)
    .on("hold_listener_stop_capture", () => null);
});

afterEach(async () => {
  cleanup();
  await binder?.unbind();
  tearDownWorld(world);
  world = undefined;
});

/** A dictation engine stand-in the step follows. */
function engine(initial: Partial<DictationSnapshot> = {}) {
  let current: DictationSnapshot = { ...IDLE_SNAPSHOT, ...initial };
  const listeners = new Set<() => void>();
  const source: SnapshotSource = {
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getSnapshot: () => current,
  };
  const set = (patch: Partial<DictationSnapshot>) =>
    act(() => {
      current = { ...current, ...patch };
      for (const listener of listeners) listener();
    });
  return { source, set };
}

const done: DictationHistoryItem = {
  sessionId: "s-1",
  finalText: "Hello there.",
  rawTranscript: "hello there",
  cleanupApplied: true,
  insertMethod: "clipboard",
  completedAt: new Date("2026-12-17T01:00:00Z"),
};

const Marker = () => <p>next screen</p>;
async function show(source: SnapshotSource) {
  return renderWalk(world!, "/onboarding/hotkey", { hotkey: () => <HotkeyStep source={source} />, notifications: Marker });
}
const checks = () =>
  [...document.querySelectorAll("[data-slot=practice-checklist] li")].map((li) => li.getAttribute("data-done")).join(" ");

it("hold, speak, release: the titles and checklist follow, the next step is stored, then opened", async () => {
  const { source, set } = engine();
  const { pathname } = await show(source);
  await screen.findByText("Try your hotkey.");
  await waitFor(() => expect(document.querySelectorAll("[data-slot=key-cap]").length).toBe(3));
  expect(screen.getByText("Your dictation will appear here…")).toBeTruthy();

  set({ state: "recording" });
  expect(screen.getByText("Listening… say something.")).toBeTruthy();
  expect(document.querySelector("[data-slot=key-cap-row]")?.getAttribute("data-pressed")).toBe("true");
  set({ transcript: "hello there" });
  expect(screen.getByText("Got it. Now release.")).toBeTruthy();
  expect(screen.getByText("hello there")).toBeTruthy();
  expect(checks()).toBe("true true false");

  set({ state: "completed", transcript: "", history: [done] });
  expect(screen.getByText("Nailed it.")).toBeTruthy();
  expect(screen.getByText("Hello there.")).toBeTruthy();
  expect(checks()).toBe("true true true");
  await waitFor(async () => expect((await storedStatus(world!)).step).toBe("notifications"));
  await screen.findByText("next screen");
  expect(pathname()).toBe("/onboarding/notifications");
});

it("a dictation completed earlier counts as released: holding and speaking is enough", async () => {
  const { source, set } = engine({ history: [done] });
  const { pathname } = await show(source);
  await screen.findByText("Try your hotkey.");
  expect(checks()).toBe("false false true");
  set({ state: "recording" });
  set({ transcript: "again" });
  expect(screen.getByText("Nailed it.")).toBeTruthy();
  await screen.findByText("next screen");
  expect(pathname()).toBe("/onboarding/notifications");
});

it("a failed write keeps the user on the step and is not retried on this visit", async () => {
  const { source, set } = engine();
  const { pathname, cache } = await show(source);
  await screen.findByText("Try your hotkey.");
  await fake().fault({ path: "/trpc/onboarding.setStep", status: 500, times: 5 });
  await fake().clearRequests();
  set({ state: "recording", transcript: "hi" });
  set({ state: "completed", transcript: "", history: [done] });
  await waitFor(async () => expect((await fake().requests()).filter((r) => r.path.includes("setStep"))).toHaveLength(1));
  await waitFor(() => expect(cache.getMutationCache().getAll()[0]?.state.status).toBe("error"));
  set({ state: "recording", transcript: "again" });
  set({ state: "completed", transcript: "", history: [done, done] });
  expect(pathname()).toBe("/onboarding/hotkey");
  expect((await fake().requests()).filter((r) => r.path.includes("setStep"))).toHaveLength(1);
  expect((await storedStatus(world!)).step).toBe("microphone");
});

async function changeShortcutTo(keys: string) {
  await userEvent.click(await screen.findByRole("button", { name: "Choose another shortcut" }));
  const dialog = await screen.findByRole("dialog");
  await userEvent.keyboard(keys);
  const save = within(dialog).getByRole("button", { name: "Save" }) as HTMLButtonElement;
  await waitFor(() => expect(save.disabled).toBe(false));
  return save;
}

it.each([
  ["a free combination is stored and bound", false, "Shortcut updated", "Alt+Shift+K"],
  ["a combination held by another program keeps the old one", true, "Failed to update shortcut", "Ctrl+Alt+Space"],
])("%s", async (_, taken, toastText, kept) => {
  binder = new DictationShortcutBinder({ listShortcuts: () => world!.api.shortcuts.list.query() });
  await binder.bind({ onPress: () => {} });
  const { source } = engine();
  await show(source);
  const save = await changeShortcutTo("{Alt>}{Shift>}k{/Shift}{/Alt}");
  if (taken) takenElsewhere.add("Alt+Shift+K");
  await userEvent.click(save);
  expect(screen.queryByRole("dialog")).toBeNull();
  await screen.findByText(toastText);
  if (taken) expect(screen.getByText("This shortcut is already used by another app.")).toBeTruthy();
  const stored = (await world!.api.shortcuts.list.query()).find((entry) => entry.action === "dictation");
  expect(stored?.currentCombo).toBe(kept);
  expect(binder.combo).toBe(kept);
});
