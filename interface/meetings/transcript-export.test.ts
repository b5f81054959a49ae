// Export content in both formats and both languages, the file name, and copy and save through
// a stand-in shell: the save dialog's answer is the only path written, and failures become
// TranscriptFileError messages.

import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { textTables } from "../texts/index.ts";
import { FakeHost } from "../tests/fake-host.ts";
import { buildTranscriptBlocks } from "./meeting-transcript.view.ts";
import type { StoredMeetingSegment } from "../frame/backend-catalogue.ts";
import {
  buildTranscriptExport,
  exportDurationText,
  escapeMarkdown,
  TRANSCRIPT_FILE_NAME_MAX_BYTES,
  transcriptFileName,
  useTranscriptExport,
  type ExportNotices,
  type TranscriptDocument,
} from "./transcript-export.ts";

const docEn = textTables.en.transcripts.transcript.export.document;
const docFr = textTables.fr.transcripts.transcript.export.document;

const segments: StoredMeetingSegment[] = [
  { id: "a", type: "token", text: "Hello *team*", speakerLabel: "1", startMs: 0, isFinal: true },
  { id: "b", type: "token", text: " and [all]_", speakerLabel: "1", startMs: 500, isFinal: true },
  { id: "m1", type: "meta", text: "mute_start", startMs: 60_000 },
  { id: "m2", type: "meta", text: "mute_end", startMs: 75_000 },
  { id: "c", type: "token", text: "Bonjour", speakerLabel: "2", startMs: 80_000, isFinal: true },
];

function documentIn(lang: "en" | "fr", languages = ["en", "fr"]): TranscriptDocument {
  const t = textTables[lang].transcripts.transcript;
  return {
    title: "Point hebdo — Équipe",
    startedAt: new Date(2026, 2, 3, 14, 5),
    durationSeconds: 3_900,
    languages,
    blocks: buildTranscriptBlocks(segments, [{ speakerLabel: "2", displayName: "Ada_B" }], 4_000_000, {
      speakerFallbackPrefix: t.speakerFallbackPrefix,
      speakerUnassigned: t.speakerUnassigned,
    }),
  };
}

describe("content", () => {
  it("Markdown in English: front matter, escaped names and texts, the muted stretch", () => {
    const built = buildTranscriptExport(documentIn("en"), "markdown", "en", docEn);
    expect(built.extension).toBe("md");
    expect(built.filename).toBe("meeting-point-hebdo-equipe-2026-03-03");
    expect(built.content).toBe(
      [
        "---",
        'title: "Point hebdo — Équipe"',
        'date: "3 March 2026 at 14:05"',
        'duration: "1 h 5 min"',
        "speakers:",
        '  - "Speaker 1"',
        '  - "Ada\\u005fB"',
        "languages:",
        '  - "en"',
        '  - "fr"',
        "---",
        "",
        "**Speaker 1** — Hello \\*team\\* and \\[all\\]\\_",
        "",
        "_Mic muted · 1:00–1:15_",
        "",
        "**Ada\\_B** — Bonjour",
        "",
      ].join("\n"),
    );
  });

  it("Markdown in French, with no languages", () => {
    const built = buildTranscriptExport(documentIn("fr", []), "markdown", "fr", docFr);
    const lines = built.content.split("\n");
    expect(lines.slice(0, 4)).toEqual(["---", 'title: "Point hebdo — Équipe"', 'date: "3 mars 2026 à 14:05"', 'duration: "1 h 5 min"']);
    expect(lines).toContain("languages: []");
    expect(built.content).toContain("_Micro coupé · 1:00–1:15_");
  });

  it.each([
    ["en", docEn, ["Point hebdo — Équipe", "3 March 2026 at 14:05 · 1 h 5 min", "Speakers: Speaker 1, Ada_B", "", "Speaker 1: Hello *team* and [all]_", "[Mic muted · 1:00–1:15]", "Ada_B: Bonjour"]],
    ["fr", docFr, ["Point hebdo — Équipe", "3 mars 2026 à 14:05 · 1 h 5 min", "Intervenants: Speaker 1, Ada_B", "", "Speaker 1: Hello *team* and [all]_", "[Micro coupé · 1:00–1:15]", "Ada_B: Bonjour"]],
  ] as const)("plain text in %s keeps the text unchanged", (lang, texts, lines) => {
    const built = buildTranscriptExport(documentIn(lang), "plain", lang, texts);
    expect(built.extension).toBe("txt");
    expect(built.content).toBe(`${lines.join("\n")}\n`);
  });

  it.each([
    ["en", docEn, ["Call Zoom", "3 March 2026 at 14:05 · 1 h 5 min", "", "[Mic muted · 1:00–1:15]"]],
    ["fr", docFr, ["Call Zoom", "3 mars 2026 à 14:05 · 1 h 5 min", "", "[Micro coupé · 1:00–1:15]"]],
  ] as const)("plain text in %s with no speaker named has no empty speakers line", (lang, texts, lines) => {
    const mute = { kind: "mute" as const, id: "m", startMs: 60_000, endMs: 75_000 };
    const document = { ...documentIn(lang), title: "Call Zoom", blocks: [mute] };
    expect(buildTranscriptExport(document, "plain", lang, texts).content).toBe(`${lines.join("\n")}\n`);
  });

  it.each([
    [10, "1 min"],
    [45 * 60, "45 min"],
    [59.6 * 60, "1 h"],
    [3_900, "1 h 5 min"],
    [2 * 3600, "2 h"],
  ])("%i s lasts %s", (seconds, text) => {
    expect(exportDurationText(seconds, docEn)).toBe(text);
  });

  const longest = TRANSCRIPT_FILE_NAME_MAX_BYTES;
  const bytes = (text: string) => new TextEncoder().encode(text).length;
  it.each([
    ["Point hebdo — Équipe", "Point hebdo — Équipe", "meeting-point-hebdo-equipe-2026-03-03"],
    ["only punctuation and emoji", "!!! 🎉 ???", "meeting-transcript-2026-03-03"],
    ["accents and blanks", "  Ça  va? Ünïcode  ", "meeting-ca-va-unicode-2026-03-03"],
    ["300 letters", "a".repeat(300), `meeting-${"a".repeat(longest - 19)}-2026-03-03`],
    // 3-byte characters: cut between two of them, never inside one.
    ["75 CJK characters", "会".repeat(75), `meeting-${"会".repeat(Math.floor((longest - 19) / 3))}-2026-03-03`],
    // 4-byte characters after one letter: the cut falls between characters.
    ["80 characters of 4 bytes", `x${"𠀀".repeat(80)}`, `meeting-x${"𠀀".repeat(Math.floor((longest - 20) / 4))}-2026-03-03`],
    // A cut that ends on a separator leaves no trailing "-".
    ["a cut on a separator", `${"b".repeat(longest - 20)} tail`, `meeting-${"b".repeat(longest - 20)}-2026-03-03`],
  ])("file name of %s", (_name, title, name) => {
    const saved = transcriptFileName(title, new Date(2026, 2, 3, 23, 59));
    expect(saved).toBe(name);
    expect(bytes(saved)).toBeLessThanOrEqual(longest);
  });
});

