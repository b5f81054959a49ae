// A transcript exported as Markdown or plain text: copied to the clipboard, or saved where the
// user chooses in the shell's save dialog.

import { useCallback, useState } from "react";
import { errorDetail, TranscriptFileError } from "../frame/errors.ts";
import { writeClipboardText } from "../frame/clipboard.ts";
import { saveDialog, writeTextFile } from "../frame/shell.ts";
import type { TranscriptsTexts } from "../texts/transcripts.ts";
import { muteSpan, speakers, type MuteBlock, type TranscriptBlock } from "./meeting-transcript.view.ts";

export interface TranscriptDocument {
  title: string;
  startedAt: Date;
  durationSeconds: number;
  languages: string[];
  blocks: TranscriptBlock[];
}

export type ExportFormat = "markdown" | "plain";
export type ExportLanguage = "fr" | "en";
type DocumentTexts = TranscriptsTexts["transcript"]["export"]["document"];

export interface BuiltExport {
  content: string;
  filename: string;
  extension: "md" | "txt";
}

/** "3 March 2026 at 14:05" / "3 mars 2026 à 14:05". */
export function exportDateText(date: Date, language: ExportLanguage, texts: DocumentTexts): string {
  const locale = language === "fr" ? "fr-FR" : "en-GB";
  const day = new Intl.DateTimeFormat(locale, { day: "numeric", month: "long", year: "numeric" }).format(date);
  const clock = new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit", hourCycle: "h23" }).format(date);
  return `${day}${texts.dateAt}${clock}`;
}

/** "45 min", "1 h", "1 h 5 min"; never below a minute. */
export function exportDurationText(seconds: number, texts: DocumentTexts): string {
  const minutes = Math.max(1, Math.round(seconds / 60));
  if (minutes < 60) return `${minutes} ${texts.minuteShort}`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? `${hours} ${texts.hourShort}` : `${hours} ${texts.hourShort} ${rest} ${texts.minuteShort}`;
}

