import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useState, type ReactNode } from "react";
import { islandTexts, textTables, UI_LANGUAGES, type IslandTexts, type Texts, type UiLanguage } from "../texts/index.ts";
import { withLinuxWording } from "../texts/linux-wording.ts";
import { readStored, writeStored } from "./local-storage.ts";

export type { UiLanguage } from "../texts/index.ts";

/** Local-storage key of the chosen interface language. */
export const LANGUAGE_STORAGE_KEY = "orvane:lang";

function isUiLanguage(value: unknown): value is UiLanguage {
  return typeof value === "string" && (UI_LANGUAGES as readonly string[]).includes(value);
}

/** The language a page starts with: the stored one, else the browser's, else the default. */
export function detectLanguage(fallback: UiLanguage = "en"): UiLanguage {
  const stored = readStored(LANGUAGE_STORAGE_KEY);
  if (isUiLanguage(stored)) return stored;
  const browser = (globalThis.navigator?.language ?? "").toLowerCase();
  if (browser.startsWith("fr")) return "fr";
  if (browser.startsWith("en")) return "en";
  return fallback;
}

let linuxWording = false;
const linuxTables: Partial<Record<UiLanguage, Texts>> = {};

/**
 * Called once the platform is known: on Linux the texts that name macOS facilities take the
 * Linux desktop's words (the keyring, the taskbar, the system settings…).
 */
export function setPlatformWording(platform: string): void {
  linuxWording = platform === "linux";
}

/** The merged text table of `lang` on this platform. */
export function textsFor(lang: UiLanguage): Texts {
  if (!linuxWording) return textTables[lang];
  return (linuxTables[lang] ??= withLinuxWording(textTables[lang], lang));
}

/** The merged text table of the language in force now, for texts built outside views. */
export function currentTexts(): Texts {
  return textsFor(detectLanguage("en"));
}

export interface LanguageContextValue {
  lang: UiLanguage;
  setLang: (lang: UiLanguage) => void;
  toggle: () => void;
}

const LanguageContext = createContext<LanguageContextValue | null>(null);

export function I18nProvider({ children, defaultLanguage = "en" }: { children?: ReactNode; defaultLanguage?: UiLanguage }) {
  const [lang, setLangState] = useState<UiLanguage>(() => detectLanguage(defaultLanguage));

  useLayoutEffect(() => {
    document.documentElement.setAttribute("data-lang", lang);
  }, [lang]);

  const setLang = useCallback((next: UiLanguage) => {
    writeStored(LANGUAGE_STORAGE_KEY, next);
    setLangState(next);
  }, []);

  const toggle = useCallback(() => {
    setLangState((current) => {
      const next: UiLanguage = current === "fr" ? "en" : "fr";
      writeStored(LANGUAGE_STORAGE_KEY, next);
      return next;
    });
  }, []);

  const value = useMemo(() => ({ lang, setLang, toggle }), [lang, setLang, toggle]);
  return <LanguageContext.Provider value={value}>{children}</LanguageContext.Provider>;
}

/** The language, its setters and the merged text table of the language. */
export function useI18n(): LanguageContextValue & { t: Texts } {
  const context = useContext(LanguageContext);
  if (context === null) throw new Error("useI18n must be used inside <I18nProvider>");
  return { ...context, t: textsFor(context.lang) };
}

/** The island page's language and its own text table. */
export function useIslandI18n(): { lang: UiLanguage; t: IslandTexts } {
  const context = useContext(LanguageContext);
  if (context === null) throw new Error("useIslandI18n must be used inside <I18nProvider>");
  return { lang: context.lang, t: islandTexts[context.lang] };
}
