// The microphone step: the permission states, the web view's own stream opened only while
// granted and stopped on leaving, the level bars that unlock Continue once the user is heard.

import { act, cleanup, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, expect, it, vi } from "vitest";
import { useFakeBackend } from "../../tests/fake-backend.ts";
import { installBrowserShims } from "../../ui/test-support.ts";
import { renderWalk, setUpWorld, storedStatus, tearDownWorld, type OnboardingWorld } from "./harness.test-support.tsx";
import { MicrophoneStep } from "./microphone.tsx";

beforeAll(installBrowserShims);

// The web view's audio, played by the test: the analyser reads a loud square wave or silence.
let loud = false;
let closedContexts = 0;
class FakeAudioContext {
  createAnalyser() {
    return {
      fftSize: 0,
      getByteTimeDomainData(samples: Uint8Array) {
        samples.forEach((_, i) => (samples[i] = loud ? (i % 2 === 0 ? 0 : 255) : 128));
      },
    };
  }
  createMediaStreamSource() {
    return { connect() {}, disconnect() {} };
  }
  async close() {
    closedContexts += 1;
  }
}

interface FakeTrack {
  label: string;
  stop: ReturnType<typeof vi.fn>;
}
let tracks: FakeTrack[];
let getUserMedia: ReturnType<typeof vi.fn>;

function fakeStream(label: string) {
  const track = { label, stop: vi.fn() };
  tracks.push(track);
  return { getTracks: () => [track], getAudioTracks: () => [track] } as unknown as MediaStream;
}

const fake = useFakeBackend();
let world: OnboardingWorld | undefined;
let permission: string;

beforeEach(async () => {
  // The Part's macOS texts; the Linux wording has its own test with the text tables.
  world = await setUpWorld(fake(), "macos");
  loud = false;
  closedContexts = 0;
  tracks = [];
  permission = "granted";
  world.host.on("microphone_check_permission", () => permission);
  getUserMedia = vi.fn(async () => fakeStream("Virtual mic"));
  vi.stubGlobal("AudioContext", FakeAudioContext);
  Object.defineProperty(navigator, "mediaDevices", { value: { getUserMedia }, configurable: true });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  Reflect.deleteProperty(navigator, "mediaDevices");
  tearDownWorld(world);
  world = undefined;
});

const Marker = () => <p>next screen</p>;
const show = () => renderWalk(world!, "/onboarding/microphone", { microphone: MicrophoneStep, "screen-recording": Marker });
const look = () => document.querySelector("[data-slot=mic-visual]")?.getAttribute("data-look");

it("granted but silent: Continue waits; the first loud frame unlocks it; Continue stops the stream and moves on", async () => {
  const { pathname } = await show();
  const pending = await screen.findByRole("button", { name: "Say something to continue…" });
  expect(pending.hasAttribute("disabled")).toBe(true);
  expect(screen.getByText("Say something to test.")).toBeTruthy();
  expect(screen.getByText("🎙 Virtual mic")).toBeTruthy();
  expect(getUserMedia).toHaveBeenCalledWith({ audio: true, video: false });

  loud = true;
  const cont = await screen.findByRole("button", { name: "Continue" });
  expect(screen.getByText("Looking good. We hear you.")).toBeTruthy();
  expect(look()).toBe("listening");
  // Quiet again: the button stays unlocked for this visit.
  loud = false;
  await act(() => new Promise((resolve) => requestAnimationFrame(resolve)));
  expect(cont.hasAttribute("disabled")).toBe(false);

  await userEvent.click(cont);
  await screen.findByText("next screen");
  expect(pathname()).toBe("/onboarding/screen-recording");
  expect((await storedStatus(world!)).step).toBe("screen_recording");
  expect(tracks[0]!.stop).toHaveBeenCalled();
  await waitFor(() => expect(closedContexts).toBe(1));
});

it("an empty track label shows the default microphone", async () => {
  getUserMedia.mockImplementation(async () => fakeStream(""));
  await show();
  expect(await screen.findByText("🎙 Default microphone")).toBeTruthy();
});

it.each([
  ["denied", "We need your mic to continue.", "Open System Settings", "error"],
  ["not_determined", "Let's hear your voice.", "Allow microphone", "idle"],
])("%s: no stream, the title and the one action say so", async (state, title, button, drawn) => {
  permission = state;
  await show();
  await screen.findByText(title);
  expect(screen.getByRole("button", { name: button }).hasAttribute("disabled")).toBe(false);
  expect(look()).toBe(drawn);
  expect(getUserMedia).not.toHaveBeenCalled();
});

it("Allow asks the host, then reads again and opens the stream", async () => {
  permission = "not_determined";
  world!.host.on("microphone_request_permission", () => {
    permission = "granted";
    return "granted";
  });
  await show();
  await userEvent.click(await screen.findByRole("button", { name: "Allow microphone" }));
  await screen.findByRole("button", { name: "Say something to continue…" });
  expect(getUserMedia).toHaveBeenCalledOnce();
});

it("a failing check keeps the disabled checking button", async () => {
  world!.host.failing("microphone_check_permission", "host gone");
  await show();
  const checking = await screen.findByRole("button", { name: "Checking…" });
  expect(checking.hasAttribute("disabled")).toBe(true);
});

it("a grant seen when the window regains focus opens the stream without a click", async () => {
  permission = "denied";
  await show();
  await screen.findByText("We need your mic to continue.");
  permission = "granted";
  act(() => world!.host.emitHost("window:focus-changed", { label: "main", focused: true }));
  await screen.findByText("🎙 Virtual mic");
});

it("leaving the step stops the stream, also one that arrives after leaving", async () => {
  let deliver: (stream: MediaStream) => void = () => undefined;
  getUserMedia.mockImplementation(() => new Promise<MediaStream>((resolve) => (deliver = resolve)));
  await show();
  await waitFor(() => expect(getUserMedia).toHaveBeenCalled());
  cleanup();
  deliver(fakeStream("Late mic"));
  await waitFor(() => expect(tracks[0]!.stop).toHaveBeenCalled());
});
