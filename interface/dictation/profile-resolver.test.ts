import { describe, expect, it, vi } from "vitest";
import type { DictationProfile } from "../frame/backend-catalogue.ts";
import {
  APP_CATALOG,
  APP_CATEGORIES,
  bundleIdsOfSources,
  findAppByBundleId,
  findAppById,
  historySourceOf,
} from "./app-catalog.ts";
import type { FocusedApp } from "./insertion-host.ts";
import {
  ApiProfileResolverAdapter,
  NO_PROFILE_RESOLVED,
  chooseProfile,
  customPatternMatches,
  profileMatchesApp,
  urlMatchesHost,
  wildcardMatches,
} from "./profile-resolver.ts";

function profile(id: string, extra: Partial<DictationProfile> = {}): DictationProfile {
  return {
    id,
    name: `Profile ${id}`,
    priority: 0,
    promptContent: `prompt ${id}`,
    languages: ["fr"],
    cleanupEnabled: true,
    cleanupModel: null,
    matcher: { appIds: [], customPatterns: [] },
    isDefault: false,
    createdAt: new Date("2026-01-01T00:00:00Z"),
    ...extra,
  };
}

const fallback = profile("default", { isDefault: true, matcher: { appIds: ["slack"], customPatterns: ["*"] } });

function app(bundleId: string, focusedUrl?: string): FocusedApp {
  return { bundleId, exeName: "exe", windowTitle: "title", ...(focusedUrl === undefined ? {} : { focusedUrl }) };
}

