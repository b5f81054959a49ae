// The changelog screen: the release history delivered with the interface, one card per
// release, newest first, with its tag, date, optional video and grouped changes.

import { Link, useNavigate } from "@tanstack/react-router";
import { Play } from "lucide-react";
import { Fragment, type ReactNode } from "react";
import { useI18n, type UiLanguage } from "../frame/i18n.tsx";
import { openUrlOrSay } from "../frame/open-link.ts";
import type { Texts } from "../texts/index.ts";
import { Badge, Card, Header, HeaderBack, HeaderLeft, mergeClasses, PageBody, type BadgeProps } from "../ui/index.ts";

type ChangelogTexts = Texts["changelog"];

export type ReleaseGroupKind = "added" | "changed" | "fixed" | "removed";

export interface ReleaseGroup {
  kind: ReleaseGroupKind;
  /** English only; a part between two backticks is shown as inline code. */
  items: string[];
}

export interface ChangelogRelease {
  /** Three whole numbers joined by ".". */
  version: string;
  /** YYYY-MM-DD. */
  date: string;
  groups: ReleaseGroup[];
  media?: { src: string; title: string; durationLabel: string };
}

/** The release history, newest first. */
export const RELEASES: ChangelogRelease[] = [
  {
    version: "0.9.0",
    date: "2026-12-17",
    groups: [
      {
        kind: "added",
        items: [
          "Hold-to-talk dictation on Linux (X11): hold the shortcut, speak, release, and the text lands where you type",
          "Dictation profiles per application, with their own clean-up instruction",
          "Snippets, dictionary terms and a searchable dictation history",
          "Your own speech and language-model keys on the `API keys` page",
          "About and changelog pages",
        ],
      },
    ],
  },
];

export type ReleaseTag = "latest" | "major" | "minor" | "patch";

/** "latest" for the first release of the list; otherwise from the version's numbers. */
export function releaseTag(version: string, index: number): ReleaseTag {
  if (index === 0) return "latest";
  const [major = 0, minor = 0, patch = 0] = version.split(".").map((part) => Number.parseInt(part, 10) || 0);
  if (patch !== 0) return "patch";
  if (minor !== 0) return "minor";
  if (major !== 0) return "major";
  return "patch";
}

const TAG_BADGES: Record<ReleaseTag, BadgeProps["variant"]> = {
  latest: "terracotta",
  major: "hyacinth",
  minor: "aegean",
  patch: "gold",
};

const LOCALES: Record<UiLanguage, string> = { fr: "fr-FR", en: "en-US" };

/**
 * The release date as a calendar day with the long month name in the interface language; the
 * text unchanged when it is not a whole, real YYYY-MM-DD day.
 */
export function releaseDateText(date: string, lang: UiLanguage): string {
  const parts = date.split("-");
  if (parts.length !== 3 || parts.some((part) => !/^\d+$/.test(part))) return date;
  const [year, month, day] = parts.map(Number) as [number, number, number];
  if (year === 0 || month === 0 || day === 0) return date;
  const when = new Date(Date.UTC(year, month - 1, day));
  if (when.getUTCFullYear() !== year || when.getUTCMonth() !== month - 1 || when.getUTCDate() !== day) return date;
  // The day is read and shown in UTC, so the computer's time zone never moves it.
  return new Intl.DateTimeFormat(LOCALES[lang], { year: "numeric", month: "long", day: "numeric", timeZone: "UTC" }).format(when);
}

/** An item's text with each part between two backticks as inline code. */
export function releaseItem(text: string): ReactNode[] {
  const parts = text.split("`");
  // With an odd number of backticks the last one opens nothing: it stays in the text.
  if (parts.length % 2 === 0) {
    const unclosed = parts.splice(-2);
    parts.push(unclosed.join("`"));
  }
  return parts.map((part, index) =>
    index % 2 === 1 ? (
      <code key={index} className="rounded-xs border border-border-subtle bg-elevated px-1 font-mono text-[0.9em]">
        {part}
      </code>
    ) : (
      <Fragment key={index}>{part}</Fragment>
    ),
  );
}

