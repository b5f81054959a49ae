// The general settings page on a stand-in shell, the real preferences store, a stand-in for the
// web view's media devices and the loopback fake back-end for the two data wipes.

import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { act, cleanup, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast, Toaster } from "sonner";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost, FakeStores } from "../tests/fake-host.ts";
import { routeShellHttp, useFakeBackend, type FakeBackend } from "../tests/fake-backend.ts";
import { createAuthClient } from "../frame/auth-client.ts";
import { BackendClientProvider, createApiClient, createServerDataCache } from "../frame/backend-client.ts";
import { I18nProvider } from "../frame/i18n.tsx";
import { setPreferenceSection } from "../frame/preferences.ts";
import { PreferencesRelay } from "../frame/preferences-view.tsx";
import { openStore } from "../frame/store.ts";
import { ThemeProvider } from "../frame/theme.tsx";
import { textTables } from "../texts/index.ts";
import { installBrowserShims } from "../ui/test-support.ts";
import { barHeight, barLevels } from "./mic-stream-waveform.tsx";
import { DUCK_WRITE_DELAY_MS, GeneralScreen, updateStatusText, useReducePercent, type UpdateKind } from "./general.tsx";

beforeAll(installBrowserShims);
// Each test signs in and renders the whole page; a loaded machine needs more than the default.
vi.setConfig({ testTimeout: 20_000 });

// ---------------------------------------------------------------- the web view's media devices

interface FakeDevice {
  deviceId: string;
  label: string;
}

class FakeTrack {
  stopped = false;
  stop() {
    this.stopped = true;
  }
}

class FakeMediaDevices extends EventTarget {
  devices: FakeDevice[] = [];
  /** Names stay empty until a stream was opened once, as a web view does before access. */
  namesHidden = false;
  failure: Error | null = null;
  readonly opened: { constraints: MediaStreamConstraints; track: FakeTrack }[] = [];

  async enumerateDevices() {
    return this.devices.map((device) => ({
      kind: "audioinput",
      deviceId: device.deviceId,
      label: this.namesHidden ? "" : device.label,
      groupId: "",
    }));
  }

  async getUserMedia(constraints: MediaStreamConstraints) {
    if (this.failure !== null) throw this.failure;
    this.namesHidden = false;
    const track = new FakeTrack();
    this.opened.push({ constraints, track });
    return { getTracks: () => [track] } as unknown as MediaStream;
  }
}

// ---------------------------------------------------------------- page set-up

const fake = useFakeBackend();
const stores = new FakeStores();
let backend: FakeBackend;
let host: FakeHost;
let media: FakeMediaDevices;
let cache: QueryClient;
let outboxClears: number;
let permission: string;

beforeEach(async () => {
  backend = fake();
  permission = "granted";
  outboxClears = 0;
  host = new FakeHost()
    .withStores(stores)
    .on("plugin:os|platform", () => "macos")
    .on("plugin:opener|open_url", () => null)
    .on("plugin:app|version", () => "0.9.0")
    .on("app_icon_get", () => "light")
    .on("app_icon_set", () => null)
    .on("launch_is_enabled", () => false)
    .on("launch_set", () => null)
    .on("window_set_dock_icon_visible", () => null)
    .on("microphone_check_permission", () => permission)
    .on("microphone_request_permission", () => permission)
    .install();
  routeShellHttp(host, backend.url);
  const auth = createAuthClient({ settings: async () => ({ backendUrl: backend.url, websiteUrl: "https://orvane.app" }) });
  expect((await auth.signIn.email({ email: "ada@example.test", password: "correct horse battery" })).error).toBeNull();
  auth.dispose();
  // Every test starts from an empty preferences file (the defaults).
  const preferencesFile = await openStore("preferences.json");
  await preferencesFile.clear();
  await preferencesFile.save();
  media = new FakeMediaDevices();
  media.devices = [
    { deviceId: "d1", label: "Built-in Microphone" },
    { deviceId: "d2", label: "USB Headset" },
  ];
  Object.defineProperty(navigator, "mediaDevices", { value: media, configurable: true });
  cache = createServerDataCache();
  host.calls.length = 0;
});