describe("Markdown escaping", () => {
  it.each([
    ["emphasis, links and code", "a *b* _c_ [d](e) `f`", "a \\*b\\* \\_c\\_ \\[d\\](e) \\`f\\`"],
    ["inline HTML and entities", "<img src=x onerror=alert(1)> &amp; <b>bold</b>", "\\<img src=x onerror=alert(1)\\> \\&amp; \\<b\\>bold\\</b\\>"],
    ["a backslash and strike-through", "C:\\temp ~~old~~", "C:\\\\temp \\~\\~old\\~\\~"],
    ["a table's pipes", "a | b", "a \\| b"],
    ["a heading on its own line", "intro\n# Title", "intro\n\\# Title"],
    ["a quote, list items and a rule", "> quoted\n- item\n+ item\n---", "\\> quoted\n\\- item\n\\+ item\n\\---"],
    ["an ordered list and a setext underline", "1. first\n2) second\n===", "1\\. first\n2\\) second\n\\==="],
    ["an indented line (a code block)", "para\n\n    code", "para\n\ncode"],
    ["Windows line ends", "a\r\n# b", "a\n\\# b"],
    ["plain words, numbers and dashes inside a line", "Budget 2026 — up 3.5% (Q1-Q2)!", "Budget 2026 — up 3.5% (Q1-Q2)!"],
  ])("%s", (_name, text, escaped) => {
    expect(escapeMarkdown(text)).toBe(escaped);
  });

  it("a title, a name and a text full of markup stay text in the file, which ends with a newline", () => {
    const title = "# Launch <script>alert(1)</script> *now*";
    const document: TranscriptDocument = {
      title,
      startedAt: new Date(2026, 2, 3, 14, 5),
      durationSeconds: 60,
      languages: [],
      blocks: [
        { kind: "speech", id: "a", segmentIds: ["a"], speakerLabel: "1", displayName: "<b>Ada</b>", startMs: 0, endMs: 1, text: "see `rm -rf`\n# not a heading" },
        { kind: "mute", id: "m", startMs: 60_000, endMs: null },
      ],
    };
    const { content } = buildTranscriptExport(document, "markdown", "en", docEn);
    const lines = content.split("\n");
    expect(lines[1]).toBe('title: "# Launch \\u003cscript\\u003ealert(1)\\u003c/script\\u003e \\u002anow\\u002a"');
    // The front matter's title is still the title for a reader of YAML (or JSON).
    expect(JSON.parse(lines[1]!.slice("title: ".length))).toBe(title);
    expect(lines).toContain('  - "\\u003cb\\u003eAda\\u003c/b\\u003e"');
    expect(content).toContain("**\\<b\\>Ada\\</b\\>** — see \\`rm -rf\\`\n\\# not a heading");
    expect(content.endsWith("\n\n_Mic muted · from 1:00_\n")).toBe(true);
    expect(content.endsWith("\n\n")).toBe(false);
  });

  it("an open muted stretch reads \"from\" in both formats and languages", () => {
    const mute = { kind: "mute" as const, id: "m", startMs: 60_000, endMs: null };
    const document = { ...documentIn("fr"), blocks: [mute] };
    expect(buildTranscriptExport(document, "plain", "fr", docFr).content).toContain("[Micro coupé · depuis 1:00]\n");
    expect(buildTranscriptExport(document, "markdown", "en", docEn).content).toContain("_Mic muted · from 1:00_\n");
  });
});

