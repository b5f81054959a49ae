// One transcript against the loopback fake back-end: blocks, highlights and the matched block,
// speaker renaming and reset in place, deletion, a transcript that is gone, and export.

import { screen, waitFor, within } from "@testing-library/react";
import { beforeAll, describe, expect, it } from "vitest";
import { textTables } from "../texts/index.ts";
import { button, useBackendScreen } from "../tests/backend-screen.tsx";
import { routedScreen } from "../tests/screen-router.tsx";
import { renamedSpeakers, retryTranscriptRead, TranscriptRouteScreen } from "./transcript.tsx";

const h = useBackendScreen("../../fixtures/meetings-seed.json");

// jsdom lays nothing out: the transcript's scrolling list gets the size of a window.
beforeAll(() => {
  for (const [property, size] of [["clientHeight", 600], ["clientWidth", 800]] as const) {
    Object.defineProperty(HTMLElement.prototype, property, {
      configurable: true,
      get(this: HTMLElement) {
        return this.dataset.slot === "transcript-blocks" ? size : 0;
      },
    });
  }
});
const toasts = textTables.en.toasts.meetings;

describe("rules", () => {
  const failure = (featureCode?: string) => ({ data: featureCode === undefined ? {} : { featureCode } });
  it.each([
    [0, failure(), true],
    [1, failure(), true],
    [2, failure(), false],
    [0, failure("CAPTURE_NOT_FOUND"), false],
    [0, failure("CAPTURE_NOT_FINALIZED"), false],
  ])("after %i failures of %j: retry %s", (count, error, expected) => {
    expect(retryTranscriptRead(count, error)).toBe(expected);
  });

  it("renames in the cached names, sorted by label; null removes the name", () => {
    const names = [
      { speakerLabel: "3", displayName: "Cy" },
      { speakerLabel: "1", displayName: "Al" },
    ];
    expect(renamedSpeakers(names, "2", "Bo", "en")).toEqual([
      { speakerLabel: "1", displayName: "Al" },
      { speakerLabel: "2", displayName: "Bo" },
      { speakerLabel: "3", displayName: "Cy" },
    ]);
    expect(renamedSpeakers(names, "3", null, "en")).toEqual([{ speakerLabel: "1", displayName: "Al" }]);
  });
});

async function show(address: string, lang: "en" | "fr" = "en") {
  const routed = routedScreen("/transcripts/$captureId", () => <TranscriptRouteScreen />, address);
  await h().show(routed.ui, { lang });
  return routed;
}

const blockTexts = () =>
  [...document.querySelectorAll("[data-slot=speech-block], [data-slot=mute-block]")].map((el) => el.textContent);
const speakerNames = () => [...document.querySelectorAll("[data-slot=speaker]")].map((el) => el.textContent);