describe("the application catalogue", () => {
  it("has the 80 rows and the Linux applications' own rows, grouped by category, with unique ids and identifiers", () => {
    expect(APP_CATALOG).toHaveLength(100);
    expect(APP_CATALOG.filter((entry) => entry.featured === true)).toHaveLength(10);
    expect(APP_CATALOG.filter((entry) => (entry.aliases ?? []).length > 0)).toHaveLength(18);
    // Each category's rows stand together.
    const runs = APP_CATALOG.map((entry) => entry.category).filter((c, i, all) => c !== all[i - 1]);
    expect([...runs].sort()).toEqual([...APP_CATEGORIES].sort());
    expect(new Set(APP_CATALOG.map((entry) => entry.id)).size).toBe(100);
    const desktopIds = APP_CATALOG.flatMap((entry) => entry.bundleIds);
    expect(new Set(desktopIds).size).toBe(desktopIds.length);
    // A Linux identifier names one row only (an entry may repeat its own bundle id in lower case).
    const owners = new Map<string, string>();
    for (const entry of APP_CATALOG) {
      for (const linuxId of entry.linuxIds) {
        expect(linuxId).toBe(linuxId.toLowerCase());
        expect(owners.get(linuxId) ?? entry.id).toBe(entry.id);
        owners.set(linuxId, entry.id);
        expect(findAppByBundleId(linuxId)?.id).toBe(entry.id);
      }
      expect(entry.brandColor).toMatch(/^#[0-9A-F]{6}$/);
      expect(entry.urlPatterns.length + entry.bundleIds.length + entry.linuxIds.length).toBeGreaterThan(0);
    }
  });

  it.each([
    ["com.apple.Safari", "other"],
    ["com.microsoft.VSCode", "code"],
    ["com.tinyspeck.slackmacgap", "chat"],
    ["code.desktop", "code"],
    ["Code", "code"],
    ["org.telegram.desktop.desktop", "chat"],
    ["nothing.known", "other"],
    ["", "other"],
  ])("historySourceOf(%s) is %s", (bundleId, source) => {
    expect(historySourceOf(bundleId)).toBe(source);
  });

  it("looks rows up by id and lists the identifiers of sources in table order", () => {
    expect(findAppById("gmail")?.urlPatterns).toEqual(["mail.google.com"]);
    expect(findAppById("nope")).toBeUndefined();
    expect(findAppByBundleId(undefined)).toBeUndefined();
    const mail = bundleIdsOfSources(new Set(["mail"]));
    expect(mail.slice(0, 2)).toEqual(["com.microsoft.Outlook", "com.apple.mail"]);
    expect(mail).toContain("proton-mail");
    expect(bundleIdsOfSources(new Set())).toEqual([]);
  });
});

describe("URL rules", () => {
  it.each([
    ["https://mail.google.com/mail/u/0", "mail.google.com", true],
    ["mail.google.com/mail", "mail.google.com", true],
    ["https://x.mail.google.com", "mail.google.com", true],
    ["https://MAIL.Google.com/", "mail.google.com", true],
    ["https://evilmail.google.com", "mail.google.com", false],
    ["https://mail.google.com.evil.net", "mail.google.com", false],
    ["http://[bad", "[bad", true],
    ["http://[bad", "other", false],
  ])("host rule: %s against %s", (url, pattern, expected) => {
    expect(urlMatchesHost(url, pattern)).toBe(expected);
  });

  it.each([
    ["example.com/*", "https://example.com/a/b?c", true],
    ["example.com/*", "http://example.com/", true],
    ["example.com/*", "https://example.com", false],
    ["*", "https://anything.org/x", true],
    ["https://*.example.com/*", "http://docs.example.com/p", true],
    ["Example.com/*", "https://example.com/a", false],
    ["a*b*c", "abc", true],
    ["a*b*c", "axxbyyc", true],
    ["a*b*c", "acb", false],
    ["a*ab", "aab", true],
    ["a*aab", "aaab", true],
    ["*a*a", "bab", false],
    ["a.c", "abc", false],
    ["(x)+", "(x)+", true],
  ])("pattern rule: %s against %s", (pattern, url, expected) => {
    expect(customPatternMatches(pattern, url)).toBe(expected);
  });

  it("matches a hostile pattern against a long text without blowing up", () => {
    const text = "a".repeat(50_000);
    expect(wildcardMatches(`${"*a".repeat(2000)}b`, text)).toBe(false);
    expect(wildcardMatches(`${"*a".repeat(2000)}*`, text)).toBe(true);
  });
});

describe("chooseProfile", () => {
  const older = new Date("2026-01-01T00:00:00Z");
  const newer = new Date("2026-02-01T00:00:00Z");
  const slack = (id: string, priority: number, createdAt: Date) =>
    profile(id, { priority, createdAt, matcher: { appIds: ["slack"], customPatterns: [] } });

  it.each([
    ["higher priority wins", [slack("p10", 10, newer), slack("p20", 20, older)], "p20"],
    ["equal priorities: newest wins", [slack("old", 5, older), slack("new", 5, newer)], "new"],
    ["equal both: list order", [slack("a", 5, older), slack("b", 5, older)], "a"],
  ])("%s", (_label, profiles, expected) => {
    expect(chooseProfile([fallback, ...profiles], app("com.tinyspeck.slackmacgap"))?.id).toBe(expected);
  });

  it.each([
    ["macOS bundle id", app("com.tinyspeck.slackmacgap"), "slack"],
    ["Linux desktop-file id", app("com.slack.Slack.desktop"), "slack"],
    ["Linux WM_CLASS class", app("Slack"), "slack"],
    ["web host", app("com.google.Chrome", "https://mail.google.com/mail/u/0"), "gmail"],
    ["web sub-domain", app("com.google.Chrome", "https://u.mail.google.com/"), "gmail"],
    ["look-alike host", app("com.google.Chrome", "https://xmail.google.com/"), "default"],
    ["custom pattern", app("firefox", "https://docs.example.org/page"), "custom"],
    ["custom pattern without a path", app("firefox", "https://docs.example.org"), "default"],
    ["custom patterns never match a desktop app", app("docs.example.org/x"), "default"],
    ["unknown application", app("unknown"), "default"],
    ["empty bundle id", app(""), "default"],
  ])("%s", (_label, focused, expected) => {
    const profiles = [
      fallback,
      profile("slack", { matcher: { appIds: ["no-such-app", "slack"], customPatterns: [] } }),
      profile("gmail", { matcher: { appIds: ["gmail"], customPatterns: [] } }),
      profile("custom", { matcher: { appIds: [], customPatterns: ["docs.example.org/*"] } }),
    ];
    expect(chooseProfile(profiles, focused)?.id).toBe(expected);
  });

  it("never takes the default profile as a candidate, and takes the first default", () => {
    const second = profile("default-2", { isDefault: true, priority: 999 });
    expect(chooseProfile([fallback, second], app("com.tinyspeck.slackmacgap"))?.id).toBe("default");
    expect(chooseProfile([], app("x"))).toBeUndefined();
  });
});

describe("ApiProfileResolverAdapter", () => {
  it("returns the chosen profile's values and reports its name", async () => {
    const onResolved = vi.fn();
    const chosen = profile("code", {
      cleanupModel: "claude-opus-4-7",
      matcher: { appIds: ["vscode"], customPatterns: [] },
    });
    const resolver = ApiProfileResolverAdapter.create(() => [fallback, chosen], onResolved);
    await expect(resolver.resolve(app("code.desktop"))).resolves.toEqual({
      id: "code",
      cleanupEnabled: true,
      languages: ["fr"],
      promptContent: "prompt code",
      cleanupModel: "claude-opus-4-7",
    });
    expect(onResolved).toHaveBeenCalledWith("Profile code");
  });

  it("fails when aborted, and when no profile applies (list not loaded)", async () => {
    const onResolved = vi.fn();
    const resolver = ApiProfileResolverAdapter.create(() => [], onResolved);
    await expect(resolver.resolve(app("x"))).rejects.toThrow(NO_PROFILE_RESOLVED);
    const controller = new AbortController();
    controller.abort();
    await expect(
      ApiProfileResolverAdapter.create(() => [fallback], onResolved).resolve(app("x"), controller.signal),
    ).rejects.toThrow("Profile resolution aborted");
    expect(onResolved).not.toHaveBeenCalled();
  });
});

describe("matchers on Linux", () => {
  it.each([
    // Each Linux application is its own entry: a macOS application's row never selects it.
    [["apple-mail"], "org.gnome.Evolution.desktop", false],
    [["apple-mail"], "thunderbird", false],
    [["apple-notes"], "org.gnome.TextEditor.desktop", false],
    [["apple-notes"], "gedit", false],
    [["sublime-text"], "kate", false],
    [["sublime-text"], "emacs", false],
    [["sublime-text"], "gvim", false],
    [["sublime-text"], "geany", false],
    [["sublime-text"], "sublime_text", true],
    // A catalogue id selects every identifier of its own entry.
    [["thunderbird"], "thunderbird.desktop", true],
    [["thunderbird"], "org.mozilla.Thunderbird.desktop", true],
    [["thunderbird"], "org.gnome.evolution", false],
    [["evolution"], "org.gnome.Evolution.desktop", true],
    [["gedit"], "org.gnome.gedit", true],
    [["emacs"], "emacs", true],
    // A Linux identifier selects that application only.
    [["org.kde.kate"], "org.kde.kate.desktop", true],
    [["org.kde.kate"], "geany", false],
    [["not-known"], "not-known", false],
  ])("the matcher %j selects %s: %s", (appIds, bundleId, selected) => {
    expect(profileMatchesApp(profile("p", { matcher: { appIds, customPatterns: [] } }), app(bundleId))).toBe(selected);
  });

  it.each([
    ["thunderbird", "Thunderbird", "mail"],
    ["org.gnome.Evolution", "Evolution", "mail"],
    ["geary", "Geary", "mail"],
    ["kmail2", "KMail", "mail"],
    ["gedit", "gedit", "notes"],
    ["org.gnome.TextEditor", "GNOME Text Editor", "notes"],
    ["mousepad", "Mousepad", "notes"],
    ["kate", "Kate", "code"],
    ["geany", "Geany", "code"],
    ["gvim", "Vim", "code"],
    ["emacs", "Emacs", "code"],
  ])("%s is found as its own entry %s", (linuxId, name, category) => {
    const entry = findAppByBundleId(linuxId);
    expect(entry?.name).toBe(name);
    expect(entry?.category).toBe(category);
    expect(entry?.platforms).toContain("linux");
  });
});
