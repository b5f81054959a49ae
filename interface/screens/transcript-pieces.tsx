// Formatting shared by the transcripts list and the transcript screen: dates, durations, the
// meta line, and user text with highlighted passages (always as text, never as markup).

import type { ReactNode } from "react";
import type { Texts } from "../texts/index.ts";

type HistoryTexts = Texts["transcripts"]["history"];

const localeOf = (lang: string) => (lang === "fr" ? "fr-FR" : "en-GB");

/** Day, short month, hours and minutes: "3 Mar, 14:05". */
export function formatShortStart(date: Date, lang: string): string {
  return new Intl.DateTimeFormat(localeOf(lang), {
    day: "numeric",
    month: "short",
    hour: "2-digit",
    minute: "2-digit",
    hourCycle: "h23",
  }).format(date);
}

/** Day, month name, hours and minutes: "3 March, 14:05". */
export function formatLongStart(date: Date, lang: string): string {
  return new Intl.DateTimeFormat(localeOf(lang), {
    day: "numeric",
    month: "long",
    hour: "2-digit",
    minute: "2-digit",
    hourCycle: "h23",
  }).format(date);
}

/** Day and short month: "3 Mar". */
export function formatDayMonth(date: Date, lang: string): string {
  return new Intl.DateTimeFormat(localeOf(lang), { day: "numeric", month: "short" }).format(date);
}

/** "45 min" (at least 1 min) below an hour, else "1h05". */
export function formatListDuration(seconds: number): string {
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `${Math.max(minutes, 1)} min`;
  return `${Math.floor(minutes / 60)}h${String(minutes % 60).padStart(2, "0")}`;
}

/** "google_meet" → "google meet": the first underscore becomes a blank. */
export function providerText(provider: string): string {
  return provider.replace("_", " ");
}

export interface MetaFields {
  durationSeconds: number;
  speakerCount: number;
  conferenceProvider: string | null;
}

/** The parts after the start: duration, speaker count (when any), provider (when any). */
export function metaParts(fields: MetaFields, t: HistoryTexts): string[] {
  return [
    formatListDuration(fields.durationSeconds),
    ...(fields.speakerCount > 0
      ? [`${fields.speakerCount} ${fields.speakerCount === 1 ? t.row.speakerSingular : t.row.speakerPlural}`]
      : []),
    ...(fields.conferenceProvider ? [providerText(fields.conferenceProvider)] : []),
  ];
}

const MARK_CLASS = "rounded-xs bg-gold/40 px-0.5 text-foreground";

/** Splits a search snippet on its "[[H]]…[[/H]]" markers: odd parts are the matches. */
export function snippetParts(snippet: string): string[] {
  const parts: string[] = [];
  let rest = snippet;
  for (;;) {
    const open = rest.indexOf("[[H]]");
    if (open < 0) break;
    const close = rest.indexOf("[[/H]]", open + 5);
    if (close < 0) break;
    parts.push(rest.slice(0, open), rest.slice(open + 5, close));
    rest = rest.slice(close + 6);
  }
  parts.push(rest);
  return parts;
}

export function Snippet({ text }: { text: string }) {
  return (
    <>
      {snippetParts(text).map((part, index) =>
        index % 2 === 1 ? (
          <mark key={index} className={MARK_CLASS}>
            {part}
          </mark>
        ) : (
          part
        ),
      )}
    </>
  );
}

/** The text with every case-insensitive, literal occurrence of the trimmed query marked. */
export function highlightQuery(text: string, query: string | undefined): ReactNode {
  const needle = (query ?? "").trim();
  if (needle === "") return text;
  const pattern = new RegExp(`(${needle.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")})`, "giu");
  return text.split(pattern).map((part, index) =>
    index % 2 === 1 ? (
      <mark key={index} className={MARK_CLASS}>
        {part}
      </mark>
    ) : (
      part
    ),
  );
}