const GROUP_COLOURS: Record<ReleaseGroupKind, { square: string; label: string }> = {
  added: { square: "bg-primary", label: "text-primary" },
  changed: { square: "bg-gold", label: "text-gold" },
  fixed: { square: "bg-aegean", label: "text-aegean" },
  removed: { square: "bg-crimson", label: "text-crimson" },
};

function ReleaseMedia({ media, t }: { media: NonNullable<ChangelogRelease["media"]>; t: ChangelogTexts }) {
  const play = () => {
    openUrlOrSay(media.src, "changelog");
  };
  return (
    <button
      type="button"
      data-slot="release-media"
      aria-label={`${t.media.playPrefix}${media.title} (${media.durationLabel})`}
      onClick={play}
      className="relative flex aspect-[16/7] w-full cursor-pointer flex-col items-center justify-center gap-2 rounded-sm border-3 border-border bg-elevated"
    >
      <span className="flex size-12 items-center justify-center rounded-full border-3 border-border bg-primary text-primary-foreground">
        <Play aria-hidden="true" className="size-5" />
      </span>
      <span className="text-base font-bold">{media.title}</span>
      <span className="font-mono text-xs text-muted-foreground">{media.durationLabel}</span>
    </button>
  );
}

function ReleaseCard({ release, index, t, lang }: { release: ChangelogRelease; index: number; t: ChangelogTexts; lang: UiLanguage }) {
  const tag = releaseTag(release.version, index);
  return (
    <Card data-slot="release" variant={index === 0 ? "primary" : "default"} className="gap-3">
      <div className="flex flex-row items-center gap-2">
        <span data-slot="release-version" className="text-2xl font-extrabold tracking-[-0.02em]">
          v{release.version}
        </span>
        <span aria-hidden="true" className="text-muted-foreground">
          ·
        </span>
        <time dateTime={release.date} className="font-mono text-sm text-muted-foreground">
          {releaseDateText(release.date, lang)}
        </time>
        <Badge data-slot="release-tag" data-tag={tag} variant={TAG_BADGES[tag]} className="ml-auto">
          {t.tags[tag]}
        </Badge>
      </div>
      {release.media !== undefined && <ReleaseMedia media={release.media} t={t} />}
      {release.groups.map((group, groupIndex) => (
        <div key={groupIndex} data-slot="release-group" data-kind={group.kind} className="flex flex-col gap-1.5">
          <div className="flex flex-row items-center gap-1.5">
            <span aria-hidden="true" className={mergeClasses("size-2.5 shrink-0", GROUP_COLOURS[group.kind].square)} />
            <span className={mergeClasses("text-xs font-bold tracking-[0.1em] uppercase", GROUP_COLOURS[group.kind].label)}>
              {t.groups[group.kind]}
            </span>
          </div>
          <ul className="m-0 flex list-disc flex-col gap-1 pl-5 text-base">
            {group.items.map((item, itemIndex) => (
              <li key={itemIndex}>{releaseItem(item)}</li>
            ))}
          </ul>
        </div>
      ))}
    </Card>
  );
}

export function ChangelogScreen({ releases = RELEASES }: { releases?: ChangelogRelease[] } = {}) {
  const { t: texts, lang } = useI18n();
  const t = texts.changelog;
  const navigate = useNavigate();
  return (
    <div className="flex h-full min-h-0 flex-col">
      <Header>
        <HeaderLeft>
          <HeaderBack aria-label={t.header.backAria} title={t.header.backToAbout} onClick={() => void navigate({ to: "/about" })} />
          <nav aria-label="Breadcrumb" className="flex flex-row items-center gap-1.5 text-sm">
            <Link to="/about" className="font-semibold text-muted-foreground hover:text-foreground">
              {t.header.about}
            </Link>
            <span aria-hidden="true" className="text-muted-foreground">
              /
            </span>
            <span aria-current="page" className="font-bold">
              {t.header.current}
            </span>
          </nav>
        </HeaderLeft>
      </Header>
      <PageBody>
        {releases.map((release, index) => (
          <ReleaseCard key={release.version} release={release} index={index} t={t} lang={lang} />
        ))}
      </PageBody>
    </div>
  );
}

export const component = ChangelogScreen;
