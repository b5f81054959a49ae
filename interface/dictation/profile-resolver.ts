// Chooses the dictation profile for the application that has focus when a dictation starts.

import type { DictationProfile } from "../frame/backend-catalogue.ts";
import { findMatcherApp, matcherAppSelects } from "./app-catalog.ts";
import type { FocusedApp } from "./insertion-host.ts";

/** What a dictation takes from its profile. */
export interface ResolvedProfile {
  id: string;
  cleanupEnabled: boolean;
  languages: string[];
  promptContent: string;
  cleanupModel: string | null;
}

export const PROFILE_RESOLUTION_ABORTED = "Profile resolution aborted";
export const NO_PROFILE_RESOLVED =
  "ApiProfileResolverAdapter: no profile resolved (user has no Default — UC-007 violated)";

/**
 * Whether `url`'s host is `pattern` or one of its sub-domains. Text that does not parse as a
 * URL matches when it contains the pattern.
 */
export function urlMatchesHost(url: string, pattern: string): boolean {
  const withScheme = url.startsWith("http") ? url : `https://${url}`;
  let host: string;
  try {
    host = new URL(withScheme).hostname;
  } catch {
    return url.includes(pattern);
  }
  return host === pattern || host.endsWith(`.${pattern}`);
}

function stripScheme(text: string): string {
  if (text.startsWith("https://")) {
    return text.slice("https://".length);
  }
  return text.startsWith("http://") ? text.slice("http://".length) : text;
}

/** First index ≥ `from` where `needle` lies wholly before `end` in `text`, or -1 (Knuth–Morris–Pratt). */
function findFrom(text: string, needle: string, from: number, end: number): number {
  if (needle.length === 0) {
    return from;
  }
  const fallback = new Array<number>(needle.length).fill(0);
  for (let i = 1, k = 0; i < needle.length; i += 1) {
    while (k > 0 && needle[i] !== needle[k]) {
      k = fallback[k - 1] ?? 0;
    }
    if (needle[i] === needle[k]) {
      k += 1;
    }
    fallback[i] = k;
  }
  for (let i = from, k = 0; i < end; i += 1) {
    while (k > 0 && text[i] !== needle[k]) {
      k = fallback[k - 1] ?? 0;
    }
    if (text[i] === needle[k]) {
      k += 1;
    }
    if (k === needle.length) {
      return i - needle.length + 1;
    }
  }
  return -1;
}

/**
 * Whether the whole of `text` is covered by `pattern`, where "*" stands for any run of
 * characters (none included) and every other character for itself, with case. The literal
 * pieces between stars are placed left to right at their first fit, which is optimal for
 * this pattern language; each search resumes where the last one ended, so the time is linear
 * in the lengths of pattern and text. No regular expression is ever built from the pattern.
 */
export function wildcardMatches(pattern: string, text: string): boolean {
  const pieces = pattern.split("*");
  const first = pieces[0] ?? "";
  if (pieces.length === 1) {
    return text === first;
  }
  const last = pieces[pieces.length - 1] ?? "";
  if (first.length + last.length > text.length || !text.startsWith(first) || !text.endsWith(last)) {
    return false;
  }
  let position = first.length;
  const end = text.length - last.length;
  for (const piece of pieces.slice(1, -1)) {
    const found = findFrom(text, piece, position, end);
    if (found < 0) {
      return false;
    }
    position = found + piece.length;
  }
  return true;
}

/** A user's custom pattern against a tab URL, both without their "http(s)://" prefix. */
export function customPatternMatches(pattern: string, url: string): boolean {
  return wildcardMatches(stripScheme(pattern), stripScheme(url));
}

/** Whether the profile's matcher selects the application. */
export function profileMatchesApp(profile: DictationProfile, app: FocusedApp): boolean {
  const url = app.focusedUrl;
  for (const appId of profile.matcher.appIds) {
    const found = findMatcherApp(appId);
    if (found === undefined) {
      continue;
    }
    const { entry } = found;
    if (matcherAppSelects(appId, app.bundleId)) {
      return true;
    }
    if (url !== undefined && url !== "" && entry.urlPatterns.some((pattern) => urlMatchesHost(url, pattern))) {
      return true;
    }
  }
  if (url === undefined || url === "") {
    return false;
  }
  return profile.matcher.customPatterns.some((pattern) => customPatternMatches(pattern, url));
}

/**
 * The profile for the application: among the matching non-default profiles the highest
 * priority, then the newest, then the first listed; else the first default profile.
 */
export function chooseProfile(
  profiles: readonly DictationProfile[],
  app: FocusedApp,
): DictationProfile | undefined {
  const candidates = profiles
    .map((profile, index) => ({ profile, index }))
    .filter(({ profile }) => !profile.isDefault && profileMatchesApp(profile, app));
  if (candidates.length === 0) {
    return profiles.find((profile) => profile.isDefault);
  }
  candidates.sort(
    (a, b) =>
      b.profile.priority - a.profile.priority ||
      b.profile.createdAt.getTime() - a.profile.createdAt.getTime() ||
      a.index - b.index,
  );
  return candidates[0]?.profile;
}

export function toResolvedProfile(profile: DictationProfile): ResolvedProfile {
  return {
    id: profile.id,
    cleanupEnabled: profile.cleanupEnabled,
    languages: [...profile.languages],
    promptContent: profile.promptContent,
    cleanupModel: profile.cleanupModel,
  };
}

/** The dictation's profile source over the cached profile list of the back-end. */
export class ApiProfileResolverAdapter {
  readonly #loadProfiles: () => readonly DictationProfile[];
  readonly #onResolved: (name: string) => void;

  constructor(loadProfiles: () => readonly DictationProfile[], onResolved: (name: string) => void) {
    this.#loadProfiles = loadProfiles;
    this.#onResolved = onResolved;
  }

  static create(
    loadProfiles: () => readonly DictationProfile[],
    onResolved: (name: string) => void,
  ): ApiProfileResolverAdapter {
    return new ApiProfileResolverAdapter(loadProfiles, onResolved);
  }

  async resolve(app: FocusedApp, signal?: AbortSignal): Promise<ResolvedProfile> {
    if (signal?.aborted === true) {
      throw new Error(PROFILE_RESOLUTION_ABORTED);
    }
    const profile = chooseProfile(this.#loadProfiles(), app);
    if (profile === undefined) {
      throw new Error(NO_PROFILE_RESOLVED);
    }
    this.#onResolved(profile.name);
    return toResolvedProfile(profile);
  }
}