describe("copy and save", () => {
  let host: FakeHost;
  let files: Map<string, string>;
  let notices: { calls: string[] } & ExportNotices;

  beforeEach(() => {
    files = new Map();
    let chosen: string | null = null;
    host = new FakeHost()
      .on("plugin:dialog|save", (args) => {
        chosen = `/home/ada/Documents/${String(args.defaultPath)}`;
        return chosen;
      })
      .on("plugin:fs|write_text_file", (args) => {
        if (args.path !== chosen) throw `fs|write_text_file: ${String(args.path)} was not chosen in the save dialog`;
        files.set(String(args.path), String(args.contents));
        return null;
      })
      .install();
    const calls: string[] = [];
    notices = {
      calls,
      copied: () => calls.push("copied"),
      copyFailed: (message) => calls.push(`copy failed: ${message}`),
      saved: () => calls.push("saved"),
      saveFailed: (error) => calls.push(`${error.name}: ${error.message}`),
    };
  });
  afterEach(() => FakeHost.uninstall());

  const saveTitles = { markdown: "Save .md", plain: "Save .txt" };
  const hook = () => renderHook(() => useTranscriptExport({ language: "en", texts: docEn, notices, saveTitles })).result;

  it("saves to the path the dialog returned, with the name and filter of the format", async () => {
    const exporter = hook();
    await act(() => exporter.current.save(documentIn("en"), "plain"));
    expect(host.calls.find((c) => c.cmd === "plugin:dialog|save")?.args).toEqual({
      // Titled with the action, not the program's name.
      title: "Save .txt",
      defaultPath: "meeting-point-hebdo-equipe-2026-03-03.txt",
      filters: [{ name: "Text", extensions: ["txt"] }],
    });
    expect(files.get("/home/ada/Documents/meeting-point-hebdo-equipe-2026-03-03.txt")).toContain("Ada_B: Bonjour");
    expect(notices.calls).toEqual(["saved"]);
    expect(exporter.current.isSaving).toBe(false);
  });

  it("does nothing more when the user cancels the dialog", async () => {
    host.on("plugin:dialog|save", () => null);
    const exporter = hook();
    await act(() => exporter.current.save(documentIn("en"), "markdown"));
    expect(host.calls.some((c) => c.cmd === "plugin:fs|write_text_file")).toBe(false);
    expect(notices.calls).toEqual([]);
  });

  it.each([
    ["the dialog", "plugin:dialog|save", "no display"],
    ["the write", "plugin:fs|write_text_file", "Permission denied"],
  ])("a failure of %s is a TranscriptFileError", async (_name, cmd, text) => {
    host.failing(cmd, text);
    const exporter = hook();
    await act(() => exporter.current.save(documentIn("en"), "markdown"));
    expect(notices.calls).toEqual([`TranscriptFileError: Could not save transcript: ${text}`]);
    expect(exporter.current.isSaving).toBe(false);
  });

  it("copies through the clipboard and reports the clipboard's error", async () => {
    const copied: string[] = [];
    host.on("plugin:clipboard|write_text", (args) => {
      copied.push(String(args.text));
      return null;
    });
    const exporter = hook();
    await act(() => exporter.current.copy(documentIn("en"), "markdown"));
    expect(copied[0]).toMatch(/^---\ntitle: "Point hebdo — Équipe"/);
    host.failing("plugin:clipboard|write_text", "clipboard unavailable");
    await act(() => exporter.current.copy(documentIn("en"), "plain"));
    expect(notices.calls).toEqual(["copied", "copy failed: clipboard unavailable"]);
  });
});
