import { act, cleanup, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { currentTexts, detectLanguage, I18nProvider, useI18n, useIslandI18n } from "./i18n.tsx";

afterEach(cleanup);

function setBrowserLanguage(language: string) {
  vi.spyOn(navigator, "language", "get").mockReturnValue(language);
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute("data-lang");
});

afterEach(() => {
  localStorage.clear();
});

describe("detectLanguage", () => {
  it.each([
    // stored, browser, default, expected
    [null, "fr-CA", "en", "fr"],
    [null, "FR", "en", "fr"],
    [null, "de-DE", "en", "en"],
    [null, "de-DE", "fr", "fr"],
    [null, "en-GB", "fr", "en"],
    [null, "", "fr", "fr"],
    ["fr", "en-US", "en", "fr"],
    ["en", "fr-FR", "fr", "en"],
    ["de", "fr-FR", "en", "fr"],
    ["FR", "de-DE", "en", "en"],
  ] as const)("stored %s, browser %j, default %s: %s", (stored, browser, fallback, expected) => {
    if (stored !== null) localStorage.setItem("orvane:lang", stored);
    setBrowserLanguage(browser);
    expect(detectLanguage(fallback)).toBe(expected);
  });

  it("defaults to English", () => {
    setBrowserLanguage("it-IT");
    expect(detectLanguage()).toBe("en");
  });
});

describe("currentTexts", () => {
  it("reads the language stored at the moment of the call", () => {
    setBrowserLanguage("de-DE");
    expect(currentTexts().chrome.headerBack).toBe("Back");
    localStorage.setItem("orvane:lang", "fr");
    expect(currentTexts().chrome.headerBack).toBe("Retour");
  });
});

describe("I18nProvider", () => {
  function Probe() {
    const { lang, t, toggle, setLang } = useI18n();
    return (
      <>
        <span data-testid="lang">{lang}</span>
        <span data-testid="text">{t.chrome.headerBack}</span>
        <button onClick={toggle}>toggle</button>
        <button onClick={() => setLang("en")}>en</button>
      </>
    );
  }

  it("starts from the detected language, mirrors it on the root and stores changes", () => {
    setBrowserLanguage("fr-CA");
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    expect(screen.getByTestId("lang").textContent).toBe("fr");
    expect(screen.getByTestId("text").textContent).toBe("Retour");
    expect(document.documentElement.getAttribute("data-lang")).toBe("fr");

    act(() => screen.getByText("en").click());
    expect(localStorage.getItem("orvane:lang")).toBe("en");
    expect(document.documentElement.getAttribute("data-lang")).toBe("en");
    expect(screen.getByTestId("text").textContent).toBe("Back");

    act(() => screen.getByText("toggle").click());
    expect(screen.getByTestId("lang").textContent).toBe("fr");
    expect(localStorage.getItem("orvane:lang")).toBe("fr");
  });

  it("gives the island its own table", () => {
    localStorage.setItem("orvane:lang", "fr");
    const { result } = renderHook(() => useIslandI18n(), { wrapper: I18nProvider });
    expect(result.current.lang).toBe("fr");
    expect(result.current.t.dictation).toBe("DICTÉE");
  });

  it.each<[() => unknown, string]>([
    [() => useI18n(), "useI18n must be used inside <I18nProvider>"],
    [() => useIslandI18n(), "useIslandI18n must be used inside <I18nProvider>"],
  ])("fails outside the provider", (hook, message) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(hook)).toThrow(message);
  });
});