afterEach(() => {
  toast.dismiss();
  cleanup();
  FakeHost.uninstall();
  localStorage.clear();
});

async function show(updateKind: UpdateKind = "idle") {
  const api = createApiClient(backend.url);
  await act(async () => {
    render(
      <I18nProvider defaultLanguage="en">
        <ThemeProvider>
          <QueryClientProvider client={cache}>
            <BackendClientProvider trpcClient={api} queryClient={cache}>
              <PreferencesRelay />
              <GeneralScreen
                updateKind={updateKind}
                clearOutbox={async () => {
                  outboxClears += 1;
                }}
              />
              <Toaster />
            </BackendClientProvider>
          </QueryClientProvider>
        </ThemeProvider>
      </I18nProvider>,
    );
  });
  // The preferences have loaded once the switches are enabled.
  await waitFor(() => expect(switchNamed("Play sound on record").hasAttribute("disabled")).toBe(false));
}

const switchNamed = (name: string) => screen.getByRole("switch", { name });
const saved = () => stores.saved("preferences.json") as Record<string, Record<string, unknown>>;
const callsOf = (cmd: string) => host.calls.filter((call) => call.cmd === cmd).map((call) => call.args);

// ---------------------------------------------------------------- preferences

describe("preference controls", () => {
  it.each([
    ["Keep the microphone ready after dictation", "audio", "keepWarm", false],
    ["Lower other audio while dictating", "audio", "duckOtherApps", true],
    ["Start in menu bar", "behavior", "startInMenuBar", true],
    ["Play sound on record", "behavior", "playSoundOnRecord", false],
    ["Always show the island", "island", "alwaysVisible", true],
    ["Suggest capturing detected calls", "meetings", "proposeDetectedCalls", false],
    ["Automatic updates", "updates", "automatic", false],
  ])("the switch %s writes %s.%s = %s", async (name, section, key, value) => {
    await show();
    await userEvent.click(switchNamed(name));
    await waitFor(() => expect(saved()[section]?.[key]).toBe(value));
    expect(switchNamed(name).getAttribute("aria-checked")).toBe(String(value));
  });

  it("hiding the dock icon applies at once; starting in the menu bar waits for the next launch", async () => {
    await show();
    await userEvent.click(switchNamed("Start in menu bar"));
    await waitFor(() => expect(saved().behavior?.startInMenuBar).toBe(true));
    expect(callsOf("window_set_dock_icon_visible")).toEqual([{ visible: true }]);
    await userEvent.click(switchNamed("Hide dock icon"));
    await waitFor(() => expect(callsOf("window_set_dock_icon_visible").at(-1)).toEqual({ visible: false }));
  });

  it.each([
    ["Show system notifications", "All", "systemMode", "all"],
    ["Show system notifications", "Off", "systemMode", "off"],
    ["Menu bar indicator", "Timer", "menuBarIndicator", "timer"],
  ])("the %s item %s writes notifications.%s", async (group, item, key, value) => {
    await show();
    const bar = screen.getByRole("radiogroup", { name: group });
    await userEvent.click(within(bar).getByRole("radio", { name: item }));
    await waitFor(() => expect(saved().notifications?.[key]).toBe(value));
    expect(within(bar).getByRole("radio", { name: item }).getAttribute("aria-checked")).toBe("true");
  });

  it("a failed write leaves the control on its stored value and shows nothing", async () => {
    await show();
    host.failing("plugin:store|save", "disk full");
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await userEvent.click(switchNamed("Play sound on record"));
    await waitFor(() => expect(switchNamed("Play sound on record").hasAttribute("disabled")).toBe(false));
    expect(switchNamed("Play sound on record").getAttribute("aria-checked")).toBe("true");
    expect(screen.queryByRole("alert")).toBeNull();
    error.mockRestore();
  });

  it("the language picker refuses to remove the last language", async () => {
    await setPreferenceSection("dictation", { defaultLanguages: ["en"] });
    await show();
    await userEvent.click(screen.getByRole("button", { name: "Default dictation languages" }));
    const saves = stores.saves.get("preferences.json");
    await userEvent.click(screen.getByRole("option", { name: /English/ }));
    expect(screen.getByRole("option", { name: /English/ }).getAttribute("aria-selected")).toBe("true");
    expect(stores.saves.get("preferences.json")).toBe(saves);
  });

  it("with lowering off the slider is disabled and shows the stored percentage", async () => {
    await setPreferenceSection("audio", { duckPercent: 65 });
    await show();
    const slider = screen.getByRole("slider", { name: "Volume reduction" });
    expect(slider.hasAttribute("data-disabled")).toBe(true);
    expect(screen.getByText("65%")).toBeTruthy();
  });
});

