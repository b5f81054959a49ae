import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../frame/i18n.tsx";
import { LanguageMultiSelect } from "./language-multi-select.tsx";
import { installBrowserShims } from "./test-support.ts";

afterEach(cleanup);

beforeAll(installBrowserShims);
beforeEach(() => localStorage.clear());

function Harness({ initial, allowEmpty, onChange }: { initial: string[]; allowEmpty?: boolean; onChange?: (v: string[]) => void }) {
  const [value, setValue] = useState(initial);
  return (
    <LanguageMultiSelect
      value={value}
      allowEmpty={allowEmpty}
      ariaLabel="Languages"
      onChange={(next) => {
        onChange?.(next);
        setValue(next);
      }}
    />
  );
}

function renderPicker(lang: "fr" | "en", initial: string[], extra: { allowEmpty?: boolean; onChange?: (v: string[]) => void } = {}) {
  localStorage.setItem("orvane:lang", lang);
  render(
    <I18nProvider>
      <Harness initial={initial} {...extra} />
    </I18nProvider>,
  );
  return screen.getByRole("button", { name: "Languages" });
}

const optionLabels = () =>
  screen.getAllByRole("option").map((o) => o.querySelector("span.flex-1")?.textContent ?? "");

describe("LanguageMultiSelect trigger", () => {
  it.each([
    ["en", [], "Automatic"],
    ["fr", [], "Automatique"],
    ["en", ["fr"], "French"],
    ["fr", ["fr", "xx"], "Français"],
    ["fr", ["de"], "Allemand"],
    ["en", ["de", "en", "fr"], "German, English, French"],
    ["en", ["fr", "de", "en"], "German, English, French"],
    ["en", ["fr", "de", "en", "it"], "4 languages"],
    ["fr", ["fr", "de", "en", "it", "es"], "5 langues"],
  ] as const)("in %s with %j reads %j", (lang, value, text) => {
    expect(renderPicker(lang, [...value]).textContent).toBe(text);
  });

  it("shows the empty label given", () => {
    localStorage.setItem("orvane:lang", "en");
    render(
      <I18nProvider>
        <LanguageMultiSelect value={[]} onChange={() => {}} emptyLabel="Default" ariaLabel="Languages" />
      </I18nProvider>,
    );
    expect(screen.getByRole("button", { name: "Languages" }).textContent).toBe("Default");
  });
});

// Each open list renders all 60 rows; a loaded machine may need more than the default budget.
describe("LanguageMultiSelect list", { timeout: 30_000 }, () => {
  it("lists chosen languages first, then the others in table order, and focuses the search", async () => {
    const trigger = renderPicker("en", ["fr", "de"]);
    fireEvent.click(trigger);
    const search = screen.getByPlaceholderText("Search a language…");
    expect(document.activeElement).toBe(search);
    const labels = optionLabels();
    expect(labels).toHaveLength(60);
    expect(labels.slice(0, 4)).toEqual(["German", "French", "Afrikaans", "Arabic"]);
  });

  it("filters by label (any case) or code prefix, and clears the search on close", async () => {
    const trigger = renderPicker("en", ["en"]);
    fireEvent.click(trigger);
    fireEvent.change(screen.getByPlaceholderText("Search a language…"), { target: { value: "  FR " } });
    expect(optionLabels()).toEqual(["Afrikaans", "French"]);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    fireEvent.click(trigger);
    expect((screen.getByPlaceholderText("Search a language…") as HTMLInputElement).value).toBe("");
    expect(optionLabels()).toHaveLength(60);
  });

  it("filters by French labels in French", async () => {
    const trigger = renderPicker("fr", ["fr"]);
    fireEvent.click(trigger);
    fireEvent.change(screen.getByPlaceholderText("Rechercher une langue…"), { target: { value: "allem" } });
    expect(optionLabels()).toEqual(["Allemand"]);
  });

  it("appends a new code and removes a chosen one", async () => {
    const onChange = vi.fn();
    const trigger = renderPicker("en", ["fr", "de"], { onChange });
    fireEvent.click(trigger);
    const option = (label: string) => screen.getAllByRole("option").find((o) => o.textContent?.includes(label)) as HTMLElement;
    fireEvent.click(option("Afrikaans"));
    expect(onChange).toHaveBeenLastCalledWith(["fr", "de", "af"]);
    fireEvent.click(within(option("French")).getByRole("checkbox", { hidden: true }));
    expect(onChange).toHaveBeenLastCalledWith(["de", "af"]);
    expect(option("German").getAttribute("aria-selected")).toBe("true");
    expect(option("French").getAttribute("aria-selected")).toBe("false");
  });

  it.each([
    [false, 0, "French"],
    [true, 1, "Automatic"],
  ])("with allowEmpty %s, unticking the last language calls onChange %i time(s)", async (allowEmpty, calls, trigger) => {
    const onChange = vi.fn();
    const button = renderPicker("en", ["fr"], { allowEmpty, onChange });
    fireEvent.click(button);
    const french = screen.getAllByRole("option").find((o) => o.textContent?.includes("French")) as HTMLElement;
    fireEvent.click(french);
    expect(onChange).toHaveBeenCalledTimes(calls);
    expect(button.textContent).toBe(trigger);
  });
});
