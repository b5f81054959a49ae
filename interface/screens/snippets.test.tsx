// The snippets screen against the loopback fake back-end: the list and its rows, the editor's
// checks, conflict handling, saving, duplicating, deleting and the preview.

import { act, cleanup, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ADA, BOB, button, dialog, saveHeldThenFailed, useBackendScreen } from "../tests/backend-screen.tsx";
import { resetServiceSettings } from "../frame/service-settings.ts";
import { authClient } from "../frame/use-auth.tsx";
import type { Snippet, SnippetScope } from "../frame/backend-catalogue.ts";
import { snippetsTexts } from "../texts/snippets.ts";
import { scopeBadgeText, SnippetsScreen } from "./snippets.tsx";

const harness = useBackendScreen();

const trigger = () => within(dialog()).getByLabelText(/^Trigger/) as HTMLInputElement;
const expansion = () => within(dialog()).getByLabelText(/^Expansion/) as HTMLTextAreaElement;


async function openNew() {
  await harness().user.click(button(/^New snippet/));
  await screen.findByRole("dialog");
}

async function fill(triggerText: string, expansionText: string) {
  if (triggerText !== "") await harness().user.type(trigger(), triggerText);
  if (expansionText !== "") await harness().user.type(expansion(), expansionText);
}

async function rowMenu(label: string, item: string) {
  const row = button(label).closest("li") as HTMLElement;
  await harness().user.click(button("More", row));
  await harness().user.click(await screen.findByRole("menuitem", { name: item }));
}

