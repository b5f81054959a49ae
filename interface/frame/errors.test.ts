import { describe, expect, it } from "vitest";
import * as errors from "./errors.ts";

const { AppError, AppHttpError } = errors;

describe("error names", () => {
  it.each([
    ["MainWindowError", new errors.MainWindowError("m", "unknown")],
    ["AudioDuckingError", new errors.AudioDuckingError("m", "apply_failed")],
    ["TrayError", new errors.TrayError("m", "invoke_failed")],
    ["ShortcutError", new errors.ShortcutError("m", "rollback_failed")],
    ["SttError", new errors.SttError("m", "protocol")],
    ["ClaudeClientError", new errors.ClaudeClientError("m", "credentials_missing")],
    ["InsertionError", new errors.InsertionError("m", "invoke_failed")],
    ["InsertionTimeoutError", new errors.InsertionTimeoutError()],
    ["MicrophoneError", new errors.MicrophoneError("m", "no_device")],
    ["MeetingMixError", new errors.MeetingMixError("m", "unsupported_os")],
    ["SystemAudioError", new errors.SystemAudioError("m", "invoke_failed")],
    ["DictationError", new errors.DictationError("Dictation profile missing", "PROFILE_MISSING")],
    ["PreferencesError", new errors.PreferencesError("m", "load_failed")],
    ["ClipboardError", new errors.ClipboardError("m", "write_failed")],
    ["LaunchAtLoginError", new errors.LaunchAtLoginError("m", "invoke_failed")],
  ])("%s is an AppError named after its class", (name, error) => {
    expect(error).toBeInstanceOf(AppError);
    expect(error.name).toBe(name);
  });

  it.each([
    ["SecretsStoreError", new errors.SecretsStoreError("secrets_get failed: x"), "secrets_get failed: x"],
    ["AppIconError", new errors.AppIconError("app_icon_set failed: x"), "app_icon_set failed: x"],
    ["SonioxMintError", new errors.SonioxMintError(401, "nope"), "Soniox temp key mint failed (401): nope"],
    ["TranscriptFileError", new errors.TranscriptFileError("disk full"), "Could not save transcript: disk full"],
  ])("%s keeps its fixed name outside the tree", (name, error, message) => {
    expect(error).not.toBeInstanceOf(AppError);
    expect(error).toBeInstanceOf(Error);
    expect(error.name).toBe(name);
    expect(error.message).toBe(message);
  });

  it("names subclasses declared elsewhere after their class", () => {
    class LocalError extends AppError {}
    expect(new LocalError("m", "x").name).toBe("LocalError");
  });
});

describe("error fields", () => {
  it("carries code, cause, HTTP status and wire code", () => {
    const cause = new Error("inner");
    const http = new AppHttpError("m", "c", { httpStatus: 503, cause });
    expect([http.code, http.httpStatus, http.cause]).toEqual(["c", 503, cause]);
    expect(new errors.DictationError("m", "TARGET_APP_MISSING")).toBeInstanceOf(AppHttpError);
    expect(new errors.SttError("m", "disconnected", { wireCode: 1006 }).wireCode).toBe(1006);
    expect(new errors.InsertionTimeoutError()).toMatchObject({
      code: "unsupported",
      message: "insertion timed out — caller should fall back to clipboard",
    });
    expect(new errors.SonioxMintError(500, "b")).toMatchObject({ statusCode: 500, body: "b" });
  });

  it.each([
    ["host text", "host text"],
    [new Error("message"), "message"],
    [42, "42"],
    [null, "null"],
  ])("errorDetail(%o) is %s", (value, detail) => {
    expect(errors.errorDetail(value)).toBe(detail);
  });

  it.each([
    { text: "Mic Permission", lower: true, code: "a" },
    { text: "Mic Permission", lower: false, code: "none" },
    { text: "both permission and other", lower: true, code: "a" },
    { text: "OTHER", lower: true, code: "b" },
    { text: "", lower: true, code: "none" },
  ])("maps '$text' (lower-cased: $lower) to $code", ({ text, lower, code }) => {
    const rules = [
      ["a", ["permission"]],
      ["b", ["x", "other"]],
    ] as const;
    expect(errors.mapErrorText(text, rules, "none", lower)).toBe(code);
  });
});
