import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";
import * as feedback from "../dictation/feedback-host.ts";
import * as insertion from "../dictation/insertion-host.ts";
import * as microphone from "../dictation/microphone-host.ts";
import * as shortcut from "../dictation/shortcut-host.ts";
import * as island from "../island/island-host.ts";
import * as meetings from "../meetings/capture-host.ts";
import * as general from "../screens/general-host.ts";
import { HostChannel, type UnlistenFn } from "./host-bridge.ts";
import { HOST_COMMANDS, HOST_EVENTS } from "./host-command.ts";
import { onCheckUpdateRequested, onNavigateRequest, onQuitRequested, setDockIconVisible } from "./main-window.ts";
import * as secrets from "./secrets.ts";
import { act, cleanup, render } from "@testing-library/react";
import { I18nProvider, useI18n } from "./i18n.tsx";
import { ThemeProvider } from "./theme.tsx";
import { hexColour, WindowLookReporter } from "./window-look.tsx";

let host: FakeHost;
const commandsCovered = new Set<string>();
const eventsCovered = new Set<string>();

beforeEach(() => {
  host = new FakeHost().install();
});

afterEach(() => {
  for (const { cmd } of host.calls) commandsCovered.add(cmd);
  FakeHost.uninstall();
});

const DETAIL = "tray not found";

// Wrappers whose failure is "<command> failed: <detail>" with a fixed class and code.
const invokeFailures: Array<{
  command: string;
  call: () => Promise<unknown>;
  name: string;
  code: string;
}> = [
  { command: "audio_ducking_apply", call: () => feedback.applyAudioDucking(40), name: "AudioDuckingError", code: "apply_failed" },
  { command: "audio_ducking_restore", call: () => feedback.restoreAudioDucking(), name: "AudioDuckingError", code: "restore_failed" },
  { command: "tray_set_recording", call: () => feedback.setTrayRecording(true), name: "TrayError", code: "invoke_failed" },
  { command: "tray_set_title", call: () => feedback.setTrayTitle("0:12"), name: "TrayError", code: "invoke_failed" },
  { command: "window_set_dock_icon_visible", call: () => setDockIconVisible(false), name: "MainWindowError", code: "invoke_failed" },
  { command: "app_icon_get", call: () => general.getAppIcon(), name: "AppIconError", code: "invoke_failed" },
  { command: "app_icon_set", call: () => general.setAppIcon("light"), name: "AppIconError", code: "invoke_failed" },
  { command: "launch_is_enabled", call: () => general.isLaunchAtLoginEnabled(), name: "LaunchAtLoginError", code: "invoke_failed" },
  { command: "launch_set", call: () => general.setLaunchAtLogin(true), name: "LaunchAtLoginError", code: "invoke_failed" },
  { command: "secrets_get", call: () => secrets.secretsGet("soniox"), name: "SecretsStoreError", code: "invoke_failed" },
  { command: "secrets_set", call: () => secrets.secretsSet("anthropic", "k"), name: "SecretsStoreError", code: "invoke_failed" },
  { command: "secrets_delete", call: () => secrets.secretsDelete("soniox"), name: "SecretsStoreError", code: "invoke_failed" },
  { command: "microphone_set_muted", call: () => microphone.setMicrophoneMuted(true), name: "MicrophoneError", code: "invoke_failed" },
  { command: "microphone_check_permission", call: () => microphone.checkMicrophonePermission(), name: "MicrophoneError", code: "invoke_failed" },
  { command: "microphone_request_permission", call: () => microphone.requestMicrophonePermission(), name: "MicrophoneError", code: "invoke_failed" },
  { command: "system_audio_check_permission", call: () => meetings.checkSystemAudioPermission(), name: "SystemAudioError", code: "invoke_failed" },
  { command: "system_audio_request_permission", call: () => meetings.requestSystemAudioPermission(), name: "SystemAudioError", code: "invoke_failed" },
  { command: "system_audio_open_settings", call: () => meetings.openSystemAudioSettings(), name: "SystemAudioError", code: "invoke_failed" },
];