describe("reading", () => {
  it("builds the blocks, highlights the query and shades the matched block", async () => {
    await show("/transcripts/cap-weekly?match=s05&q=AGAIN");
    await screen.findByText("Point hebdo — Équipe");
    expect(blockTexts()).toEqual([
      "Speaker 1Hello there",
      "Mic muted · 1:00–1:15",
      "Speaker 1Back *again* with_notes",
      "AdaBonjour à tous",
      "UnassignedQuick budget question",
    ]);
    const shaded = document.querySelector("[data-shaded]")!;
    expect(shaded.textContent).toBe("Speaker 1Back *again* with_notes");
    expect([...document.querySelectorAll("mark")].map((m) => m.textContent)).toEqual(["again"]);
    expect(speakerNames()).toEqual(["Speaker 1", "Ada", "Unassigned"]);
    expect(screen.getByText(/ · 45 min · 3 speakers · google meet$/)).toBeTruthy();
    expect(screen.queryByText(/Partial/)).toBeNull();
  });

  it("marks a partial transcript with its stop reason, in French too", async () => {
    await show("/transcripts/cap-call", "fr");
    expect(await screen.findByText("Transcript partiel — connexion perdue")).toBeTruthy();
    expect(blockTexts()).toEqual(["Speaker 1The <b>budget</b> is approved", "Micro coupé · 0:05–59:36"]);
    expect(screen.getByText("Intervenants")).toBeTruthy();
  });

  it.each([
    ["en", "Nothing was transcribed", "This capture ended before any speech was recognised."],
    ["fr", "Rien n'a été transcrit", "Cette capture s'est terminée avant qu'une parole soit reconnue."],
  ] as const)("a capture that ended with no segment shows its empty state (%s)", async (lang, title, description) => {
    await h().signIn();
    const { captureId } = await h().api.meetings.startCapture.mutate({ meetingId: "meet-live", trigger: "manual", microphoneOnly: true });
    await h().api.meetings.finalizeCapture.mutate({ captureId, reason: "user" });
    await show(`/transcripts/${captureId}`, lang);
    expect(await screen.findByText(title)).toBeTruthy();
    expect(screen.getByText(description)).toBeTruthy();
    expect(screen.getByText("Design review")).toBeTruthy();
    expect(blockTexts()).toEqual([]);
    expect(document.querySelector("[data-slot=speakers-bar]")).toBeNull();
  });

  it.each([
    ["a server failure", { status: 500 }, "en", "This transcript could not be loaded", "Try again"],
    ["a server failure in French", { status: 500 }, "fr", "Impossible de charger ce transcript", "Réessayer"],
    ["a connection closed without an answer", { close: true }, "en", "This transcript could not be loaded", "Try again"],
  ] as const)("%s: after its retries the load says it failed, and Try again reads it again", async (_name, fault, lang, title, action) => {
    h().cache.setDefaultOptions({ queries: { ...h().cache.getDefaultOptions().queries, retryDelay: 0 } });
    await h().backend.fault({ path: "/trpc/meetings.getTranscript", ...fault });
    await show("/transcripts/cap-weekly", lang);
    expect(await screen.findByText(title)).toBeTruthy();
    expect(document.querySelector("[data-slot=transcript-loading]")).toBeNull();
    // The failure's own words are shown under the title.
    expect(document.querySelector("[data-slot=transcript-load-failed]")?.textContent?.length).toBeGreaterThan(title.length + action.length);
    const reads = async () => (await h().backend.requests()).filter((r) => r.path.includes("meetings.getTranscript")).length;
    expect(await reads()).toBe(3);
    await h().backend.clearFaults();
    await h().user.click(button(action));
    expect(await screen.findByText("Point hebdo — Équipe")).toBeTruthy();
    expect(screen.queryByText(title)).toBeNull();
  });

  it("a capture not finalised is not read again and offers Try again", async () => {
    await h().signIn();
    const { captureId } = await h().api.meetings.startCapture.mutate({ meetingId: "meet-live", trigger: "manual", microphoneOnly: true });
    await show(`/transcripts/${captureId}`);
    expect(await screen.findByText("This transcript could not be loaded")).toBeTruthy();
    const reads = (await h().backend.requests()).filter((r) => r.path.includes("meetings.getTranscript"));
    expect(reads).toHaveLength(1);
    expect(button("Try again")).toBeTruthy();
  });

  it("a transcript that no longer exists: toast, then back to the list", async () => {
    const { router } = await show("/transcripts/cap-missing");
    expect(await screen.findByText(toasts.transcriptMissing)).toBeTruthy();
    await waitFor(() => expect(router.state.location.pathname).toBe("/transcripts"));
    const reads = (await h().backend.requests()).filter((r) => r.path.includes("meetings.getTranscript"));
    expect(reads).toHaveLength(1);
  });
});

describe("speakers", () => {
  it("renames in place and keeps the list; reset falls back to the label", async () => {
    await show("/transcripts/cap-weekly");
    await screen.findByText("Point hebdo — Équipe");
    const list = document.querySelector("[data-slot=transcript-blocks]");
    await h().user.click(button("Rename Speaker 1"));
    const field = screen.getByRole("textbox", { name: "Rename Speaker 1" });
    expect(document.activeElement).toBe(field);
    await h().user.clear(field);
    expect(button("Save")).toHaveProperty("disabled", true);
    await h().user.type(field, "  Bob  {Enter}");
    await waitFor(() => expect(speakerNames()).toEqual(["Bob", "Ada", "Unassigned"]));
    expect(screen.queryByRole("textbox")).toBeNull();
    expect(blockTexts()[0]).toBe("BobHello there");
    expect(document.querySelector("[data-slot=transcript-blocks]")).toBe(list);
    expect(document.querySelector("[data-slot=transcript-loading]")).toBeNull();
    expect(await h().inputsOf("meetings.renameSpeaker")).toEqual([{ captureId: "cap-weekly", speakerLabel: "1", displayName: "Bob" }]);

    const ada = screen.getByText("Ada", { selector: "[data-slot=speaker] span" }).closest("[data-slot=speaker]") as HTMLElement;
    await h().user.click(within(ada).getByRole("button", { name: "Reset" }));
    await waitFor(() => expect(speakerNames()).toEqual(["Bob", "Speaker 2", "Unassigned"]));
    const speaker2 = screen.getByText("Speaker 2", { selector: "[data-slot=speaker] span" }).closest("[data-slot=speaker]") as HTMLElement;
    expect(within(speaker2).queryByRole("button", { name: "Reset" })).toBeNull();
    expect((await h().inputsOf("meetings.renameSpeaker")).at(-1)).toEqual({ captureId: "cap-weekly", speakerLabel: "2", displayName: null });
  });

  it("a name given to the unassigned label 0 is shown, and reset brings Unassigned back", async () => {
    await show("/transcripts/cap-weekly");
    await screen.findByText("Point hebdo — Équipe");
    await h().user.click(button("Rename Unassigned"));
    const field = screen.getByRole("textbox", { name: "Rename Unassigned" });
    await h().user.clear(field);
    await h().user.type(field, "Guest{Enter}");
    await waitFor(() => expect(speakerNames()).toEqual(["Speaker 1", "Ada", "Guest"]));
    expect(blockTexts().at(-1)).toBe("GuestQuick budget question");
    const guest = screen.getByText("Guest", { selector: "[data-slot=speaker] span" }).closest("[data-slot=speaker]") as HTMLElement;
    await h().user.click(within(guest).getByRole("button", { name: "Reset" }));
    await waitFor(() => expect(speakerNames()).toEqual(["Speaker 1", "Ada", "Unassigned"]));
  });

  it("a failed rename puts the names back, says why and keeps the editor open", async () => {
    await show("/transcripts/cap-weekly");
    await screen.findByText("Point hebdo — Équipe");
    await h().backend.fault({ path: "/trpc/meetings.renameSpeaker", status: 500 });
    await h().user.click(button("Rename Ada"));
    const field = screen.getByRole("textbox", { name: "Rename Ada" });
    await h().user.clear(field);
    await h().user.type(field, "Zed{Enter}");
    expect(await screen.findByText(/^Speaker rename failed: /)).toBeTruthy();
    await waitFor(() => expect(blockTexts()[3]).toBe("AdaBonjour à tous"));
    expect(screen.getByRole("textbox", { name: "Rename Ada" })).toBeTruthy();
  });
});