/** Characters that mean something inline, anywhere in a line. */
const INLINE_MARKUP = /[\\`*_[\]<>&~|]/g;
/** What opens a heading, quote, list item, rule or underline at the start of a line. */
const LINE_START_MARKUP = /^[#>+=-]/;
const ORDERED_LIST_MARKER = /^(\d+)([.)])/;

/**
 * User text as Markdown that reads as the text itself: every character a renderer would take as
 * markup is escaped, and no line can open a heading, quote, list or code block (a line's indent,
 * which a renderer would not show either, is left out).
 */
export function escapeMarkdown(text: string): string {
  return text
    .split(/\r\n?|\n/)
    .map((line) =>
      line
        .trimStart()
        .replace(INLINE_MARKUP, "\\$&")
        .replace(LINE_START_MARKUP, "\\$&")
        .replace(ORDERED_LIST_MARKER, "$1\\$2"),
    )
    .join("\n");
}

/**
 * A front-matter value as a JSON string (which YAML reads as the same text), with the characters
 * that could turn into markup where front matter is not understood written as \u escapes.
 */
function frontMatterText(text: string): string {
  return JSON.stringify(text).replace(/[`*_[\]<>&~]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`);
}

const muteText = (block: MuteBlock, texts: DocumentTexts) => `${texts.muteLabel} · ${muteSpan(block, texts.muteFromPrefix)}`;

function yamlList(key: string, items: readonly string[]): string[] {
  return items.length === 0 ? [`${key}: []`] : [`${key}:`, ...items.map((item) => `  - ${frontMatterText(item)}`)];
}

function localDate(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/**
 * The longest proposed file name, extension left out, in UTF-8 bytes: file systems allow 255,
 * and the extension and what editors add beside a file (backups, swap files) need some room.
 */
export const TRANSCRIPT_FILE_NAME_MAX_BYTES = 200;

const utf8 = new TextEncoder();

/** The longest start of `text` that fits in `maxBytes` of UTF-8, cut between characters. */
function cutToBytes(text: string, maxBytes: number): string {
  let bytes = 0;
  let kept = "";
  for (const character of text) {
    bytes += utf8.encode(character).length;
    if (bytes > maxBytes) break;
    kept += character;
  }
  return kept;
}

/** meeting-<title in lower-case letters and digits joined by "-">-YYYY-MM-DD, at most 200 bytes. */
export function transcriptFileName(title: string, startedAt: Date): string {
  const date = localDate(startedAt);
  const room = TRANSCRIPT_FILE_NAME_MAX_BYTES - utf8.encode(`meeting--${date}`).length;
  const slug = cutToBytes(
    title
      .normalize("NFKD")
      .replace(/\p{M}/gu, "")
      .toLowerCase()
      .replace(/[^\p{L}\p{N}]+/gu, "-")
      .replace(/^-+|-+$/g, ""),
    room,
  ).replace(/-+$/, "");
  return `meeting-${slug === "" ? "transcript" : slug}-${date}`;
}

export function buildTranscriptExport(
  document: TranscriptDocument,
  format: ExportFormat,
  language: ExportLanguage,
  texts: DocumentTexts,
): BuiltExport {
  const date = exportDateText(document.startedAt, language, texts);
  const duration = exportDurationText(document.durationSeconds, texts);
  const names = speakers(document.blocks).map((speaker) => speaker.displayName);
  const filename = transcriptFileName(document.title, document.startedAt);
  if (format === "markdown") {
    const front = [
      "---",
      `title: ${frontMatterText(document.title)}`,
      `date: ${frontMatterText(date)}`,
      `duration: ${frontMatterText(duration)}`,
      ...yamlList("speakers", names),
      ...yamlList("languages", document.languages),
      "---",
    ];
    const paragraphs = document.blocks.map((block) =>
      block.kind === "mute"
        ? `_${muteText(block, texts)}_`
        : `**${escapeMarkdown(block.displayName)}** — ${escapeMarkdown(block.text)}`,
    );
    return { content: `${[front.join("\n"), ...paragraphs].join("\n\n")}\n`, filename, extension: "md" };
  }
  const lines = [
    document.title,
    `${date} · ${duration}`,
    // No line at all rather than a label with nothing after it.
    ...(names.length === 0 ? [] : [`${texts.speakersLabel}: ${names.join(", ")}`]),
    "",
    ...document.blocks.map((block) =>
      block.kind === "mute" ? `[${muteText(block, texts)}]` : `${block.displayName}: ${block.text}`,
    ),
  ];
  return { content: `${lines.join("\n")}\n`, filename, extension: "txt" };
}

export interface ExportNotices {
  copied(): void;
  copyFailed(message: string): void;
  saved(): void;
  saveFailed(error: TranscriptFileError): void;
}

export interface TranscriptExportDeps {
  language: ExportLanguage;
  texts: DocumentTexts;
  notices: ExportNotices;
  /** The save dialog's title for each format: the title of the action that opened it. */
  saveTitles?: Readonly<Record<ExportFormat, string>>;
}

/** Copy and save for the transcript screen; `isSaving` runs from the dialog to the end of the write. */
export function useTranscriptExport({ language, texts, notices, saveTitles }: TranscriptExportDeps) {
  const [isSaving, setSaving] = useState(false);

  const copy = useCallback(
    async (document: TranscriptDocument, format: ExportFormat) => {
      const { content } = buildTranscriptExport(document, format, language, texts);
      try {
        await writeClipboardText(content);
        notices.copied();
      } catch (error) {
        notices.copyFailed(errorDetail(error));
      }
    },
    [language, texts, notices],
  );

  const save = useCallback(
    async (document: TranscriptDocument, format: ExportFormat) => {
      const built = buildTranscriptExport(document, format, language, texts);
      setSaving(true);
      try {
        const title = saveTitles?.[format];
        const path = await saveDialog({
          ...(title === undefined ? {} : { title }),
          defaultPath: `${built.filename}.${built.extension}`,
          filters: [{ name: format === "markdown" ? "Markdown" : "Text", extensions: [built.extension] }],
        });
        if (path === null) return;
        await writeTextFile(path, built.content);
        notices.saved();
      } catch (error) {
        notices.saveFailed(new TranscriptFileError(errorDetail(error), { cause: error }));
      } finally {
        setSaving(false);
      }
    },
    [language, texts, notices, saveTitles],
  );

  return { copy, save, isSaving };
}
