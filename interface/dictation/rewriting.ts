// The two literal rewrites of a dictation's final text: dictionary variants become
// their term, then snippet triggers become their expansion. Nothing here builds a
// pattern from user text: matching is a plain scan, and replacements are inserted
// as they are.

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

interface CodePoints {
  chars: string[];
  offsets: number[]; // UTF-16 offset of each character, plus the total length at the end
}

function codePoints(text: string): CodePoints {
  const chars: string[] = [];
  const offsets: number[] = [];
  let offset = 0;
  for (const character of text) {
    chars.push(character);
    offsets.push(offset);
    offset += character.length;
  }
  offsets.push(offset);
  return { chars, offsets };
}

/** Replaces every whole-word occurrence of `needle`, left to right without overlap. */
function replaceWholeWords(
  text: string,
  needle: string,
  replacement: string,
  caseSensitive: boolean,
): { result: string; matches: { from: string; index: number }[] } {
  const haystack = codePoints(text);
  const pattern = [...needle];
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
  let copiedUpTo = 0; // code-point index
  let i = 0;
  const n = haystack.chars.length;
  while (i + pattern.length <= n) {
    let ok = !(needsStartBoundary && isWordCharacter(haystack.chars[i - 1]));
    for (let k = 0; ok && k < pattern.length; k += 1) {
      ok = same(haystack.chars[i + k] as string, pattern[k] as string);
    }
    if (ok && needsEndBoundary && isWordCharacter(haystack.chars[i + pattern.length])) {
      ok = false;
    }
    if (!ok) {
      i += 1;
      continue;
    }
    const start = haystack.offsets[i] as number;
    const end = haystack.offsets[i + pattern.length] as number;
    result += text.slice(haystack.offsets[copiedUpTo], start) + replacement;
    matches.push({ from: text.slice(start, end), index: start });
    i += pattern.length;
    copiedUpTo = i;
  }
  if (matches.length === 0) {
    return { result: text, matches };
  }
  return { result: result + text.slice(haystack.offsets[copiedUpTo]), matches };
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
