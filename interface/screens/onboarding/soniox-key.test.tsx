// The speech-key step against the loopback fake speech service and a stand-in secret store:
// without a key it offers "Later", a checked key switches it to "Finish setup", and neither
// writes the onboarding step.

import { cleanup, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { afterAll, afterEach, beforeAll, beforeEach, expect, it } from "vitest";
import { startFakeSpeech, type FakeSpeech } from "../../../tests/fakes/speech/server.mjs";
import { resetServiceSettings } from "../../frame/service-settings.ts";
import { resetSecretsCache } from "../../frame/speech-credentials.ts";
import { useFakeBackend } from "../../tests/fake-backend.ts";
import { installBrowserShims } from "../../ui/test-support.ts";
import { renderWalk, setUpWorld, storedStatus, tearDownWorld, type OnboardingWorld } from "./harness.test-support.tsx";
import { textTables, UI_LANGUAGES } from "../../texts/index.ts";
import { SonioxKeyStep } from "./soniox-key.tsx";

const SPEECH_KEY = "sk-speech-0123456789";
let speech: FakeSpeech;

beforeAll(async () => {
  installBrowserShims();
  speech = await startFakeSpeech({ userKeys: [SPEECH_KEY] });
});

afterAll(async () => {
  await speech.close();
});

const fake = useFakeBackend();
let world: OnboardingWorld | undefined;
let secrets: Map<string, string>;

beforeEach(async () => {
  world = await setUpWorld(fake());
  secrets = new Map();
  resetSecretsCache();
  resetServiceSettings();
  world.host
    .on("plugin:app|service_settings", () => ({ sttRestUrl: speech.url, sttConsoleUrl: "https://console.speech.example" }))
    .on("secrets_get", (args) => secrets.get(String(args.provider)) ?? null)
    .on("secrets_set", (args) => {
      secrets.set(String(args.provider), String(args.value));
      return null;
    })
    .on("secrets_delete", (args) => {
      secrets.delete(String(args.provider));
      return null;
    });
});

afterEach(() => {
  toast.dismiss();
  cleanup();
  resetServiceSettings();
  tearDownWorld(world);
  world = undefined;
});

const Marker = () => <p>success screen</p>;
const show = () => renderWalk(world!, "/onboarding/soniox-key", { "soniox-key": SonioxKeyStep, success: Marker });
const card = () => within(screen.getByRole("group", { name: "Soniox" }));

it("without a key only Later is offered; saving a checked key switches to Finish setup, which opens the success screen", async () => {
  const { pathname } = await show();
  await screen.findByRole("button", { name: "Later" });
  expect(screen.queryByRole("button", { name: "Finish setup" })).toBeNull();

  await userEvent.type(card().getByPlaceholderText("Paste your key here"), SPEECH_KEY);
  await userEvent.click(card().getByRole("button", { name: "Validate" }));
  await userEvent.click(await screen.findByRole("button", { name: "Finish setup" }));
  await screen.findByText("success screen");
  expect(pathname()).toBe("/onboarding/success");
  expect(secrets.get("soniox")).toBe(SPEECH_KEY);
  expect((await storedStatus(world!)).step).toBe("microphone");
});

it("Create my key with no web browser set up says so", async () => {
  world!.host.failing("plugin:opener|open_url", "open url: no_handler: Operation not supported");
  await show();
  await userEvent.click(await screen.findByRole("button", { name: "Create my Soniox key" }));
  expect(await screen.findByText("No web browser is set up to open the link.")).toBeTruthy();
});

it("Later opens the success screen and stores nothing", async () => {
  const { pathname } = await show();
  await userEvent.click(await screen.findByRole("button", { name: "Later" }));
  await screen.findByText("success screen");
  expect(pathname()).toBe("/onboarding/success");
  expect(secrets.size).toBe(0);
  expect((await fake().requests()).some((r) => r.path.includes("setStep"))).toBe(false);
});

it("a key already stored shows masked and offers Finish setup at once", async () => {
  secrets.set("soniox", SPEECH_KEY);
  await show();
  await screen.findByRole("button", { name: "Finish setup" });
  expect(screen.getByText("sk-…6789")).toBeTruthy();
});

it.each(UI_LANGUAGES)("in %s the description names the sidebar's own place of the keys", (lang) => {
  const { nav, onboarding } = textTables[lang];
  expect(onboarding.sonioxKey.description).toContain(`${nav.sections.system} → ${nav.items.apiKeys}`);
});
