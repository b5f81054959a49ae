// The two literal rewrites of a dictation's final text: dictionary variants become
// their term, then snippet triggers become their expansion. Nothing here builds a
// pattern from user text: matching is a plain scan of both sides in NFC, and
// replacements are inserted as they are.

export interface DictionaryEntry {
  id: string;
  term: string;
  variants: readonly string[];
}

export type SnippetScope = { type: "global" } | { type: "profiles"; profileIds: readonly string[] };

export interface Snippet {
  id: string;
  triggerPhrase: string;
  expansion: string;
  caseSensitive: boolean;
  scope: SnippetScope;
}

export interface DictionaryReplacement {
  from: string;
  to: string;
  index: number;
}

export interface SnippetExpansion {
  snippetId: string;
  triggerPhrase: string;
  expansion: string;
  index: number;
}

/** Letters (any script, with their marks), digits and the underscore are word characters. */
const WORD_CHARACTER = /^[\p{L}\p{M}\p{N}_]$/u;

function isWordCharacter(character: string | undefined): boolean {
  return character !== undefined && WORD_CHARACTER.test(character);
}

/** The simple upper-case form of one character (itself when that form is longer). */
function simpleUpper(character: string): string {
  const upper = character.toUpperCase();
  return [...upper].length === 1 ? upper : character;
}

/**
 * A text as the code points of its NFC form, each user-perceived character (grapheme) normalised
 * on its own, so that every match can be traced back to whole characters of the text as written.
 */
interface NormalizedText {
  chars: string[];
  /** For each index of `chars` (and its end): the text's UTF-16 offset when a character starts there. */
  starts: (number | undefined)[];
}

const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });

function normalizedText(text: string): NormalizedText {
  const chars: string[] = [];
  const starts: (number | undefined)[] = [];
  for (const { segment, index } of graphemes.segment(text)) {
    const before = chars.length;
    chars.push(...segment.normalize("NFC"));
    for (let k = before; k < chars.length; k += 1) {
      starts.push(k === before ? index : undefined);
    }
  }
  starts.push(text.length);
  return { chars, starts };
}

/**
 * Replaces every whole-word occurrence of `needle`, left to right without overlap. Both sides
 * are compared in NFC; a match covers whole characters of the text, and the text outside the
 * matches keeps its own form.
 */
function replaceWholeWords(
  text: string,
  needle: string,
  replacement: string,
  caseSensitive: boolean,
): { result: string; matches: { from: string; index: number }[] } {
  const haystack = normalizedText(text);
  const pattern = [...needle.normalize("NFC")];
  if (pattern.length === 0) {
    return { result: text, matches: [] };
  }
  const same = caseSensitive
    ? (a: string, b: string) => a === b
    : (a: string, b: string) => a === b || simpleUpper(a) === simpleUpper(b);
  const needsStartBoundary = isWordCharacter(pattern[0]);
  const needsEndBoundary = isWordCharacter(pattern[pattern.length - 1]);
  const matches: { from: string; index: number }[] = [];
  let result = "";
  let copiedUpTo = 0; // UTF-16 offset in the text
  let i = 0;
  const n = haystack.chars.length;
  while (i + pattern.length <= n) {
    const start = haystack.starts[i];
    const end = haystack.starts[i + pattern.length];
    let ok = start !== undefined && end !== undefined;
    ok &&= !(needsStartBoundary && isWordCharacter(haystack.chars[i - 1]));
    for (let k = 0; ok && k < pattern.length; k += 1) {
      ok = same(haystack.chars[i + k] as string, pattern[k] as string);
    }
    if (ok && needsEndBoundary && isWordCharacter(haystack.chars[i + pattern.length])) {
      ok = false;
    }
    if (!ok || start === undefined || end === undefined) {
      i += 1;
      continue;
    }
    result += text.slice(copiedUpTo, start) + replacement;
    matches.push({ from: text.slice(start, end), index: start });
    i += pattern.length;
    copiedUpTo = end;
  }
  if (matches.length === 0) {
    return { result: text, matches };
  }
  return { result: result + text.slice(copiedUpTo), matches };
}

export function applyDictionary(
  text: string,
  entries: readonly DictionaryEntry[],
): { result: string; replacements: DictionaryReplacement[] } {
  let current = text;
  const replacements: DictionaryReplacement[] = [];
  for (const entry of entries) {
    for (const variant of entry.variants) {
      if (variant === "") {
        continue;
      }
      const { result, matches } = replaceWholeWords(current, variant, entry.term, false);
      for (const match of matches) {
        replacements.push({ from: match.from, to: entry.term, index: match.index });
      }
      current = result;
    }
  }
  return { result: current, replacements };
}

export function applySnippets(
  text: string,
  snippets: readonly Snippet[],
): { result: string; expansions: SnippetExpansion[] } {
  let current = text;
  const expansions: SnippetExpansion[] = [];
  for (const snippet of snippets) {
    const trigger = snippet.triggerPhrase.trim();
    if (trigger === "") {
      continue;
    }
    const { result, matches } = replaceWholeWords(
      current,
      trigger,
      snippet.expansion,
      snippet.caseSensitive,
    );
    for (const match of matches) {
      expansions.push({
        snippetId: snippet.id,
        triggerPhrase: trigger,
        expansion: snippet.expansion,
        index: match.index,
      });
    }
    current = result;
  }
  return { result: current, expansions };
}

/** The snippets that apply to a dictation under `profileId`, in list order. */
export function snippetsForProfile(
  snippets: readonly Snippet[] | undefined,
  profileId: string | null,
): Snippet[] {
  return (snippets ?? []).filter(
    (snippet) =>
      snippet.scope.type === "global" ||
      (profileId !== null && snippet.scope.profileIds.includes(profileId)),
  );
}