describe("the list", () => {
  it("shows one row per snippet with its trigger, one-line expansion and scope badge", async () => {
    await harness().signIn();
    await harness().api.snippets.save.mutate({
      triggerPhrase: "sign off",
      expansion: "Best,\nAda",
      caseSensitive: false,
      scope: { type: "profiles", profileIds: ["profile-mail", "profile-gone"] },
    });
    await harness().show(<SnippetsScreen />);
    await screen.findByRole("button", { name: "Edit sign off" });
    expect(screen.getByText("2 snippets · expand during dictation.")).toBeTruthy();
    const first = button("Edit my address");
    expect(first.textContent).toBe("my address→1 Main StreetGlobal");
    await waitFor(() => expect(button("Edit sign off").textContent).toBe("sign off→Best, AdaMail"));
    expect(button(/^New snippet/).textContent).toBe("New snippetCtrl+N");
  });

  it.each<[SnippetScope, string]>([
    [{ type: "global" }, "Global"],
    [{ type: "profiles", profileIds: ["p1", "p2"] }, "One · Two"],
    [{ type: "profiles", profileIds: ["gone", "p2"] }, "Two"],
    [{ type: "profiles", profileIds: ["gone"] }, "No profile"],
  ])("scope %j reads %s", (scope, text) => {
    const profiles = [
      { id: "p1", name: "One" },
      { id: "p2", name: "Two" },
    ];
    expect(scopeBadgeText(scope, profiles, snippetsTexts.en.scopeBadge)).toBe(text);
  });

  it("with no snippet shows the empty state, whose action opens a new snippet", async () => {
    await harness().show(<SnippetsScreen />, { user: BOB });
    await screen.findByText("No snippets yet");
    expect(screen.getByText("Vocal shortcuts that expand during dictation.")).toBeTruthy();
    await harness().user.click(button("Create your first snippet"));
    expect(within(await screen.findByRole("dialog")).getByText("New snippet")).toBeTruthy();
  });

  it("a failed list load shows the empty state and no error", async () => {
    await harness().backend.fault({ path: "/trpc/snippets.list", status: 500 });
    await harness().show(<SnippetsScreen />);
    await screen.findByText("No snippets yet");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("Ctrl+N opens a new snippet only while no editor is open; with Shift it does nothing", async () => {
    await harness().show(<SnippetsScreen />, { user: BOB });
    await screen.findByText("No snippets yet");
    await harness().user.keyboard("{Control>}{Shift>}n{/Shift}{/Control}");
    expect(screen.queryByRole("dialog")).toBeNull();
    await harness().user.keyboard("{Control>}n{/Control}");
    await screen.findByRole("dialog");
    await harness().user.type(trigger(), "ab");
    await harness().user.keyboard("{Control>}n{/Control}");
    expect(trigger().value).toBe("ab");
  });

  it("deletes at once from the row menu; a failed delete keeps the row and says nothing", async () => {
    await harness().show(<SnippetsScreen />);
    await screen.findByRole("button", { name: "Edit my address" });
    await harness().backend.fault({ path: "/trpc/snippets.delete", status: 500, times: 1 });
    await rowMenu("Edit my address", "Delete");
    await waitFor(async () => expect(await harness().inputsOf("snippets.delete")).toHaveLength(1));
    expect(screen.getByRole("button", { name: "Edit my address" })).toBeTruthy();
    expect(document.querySelector("[data-sonner-toast]")).toBeNull();

    await rowMenu("Edit my address", "Delete");
    await screen.findByText("No snippets yet");
    expect(document.querySelector("[data-sonner-toast]")).toBeNull();
  });
});

describe("the editor", () => {
  it.each([
    ["en", " a ", "text", "Trigger must be at least 2 characters."],
    ["fr", "a", "texte", "Le trigger doit faire au moins 2 caractères."],
    ["en", "ok go", "   ", "Expansion is required."],
  ] as const)("in %s, trigger %j and expansion %j are refused: %s", async (lang, triggerText, expansionText, message) => {
    await harness().show(<SnippetsScreen />, { lang });
    await harness().user.keyboard("{Control>}n{/Control}");
    await screen.findByRole("dialog");
    await fill(triggerText, expansionText);
    await harness().user.click(button(lang === "fr" ? "Enregistrer" : "Save", dialog()));
    expect(within(dialog()).getByRole("alert").textContent).toBe(message);
    expect(await harness().inputsOf("snippets.save")).toEqual([]);
    expect(await harness().inputsOf("snippets.findByTrigger")).toEqual([]);
  });

  it("creates a snippet: trimmed trigger, expansion as typed, chosen profiles; then closes", async () => {
    await harness().show(<SnippetsScreen />);
    await screen.findByRole("button", { name: "Edit my address" });
    await openNew();
    await fill("  book me ", " https://cal.example.com/ada ");
    await harness().user.click(within(dialog()).getByText("Specific profiles"));
    await harness().user.click(within(dialog()).getByText("Save"));
    expect(within(dialog()).getByRole("alert").textContent).toBe("Select at least one profile, or switch to Global.");
    const mail = button("Mail", dialog());
    await harness().user.click(mail);
    expect(mail.getAttribute("aria-pressed")).toBe("true");
    expect(button("Default", dialog()).getAttribute("aria-pressed")).toBe("false");
    await harness().user.click(within(dialog()).getByRole("checkbox"));
    await harness().user.click(button("Save", dialog()));

    await screen.findByText("Snippet created");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await screen.findByRole("button", { name: "Edit book me" });
    expect(await harness().inputsOf("snippets.save")).toEqual([
      {
        triggerPhrase: "book me",
        expansion: " https://cal.example.com/ada ",
        caseSensitive: true,
        scope: { type: "profiles", profileIds: ["profile-mail"] },
      },
    ]);
  });

  it("switching to global drops the ticked profiles; switching back starts with none", async () => {
    await harness().show(<SnippetsScreen />);
    await screen.findByRole("button", { name: "Edit my address" });
    await openNew();
    await harness().user.click(within(dialog()).getByText("Specific profiles"));
    await harness().user.click(button("Mail", dialog()));
    await harness().user.click(within(dialog()).getByText("Global"));
    expect(within(dialog()).queryByRole("button", { name: "Mail" })).toBeNull();
    await harness().user.click(within(dialog()).getByText("Specific profiles"));
    expect(button("Mail", dialog()).getAttribute("aria-pressed")).toBe("false");
  });

  it("with no profile the profiles choice is disabled and explains why", async () => {
    const { cache, options } = harness();
    cache.setQueryData(options.profiles.list.queryKey(), []);
    await harness().show(<SnippetsScreen />, { user: BOB });
    await openNew();
    const radios = within(dialog()).getAllByRole("radio");
    expect(radios.map((radio) => (radio as HTMLButtonElement).disabled)).toEqual([false, true]);
    expect(within(dialog()).getByText("Create a profile first to scope snippets to it.")).toBeTruthy();
  });

  it("editing without changing the trigger passes the conflict check and updates", async () => {
    await harness().show(<SnippetsScreen />);
    await harness().user.click(await screen.findByRole("button", { name: "Edit my address" }));
    expect(within(dialog()).getByText("Edit snippet")).toBeTruthy();
    expect(trigger().value).toBe("my address");
    await harness().user.clear(expansion());
    await harness().user.type(expansion(), "2 Side Street");
    await harness().user.click(button("Save", dialog()));
    await screen.findByText("Snippet updated");
    await waitFor(() => expect(button("Edit my address").textContent).toContain("2 Side Street"));
    expect(await harness().inputsOf("snippets.save")).toEqual([
      { id: "snippet-1", triggerPhrase: "my address", expansion: "2 Side Street", caseSensitive: false, scope: { type: "global" } },
    ]);
  });

  it("a trigger another snippet uses is refused with that snippet's spelling", async () => {
    await harness().show(<SnippetsScreen />);
    await screen.findByRole("button", { name: "Edit my address" });
    await openNew();
    await fill("MY ADDRESS", "elsewhere");
    await harness().user.click(button("Save", dialog()));
    await waitFor(() => expect(within(dialog()).getByRole("alert").textContent).toBe('Trigger "my address" already exists.'));
    expect(await harness().inputsOf("snippets.save")).toEqual([]);
  });

  it("the back-end's trigger-taken answer shows the conflict for the typed trigger", async () => {
    const { api } = harness();
    await harness().show(<SnippetsScreen />);
    await openNew();
    await fill(" racing ", "first");
    // Another window takes it while this save is on its way; meanwhile the editor is busy.
    let busy: unknown[] = [];
    harness().beforeRequest("/trpc/snippets.save", async () => {
      busy = ["Saving…", "Cancel"].map((name) => (button(name, dialog()) as HTMLButtonElement).disabled);
      await api.snippets.save.mutate({ triggerPhrase: "racing", expansion: "second", caseSensitive: false, scope: { type: "global" } });
    });
    await harness().user.click(button("Save", dialog()));
    await waitFor(() => expect(within(dialog()).getByRole("alert").textContent).toBe('Trigger "racing" already exists.'));
    expect(busy).toEqual([true, true]);
    expect(button("Save", dialog())).toHaveProperty("disabled", false);
  });

  it.each([["snippets.findByTrigger"], ["snippets.save"]])(
    "a failure of %s shows the error toast and keeps the editor open",
    async (procedure) => {
      await harness().show(<SnippetsScreen />);
      await openNew();
      await fill("fresh one", "text");
      await harness().backend.fault({ path: `/trpc/${procedure}`, status: 500 });
      await harness().user.click(button("Save", dialog()));
      const toastText = await screen.findByText(/^Save failed: .+/);
      expect(toastText.textContent).not.toBe("Save failed: ");
      expect(dialog()).toBeTruthy();
      expect(trigger().value).toBe("fresh one");
    },
  );

  it("duplicating opens a new snippet with an empty trigger and the source's other values", async () => {
    const { api } = harness();
    await harness().signIn();
    const source: Omit<Snippet, "id"> = {
      triggerPhrase: "sign off",
      expansion: "Best,\nAda",
      caseSensitive: true,
      scope: { type: "profiles", profileIds: ["profile-mail"] },
    };
    await api.snippets.save.mutate(source);
    await harness().show(<SnippetsScreen />);
    await screen.findByRole("button", { name: "Edit sign off" });
    await rowMenu("Edit sign off", "Duplicate");
    await screen.findByRole("dialog");
    expect(within(dialog()).getByText("New snippet")).toBeTruthy();
    expect(trigger().value).toBe("");
    expect(expansion().value).toBe("Best,\nAda");
    expect(within(dialog()).getByRole("checkbox").getAttribute("aria-checked")).toBe("true");
    expect(button("Mail", dialog()).getAttribute("aria-pressed")).toBe("true");
    await harness().user.type(trigger(), "cheers");
    await harness().user.click(button("Save", dialog()));
    await screen.findByText("Snippet created");
    await screen.findByRole("button", { name: "Edit cheers" });
    expect((await api.snippets.list.query()).map((s) => s.triggerPhrase)).toEqual(["my address", "sign off", "cheers"]);
  });

  it("the editor closes when its snippet is no longer in the list", async () => {
    const { api, cache } = harness();
    await harness().show(<SnippetsScreen />);
    await harness().user.click(await screen.findByRole("button", { name: "Edit my address" }));
    await api.snippets.delete.mutate({ id: "snippet-1" });
    await act(() => cache.invalidateQueries());
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("the expansion counter stops at 10000 characters", async () => {
    await harness().show(<SnippetsScreen />, { user: BOB });
    await openNew();
    expansion().focus();
    await harness().user.paste("x".repeat(10_000));
    await harness().user.type(expansion(), "y");
    expect(expansion().value).toHaveLength(10_000);
    expect(within(dialog()).getByText("10000 / 10000")).toBeTruthy();
    expect(trigger().maxLength).toBe(100);
  });
});

describe("a save refused because the session expired", () => {
  it("keeps the new snippet, which is back in its editor after signing in and saves then", async () => {
    await harness().show(<SnippetsScreen />);
    await screen.findByRole("button", { name: "Edit my address" });
    await openNew();
    await fill("standup", "Yesterday I worked on the release.");
    await harness().backend.fault({ path: "/trpc/snippets.save", status: 401, times: 1 });
    await harness().user.click(button("Save", dialog()));
    await screen.findByText(/^Save failed/);

    // Signing in again sends the window away from the screen, then the user comes back.
    cleanup();
    await harness().show(<SnippetsScreen />);
    await waitFor(() => expect(trigger().value).toBe("standup"));
    expect(expansion().value).toBe("Yesterday I worked on the release.");
    await harness().user.click(button("Save", dialog()));
    await screen.findByRole("button", { name: "Edit standup" });
    expect(screen.queryByRole("dialog")).toBeNull();

    // Saved: the next visit opens no editor.
    cleanup();
    await harness().show(<SnippetsScreen />);
    await screen.findByRole("button", { name: "Edit standup" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("a snippet kept for a session that expired", () => {
  it("is never opened in another user's editor", async () => {
    // The page's own session, on the fake back-end.
    const { backend, host } = harness();
    host.on("plugin:app|service_settings", () => ({ backendUrl: backend.url, websiteUrl: "https://orvane.app" }));
    resetServiceSettings();
    const signInPage = async (who: typeof ADA) => {
      expect((await authClient.signIn.email(who)).error).toBeNull();
      await authClient.session.refetch();
      await waitFor(() => expect(authClient.session.getSnapshot().data?.user.email).toBe(who.email));
    };
    try {
      await signInPage(ADA);
      await harness().show(<SnippetsScreen />);
      await screen.findByRole("button", { name: "Edit my address" });
      await openNew();
      await fill("ada's words", "Something only Ada wrote.");
      await harness().backend.fault({ path: "/trpc/snippets.save", status: 401, times: 1 });
      await harness().user.click(button("Save", dialog()));
      await screen.findByText(/^Save failed/);
      cleanup();

      await signInPage(BOB);
      await harness().show(<SnippetsScreen />, { user: BOB });
      // Bob's empty list has loaded, which is when a kept entry would open.
      await waitFor(() => expect(harness().cache.getQueryState(harness().options.snippets.list.queryKey())?.status).toBe("success"));
      await act(() => new Promise((resolve) => setTimeout(resolve, 100)));
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(document.body.textContent).not.toContain("Something only Ada wrote.");
    } finally {
      authClient.dispose();
      resetServiceSettings();
    }
  });
});

describe("while saving", () => {
  it("Escape and an outside click leave the editor open; a failed save keeps the typed text", async () => {
    await harness().show(<SnippetsScreen />, { user: BOB });
    await openNew();
    await fill("kept words", "what I typed");
    await saveHeldThenFailed(harness(), "snippets.save");
    expect(trigger().value).toBe("kept words");
    expect(expansion().value).toBe("what I typed");
  });
});

describe("the preview", () => {
  it("the try-it toggle stays disabled until the form is ready", async () => {
    await harness().show(<SnippetsScreen />, { user: BOB });
    await openNew();
    await fill("my link", "   ");
    expect(button("Try it", dialog())).toHaveProperty("disabled", true);
    await harness().user.type(expansion(), "x");
    expect(button("Try it", dialog())).toHaveProperty("disabled", false);
  });

  it("runs the rewriting on the sample and highlights trigger and expansion", async () => {
    await harness().show(<SnippetsScreen />, { user: BOB });
    await openNew();
    await fill(" My Link ", "https://cal.example.com/$1");
    await harness().user.click(button("Try it", dialog()));
    expect(button("Hide preview", dialog()).getAttribute("aria-pressed")).toBe("true");
    const spoken = dialog().querySelector("[data-slot=preview-spoken]") as HTMLElement;
    const inserted = dialog().querySelector("[data-slot=preview-inserted]") as HTMLElement;
    expect(spoken.textContent).toBe("Here's My Link, perfect for you.");
    expect(spoken.querySelector("mark")?.textContent).toBe("My Link");
    expect(inserted.textContent).toBe("Here's https://cal.example.com/$1, perfect for you.");
    expect(inserted.querySelector("mark")?.textContent).toBe("https://cal.example.com/$1");
    expect(within(dialog()).queryByText(/Trigger not matched/)).toBeNull();

    // Emptying the expansion hides the preview.
    await harness().user.clear(expansion());
    expect(dialog().querySelector("[data-slot=snippet-preview]")).toBeNull();
    expect(button("Try it", dialog())).toHaveProperty("disabled", true);
  });
});
