import { namespaces } from "./namespaces.ts";
import type { UiLanguage } from "./ui-languages.ts";

export { namespaces, type Namespace } from "./namespaces.ts";
export { islandTexts, type IslandTexts } from "./island.ts";
export { UI_LANGUAGES, type UiLanguage } from "./ui-languages.ts";
export { DictationLanguageTable, dictationLanguageLabel, type DictationLanguage } from "./dictation-languages.ts";


/** One language's merged table: namespace → that language's tree. */
export type Texts = { [N in keyof typeof namespaces]: (typeof namespaces)[N]["en"] };

export type TextTables = Record<UiLanguage, Texts>;

function mergeLanguage(lang: UiLanguage): Texts {
  const merged: Record<string, unknown> = {};
  for (const [name, table] of Object.entries(namespaces)) {
    merged[name] = table[lang];
  }
  return merged as Texts;
}

/** The merged tables, built once per page load. */
export const textTables: TextTables = { fr: mergeLanguage("fr"), en: mergeLanguage("en") };

/** Replaces the first "{count}" of a text with the number. */
export function withCount(text: string, count: number): string {
  return text.replace("{count}", () => String(count));
}

/** Replaces the first "{list}" of a text with the list text. */
export function withList(text: string, list: string): string {
  return text.replace("{list}", () => list);
}

/** The singular form for exactly 1, the plural one otherwise. */
export function countedForm(count: number, forms: { singular: string; plural: string }): string {
  return count === 1 ? forms.singular : forms.plural;
}

/** A `one`/`many` pair: the full sentence for 1, else `many` with the count put in. */
export function oneOrMany(count: number, forms: { one: string; many: string }): string {
  return count === 1 ? forms.one : withCount(forms.many, count);
}