describe("wrapper failures", () => {
  it.each(invokeFailures)("$command raises $name $code", async ({ command, call, name, code }) => {
    host.failing(command, DETAIL);
    await expect(call()).rejects.toMatchObject({ name, code, message: `${command} failed: ${DETAIL}` });
  });

  // Commands whose host text carries a meaning: the message is the text, the code is mapped.
  const mapped: Array<{ command: string; call: () => Promise<unknown>; text: string; name: string; code: string }> = [
    { command: "microphone_start", call: () => microphone.microphoneStart({ channel: new HostChannel() }), text: "Microphone Permission denied", name: "MicrophoneError", code: "permission_denied" },
    { command: "microphone_start", call: () => microphone.microphoneStart({ channel: new HostChannel() }), text: "device not found: USB", name: "MicrophoneError", code: "device_not_found" },
    { command: "microphone_start", call: () => microphone.microphoneStart({ channel: new HostChannel() }), text: "no input device", name: "MicrophoneError", code: "no_device" },
    { command: "microphone_start", call: () => microphone.microphoneStart({ channel: new HostChannel() }), text: "already running", name: "MicrophoneError", code: "already_running" },
    { command: "microphone_start", call: () => microphone.microphoneStart({ channel: new HostChannel() }), text: "config unsupported: 8 channels", name: "MicrophoneError", code: "config_unsupported" },
    { command: "microphone_start", call: () => microphone.microphoneStart({ channel: new HostChannel() }), text: "worker thread died before ack", name: "MicrophoneError", code: "invoke_failed" },
    { command: "insertion_insert_at_cursor", call: () => insertion.typeUnlessSecure("hi"), text: "Caret unverified", name: "InsertionTimeoutError", code: "unsupported" },
    { command: "insertion_simulate_paste", call: () => insertion.simulatePaste(), text: "press: TIMEOUT", name: "InsertionTimeoutError", code: "unsupported" },
    { command: "insertion_simulate_paste", call: () => insertion.simulatePaste(), text: "Accessibility not trusted", name: "InsertionError", code: "permission_denied" },
    { command: "insertion_simulate_paste", call: () => insertion.simulatePaste(), text: "click v: xdo failed", name: "InsertionError", code: "invoke_failed" },
    { command: "hold_listener_arm", call: () => shortcut.holdListenerArm("Fn"), text: "accessibility_required", name: "ShortcutError", code: "native_permission_required" },
    { command: "hold_listener_arm", call: () => shortcut.holdListenerArm("Fn"), text: "invalid_combo:multiple keys", name: "ShortcutError", code: "invalid_combo" },
    { command: "hold_listener_arm", call: () => shortcut.holdListenerArm("Fn"), text: "unsupported_platform", name: "ShortcutError", code: "native_unsupported" },
    { command: "hold_listener_arm", call: () => shortcut.holdListenerArm("Fn"), text: "ACCESSIBILITY_REQUIRED", name: "ShortcutError", code: "register_failed" },
    { command: "hold_listener_disarm", call: () => shortcut.holdListenerDisarm(), text: "listener_start_timeout", name: "ShortcutError", code: "register_failed" },
    { command: "hold_listener_start_capture", call: () => shortcut.holdListenerStartCapture(), text: "accessibility_required", name: "ShortcutError", code: "native_permission_required" },
    { command: "audio_mix_start", call: () => meetings.audioMixStart(false, new HostChannel()), text: "Unsupported OS", name: "MeetingMixError", code: "unsupported_os" },
    { command: "audio_mix_start", call: () => meetings.audioMixStart(false, new HostChannel()), text: "system audio start failed: shareable content failed (screen recording permission?): x", name: "MeetingMixError", code: "system_audio_failed" },
    { command: "audio_mix_start", call: () => meetings.audioMixStart(true, new HostChannel()), text: "microphone start failed: unsupported_platform: no PulseAudio", name: "MeetingMixError", code: "microphone_failed" },
    { command: "audio_mix_start", call: () => meetings.audioMixStart(false, new HostChannel()), text: "system audio start failed: unsupported_platform: no monitor source", name: "MeetingMixError", code: "system_audio_failed" },
    { command: "audio_mix_start", call: () => meetings.audioMixStart(false, new HostChannel()), text: "screen recording permission denied", name: "MeetingMixError", code: "permission_denied" },
    { command: "audio_mix_start", call: () => meetings.audioMixStart(true, new HostChannel()), text: "microphone start failed: no input device", name: "MeetingMixError", code: "microphone_failed" },
    { command: "audio_mix_start", call: () => meetings.audioMixStart(false, new HostChannel()), text: "system audio worker died before ack", name: "MeetingMixError", code: "system_audio_failed" },
    { command: "audio_mix_start", call: () => meetings.audioMixStart(false, new HostChannel()), text: "already running", name: "MeetingMixError", code: "already_running" },
    { command: "audio_mix_start", call: () => meetings.audioMixStart(false, new HostChannel()), text: "mixer died", name: "MeetingMixError", code: "invoke_failed" },
  ];
  it.each(mapped)("$command: '$text' → $name $code", async ({ command, call, text, name, code }) => {
    host.failing(command, text);
    await expect(call()).rejects.toMatchObject({ name, code, message: text });
  });

  // Raw host text: the caller sees the text itself.
  const raw: Array<{ command: string; call: () => Promise<unknown> }> = [
    { command: "tray_set_recording", call: () => meetings.setCaptureTrayRecording(true) },
    { command: "tray_set_capture_menu", call: () => meetings.setTrayCaptureMenu(true, false) },
    { command: "mic_watcher_set_enabled", call: () => meetings.setMicWatcherEnabled(true) },
    { command: "audio_mix_set_muted", call: () => meetings.setMeetingMicrophoneMuted(true) },
    { command: "island_metrics", call: () => island.getIslandMetrics() },
    { command: "island_pin_to_screen_top", call: () => island.pinIslandToScreenTop() },
    { command: "microphone_subscribe_level", call: () => island.subscribeMicLevel(() => {}) },
    { command: "platform_get_focused_app", call: () => insertion.getHostFocusedApp() },
  ];
  it.each(raw)("$command rejects with the host's text", async ({ command, call }) => {
    host.failing(command, DETAIL);
    await expect(call()).rejects.toBe(DETAIL);
  });

  const swallowed: Array<{ command: string; call: () => Promise<unknown>; value: unknown }> = [
    { command: "platform_is_secure_field", call: () => insertion.isSecureField(), value: false },
    { command: "platform_check_accessibility", call: () => insertion.checkAccessibility(), value: false },
    { command: "platform_request_accessibility", call: () => insertion.requestAccessibility(), value: false },
    { command: "hold_listener_stop_capture", call: () => shortcut.holdListenerStopCapture(), value: undefined },
    { command: "audio_mix_stop", call: () => meetings.audioMixStop(), value: undefined },
    { command: "microphone_stop", call: () => microphone.microphoneStop(true), value: undefined },
  ];
  it.each(swallowed)("$command failing gives $value", async ({ command, call, value }) => {
    host.failing(command, DETAIL);
    await expect(call()).resolves.toBe(value);
  });
});