describe("deletion", () => {
  it("asks, deletes, says so and goes back to the list", async () => {
    const { router } = await show("/transcripts/cap-weekly");
    await screen.findByText("Point hebdo — Équipe");
    await h().user.click(button("Delete transcript"));
    const confirm = await screen.findByRole("alertdialog");
    expect(within(confirm).getByText("“Point hebdo — Équipe” · 45 min. This action cannot be undone.")).toBeTruthy();
    await h().user.click(within(confirm).getByRole("button", { name: "Delete permanently" }));
    expect(await screen.findByText(toasts.transcriptDeleted)).toBeTruthy();
    await waitFor(() => expect(router.state.location.pathname).toBe("/transcripts"));
  });

  it("a transcript deleted meanwhile counts as gone", async () => {
    const { router } = await show("/transcripts/cap-weekly");
    await screen.findByText("Point hebdo — Équipe");
    await h().api.meetings.deleteCapture.mutate({ captureId: "cap-weekly" });
    await h().user.click(button("Delete transcript"));
    await h().user.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Delete permanently" }));
    expect(await screen.findByText(toasts.transcriptMissing)).toBeTruthy();
    await waitFor(() => expect(router.state.location.pathname).toBe("/transcripts"));
  });

  it("any other failure keeps the dialog open", async () => {
    await show("/transcripts/cap-weekly");
    await screen.findByText("Point hebdo — Équipe");
    await h().backend.fault({ path: "/trpc/meetings.deleteCapture", status: 500 });
    await h().user.click(button("Delete transcript"));
    await h().user.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Delete permanently" }));
    expect(await screen.findByText(/^Transcript deletion failed: /)).toBeTruthy();
    expect(screen.getByRole("alertdialog")).toBeTruthy();
  });
});

describe("export", () => {
  it("saves the Markdown where the save dialog says, and copies the text", async () => {
    const written: { path: string; contents: string }[] = [];
    const copied: string[] = [];
    const titles: unknown[] = [];
    h()
      .host.on("plugin:dialog|save", (args) => {
        titles.push(args.title);
        return `/home/ada/${String(args.defaultPath)}`;
      })
      .on("plugin:fs|write_text_file", (args) => void written.push({ path: String(args.path), contents: String(args.contents) }))
      .on("plugin:clipboard|write_text", (args) => void copied.push(String(args.text)));
    await show("/transcripts/cap-weekly", "fr");
    await screen.findByText("Point hebdo — Équipe");
    await h().user.click(button("Exporter"));
    await h().user.click(await screen.findByRole("menuitem", { name: "Enregistrer en .md" }));
    expect(await screen.findByText("Transcript enregistré")).toBeTruthy();
    // The dialog carries the action's title, in the interface's language.
    expect(titles).toEqual(["Enregistrer en .md"]);
    expect(written).toHaveLength(1);
    expect(written[0]!.path).toBe("/home/ada/meeting-point-hebdo-equipe-2026-03-03.md");
    expect(written[0]!.contents).toContain('date: "3 mars 2026 à 14:05"');
    expect(written[0]!.contents).toContain("**Speaker 1** — Back \\*again\\* with\\_notes");

    await h().user.click(button("Exporter"));
    await h().user.click(await screen.findByRole("menuitem", { name: "Copier le texte" }));
    expect(await screen.findByText("Transcript copié")).toBeTruthy();
    expect(copied[0]!.split("\n").slice(0, 3)).toEqual([
      "Point hebdo — Équipe",
      "3 mars 2026 à 14:05 · 45 min",
      "Intervenants: Speaker 1, Ada, Non attribué",
    ]);
  });

  it("a refused write is shown as the save error", async () => {
    h()
      .host.on("plugin:dialog|save", () => "/home/ada/x.txt")
      .failing("plugin:fs|write_text_file", "fs|write_text_file: Permission denied");
    await show("/transcripts/cap-weekly");
    await screen.findByText("Point hebdo — Équipe");
    await h().user.click(button("Export"));
    await h().user.click(await screen.findByRole("menuitem", { name: "Save .txt" }));
    expect(await screen.findByText("Could not save transcript: fs|write_text_file: Permission denied")).toBeTruthy();
  });
});
