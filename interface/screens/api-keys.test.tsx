// The API keys page against the loopback fakes of the speech service and the language model,
// a stand-in secret store on the shell and the real preferences store.

import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast, Toaster } from "sonner";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startFakeLlm, type FakeLlm } from "../../tests/fakes/llm/server.mjs";
import { startFakeSpeech, type FakeSpeech } from "../../tests/fakes/speech/server.mjs";
import { FakeHost, FakeStores } from "../tests/fake-host.ts";
import { I18nProvider } from "../frame/i18n.tsx";
import { setPreferenceSection } from "../frame/preferences.ts";
import { resetServiceSettings } from "../frame/service-settings.ts";
import { resetSecretsCache } from "../frame/speech-credentials.ts";
import { openStore } from "../frame/store.ts";
import { installBrowserShims } from "../ui/test-support.ts";
import { ApiKeysScreen, checkAnthropicKey, maskKey } from "./api-keys.tsx";

const SPEECH_KEY = "sk-speech-0123456789";
const LLM_KEY = "sk-ant-abcdefghijkl";
const CONSOLE = "https://console.speech.example";

let speech: FakeSpeech;
let llm: FakeLlm;
const stores = new FakeStores();
let host: FakeHost;
let secrets: Map<string, string>;

beforeAll(async () => {
  installBrowserShims();
  speech = await startFakeSpeech({ userKeys: [SPEECH_KEY] });
  llm = await startFakeLlm({ keys: [LLM_KEY] });
});

afterAll(async () => {
  await speech.close();
  await llm.close();
});

beforeEach(async () => {
  secrets = new Map();
  resetSecretsCache();
  resetServiceSettings();
  host = new FakeHost()
    .withStores(stores)
    .on("plugin:app|service_settings", () => ({ sttRestUrl: speech.url, llmUrl: llm.url, sttConsoleUrl: CONSOLE }))
    .on("plugin:opener|open_url", () => null)
    .on("secrets_get", (args) => secrets.get(String(args.provider)) ?? null)
    .on("secrets_set", (args) => {
      secrets.set(String(args.provider), String(args.value));
      return null;
    })
    .on("secrets_delete", (args) => {
      secrets.delete(String(args.provider));
      return null;
    })
    .install();
  const preferencesFile = await openStore("preferences.json");
  await preferencesFile.clear();
  await preferencesFile.save();
  host.calls.length = 0;
});

afterEach(() => {
  toast.dismiss();
  cleanup();
  FakeHost.uninstall();
});

async function show() {
  await act(async () => {
    render(
      <I18nProvider defaultLanguage="en">
        <ApiKeysScreen />
        <Toaster />
      </I18nProvider>,
    );
  });
  await waitFor(() => expect(host.calls.filter((call) => call.cmd === "secrets_get")).toHaveLength(2));
}

const card = (name: "Soniox" | "Anthropic") => within(screen.getByRole("group", { name }));
const field = (name: "Soniox" | "Anthropic") => card(name).getByPlaceholderText("Paste your key here");
const savedKeys = () => (stores.saved("preferences.json") as { apiKeys?: Record<string, unknown> }).apiKeys;
const today = () => new Intl.DateTimeFormat("en-GB", { day: "numeric", month: "short", year: "numeric" }).format(new Date());

async function typeAndValidate(name: "Soniox" | "Anthropic", text: string) {
  await userEvent.type(field(name), text);
  await userEvent.click(card(name).getByRole("button", { name: "Validate" }));
}

describe("maskKey", () => {
  it.each([
    ["abcd", "…"],
    ["abcdefg", "…"],
    ["abcdefgh", "abc…efgh"],
    [SPEECH_KEY, "sk-…6789"],
  ])("%s shows as %s", (key, shown) => {
    expect(maskKey(key)).toBe(shown);
  });
});