describe("reduce-by percentage", () => {
  it("follows every move, writes once 150 ms after the last one and again at release", () => {
    vi.useFakeTimers();
    try {
      const write = vi.fn();
      const { result, unmount } = renderHook(() => useReducePercent(50, write));
      for (const step of [55, 60, 65, 70]) {
        act(() => result.current.move(step));
        expect(result.current.value).toBe(step);
        act(() => vi.advanceTimersByTime(DUCK_WRITE_DELAY_MS - 1));
      }
      expect(write).not.toHaveBeenCalled();
      act(() => vi.advanceTimersByTime(1));
      expect(write.mock.calls).toEqual([[70]]);
      act(() => result.current.release(70));
      expect(write.mock.calls).toEqual([[70], [70]]);
      act(() => result.current.move(75));
      unmount();
      vi.advanceTimersByTime(DUCK_WRITE_DELAY_MS * 2);
      expect(write).toHaveBeenCalledTimes(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a release cancels the pending write; the value follows a new stored one", () => {
    vi.useFakeTimers();
    try {
      const write = vi.fn();
      const { result, rerender } = renderHook(({ stored }) => useReducePercent(stored, write), {
        initialProps: { stored: 50 },
      });
      act(() => result.current.move(60));
      act(() => result.current.release(60));
      vi.advanceTimersByTime(DUCK_WRITE_DELAY_MS * 2);
      expect(write.mock.calls).toEqual([[60]]);
      rerender({ stored: 30 });
      expect(result.current.value).toBe(30);
    } finally {
      vi.useRealTimers();
    }
  });
});

// ---------------------------------------------------------------- host settings

describe("app icon and launch at login", () => {
  it("shows the host's icon, and a change replaces it only when the host took it", async () => {
    await show();
    const dark = screen.getByRole("button", { name: "Icon: Dark" });
    const light = screen.getByRole("button", { name: "Icon: Light" });
    await waitFor(() => expect(light.getAttribute("aria-pressed")).toBe("true"));
    host.failing("app_icon_set", "no icon file");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await userEvent.click(dark);
    await waitFor(() => expect(dark.hasAttribute("disabled")).toBe(false));
    expect(light.getAttribute("aria-pressed")).toBe("true");
    host.on("app_icon_set", () => null);
    await userEvent.click(dark);
    await waitFor(() => expect(dark.getAttribute("aria-pressed")).toBe("true"));
    expect(callsOf("app_icon_set")).toEqual([{ variant: "dark" }, { variant: "dark" }]);
    warn.mockRestore();
  });

  it("a failed icon read shows the dark icon", async () => {
    host.failing("app_icon_get", "unreadable");
    await show();
    expect(screen.getByRole("button", { name: "Icon: Dark" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("launch at login shows the state read again after the change; a failure keeps the switch", async () => {
    let enabled = false;
    host.on("launch_is_enabled", () => enabled).on("launch_set", (args) => {
      enabled = args.enabled === true;
      return null;
    });
    await show();
    const launch = switchNamed("Launch at startup");
    await userEvent.click(launch);
    await waitFor(() => expect(launch.getAttribute("aria-checked")).toBe("true"));
    expect(callsOf("launch_set")).toEqual([{ enabled: true }]);
    host.failing("launch_set", "autostart folder read-only");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await userEvent.click(launch);
    await waitFor(() => expect(launch.hasAttribute("disabled")).toBe(false));
    expect(launch.getAttribute("aria-checked")).toBe("true");
    warn.mockRestore();
  });
  it("an autostart entry of the user's own: the switch is off, cannot be changed and says why", async () => {
    const text = "the user's own autostart entry is left as it is: /home/ada/.config/autostart/orvane.desktop";
    host.failing("launch_is_enabled", `is_enabled: ${text}`).failing("launch_set", `enable: ${text}`);
    await show();
    const launch = switchNamed("Launch at startup");
    await waitFor(() => expect(launch.hasAttribute("disabled")).toBe(true));
    expect(launch.getAttribute("aria-checked")).toBe("false");
    expect(screen.getByText(/Your own autostart entry for Orvane is in your autostart folder/)).toBeTruthy();
    expect(callsOf("launch_set")).toEqual([]);
  });

  it("the user's own entry met while switching on shows the same and keeps the switch off", async () => {
    let usersEntry = false;
    const text = "the user's own autostart entry is left as it is: /home/ada/.config/autostart/orvane.desktop";
    host
      .on("launch_is_enabled", () => {
        if (usersEntry) throw `is_enabled: ${text}`;
        return false;
      })
      .on("launch_set", () => {
        usersEntry = true;
        throw `enable: ${text}`;
      });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await show();
    const launch = switchNamed("Launch at startup");
    await waitFor(() => expect(launch.hasAttribute("disabled")).toBe(false));
    await userEvent.click(launch);
    await waitFor(() => expect(launch.hasAttribute("disabled")).toBe(true));
    expect(launch.getAttribute("aria-checked")).toBe("false");
    expect(screen.getByText(/Your own autostart entry for Orvane is in your autostart folder/)).toBeTruthy();
    warn.mockRestore();
  });
});

// ---------------------------------------------------------------- microphone

describe("input device and level test", () => {
  it("blocked access offers Allow; granting it elsewhere shows the devices when the window regains focus", async () => {
    permission = "denied";
    await show();
    expect(await screen.findByText("Microphone access is blocked. Open System Settings to allow it.")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Allow microphone" }));
    await waitFor(() =>
      expect(callsOf("plugin:opener|open_url")).toEqual([
        { url: "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone" },
      ]),
    );
    expect(callsOf("microphone_request_permission")).toHaveLength(1);
    permission = "granted";
    act(() => host.emitHost("window:focus-changed", { label: "main", focused: true }));
    expect(await screen.findByRole("combobox", { name: "Input device" })).toBeTruthy();
    expect(await screen.findByText("Orvane will use this microphone for all dictation.")).toBeTruthy();
  });

  it.each([
    ["not_determined", "Grant microphone access to choose an input device."],
    ["denied", "Microphone access is blocked. Open System Settings to allow it."],
  ])("permission %s shows its hint and the Allow button", async (state, hint) => {
    permission = state;
    await show();
    expect(await screen.findByText(hint)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Allow microphone" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Test" }).hasAttribute("disabled")).toBe(true);
  });

  it("hidden names are read after a temporary stream; an empty name reads Microphone", async () => {
    media.namesHidden = true;
    media.devices = [
      { deviceId: "d1", label: "  Built-in Microphone " },
      { deviceId: "d2", label: "" },
    ];
    await show();
    await userEvent.click(await screen.findByRole("combobox", { name: "Input device" }));
    expect((await screen.findAllByRole("option")).map((option) => option.textContent)).toEqual([
      "Built-in Microphone",
      "Microphone",
    ]);
    expect(media.opened).toHaveLength(1);
    expect(media.opened[0]?.track.stopped).toBe(true);
  });

  it("no device: the empty hint, a disabled select and no test", async () => {
    media.devices = [];
    await show();
    expect(await screen.findByText("No input device detected.")).toBeTruthy();
    expect(screen.getByRole("combobox", { name: "Input device" }).hasAttribute("disabled")).toBe(true);
    expect(screen.getByRole("button", { name: "Test" }).hasAttribute("disabled")).toBe(true);
  });

  it("choosing a device stops the test, stores its label and confirms", async () => {
    await show();
    await userEvent.click(await screen.findByRole("button", { name: "Test" }));
    await screen.findByRole("button", { name: "Stop" });
    const test = media.opened.at(-1);
    await userEvent.click(screen.getByRole("combobox", { name: "Input device" }));
    await userEvent.click(await screen.findByRole("option", { name: "USB Headset" }));
    await waitFor(() => expect(saved().audio?.inputDeviceLabel).toBe("USB Headset"));
    expect(test?.track.stopped).toBe(true);
    expect(await screen.findByText("Microphone updated")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Test" })).toBeTruthy();
  });

  it("the test opens the chosen device; Stop, another test and leaving stop its tracks", async () => {
    await setPreferenceSection("audio", { inputDeviceLabel: "USB Headset" });
    await show();
    await userEvent.click(await screen.findByRole("button", { name: "Test" }));
    await screen.findByRole("button", { name: "Stop" });
    expect(media.opened.at(-1)?.constraints).toEqual({ audio: { deviceId: { exact: "d2" } } });
    await userEvent.click(screen.getByRole("button", { name: "Stop" }));
    expect(media.opened.at(-1)?.track.stopped).toBe(true);
    await userEvent.click(screen.getByRole("button", { name: "Test" }));
    await screen.findByRole("button", { name: "Stop" });
    const last = media.opened.at(-1);
    expect(last?.track.stopped).toBe(false);
    cleanup();
    expect(last?.track.stopped).toBe(true);
  });

  it("a chosen device that is unplugged shows as missing, and the system default takes it back", async () => {
    await setPreferenceSection("audio", { inputDeviceLabel: "Unplugged Mic" });
    await show();
    const select = await screen.findByRole("combobox", { name: "Input device" });
    await waitFor(() => expect(select.textContent).toBe("Unplugged Mic (not connected)"));
    expect(screen.getByText(/^This microphone is not connected/)).toBeTruthy();
    await userEvent.click(select);
    await userEvent.click(await screen.findByRole("option", { name: "System default" }));
    await waitFor(() => expect(saved().audio?.inputDeviceLabel).toBeNull());
    expect(await screen.findByText("Microphone updated")).toBeTruthy();
    expect(screen.getByText("Orvane will use this microphone for all dictation.")).toBeTruthy();
  });

  it("a device that is gone tests the default input; a refused stream says why", async () => {
    await setPreferenceSection("audio", { inputDeviceLabel: "Unplugged Mic" });
    await show();
    await userEvent.click(await screen.findByRole("button", { name: "Test" }));
    await screen.findByRole("button", { name: "Stop" });
    expect(media.opened.at(-1)?.constraints).toEqual({ audio: true });
    await userEvent.click(screen.getByRole("button", { name: "Stop" }));
    media.failure = new Error("Permission denied by the system");
    await userEvent.click(screen.getByRole("button", { name: "Test" }));
    expect(await screen.findByText("Could not access microphone")).toBeTruthy();
    expect(screen.getByText("Permission denied by the system")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Test" })).toBeTruthy();
  });
});

describe("level bars", () => {
  it("12 bars read segments of 85 bytes; a full-scale square wave fills every bar", () => {
    const square = Uint8Array.from({ length: 1024 }, (_, index) => (index % 2 === 0 ? 255 : 0));
    const levels = barLevels(square, 12);
    expect(levels).toHaveLength(12);
    expect(levels.every((level) => level === 1)).toBe(true);
    expect(levels.map((level) => barHeight(level, 24))).toEqual(Array(12).fill(24));
    const silence = new Uint8Array(1024).fill(128);
    expect(barLevels(silence, 12).map((level) => barHeight(level, 24))).toEqual(Array(12).fill(6));
  });

  it("a loud last segment lights only its own bar", () => {
    const bytes = new Uint8Array(1024).fill(128);
    bytes.fill(255, 11 * 85, 12 * 85);
    const levels = barLevels(bytes, 12);
    expect(levels.slice(0, 11).every((level) => level === 0)).toBe(true);
    expect(levels[11]).toBe(1);
  });
});

// ---------------------------------------------------------------- updates

describe("updates", () => {
  it.each([
    ["checking", "Checking for updates…"],
    ["up_to_date", "You're on the latest release."],
    ["available", "An update is available."],
    ["downloading", "Downloading update…"],
    ["error", "Could not check for updates."],
    ["idle", "Last checked recently."],
    ["ready", "Last checked recently."],
  ] as const)("state %s reads %s", (kind, text) => {
    expect(updateStatusText(kind, textTables.en.general.updates.currentVersion)).toBe(text);
  });

  it("shows the program's version", async () => {
    await show("ready");
    expect(await screen.findByText("0.9.0")).toBeTruthy();
    expect(screen.getByText("Last checked recently.")).toBeTruthy();
  });
});

// ---------------------------------------------------------------- danger zone

describe("clearing dictations", () => {
  const clearRequests = async () =>
    (await backend.requests()).filter((request) => request.path === "/trpc/dictation.clearAllSessions");

  it("clears on the back-end, then the outbox, and closes", async () => {
    await show();
    await userEvent.click(screen.getByRole("button", { name: "Clear dictations" }));
    const dialog = await screen.findByRole("alertdialog");
    expect(within(dialog).getByText("Clear all dictations?")).toBeTruthy();
    await userEvent.click(within(dialog).getByRole("button", { name: "Clear dictations" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(await clearRequests()).toHaveLength(1);
    expect(outboxClears).toBe(1);
  });

  it("a failure closes the dialog; opening it again shows the failure until the next attempt", async () => {
    await backend.fault({ path: "/trpc/dictation.clearAllSessions", status: 500, times: 1 });
    await show();
    await userEvent.click(screen.getByRole("button", { name: "Clear dictations" }));
    await userEvent.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Clear dictations" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(outboxClears).toBe(0);
    await userEvent.click(screen.getByRole("button", { name: "Clear dictations" }));
    const dialog = await screen.findByRole("alertdialog");
    expect(within(dialog).getByRole("alert").textContent).not.toBe("");
    await userEvent.click(within(dialog).getByRole("button", { name: "Clear dictations" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(outboxClears).toBe(1);
    await userEvent.click(screen.getByRole("button", { name: "Clear dictations" }));
    expect(within(await screen.findByRole("alertdialog")).queryByRole("alert")).toBeNull();
  });
});

describe("reset dialog", () => {
  const wipeRequests = async () =>
    (await backend.requests()).filter((request) => request.path === "/trpc/account.wipeUserData");

  async function openReset() {
    await userEvent.click(screen.getByRole("button", { name: "Reset app…" }));
    const dialog = await screen.findByRole("alertdialog");
    return { dialog, field: within(dialog).getByLabelText("Type RESET to confirm."), confirm: within(dialog).getByRole("button", { name: "Reset everything" }) };
  }

  it.each([
    ["reset", true],
    ["RESET ", true],
    [" RESET", true],
    ["RESET", false],
  ])("typing %j leaves the button disabled: %s", async (typed, disabled) => {
    await show();
    const { field, confirm } = await openReset();
    await userEvent.type(field, typed);
    expect(confirm.hasAttribute("disabled")).toBe(disabled);
  });

  it("wipes, marks the cached data stale, clears the outbox, closes and empties the field", async () => {
    await show();
    const { field, confirm } = await openReset();
    expect(field.getAttribute("id")).toBe("reset-confirm");
    expect(field.getAttribute("autocomplete")).toBe("off");
    cache.setQueryData(["profiles", "list"], []);
    await userEvent.type(field, "RESET");
    await userEvent.click(confirm);
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(await wipeRequests()).toHaveLength(1);
    expect(outboxClears).toBe(1);
    expect(cache.getQueryState(["profiles", "list"])?.isInvalidated).toBe(true);
    const again = await openReset();
    expect((again.field as HTMLInputElement).value).toBe("");
  });

  it("a failed wipe keeps the dialog open with its error; Cancel empties the field", async () => {
    await backend.fault({ path: "/trpc/account.wipeUserData", status: 500, times: 1 });
    await show();
    const { dialog, field, confirm } = await openReset();
    await userEvent.type(field, "RESET");
    await userEvent.click(confirm);
    expect(await within(dialog).findByRole("alert")).toBeTruthy();
    expect(outboxClears).toBe(0);
    await userEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    const again = await openReset();
    expect((again.field as HTMLInputElement).value).toBe("");
    expect(within(again.dialog).queryByRole("alert")).toBeNull();
  });
});
