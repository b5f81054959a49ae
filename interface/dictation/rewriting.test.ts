import { describe, expect, it } from "vitest";
import { type Snippet, applyDictionary, applySnippets, snippetsForProfile } from "./rewriting.ts";

const kube = { id: "d1", term: "Kubernetes", variants: ["cube", "kube"] };

describe("applyDictionary", () => {
  it.each([
    ["deploy on kube today", [kube], "deploy on Kubernetes today"],
    ["KUBE", [kube], "Kubernetes"],
    ["kubelet and subcube stay", [kube], "kubelet and subcube stay"],
    ["kube_x kube-x kube.", [kube], "kube_x Kubernetes-x Kubernetes."],
    ["nothing", [{ id: "e", term: "X", variants: ["", ""] }], "nothing"],
    ["use c++ or C++.", [{ id: "c", term: "C++", variants: ["c++"] }], "use C++ or C++."],
    ["a (b) a(b)", [{ id: "p", term: "[B]", variants: ["(b)"] }], "a [B] a[B]"],
    ["price a.b and axb", [{ id: "r", term: "$1 $& \\1", variants: ["a.b"] }], "price $1 $& \\1 and axb"],
    // Accented letters compare by their upper-case form and count as word letters.
    ["ÉCOLE école écoles", [{ id: "f", term: "École", variants: ["école"] }], "École École écoles"],
    // The first entry's term is a variant of the second: rewritten again.
    ["gh", [{ id: "1", term: "github", variants: ["gh"] }, { id: "2", term: "GitHub", variants: ["github"] }], "GitHub"],
  ])("%s", (text, entries, expected) => {
    expect(applyDictionary(text, entries).result).toBe(expected);
  });

  it("records each replacement with its offset in the text before the rule ran", () => {
    expect(applyDictionary("kube and Cube", [kube]).replacements).toEqual([
      { from: "Cube", to: "Kubernetes", index: 9 },
      { from: "kube", to: "Kubernetes", index: 0 },
    ]);
  });
});

describe("applySnippets", () => {
  const signOff = (caseSensitive: boolean): Snippet => ({
    id: "s1",
    triggerPhrase: "  sign off  ",
    expansion: "Best regards,\n$name",
    caseSensitive,
    scope: { type: "global" },
  });

  it.each([
    [false, "Sign off now, sign off", "Best regards,\n$name now, Best regards,\n$name"],
    [true, "Sign off now, sign off", "Sign off now, Best regards,\n$name"],
  ])("case sensitive %s", (caseSensitive, text, expected) => {
    const { result, expansions } = applySnippets(text, [signOff(caseSensitive)]);
    expect(result).toBe(expected);
    expect(expansions.every((e) => e.triggerPhrase === "sign off")).toBe(true);
  });

  it("ignores blank triggers and expands later triggers inside earlier expansions", () => {
    const snippets: Snippet[] = [
      { id: "a", triggerPhrase: "   ", expansion: "never", caseSensitive: false, scope: { type: "global" } },
      { id: "b", triggerPhrase: "addr", expansion: "my home", caseSensitive: false, scope: { type: "global" } },
      { id: "c", triggerPhrase: "home", expansion: "12 Main St", caseSensitive: false, scope: { type: "global" } },
    ];
    expect(applySnippets("send addr", snippets).result).toBe("send my 12 Main St");
  });

  it("applies global snippets and those scoped to the resolved profile", () => {
    const scoped: Snippet[] = [
      { id: "g", triggerPhrase: "g", expansion: "", caseSensitive: false, scope: { type: "global" } },
      { id: "p", triggerPhrase: "p", expansion: "", caseSensitive: false, scope: { type: "profiles", profileIds: ["P1", "P2"] } },
    ];
    expect(snippetsForProfile(scoped, "P2").map((s) => s.id)).toEqual(["g", "p"]);
    expect(snippetsForProfile(scoped, "default").map((s) => s.id)).toEqual(["g"]);
    expect(snippetsForProfile(undefined, "P2")).toEqual([]);
  });
});

describe("Unicode forms", () => {
  // "café" and "thé" written composed (one code point for é) and decomposed (e + U+0301).
  const composed = (word: string) => word.normalize("NFC");
  const decomposed = (word: string) => word.normalize("NFD");

  it.each([
    ["composed variant, decomposed text", composed("café"), `un ${decomposed("café")} noir`],
    ["decomposed variant, composed text", decomposed("café"), `un ${composed("café")} noir`],
    ["decomposed upper-case text", composed("café"), `un ${decomposed("CAFÉ")} noir`],
  ])("the dictionary matches a %s", (_label, variant, text) => {
    const { result, replacements } = applyDictionary(text, [{ id: "c", term: "Coffee", variants: [variant] }]);
    expect(result).toBe("un Coffee noir");
    // The match is reported as it stood in the text, at its offset there.
    expect(replacements).toEqual([{ from: text.slice(3, text.length - 5), to: "Coffee", index: 3 }]);
  });

  it("keeps the form of the text that no rule matched, and inserts the term as written", () => {
    const text = `${decomposed("café")} ou ${composed("thé")} ou ${decomposed("thé")}`;
    const term = decomposed("Thé vert");
    const { result } = applyDictionary(text, [{ id: "t", term, variants: [composed("thé")] }]);
    expect(result).toBe(`${decomposed("café")} ou ${term} ou ${term}`);
  });

  it("never matches part of a letter with its accent", () => {
    const text = `${decomposed("cafés")} cafe${"\u0323\u0301"} v.${"\u0301"}`;
    expect(applyDictionary(text, [{ id: "e", term: "X", variants: ["cafe", composed("café"), "v."] }]).result).toBe(text);
  });

  it.each([
    [false, `${decomposed("Résumé")} joint`, "CV joint"],
    [true, `${decomposed("Résumé")} joint`, `${decomposed("Résumé")} joint`],
    [true, `${decomposed("résumé")} joint`, "CV joint"],
  ])("snippets match either form (case sensitive %s)", (caseSensitive, text, expected) => {
    const snippet: Snippet = {
      id: "r",
      triggerPhrase: ` ${composed("résumé")} `,
      expansion: "CV",
      caseSensitive,
      scope: { type: "global" },
    };
    const { result, expansions } = applySnippets(text, [snippet]);
    expect(result).toBe(expected);
    expect(expansions.map((e) => e.index)).toEqual(result === text ? [] : [0]);
  });
});