describe("wrapper arguments and results", () => {
  it.each([
    { call: () => microphone.checkMicrophonePermission(), answer: "granted", result: "granted" },
    { call: () => microphone.checkMicrophonePermission(), answer: "denied", result: "denied" },
    { call: () => microphone.checkMicrophonePermission(), answer: "restricted", result: "not_determined" },
    { call: () => microphone.requestMicrophonePermission(), answer: "not_determined", result: "denied" },
    { call: () => microphone.requestMicrophonePermission(), answer: "granted", result: "granted" },
    { call: () => meetings.checkSystemAudioPermission(), answer: "not_determined", result: "denied" },
    { call: () => meetings.requestSystemAudioPermission(), answer: "granted", result: "granted" },
    { call: () => general.getAppIcon(), answer: "light", result: "light" },
    { call: () => general.getAppIcon(), answer: "sepia", result: "dark" },
    { call: () => secrets.secretsGet("soniox"), answer: null, result: null },
    { call: () => insertion.isSecureField(), answer: true, result: true },
  ])("answer $answer narrows to $result", async ({ call, answer, result }) => {
    for (const command of [
      "microphone_check_permission",
      "microphone_request_permission",
      "system_audio_check_permission",
      "system_audio_request_permission",
      "app_icon_get",
      "secrets_get",
      "platform_is_secure_field",
    ]) {
      host.on(command, () => answer);
    }
    await expect(call()).resolves.toBe(result);
  });

  it("sends the camelCase arguments with their defaults", async () => {
    for (const command of ["microphone_start", "insertion_insert_at_cursor", "island_pin_to_screen_top", "audio_mix_start"]) {
      host.on(command, () => null);
    }
    const channel = new HostChannel<number[]>();
    await microphone.microphoneStart({ channel });
    await insertion.typeUnlessSecure("héllo");
    await island.pinIslandToScreenTop();
    await meetings.audioMixStart(true, channel);
    expect(host.calls.map(({ cmd, args }) => [cmd, args])).toEqual([
      ["microphone_start", { sampleRate: 16000, deviceLabel: null, channel: { __ORVANE_CHANNEL__: channel.id } }],
      ["insertion_insert_at_cursor", { text: "héllo", timeoutMs: 200, unlessSecure: true }],
      ["island_pin_to_screen_top", { topOffset: 0 }],
      ["audio_mix_start", { microphoneOnly: true, channel: { __ORVANE_CHANNEL__: channel.id } }],
    ]);
  });

  it.each([
    { answer: null, result: null },
    {
      answer: { bundleId: "org.mozilla.firefox", exeName: "/usr/bin/firefox", windowTitle: "Firefox", focusedUrl: null },
      result: { bundleId: "org.mozilla.firefox", exeName: "/usr/bin/firefox", windowTitle: "Firefox" },
    },
    {
      answer: { bundleId: "", exeName: "x", windowTitle: "X", focusedUrl: "https://a.test/" },
      result: { bundleId: "", exeName: "x", windowTitle: "X", focusedUrl: "https://a.test/" },
    },
  ])("reads the focused application $answer", async ({ answer, result }) => {
    host.on("platform_get_focused_app", () => answer);
    const app = await insertion.getHostFocusedApp();
    expect(app).toStrictEqual(result);
  });

  it("delivers the level meter until unsubscribed", async () => {
    host.on("microphone_subscribe_level", () => null);
    const levels: unknown[] = [];
    const stop = await island.subscribeMicLevel((level) => levels.push(level));
    const id = host.channelOf("microphone_subscribe_level");
    host.sendFrame(id, { index: 0, message: { rms: 0.1, peak: 0.3 } });
    stop();
    host.sendFrame(id, { index: 1, message: { rms: 0.2, peak: 0.4 } });
    expect(levels).toEqual([{ rms: 0.1, peak: 0.3 }]);
  });
});