describe("key checks", () => {
  it("the language-model check sends the key only in the x-api-key header", async () => {
    new FakeHost().on("plugin:app|service_settings", () => ({ llmUrl: llm.url })).install();
    resetServiceSettings();
    const seen: { url: string; init: RequestInit | undefined }[] = [];
    const recording: typeof fetch = (input, init) => {
      seen.push({ url: String(input), init });
      return fetch(input, init);
    };
    expect(await checkAnthropicKey(LLM_KEY, recording)).toBe(true);
    expect(await checkAnthropicKey("sk-ant-wrong", recording)).toBe(false);
    expect(seen[0]?.url).toBe(`${llm.url}/v1/models?limit=1`);
    expect(seen[0]?.init?.body).toBeUndefined();
    expect(seen[0]?.init?.headers).toEqual({
      "x-api-key": LLM_KEY,
      "anthropic-version": "2023-06-01",
      "anthropic-dangerous-direct-browser-access": "true",
    });
  });

  it("an unreachable service counts as an invalid key", async () => {
    new FakeHost().on("plugin:app|service_settings", () => ({ llmUrl: "http://127.0.0.1:9" })).install();
    resetServiceSettings();
    expect(await checkAnthropicKey(LLM_KEY)).toBe(false);
  });
});

describe("the page without keys", () => {
  it("shows both editors, Absent, and the tutorial that opens the console", async () => {
    await show();
    expect(card("Soniox").getByText("Absent")).toBeTruthy();
    expect(card("Anthropic").getByText("Optional — without a key, raw text is inserted")).toBeTruthy();
    expect(await screen.findByText("Create an account on console.speech.example (free, trial credit included)")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Create my Soniox key" }));
    expect(host.calls.filter((call) => call.cmd === "plugin:opener|open_url").map((call) => call.args.url)).toEqual([`${CONSOLE}/`]);
  });

  it("Create my key with no web browser set up says so", async () => {
    host.failing("plugin:opener|open_url", "open url: no_handler: Operation not supported");
    await show();
    await userEvent.click(await screen.findByRole("button", { name: "Create my Soniox key" }));
    expect(await screen.findByText("No web browser is set up to open the link.")).toBeTruthy();
  });

  it("a key pasted with spaces is checked and stored trimmed, then shown masked and valid", async () => {
    await show();
    await typeAndValidate("Soniox", `  ${SPEECH_KEY}  `);
    expect(await screen.findByText("Key stored in the keychain.")).toBeTruthy();
    expect(speech.state.mints.at(-1)).toMatchObject({
      userKey: SPEECH_KEY,
      body: { expires_in_seconds: 60, client_reference_id: "key-validation" },
    });
    expect(secrets.get("soniox")).toBe(SPEECH_KEY);
    expect(savedKeys()).toMatchObject({ sonioxStatus: "valid", anthropicStatus: "absent" });
    expect(typeof savedKeys()?.sonioxValidatedAt).toBe("string");
    expect(card("Soniox").getByText("sk-…6789")).toBeTruthy();
    expect(card("Soniox").getByText(`Valid on ${today()}`)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Create my Soniox key" })).toBeNull();
    expect(document.body.textContent).not.toContain(SPEECH_KEY);
  });

  it.each(["Soniox", "Anthropic"] as const)("a refused %s key stores nothing and says so until the text changes", async (name) => {
    await show();
    await typeAndValidate(name, "sk-not-a-real-key");
    expect(await card(name).findByText("Invalid key — check the copy")).toBeTruthy();
    expect((field(name) as HTMLInputElement).value).toBe("sk-not-a-real-key");
    expect(host.calls.some((call) => call.cmd === "secrets_set")).toBe(false);
    expect(savedKeys()).toBeUndefined();
    await userEvent.type(field(name), "x");
    expect(card(name).queryByText("Invalid key — check the copy")).toBeNull();
  });

  it("a failed keychain write shows nothing and keeps the editor", async () => {
    host.failing("secrets_set", "the keyring is locked");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await show();
    await typeAndValidate("Anthropic", LLM_KEY);
    await waitFor(() => expect(card("Anthropic").getByRole("button", { name: "Validate" }).hasAttribute("disabled")).toBe(false));
    expect(card("Anthropic").queryByText("Invalid key — check the copy")).toBeNull();
    expect(screen.queryByText("Key stored in the keychain.")).toBeNull();
    expect(savedKeys()).toBeUndefined();
    expect(warn.mock.calls.flat().join(" ")).not.toContain(LLM_KEY);
  });

  it("an unreadable keychain at start counts as no key", async () => {
    host.failing("secrets_get", "no secret service");
    await show();
    expect(card("Soniox").getByText("Absent")).toBeTruthy();
    expect(field("Soniox")).toBeTruthy();
  });
});

describe("a stored key", () => {
  it("stored while the preference says absent, shows valid with no date", async () => {
    secrets.set("anthropic", LLM_KEY);
    await show();
    expect(await card("Anthropic").findByText("sk-…ijkl")).toBeTruthy();
    expect(card("Anthropic").getByText((_, element) => element?.textContent === "Valid on ")).toBeTruthy();
  });

  it("a failing test sets the error status and clears the date; a passing one restores both", async () => {
    // A key the service no longer accepts, until it is accepted again.
    const revoked = `sk-ant-revoked-${Date.now()}`;
    secrets.set("anthropic", revoked);
    await setPreferenceSection("apiKeys", { anthropicStatus: "valid", anthropicValidatedAt: "2026-03-04T10:00:00.000Z" });
    await show();
    expect(await card("Anthropic").findByText("Valid on 4 Mar 2026")).toBeTruthy();
    await userEvent.click(card("Anthropic").getByRole("button", { name: "Test" }));
    expect(await screen.findByText("Invalid key or provider unreachable.")).toBeTruthy();
    expect(card("Anthropic").getByText("Failing — test or replace the key")).toBeTruthy();
    expect(savedKeys()).toMatchObject({ anthropicStatus: "error", anthropicValidatedAt: null });
    llm.acceptKey(revoked);
    await userEvent.click(card("Anthropic").getByRole("button", { name: "Test" }));
    expect(await screen.findByText("Key is valid.")).toBeTruthy();
    expect(card("Anthropic").getByText(`Valid on ${today()}`)).toBeTruthy();
  });

  it("Replace opens the editor over the key and Cancel closes it", async () => {
    secrets.set("soniox", SPEECH_KEY);
    await show();
    await userEvent.click(await card("Soniox").findByRole("button", { name: "Replace" }));
    await userEvent.type(field("Soniox"), "half typed");
    await userEvent.click(card("Soniox").getByRole("button", { name: "Cancel" }));
    expect(card("Soniox").getByText("sk-…6789")).toBeTruthy();
    await userEvent.click(card("Soniox").getByRole("button", { name: "Replace" }));
    expect((field("Soniox") as HTMLInputElement).value).toBe("");
  });

  it("removing the speech key brings back the editor and the tutorial", async () => {
    secrets.set("soniox", SPEECH_KEY);
    await setPreferenceSection("apiKeys", { sonioxStatus: "valid", sonioxValidatedAt: "2026-03-04T10:00:00.000Z" });
    await show();
    expect(screen.queryByRole("button", { name: "Create my Soniox key" })).toBeNull();
    await userEvent.click(await card("Soniox").findByRole("button", { name: "Remove" }));
    expect(await screen.findByText("Key removed.")).toBeTruthy();
    expect(secrets.has("soniox")).toBe(false);
    expect(field("Soniox")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Create my Soniox key" })).toBeTruthy();
    await waitFor(() => expect(savedKeys()).toMatchObject({ sonioxStatus: "absent", sonioxValidatedAt: null }));
  });

  it("a refused delete changes nothing", async () => {
    secrets.set("soniox", SPEECH_KEY);
    host.failing("secrets_delete", "the keyring is locked");
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await show();
    await userEvent.click(await card("Soniox").findByRole("button", { name: "Remove" }));
    expect(card("Soniox").getByText("sk-…6789")).toBeTruthy();
    expect(screen.queryByText("Key removed.")).toBeNull();
  });
});
