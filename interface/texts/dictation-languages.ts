import type { UiLanguage } from "./ui-languages.ts";

/** One language a user can choose for dictation. */
export interface DictationLanguage {
  /** Two-letter code, as the speech service expects it in its language hints. */
  readonly code: string;
  readonly labelEn: string;
  readonly labelFr: string;
}

/** The 60 dictation languages, ordered by code. */
export const DictationLanguageTable: readonly DictationLanguage[] = [
  { code: "af", labelEn: "Afrikaans", labelFr: "Afrikaans" },
  { code: "ar", labelEn: "Arabic", labelFr: "Arabe" },
  { code: "az", labelEn: "Azerbaijani", labelFr: "Azerbaïdjanais" },
  { code: "be", labelEn: "Belarusian", labelFr: "Biélorusse" },
  { code: "bg", labelEn: "Bulgarian", labelFr: "Bulgare" },
  { code: "bn", labelEn: "Bengali", labelFr: "Bengali" },
  { code: "bs", labelEn: "Bosnian", labelFr: "Bosnien" },
  { code: "ca", labelEn: "Catalan", labelFr: "Catalan" },
  { code: "cs", labelEn: "Czech", labelFr: "Tchèque" },
  { code: "cy", labelEn: "Welsh", labelFr: "Gallois" },
  { code: "da", labelEn: "Danish", labelFr: "Danois" },
  { code: "de", labelEn: "German", labelFr: "Allemand" },
  { code: "el", labelEn: "Greek", labelFr: "Grec" },
  { code: "en", labelEn: "English", labelFr: "Anglais" },
  { code: "es", labelEn: "Spanish", labelFr: "Espagnol" },
  { code: "et", labelEn: "Estonian", labelFr: "Estonien" },
  { code: "fa", labelEn: "Persian", labelFr: "Persan" },
  { code: "fi", labelEn: "Finnish", labelFr: "Finnois" },
  { code: "fr", labelEn: "French", labelFr: "Français" },
  { code: "gl", labelEn: "Galician", labelFr: "Galicien" },
  { code: "gu", labelEn: "Gujarati", labelFr: "Goudjarati" },
  { code: "he", labelEn: "Hebrew", labelFr: "Hébreu" },
  { code: "hi", labelEn: "Hindi", labelFr: "Hindi" },
  { code: "hr", labelEn: "Croatian", labelFr: "Croate" },
  { code: "hu", labelEn: "Hungarian", labelFr: "Hongrois" },
  { code: "hy", labelEn: "Armenian", labelFr: "Arménien" },
  { code: "id", labelEn: "Indonesian", labelFr: "Indonésien" },
  { code: "it", labelEn: "Italian", labelFr: "Italien" },
  { code: "ja", labelEn: "Japanese", labelFr: "Japonais" },
  { code: "kk", labelEn: "Kazakh", labelFr: "Kazakh" },
  { code: "kn", labelEn: "Kannada", labelFr: "Kannada" },
  { code: "ko", labelEn: "Korean", labelFr: "Coréen" },
  { code: "lt", labelEn: "Lithuanian", labelFr: "Lituanien" },
  { code: "lv", labelEn: "Latvian", labelFr: "Letton" },
  { code: "mk", labelEn: "Macedonian", labelFr: "Macédonien" },
  { code: "ml", labelEn: "Malayalam", labelFr: "Malayalam" },
  { code: "mr", labelEn: "Marathi", labelFr: "Marathi" },
  { code: "ms", labelEn: "Malay", labelFr: "Malais" },
  { code: "nl", labelEn: "Dutch", labelFr: "Néerlandais" },
  { code: "no", labelEn: "Norwegian", labelFr: "Norvégien" },
  { code: "pa", labelEn: "Punjabi", labelFr: "Pendjabi" },
  { code: "pl", labelEn: "Polish", labelFr: "Polonais" },
  { code: "pt", labelEn: "Portuguese", labelFr: "Portugais" },
  { code: "ro", labelEn: "Romanian", labelFr: "Roumain" },
  { code: "ru", labelEn: "Russian", labelFr: "Russe" },
  { code: "sk", labelEn: "Slovak", labelFr: "Slovaque" },
  { code: "sl", labelEn: "Slovenian", labelFr: "Slovène" },
  { code: "sq", labelEn: "Albanian", labelFr: "Albanais" },
  { code: "sr", labelEn: "Serbian", labelFr: "Serbe" },
  { code: "sv", labelEn: "Swedish", labelFr: "Suédois" },
  { code: "sw", labelEn: "Swahili", labelFr: "Swahili" },
  { code: "ta", labelEn: "Tamil", labelFr: "Tamoul" },
  { code: "te", labelEn: "Telugu", labelFr: "Télougou" },
  { code: "th", labelEn: "Thai", labelFr: "Thaï" },
  { code: "tl", labelEn: "Tagalog", labelFr: "Tagalog" },
  { code: "tr", labelEn: "Turkish", labelFr: "Turc" },
  { code: "uk", labelEn: "Ukrainian", labelFr: "Ukrainien" },
  { code: "ur", labelEn: "Urdu", labelFr: "Ourdou" },
  { code: "vi", labelEn: "Vietnamese", labelFr: "Vietnamien" },
  { code: "zh", labelEn: "Chinese", labelFr: "Chinois" },
];

const byCode = new Map(DictationLanguageTable.map((row) => [row.code, row]));

/** The label of a code in the interface language, or undefined for a code not in the table. */
export function dictationLanguageLabel(code: string, lang: UiLanguage): string | undefined {
  const row = byCode.get(code);
  if (row === undefined) return undefined;
  return lang === "fr" ? row.labelFr : row.labelEn;
}
