// The profiles screen against the loopback fake back-end: the grouped list and its cards, the
// clean-up switch and the menu, the editor's rules, the app picker, templates, the key hint,
// and the failures of saving and deleting.

import { createMemoryHistory, createRootRoute, createRoute, createRouter, RouterProvider } from "@tanstack/react-router";
import { act, cleanup, configure, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { ApiClient } from "../frame/backend-client.ts";
import type { DictationProfile } from "../frame/backend-catalogue.ts";
import { resetSecretsCache } from "../frame/speech-credentials.ts";
import { FakeHost } from "../tests/fake-host.ts";
import { readDesktopPlatform } from "../frame/platform.ts";
import { routeShellHttp, useFakeBackend, type FakeBackend } from "../tests/fake-backend.ts";
import { installBrowserShims } from "../ui/test-support.ts";
import { pickerApps, withCustomPattern } from "./app-picker.tsx";
import { priorityOf } from "./profile-editor.tsx";
import { matcherSummary, nameHash, PROFILE_PALETTE, profileInitial } from "./profile-look.tsx";
import { ProfilesScreen } from "./profiles.tsx";
import { renderWithBackend, signInSeededUser } from "./screen-test-support.tsx";
import { textTables } from "../texts/index.ts";

beforeAll(installBrowserShims);
// The machine may be busy: give the fake back-end time to answer.
configure({ asyncUtilTimeout: 5000 });

const fake = useFakeBackend();
let backend: FakeBackend;
let api: ApiClient;
let host: FakeHost;
let anthropicKey: string | null;

const en = textTables.en.profiles;

beforeEach(async () => {
  backend = fake();
  anthropicKey = null;
  resetSecretsCache();
  host = new FakeHost().on("secrets_get", (args) => (args.provider === "anthropic" ? anthropicKey : null)).install();
  routeShellHttp(host, backend.url);
  api = await signInSeededUser(backend.url);
});

afterEach(() => {
  cleanup();
  FakeHost.uninstall();
});

type NewProfile = Partial<Omit<DictationProfile, "id" | "isDefault" | "createdAt">>;

async function addProfile(fields: NewProfile): Promise<DictationProfile> {
  return api.profiles.save.mutate({
    name: "Profile",
    priority: 0,
    promptContent: "Rewrite it.",
    languages: [],
    cleanupEnabled: false,
    cleanupModel: null,
    matcher: { appIds: [], customPatterns: [] },
    ...fields,
  });
}

async function show() {
  const rootRoute = createRootRoute();
  const profilesRoute = createRoute({ getParentRoute: () => rootRoute, path: "/profiles", component: ProfilesScreen });
  const keysRoute = createRoute({ getParentRoute: () => rootRoute, path: "/api-keys", component: () => <p>keys screen</p> });
  const router = createRouter({
    routeTree: rootRoute.addChildren([profilesRoute, keysRoute]),
    history: createMemoryHistory({ initialEntries: ["/profiles"] }),
  });
  await renderWithBackend(api, <RouterProvider router={router} />);
  await screen.findByText(en.header.title);
  return router;
}

const cardOf = async (name: string) => {
  const button = await screen.findByRole("button", { name: en.card.editPrefix + name });
  return button.closest<HTMLElement>("[data-slot=profile-card]")!;
};
const saveButton = () => screen.getByRole("button", { name: /^(Save|Saving…)$/ }) as HTMLButtonElement;
const nameField = () => screen.getByRole("textbox", { name: en.editor.identity.ariaLabel }) as HTMLInputElement;
const promptField = () => screen.getByPlaceholderText(en.editor.prompt.placeholder) as HTMLTextAreaElement;
const storedProfiles = () => api.profiles.list.query();

describe("pure rules", () => {
  it.each([
    ["Mail", "M"],
    ["  écrit", "É"],
    ["   ", "?"],
    ["", "?"],
  ])("the icon of %j reads %j", (name, initial) => {
    expect(profileInitial(name)).toBe(initial);
  });

  it("hashes names as 32-bit h × 31 + unit and picks the palette by the absolute value", () => {
    expect(nameHash("")).toBe(0);
    expect(nameHash("ab")).toBe(97 * 31 + 98);
    // "polish" wraps to the negative 32-bit value -982669551: the absolute value is used.
    expect(nameHash("polish")).toBe(982669551);
    expect(PROFILE_PALETTE).toHaveLength(7);
  });

  it.each([
    [["gmail", "slack", "not-in-catalogue"], ["intranet/*"], "Gmail · Slack + 1 custom URL"],
    [[], ["a/*", "b/*"], "2 custom URLs"],
    [["notion"], [], "Notion"],
    [["not-in-catalogue"], [], "No matcher rule"],
    [[], [], "No matcher rule"],
    // Matchers written on Linux may name an application by its Linux identifier.
    [["thunderbird"], [], "Thunderbird"],
    [["org.gnome.evolution", "slack"], [], "org.gnome.evolution · Slack"],
  ])("the matcher %j + %j sums up as %j", (appIds, customPatterns, summary) => {
    expect(matcherSummary({ matcher: { appIds, customPatterns } }, en)).toBe(summary);
  });

  it.each([
    ["", 0],
    ["abc", 0],
    ["42", 42],
    ["1500", 1000],
    ["-3", 0],
  ])("a typed priority %j becomes %d", (text, value) => {
    expect(priorityOf(text)).toBe(value);
  });

  it("keeps one copy of a pattern and ignores blank text", () => {
    expect(withCustomPattern(["a/*"], " a/* ")).toEqual(["a/*"]);
    expect(withCustomPattern(["a/*"], "   ")).toEqual(["a/*"]);
    expect(withCustomPattern([], " b/* ")).toEqual(["b/*"]);
  });

  it("the picker finds names and aliases in any case, featured first", () => {
    const ids = pickerApps({ search: "GM", category: "all" }, "en").map((e) => e.id);
    expect(ids).toContain("gmail");
    expect(pickerApps({ search: "twit", category: "all" }, "en").map((e) => e.id)).toEqual(["x"]);
    const mail = pickerApps({ search: "", category: "mail" }, "en");
    expect(mail.slice(0, 2).map((e) => e.id)).toEqual(["gmail", "outlook"]);
    expect(mail.slice(2).map((e) => e.name)).toEqual([
      "Apple Mail",
      "Betterbird",
      "Claws Mail",
      "Evolution",
      "Fastmail",
      "Geary",
      "HEY",
      "KMail",
      "Mailspring",
      "Proton Mail",
      "Spark",
      "Superhuman",
      "Thunderbird",
    ]);
  });

  it.each([
    ["thunder", ["thunderbird"]],
    ["Evolution", ["evolution"]],
    ["gedit", ["gedit"]],
    ["org.kde.kate", ["kate"]],
    ["emacs", ["emacs"]],
    ["telegram-desktop", ["telegram"]],
  ])("the picker's search %j finds the Linux application's own entry %j", (search, ids) => {
    expect(pickerApps({ search, category: "all" }, "en").map((e) => e.id)).toEqual(ids);
  });
});

describe("list", { timeout: 30_000 }, () => {
  it("shows the default apart, then the custom profiles with their count, summaries and language badges", async () => {
    await addProfile({ name: "Code", languages: ["fr", "en"], matcher: { appIds: ["vscode", "nope"], customPatterns: ["git.example/*"] } });
    await show();
    const defaults = await screen.findByRole("region", { name: en.list.default });
    expect(within(defaults).getByText(en.card.fallbackHint)).toBeTruthy();
    const custom = screen.getByRole("region", { name: `${en.list.customPrefix}2` });
    expect(within(custom).getAllByRole("button", { name: /^Edit / }).map((b) => b.getAttribute("aria-label"))).toEqual([
      "Edit Mail",
      "Edit Code",
    ]);
    const code = await cardOf("Code");
    expect(within(code).getByText("VS Code + 1 custom URL")).toBeTruthy();
    expect(within(code).getByText("FR · EN")).toBeTruthy();
    // Its matcher names Thunderbird by its Linux identifier.
    expect(within(await cardOf("Mail")).getByText("Thunderbird")).toBeTruthy();
    expect(within(await cardOf("Mail")).getByText("Auto")).toBeTruthy();
    expect(screen.queryByText(en.empty.title)).toBeNull();
  });

  it("with only the default profile shows the empty state, whose action opens a new profile", async () => {
    const mail = (await storedProfiles()).find((p) => p.name === "Mail")!;
    await api.profiles.delete.mutate({ id: mail.id });
    await show();
    await screen.findByText(en.card.fallbackHint);
    await userEvent.click(screen.getByRole("button", { name: en.empty.action }));
    expect(screen.getByRole("heading", { name: en.editor.titleNew })).toBeTruthy();
  });

  it("a failed load shows no default group, the empty state and no error text", async () => {
    await backend.fault({ path: "/trpc/profiles.list", status: 500 });
    await show();
    await screen.findByText(en.empty.title);
    expect(screen.queryByRole("region", { name: en.list.default })).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("the switch saves the profile with clean-up changed and turns once the list reloads", async () => {
    await addProfile({ name: "Notes", priority: 7, promptContent: "Tidy.", matcher: { appIds: ["notion"], customPatterns: [] } });
    await show();
    const toggle = within(await cardOf("Notes")).getByRole("switch", { name: en.card.toggleCleanup });
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    await userEvent.click(toggle);
    await waitFor(() => expect(toggle.getAttribute("aria-checked")).toBe("true"));
    const stored = (await storedProfiles()).find((p) => p.name === "Notes")!;
    expect(stored).toMatchObject({ cleanupEnabled: true, priority: 7, promptContent: "Tidy.", matcher: { appIds: ["notion"] } });
  });

  it("a failed switch save keeps the list's value", async () => {
    await backend.fault({ path: "/trpc/profiles.save", status: 500 });
    await show();
    const toggle = within(await cardOf("Mail")).getByRole("switch");
    const before = toggle.getAttribute("aria-checked");
    await userEvent.click(toggle);
    await waitFor(async () => expect((await backend.requests()).some((r) => r.path === "/trpc/profiles.save")).toBe(true));
    await act(async () => {});
    expect(toggle.getAttribute("aria-checked")).toBe(before);
  });

  it("the menu deletes a custom profile at once and offers only a disabled item for the default", async () => {
    await show();
    await userEvent.click(within(await cardOf("Default")).getByRole("button", { name: en.card.moreActions }));
    const item = await screen.findByRole("menuitem", { name: en.card.defaultCantBeDeleted });
    expect(item.getAttribute("aria-disabled")).toBe("true");
    await userEvent.keyboard("{Escape}");

    await userEvent.click(within(await cardOf("Mail")).getByRole("button", { name: en.card.moreActions }));
    await userEvent.click(await screen.findByRole("menuitem", { name: en.card.delete }));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Edit Mail" })).toBeNull());
    expect((await storedProfiles()).map((p) => p.name)).toEqual(["Default"]);
  });
});

describe("editor", { timeout: 30_000 }, () => {
  it("a new profile needs a matcher rule; a pattern from the picker allows saving, and saving returns to the list", async () => {
    await show();
    await userEvent.click(screen.getByRole("button", { name: en.header.newProfile }));
    await userEvent.type(nameField(), "Wiki");
    await userEvent.type(promptField(), "Write like a wiki page.");
    expect(saveButton().disabled).toBe(true);

    await userEvent.click(screen.getByRole("button", { name: en.editor.matcher.addApp }));
    const dialog = await screen.findByRole("dialog");
    await userEvent.click(within(dialog).getByRole("button", { name: en.editor.appPicker.customUrl.openButton }));
    const field = within(dialog).getByRole("textbox", { name: en.editor.appPicker.customUrl.openButton });
    expect(document.activeElement).toBe(field);
    await userEvent.type(field, "   {Enter}");
    expect(document.activeElement).toBe(field);
    await userEvent.type(field, " wiki.corp/* {Enter}");
    await userEvent.click(within(dialog).getByRole("button", { name: en.editor.appPicker.customUrl.openButton }));
    await userEvent.type(within(dialog).getByRole("textbox", { name: en.editor.appPicker.customUrl.openButton }), "wiki.corp/*");
    await userEvent.click(within(dialog).getByRole("button", { name: en.editor.appPicker.customUrl.submit }));
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    expect([...document.querySelectorAll("[data-pattern]")].map((tag) => tag.getAttribute("data-pattern"))).toEqual(["wiki.corp/*"]);
    expect(saveButton().disabled).toBe(false);
    await userEvent.clear(screen.getByRole("spinbutton", { name: en.editor.matcher.priorityAriaLabel }));
    await userEvent.type(screen.getByRole("spinbutton", { name: en.editor.matcher.priorityAriaLabel }), "25");
    await userEvent.click(saveButton());

    await screen.findByText(en.header.subtitle);
    expect(within(await cardOf("Wiki")).getByText("1 custom URL")).toBeTruthy();
    expect((await storedProfiles()).find((p) => p.name === "Wiki")).toMatchObject({
      priority: 25,
      promptContent: "Write like a wiki page.",
      cleanupEnabled: false,
      cleanupModel: null,
      languages: [],
      matcher: { appIds: [], customPatterns: ["wiki.corp/*"] },
    });
  });

  it("a double click on Save creates one profile", async () => {
    await show();
    await userEvent.click(screen.getByRole("button", { name: en.header.newProfile }));
    await userEvent.type(nameField(), "Twice");
    await userEvent.type(promptField(), "Say it once.");
    await userEvent.click(screen.getByRole("button", { name: en.editor.matcher.addApp }));
    const dialog = await screen.findByRole("dialog");
    await userEvent.click(within(dialog).getByRole("button", { name: en.editor.appPicker.customUrl.openButton }));
    await userEvent.type(within(dialog).getByRole("textbox", { name: en.editor.appPicker.customUrl.openButton }), "twice.test/*{Enter}");
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    act(() => {
      fireEvent.click(saveButton());
      fireEvent.click(saveButton());
    });
    await screen.findByText(en.header.subtitle);
    await cardOf("Twice");
    expect((await storedProfiles()).filter((p) => p.name === "Twice")).toHaveLength(1);
  });

  it("the default profile: name field disabled, no matching section, no Delete; saves with name and instruction", async () => {
    await show();
    await userEvent.click(await screen.findByRole("button", { name: "Edit Default" }));
    expect(nameField().disabled).toBe(true);
    expect(screen.queryByText(en.editor.matcher.sectionTitle)).toBeNull();
    expect(screen.queryByRole("button", { name: en.editor.delete })).toBeNull();
    expect(saveButton().disabled).toBe(true);
    await userEvent.type(promptField(), "Fix punctuation.");
    await userEvent.click(saveButton());
    await screen.findByText(en.header.subtitle);
    expect((await storedProfiles()).find((p) => p.isDefault)?.promptContent).toBe("Fix punctuation.");
  });

  it("a name of spaces shows ? in the icon and keeps Save disabled", async () => {
    await show();
    await userEvent.click(screen.getByRole("button", { name: en.header.newProfile }));
    await userEvent.type(nameField(), "   ");
    await userEvent.type(promptField(), "Something.");
    expect(document.querySelector("[data-slot=profile-icon]")?.textContent).toBe("?");
    expect(saveButton().disabled).toBe(true);
  });

  it("the picker adds and removes apps, searches names and aliases, and keeps its filter when reopened", async () => {
    await show();
    await userEvent.click(screen.getByRole("button", { name: en.header.newProfile }));
    await userEvent.click(screen.getByRole("button", { name: en.editor.matcher.addApp }));
    let dialog = await screen.findByRole("dialog");
    const search = within(dialog).getByRole("textbox", { name: en.editor.appPicker.searchPlaceholder });
    await userEvent.type(search, "gm");
    expect(within(dialog).getByText("Gmail")).toBeTruthy();
    await userEvent.click(within(dialog).getByRole("button", { name: "Add Gmail" }));
    expect(within(dialog).getByRole("button", { name: "Remove Gmail" })).toBeTruthy();
    expect(within(dialog).getByText("1 added")).toBeTruthy();

    await userEvent.clear(search);
    await userEvent.type(search, "zzz");
    expect(within(dialog).getByText(en.editor.appPicker.noApps)).toBeTruthy();
    await userEvent.clear(search);
    await userEvent.click(within(dialog).getByRole("button", { name: "Code" }));
    expect(within(dialog).getByRole("button", { name: "Code" }).getAttribute("aria-pressed")).toBe("true");
    expect(within(dialog).queryByText("Gmail")).toBeNull();
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    expect(document.querySelector("[data-app-id=gmail]")?.textContent).toContain("Gmail");
    await userEvent.click(screen.getByRole("button", { name: en.editor.matcher.addApp }));
    dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByRole("button", { name: "Code" }).getAttribute("aria-pressed")).toBe("true");
    await userEvent.keyboard("{Escape}");
    await userEvent.click(screen.getByRole("button", { name: "Remove Gmail" }));
    expect(document.querySelector("[data-app-id=gmail]")).toBeNull();
  });

  it("a matcher holding a Linux application shows it in the editor and as the added entry in the picker", async () => {
    host.on("plugin:os|platform", () => "linux");
    await readDesktopPlatform();
    await show();
    await userEvent.click(await screen.findByRole("button", { name: "Edit Mail" }));
    expect(document.querySelector('[data-app-id="thunderbird"]')?.textContent).toContain("Thunderbird");
    await userEvent.click(screen.getByRole("button", { name: en.editor.matcher.addApp }));
    const dialog = await screen.findByRole("dialog", { name: en.editor.appPicker.title });
    await userEvent.type(within(dialog).getByRole("textbox", { name: en.editor.appPicker.searchPlaceholder }), "thunder");
    const remove = within(dialog).getByRole("button", { name: "Remove Thunderbird" });
    expect(remove.closest("li")?.querySelector("[data-slot=linux-ids]")?.textContent).toContain("thunderbird");
    expect(within(dialog).getByText("1 added")).toBeTruthy();
    // Removing the entry removes the identifier it was added through.
    await userEvent.click(remove);
    expect(within(dialog).getByText("0 added")).toBeTruthy();
  });

  it("a template fills the instruction and loses its highlight once the text is edited", async () => {
    await show();
    await userEvent.click(screen.getByRole("button", { name: en.header.newProfile }));
    const template = await screen.findByRole("button", { name: "E-mail" });
    expect(template.getAttribute("aria-pressed")).toBe("false");
    await userEvent.click(template);
    expect(promptField().value).toBe("Write the dictation as a polite e-mail.");
    expect(template.getAttribute("aria-pressed")).toBe("true");
    await userEvent.type(promptField(), "!");
    expect(template.getAttribute("aria-pressed")).toBe("false");
  });

  it.each([
    [null, true, true],
    [null, false, false],
    ["sk-ant-stored-key", true, false],
  ])("with key %j and clean-up %j the key hint shows: %j", async (key, cleanup, hintShown) => {
    anthropicKey = key;
    await show();
    await userEvent.click(screen.getByRole("button", { name: en.header.newProfile }));
    const model = screen.getByRole("combobox", { name: en.editor.behavior.model.ariaLabel }) as HTMLButtonElement;
    expect(model.disabled).toBe(true);
    expect(model.textContent).toBe(en.editor.modelOptions.haiku);
    if (cleanup) {
      await userEvent.click(screen.getByRole("switch", { name: en.editor.behavior.aiPolish.ariaLabel }));
      expect(model.disabled).toBe(false);
    }
    await waitFor(() => expect(host.calls.some((c) => c.cmd === "secrets_get")).toBe(true));
    await act(async () => {});
    expect(screen.queryByText(en.editor.behavior.aiPolish.keyRequired, { exact: false }) !== null).toBe(hintShown);
    expect(screen.queryByRole("link", { name: en.editor.behavior.aiPolish.keyRequiredCta }) !== null).toBe(hintShown);
  });

  it("the language picker's empty label names the default languages", async () => {
    await show();
    await userEvent.click(screen.getByRole("button", { name: en.header.newProfile }));
    expect(screen.getByRole("button", { name: en.editor.behavior.language.ariaLabel }).textContent).toBe(
      "Automatic (default: French, English)",
    );
  });

  it("a failed save shows the back-end's message and keeps the editor and the form", async () => {
    await show();
    await userEvent.click(await screen.findByRole("button", { name: "Edit Mail" }));
    await userEvent.type(promptField(), "Keep me.");
    // Deleted behind the editor's back: the back-end refuses to save it.
    await api.profiles.delete.mutate({ id: (await storedProfiles()).find((p) => p.name === "Mail")!.id });
    await userEvent.click(screen.getByRole("button", { name: en.editor.matcher.addApp }));
    await userEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Add Slack" }));
    await userEvent.keyboard("{Escape}");
    await userEvent.click(saveButton());
    expect((await screen.findByRole("alert")).textContent).toBe("Record not found");
    expect(promptField().value).toBe("Keep me.");
    expect(nameField().value).toBe("Mail");
  });

  it("Delete removes a saved profile and closes; a failed delete keeps the editor", async () => {
    await show();
    await userEvent.click(await screen.findByRole("button", { name: "Edit Mail" }));
    await backend.fault({ path: "/trpc/profiles.delete", status: 500, times: 1 });
    await userEvent.click(screen.getByRole("button", { name: en.editor.delete }));
    // While the delete runs the Save button reads "Saving…"; it settles back once it failed.
    await waitFor(() => expect(saveButton().textContent).toBe(en.editor.save));
    expect(nameField().value).toBe("Mail");
    await userEvent.click(screen.getByRole("button", { name: en.editor.delete }));
    await screen.findByText(en.header.subtitle);
    expect((await storedProfiles()).map((p) => p.name)).toEqual(["Default"]);
  });

  it("Back drops the form without saving", async () => {
    await show();
    await userEvent.click(await screen.findByRole("button", { name: "Edit Mail" }));
    await userEvent.clear(nameField());
    await userEvent.type(nameField(), "Changed");
    expect(screen.getByRole("heading", { name: "Changed" })).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: textTables.en.chrome.headerBack }));
    expect(await cardOf("Mail")).toBeTruthy();
    expect((await storedProfiles()).map((p) => p.name)).toEqual(["Default", "Mail"]);
  });
});
