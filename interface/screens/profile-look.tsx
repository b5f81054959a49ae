// How profiles and catalogue applications are drawn and summed up: the profile icon, the
// application logo, the matcher summary, the languages badge and the clean-up model labels.

import { matcherAppName, type AppCatalogEntry } from "../dictation/app-catalog.ts";
import type { DictationProfile } from "../frame/backend-catalogue.ts";
import type { Texts } from "../texts/index.ts";
import { mergeClasses } from "../ui/index.ts";
import { BRAND_ICON_PATHS } from "./brand-icons.ts";

/** Icon fills of custom profiles: acid, pink, blue, violet, cyan, yellow, red. */
export const PROFILE_PALETTE = ["#5F7F00", "#C2255C", "#1F5FC4", "#6741C0", "#0B7F93", "#9A7300", "#C0352B"] as const;

/** The absolute value of the 32-bit signed hash of a text (h × 31 + each 16-bit unit). */
export function nameHash(name: string): number {
  let h = 0;
  for (let i = 0; i < name.length; i += 1) {
    h = (Math.imul(h, 31) + name.charCodeAt(i)) | 0;
  }
  return Math.abs(h);
}

export function profileInitial(name: string): string {
  const trimmed = name.trim();
  return trimmed === "" ? "?" : (trimmed[0] ?? "?").toUpperCase();
}

export function ProfileIcon({ name, isDefault, size }: { name: string; isDefault: boolean; size: "list" | "editor" }) {
  const fill = isDefault ? "var(--bg-elevated)" : PROFILE_PALETTE[nameHash(name) % PROFILE_PALETTE.length];
  return (
    <span
      data-slot="profile-icon"
      aria-hidden="true"
      className={mergeClasses(
        "inline-flex shrink-0 items-center justify-center rounded-sm border-2 border-border font-extrabold",
        size === "list" ? "size-8 text-base" : "size-9 text-md",
        isDefault ? "text-foreground" : "text-white",
      )}
      style={{ backgroundColor: fill }}
    >
      {profileInitial(name)}
    </span>
  );
}

/** A 32 px square in the brand colour with the brand mark, or the name's first letter. */
export function AppLogo({ entry }: { entry: AppCatalogEntry }) {
  const path = entry.iconSlug === null ? undefined : BRAND_ICON_PATHS[entry.iconSlug];
  return (
    <span
      data-slot="app-logo"
      aria-hidden="true"
      className="inline-flex size-8 shrink-0 items-center justify-center rounded-sm border-2 border-border text-base font-extrabold text-white"
      style={{ backgroundColor: entry.brandColor }}
    >
      {path === undefined ? (
        entry.name.charAt(0).toUpperCase()
      ) : (
        <svg viewBox="0 0 24 24" className="size-4" fill="#FFFFFF">
          <path d={path} />
        </svg>
      )}
    </span>
  );
}

/** The catalogue names of the matcher's apps and the number of custom patterns, or the no-rule text. */
export function matcherSummary(profile: Pick<DictationProfile, "matcher">, texts: Texts["profiles"]): string {
  const names = profile.matcher.appIds.flatMap((id) => {
    const name = matcherAppName(id);
    return name === undefined ? [] : [name];
  });
  const parts: string[] = [];
  if (names.length > 0) parts.push(names.join(" · "));
  const patterns = profile.matcher.customPatterns.length;
  if (patterns > 0) {
    const word = patterns === 1 ? texts.matcherSummary.customUrlSingular : texts.matcherSummary.customUrlPlural;
    parts.push(`${patterns} ${word}`);
  }
  return parts.length === 0 ? texts.card.noMatcherHint : parts.join(" + ");
}

export function languagesBadge(languages: readonly string[], texts: Texts["profiles"]): string {
  return languages.length === 0 ? texts.card.autoLanguage : languages.map((code) => code.toUpperCase()).join(" · ");
}

export const CLEANUP_MODELS = ["claude-haiku-4-5", "claude-sonnet-4-6", "claude-opus-4-7"] as const;

/** The option a model id stands under: one of the first two, else the third. */
export function cleanupModelOption(model: string): (typeof CLEANUP_MODELS)[number] {
  return model === CLEANUP_MODELS[0] || model === CLEANUP_MODELS[1] ? model : CLEANUP_MODELS[2];
}

export function cleanupModelLabel(model: string, texts: Texts["profiles"]): string {
  const option = cleanupModelOption(model);
  const { haiku, sonnet, opus } = texts.editor.modelOptions;
  return option === CLEANUP_MODELS[0] ? haiku : option === CLEANUP_MODELS[1] ? sonnet : opus;
}