describe("host events", () => {
  it.each<{ event: string; payload: unknown; listen: (h: (v: unknown) => void) => Promise<UnlistenFn>; received: unknown }>([
    { event: "hold_listener:trigger", payload: { phase: "press" }, listen: (h) => shortcut.onHoldListenerTrigger(h), received: { phase: "press" } },
    { event: "hold_listener:capture", payload: { combo: "Alt+D", phase: "release", durationMs: 420 }, listen: (h) => shortcut.onHoldListenerCapture(h), received: { combo: "Alt+D", phase: "release", durationMs: 420 } },
    { event: "microphone:error", payload: "stream error: gone", listen: (h) => microphone.onMicrophoneError(h), received: "stream error: gone" },
    { event: "capture:error", payload: "stream error: x", listen: (h) => meetings.onCaptureError(h), received: "stream error: x" },
    { event: "mic-usage-changed", payload: { app: "Zoom", active: true }, listen: (h) => meetings.onMicUsageChanged(h), received: { app: "Zoom", active: true } },
    { event: "app:capture-stop", payload: null, listen: (h) => meetings.onCaptureStopRequested(() => h("called")), received: "called" },
    { event: "app:capture-mute", payload: null, listen: (h) => meetings.onCaptureMuteRequested(() => h("called")), received: "called" },
    { event: "app:quit-requested", payload: null, listen: (h) => onQuitRequested(() => h("called")), received: "called" },
    { event: "app:check-update", payload: null, listen: (h) => onCheckUpdateRequested(() => h("called")), received: "called" },
    { event: "app:navigate", payload: { route: "/settings/about" }, listen: (h) => onNavigateRequest(h), received: "/settings/about" },
  ])("$event passes its payload on until unlistened", async ({ event, payload, listen, received }) => {
    const seen: unknown[] = [];
    const unlisten = await listen((value) => seen.push(value));
    host.emitHost(event, payload);
    await unlisten();
    host.emitHost(event, payload);
    expect(seen).toEqual([received]);
    eventsCovered.add(event);
  });
});

describe("window look", () => {
  it.each([
    ["rgb(246, 241, 231)", "#f6f1e7"],
    ["rgba(19, 19, 19, 1)", "#131313"],
    ["rgba(0, 0, 0, 0)", null],
    ["transparent", null],
  ])("the page colour %s is %s", (css, hex) => {
    expect(hexColour(css)).toBe(hex);
  });

  it("reports the page's background, theme, accent and language, and again when the language changes", async () => {
    const looks: unknown[] = [];
    host.on("window_set_look", (args) => {
      looks.push(args);
      return null;
    });
    localStorage.setItem("orvane:theme:mode", "light");
    localStorage.setItem("orvane:theme:accent", "olive");
    localStorage.setItem("orvane:lang", "fr");
    document.body.style.backgroundColor = "rgb(246, 241, 231)";
    let toggle = () => {};
    function Toggle() {
      toggle = useI18n().toggle;
      return null;
    }
    try {
      render(
        <I18nProvider>
          <ThemeProvider>
            <WindowLookReporter />
            <Toggle />
          </ThemeProvider>
        </I18nProvider>,
      );
      await vi.waitFor(() => expect(looks).toHaveLength(1));
      expect(looks[0]).toEqual({ background: "#f6f1e7", theme: "light", accent: "olive", language: "fr" });
      act(() => toggle());
      await vi.waitFor(() => expect(looks).toHaveLength(2));
      expect(looks[1]).toMatchObject({ language: "en" });
    } finally {
      cleanup();
      localStorage.clear();
      document.body.style.backgroundColor = "";
    }
  });
});

describe("index", () => {
  it("has a tested wrapper for every host command and event", () => {
    expect(HOST_COMMANDS).toHaveLength(39);
    expect([...commandsCovered].filter((c) => !c.startsWith("plugin:")).sort()).toEqual([...HOST_COMMANDS].sort());
    expect([...eventsCovered].sort()).toEqual([...HOST_EVENTS].sort());
  });
});
