// PKCE, the authorisation address, the callback parsing and the sign-in flow on a fake shell.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeHost } from "../tests/fake-host.ts";
import {
  base64UrlEncode,
  buildGoogleAuthUrl,
  createPkcePair,
  parseGoogleCallback,
  pkceChallenge,
  signInWithGoogle,
  startRedirectListener,
  type GoogleSignInDeps,
} from "./google-sign-in.ts";

describe("PKCE", () => {
  it("matches the RFC 7636 appendix B vector", async () => {
    const verifierBytes = new Uint8Array([
      116, 24, 223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186, 22, 212, 37, 77, 105, 214, 191, 240,
      91, 88, 5, 88, 83, 132, 141, 121,
    ]);
    const verifier = base64UrlEncode(verifierBytes);
    expect(verifier).toBe("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    expect(await pkceChallenge(verifier)).toBe("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  });

  it("makes 43-character base64url pairs without padding", async () => {
    const pair = await createPkcePair();
    for (const text of [pair.verifier, pair.challenge]) {
      expect(text).toMatch(/^[A-Za-z0-9_-]{43}$/);
    }
    expect(pair.challenge).toBe(await pkceChallenge(pair.verifier));
  });
});

describe("authorisation address", () => {
  const base = { clientId: "123-abc.apps", redirectUri: "http://127.0.0.1:5000", challenge: "CH", state: "ST" };

  it.each([
    ["sign-in", { scopes: ["openid", "email", "profile"] }, "select_account", null],
    [
      "calendar",
      { scopes: ["openid", "email", "cal.readonly"], prompt: "consent select_account", accessType: "offline" },
      "consent select_account",
      "offline",
    ],
  ] as const)("carries the %s parameters in order", (_name, extra, prompt, accessType) => {
    const url = new URL(buildGoogleAuthUrl({ ...base, ...extra }));
    expect(`${url.origin}${url.pathname}`).toBe("https://accounts.google.com/o/oauth2/v2/auth");
    expect([...url.searchParams.keys()]).toEqual([
      "client_id",
      "redirect_uri",
      "response_type",
      "scope",
      "code_challenge",
      "code_challenge_method",
      "state",
      "prompt",
      ...(accessType === null ? [] : ["access_type"]),
    ]);
    expect(url.searchParams.get("response_type")).toBe("code");
    expect(url.searchParams.get("code_challenge_method")).toBe("S256");
    expect(url.searchParams.get("scope")).toBe(extra.scopes.join(" "));
    expect(url.searchParams.get("prompt")).toBe(prompt);
    expect(url.searchParams.get("access_type")).toBe(accessType);
  });
});

describe("callback", () => {
  it.each([
    ["http://127.0.0.1:5000/?code=C&state=S", { code: "C", state: "S" }],
    ["http://127.0.0.1:5000/?error=access_denied&state=S", "Google OAuth error: access_denied"],
    ["http://127.0.0.1:5000/?state=S", "Google callback missing code or state"],
    ["http://127.0.0.1:5000/?code=&state=S", "Google callback missing code or state"],
    ["http://127.0.0.1:5000/?code=C", "Google callback missing code or state"],
  ])("%s", (address, expected) => {
    if (typeof expected === "string") {
      expect(() => parseGoogleCallback(address)).toThrow(expected);
    } else {
      expect(parseGoogleCallback(address)).toEqual(expected);
    }
  });
});

describe("signInWithGoogle", () => {
  const PORT = 47011;
  let host: FakeHost;

  beforeEach(() => {
    host = new FakeHost().install();
    host.on("plugin:oauth|start", () => PORT).on("plugin:oauth|cancel", () => null);
  });

  afterEach(() => {
    FakeHost.uninstall();
    vi.useRealTimers();
  });

  /** Deps whose browser comes back to the port with what `redirect` builds from the auth address. */
  function deps(redirect: (auth: URL) => string | null, overrides: Partial<GoogleSignInDeps> = {}) {
    const d = {
      clientId: "client-id",
      exchange: vi.fn(async () => ({ idToken: "id-token" })),
      signInSocial: vi.fn(async () => {}),
      refreshSession: vi.fn(async () => {}),
      showMainWindow: vi.fn(async () => {}),
      openUrl: vi.fn(async (address: string) => {
        const target = redirect(new URL(address));
        if (target !== null) {
          queueMicrotask(() => host.emitHost("oauth://url", target));
        }
      }),
      ...overrides,
    };
    return d;
  }

  const closed = () => host.calls.some((c) => c.cmd === "plugin:oauth|cancel" && c.args.port === PORT) && host.listenerCount("oauth://url") === 0;
  const back = (query: string) => `http://127.0.0.1:${PORT}/?${query}`;

  it("exchanges the code with the verifier, signs in, re-reads the session and closes", async () => {
    const d = deps((auth) => back(`code=THE-CODE&state=${auth.searchParams.get("state")}`));
    await signInWithGoogle(d);

    const auth = new URL(vi.mocked(d.openUrl).mock.calls[0]![0]);
    expect(auth.searchParams.get("redirect_uri")).toBe(`http://127.0.0.1:${PORT}`);
    const exchanged = vi.mocked(d.exchange).mock.calls[0]![0] as { code: string; codeVerifier: string; redirectUri: string };
    expect(exchanged.code).toBe("THE-CODE");
    expect(exchanged.redirectUri).toBe(`http://127.0.0.1:${PORT}`);
    expect(await pkceChallenge(exchanged.codeVerifier)).toBe(auth.searchParams.get("code_challenge"));
    expect(d.signInSocial).toHaveBeenCalledWith("id-token");
    expect(d.refreshSession).toHaveBeenCalledTimes(1);
    expect(d.showMainWindow).toHaveBeenCalledTimes(1);
    expect(closed()).toBe(true);
  });

  it("refuses an altered state without sending the code to the back-end", async () => {
    const d = deps(() => back("code=C&state=forged"));
    await expect(signInWithGoogle(d)).rejects.toThrow("OAuth state mismatch");
    expect(d.exchange).not.toHaveBeenCalled();
    expect(closed()).toBe(true);
  });

  it.each([
    ["Google's error", (auth: URL) => back(`error=access_denied&state=${auth.searchParams.get("state")}`), {}, "Google OAuth error: access_denied"],
    ["the exchange failing", (auth: URL) => back(`code=C&state=${auth.searchParams.get("state")}`), { exchange: vi.fn(async () => { throw new Error("exchange failed"); }) }, "exchange failed"],
    ["the social sign-in's error answer", (auth: URL) => back(`code=C&state=${auth.searchParams.get("state")}`), { signInSocial: vi.fn(async () => { throw new Error("Invalid identity token"); }) }, "Invalid identity token"],
    ["the opener failing", () => null, { openUrl: vi.fn(async () => { throw new Error("cannot open"); }) }, "cannot open"],
  ] as const)("fails on %s and closes the listener", async (_name, redirect, overrides, message) => {
    const d = deps(redirect, overrides);
    await expect(signInWithGoogle(d)).rejects.toThrow(message);
    expect(d.showMainWindow).not.toHaveBeenCalled();
    expect(closed()).toBe(true);
  });

  it("gives up when the browser never comes back, and closes the listener", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const d = deps(() => null, { timeoutMs: 60_000 });
    const flow = signInWithGoogle(d);
    const outcome = expect(flow).rejects.toThrow("OAuth consent timed out");
    // The wait starts once the browser was sent off (after the PKCE digest).
    while (vi.mocked(d.openUrl).mock.calls.length === 0) {
      await new Promise((resolve) => setImmediate(resolve));
    }
    await vi.advanceTimersByTimeAsync(59_999);
    expect(closed()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await outcome;
    expect(host.calls.find((c) => c.cmd === "plugin:oauth|start")?.args).toEqual({ timeoutMs: 60_000 });
    expect(closed()).toBe(true);
  });

  it("fails with the shell's error when the listener cannot start, opening nothing", async () => {
    host.failing("plugin:oauth|start", "address in use");
    const d = deps(() => null);
    await expect(signInWithGoogle(d)).rejects.toBe("address in use");
    expect(d.openUrl).not.toHaveBeenCalled();
  });

  it("ignores redirects to other flows' ports and later redirects", async () => {
    const listener = await startRedirectListener();
    host.emitHost("oauth://url", "http://127.0.0.1:1/?code=other");
    host.emitHost("oauth://url", back("code=first"));
    host.emitHost("oauth://url", back("code=second"));
    await expect(listener.callbackUrl).resolves.toBe(back("code=first"));
    await listener.close();
    await listener.close();
    expect(host.calls.filter((c) => c.cmd === "plugin:oauth|cancel")).toHaveLength(1);
  });
});
