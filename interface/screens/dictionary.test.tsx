// The dictionary screen against the loopback fake back-end: the list, the variants field, the
// term checks, saving with its conflicts, and deleting from the row and from the editor.

import { cleanup, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { BOB, button, dialog, saveHeldThenFailed, useBackendScreen } from "../tests/backend-screen.tsx";
import { DictionaryScreen, withVariant } from "./dictionary.tsx";

const harness = useBackendScreen();

const term = () => within(dialog()).getByLabelText(/^Term/) as HTMLInputElement;
const variantInput = () => within(dialog()).getByLabelText(/^Variants/) as HTMLInputElement;
const chips = () => [...dialog().querySelectorAll("[data-slot=variant-chip]")].map((chip) => chip.textContent);


async function openNew() {
  await harness().user.click(button(/^New term/));
  await screen.findByRole("dialog");
}

async function openEntry(name: string) {
  await harness().user.click(await screen.findByRole("button", { name: `Edit ${name}` }));
  await screen.findByRole("dialog");
}

async function rowDelete(name: string) {
  const row = button(`Edit ${name}`).closest("li") as HTMLElement;
  await harness().user.click(button("More", row));
  await harness().user.click(await screen.findByRole("menuitem", { name: "Delete" }));
}

describe("the list", () => {
  it("shows each term with its variants, or a dash when it has none", async () => {
    await harness().signIn();
    await harness().api.dictionary.save.mutate({ term: "Kubernetes", variants: [] });
    await harness().show(<DictionaryScreen />);
    await screen.findByRole("button", { name: "Edit Kubernetes" });
    expect(screen.getByText("2 terms · teach Orvane your names, jargon, acronyms.")).toBeTruthy();
    const orvane = button("Edit Orvane");
    expect([...orvane.querySelectorAll("[data-slot=variant]")].map((chip) => chip.textContent)).toEqual(["or vane", "orvain"]);
    expect(button("Edit Kubernetes").textContent).toBe("Kubernetes—");
    expect(button(/^New term/).textContent).toBe("New termCtrl+N");
  });

  it.each([
    ["an empty list", undefined],
    ["a failed load", 500],
  ])("with %s shows the empty state, whose action opens a new term with the term field focused", async (_, status) => {
    if (status !== undefined) await harness().backend.fault({ path: "/trpc/dictionary.list", status });
    await harness().show(<DictionaryScreen />, { user: status === undefined ? BOB : undefined });
    await screen.findByText("No custom terms yet");
    expect(screen.getByText("Teach Orvane your names, jargon, and acronyms.")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    await harness().user.click(button("Add your first term"));
    await screen.findByRole("dialog");
    expect(within(dialog()).getByText("New term")).toBeTruthy();
    expect(document.activeElement).toBe(term());
    expect(within(dialog()).queryByRole("button", { name: "Delete" })).toBeNull();
  });

  it("Ctrl+N opens a new term only while no editor is open", async () => {
    await harness().show(<DictionaryScreen />);
    await screen.findByRole("button", { name: "Edit Orvane" });
    await harness().user.keyboard("{Control>}n{/Control}");
    await screen.findByRole("dialog");
    await harness().user.type(term(), "abc");
    await harness().user.keyboard("{Control>}n{/Control}");
    expect(term().value).toBe("abc");
  });

  it("deletes from the row menu with a toast; a failure says why and keeps the row", async () => {
    await harness().show(<DictionaryScreen />);
    await screen.findByRole("button", { name: "Edit Orvane" });
    await harness().backend.fault({ path: "/trpc/dictionary.delete", status: 500, times: 1 });
    await rowDelete("Orvane");
    await screen.findByText(/^Delete failed: .+/);
    expect(button("Edit Orvane")).toBeTruthy();
    await rowDelete("Orvane");
    await screen.findByText("Term deleted");
    await screen.findByText("No custom terms yet");
  });
});

describe("the variants field", () => {
  it.each([
    ["Enter adds a trimmed variant", "  kube {Enter}", ["kube"]],
    ["a comma adds too", "kube,cube,", ["kube", "cube"]],
    ["a variant equal to a listed one without regard to case adds nothing", "kube{Enter}Kube{Enter}", ["kube"]],
    ["blanks add nothing", "   {Enter}", []],
    ["Backspace in the empty input removes the last variant", "a{Enter}b{Enter}{Backspace}", ["a"]],
  ])("%s", async (_, keys, expected) => {
    await harness().show(<DictionaryScreen />, { user: BOB });
    await openNew();
    await harness().user.click(variantInput());
    await harness().user.keyboard(keys);
    expect(chips()).toEqual(expected);
    expect(variantInput().value).toBe("");
  });

  it("a pasted text with a trailing comma adds the variant without it; leaving the input adds too", async () => {
    await harness().show(<DictionaryScreen />, { user: BOB });
    await openNew();
    await harness().user.click(variantInput());
    await harness().user.paste("kube,");
    await harness().user.keyboard("{Enter}");
    await harness().user.type(variantInput(), "cube");
    await harness().user.click(term());
    expect(chips()).toEqual(["kube", "cube"]);
    await harness().user.click(button("Remove", dialog().querySelector("[data-slot=variant-chip]") as HTMLElement));
    expect(chips()).toEqual(["cube"]);
  });

  it("at ten variants the input is disabled and says the maximum", async () => {
    await harness().show(<DictionaryScreen />, { user: BOB });
    await openNew();
    await harness().user.click(variantInput());
    await harness().user.keyboard([..."abcdefghi"].map((letter) => `${letter}{Enter}`).join(""));
    expect(variantInput().disabled).toBe(false);
    await harness().user.keyboard("j{Enter}");
    expect(chips()).toHaveLength(10);
    expect(variantInput().disabled).toBe(true);
    expect(variantInput().placeholder).toBe("Maximum 10");
    expect(withVariant(chips() as string[], "k")).toHaveLength(10);
  });
});

describe("saving", () => {
  it.each([
    ["en", "   ", "Term is required."],
    ["fr", "  ", "Le terme est requis."],
    ["en", "ORVANE", '"Orvane" already exists.'],
    ["fr", "orvane", "« Orvane » existe déjà."],
  ] as const)("in %s, a new term %j is refused locally: %s", async (lang, text, message) => {
    await harness().show(<DictionaryScreen />, { lang });
    await screen.findByRole("button", { name: lang === "fr" ? "Modifier Orvane" : "Edit Orvane" });
    await harness().user.keyboard("{Control>}n{/Control}");
    await screen.findByRole("dialog");
    await harness().user.type(term(), text);
    await harness().user.click(button(lang === "fr" ? "Enregistrer" : "Save", dialog()));
    expect(within(dialog()).getByRole("alert").textContent).toBe(message);
    expect(await harness().inputsOf("dictionary.save")).toEqual([]);
  });

  it("creates a term with its trimmed spelling and listed variants, then closes", async () => {
    await harness().show(<DictionaryScreen />);
    await openNew();
    await harness().user.type(term(), "  Kubernetes ");
    await harness().user.type(variantInput(), "kube{Enter}");
    await harness().user.click(button("Save", dialog()));
    await screen.findByText("Term created");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await screen.findByRole("button", { name: "Edit Kubernetes" });
    expect(await harness().inputsOf("dictionary.save")).toEqual([{ term: "Kubernetes", variants: ["kube"] }]);
  });

  it("renaming an entry to its own term in another case passes the local check", async () => {
    await harness().show(<DictionaryScreen />);
    await openEntry("Orvane");
    expect(within(dialog()).getByText("Edit term")).toBeTruthy();
    expect(chips()).toEqual(["or vane", "orvain"]);
    await harness().user.clear(term());
    await harness().user.type(term(), "ORVANE");
    await harness().user.click(button("Save", dialog()));
    await screen.findByText("Term updated");
    await screen.findByRole("button", { name: "Edit ORVANE" });
    expect(await harness().inputsOf("dictionary.save")).toEqual([{ id: "entry-1", term: "ORVANE", variants: ["or vane", "orvain"] }]);
  });

  it("the back-end's term-taken answer shows the conflict for the typed term", async () => {
    const { api } = harness();
    await harness().show(<DictionaryScreen />);
    await screen.findByRole("button", { name: "Edit Orvane" });
    await openNew();
    await harness().user.type(term(), " Racing ");
    // Another window takes it while this save is on its way; meanwhile the editor is busy.
    let busy: unknown[] = [];
    harness().beforeRequest("/trpc/dictionary.save", async () => {
      busy = ["Saving…", "Cancel"].map((name) => (button(name, dialog()) as HTMLButtonElement).disabled);
      await api.dictionary.save.mutate({ term: "racing", variants: [] });
    });
    await harness().user.click(button("Save", dialog()));
    await waitFor(() => expect(within(dialog()).getByRole("alert").textContent).toBe('"Racing" already exists.'));
    expect(busy).toEqual([true, true]);
    expect(button("Save", dialog())).toHaveProperty("disabled", false);
  });

  it("any other failure shows the error toast and keeps the editor open", async () => {
    await harness().show(<DictionaryScreen />);
    await openNew();
    await harness().user.type(term(), "Fresh");
    await harness().backend.fault({ path: "/trpc/dictionary.save", status: 500 });
    await harness().user.click(button("Save", dialog()));
    await screen.findByText(/^Save failed: .+/);
    expect(term().value).toBe("Fresh");
  });
});

it("an edit refused because the session expired is back in its editor after signing in", async () => {
  await harness().show(<DictionaryScreen />);
  await openEntry("Orvane");
  await harness().user.clear(term());
  await harness().user.type(term(), "Orvane Desktop");
  await harness().backend.fault({ path: "/trpc/dictionary.save", status: 401, times: 1 });
  await harness().user.click(button("Save", dialog()));
  await screen.findByText(/^Save failed/);

  cleanup();
  await harness().show(<DictionaryScreen />);
  await waitFor(() => expect(term().value).toBe("Orvane Desktop"));
  expect(within(dialog()).getByText("Edit term")).toBeTruthy();
  await harness().user.click(button("Save", dialog()));
  await screen.findByRole("button", { name: "Edit Orvane Desktop" });
  expect((await harness().inputsOf("dictionary.save")).at(-1)).toEqual({
    id: "entry-1",
    term: "Orvane Desktop",
    variants: ["or vane", "orvain"],
  });
});

describe("while saving", () => {
  it("Escape and an outside click leave the editor open; a failed save keeps the typed term", async () => {
    await harness().show(<DictionaryScreen />);
    await openNew();
    await harness().user.type(term(), "Kept");
    await saveHeldThenFailed(harness(), "dictionary.save");
    expect(term().value).toBe("Kept");
  });
});

describe("the editor's other actions", () => {
  it("delete closes the editor once done; a failure keeps it open with the error toast", async () => {
    await harness().show(<DictionaryScreen />);
    await openEntry("Orvane");
    await harness().backend.fault({ path: "/trpc/dictionary.delete", status: 500, times: 1 });
    await harness().user.click(button("Delete", dialog()));
    await screen.findByText(/^Delete failed: .+/);
    expect(dialog()).toBeTruthy();
    await harness().user.click(button("Delete", dialog()));
    await screen.findByText("Term deleted");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await screen.findByText("No custom terms yet");
  });

  it("the test button only tells that it is coming soon", async () => {
    await harness().show(<DictionaryScreen />, { user: BOB });
    await openNew();
    await harness().user.click(button("Try it", dialog()));
    await screen.findByText("Coming soon");
    expect(dialog()).toBeTruthy();
  });
});
