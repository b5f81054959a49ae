// The dialog that records a new key combination: from the page's own key events and, on the
// native desktop road, from the hold listener's capture mode; each capture is classified and,
// for a global combination, checked against the ones other programs hold.

import { useCallback, useEffect, useRef, useState } from "react";
import type { CaptureEvent } from "../dictation/shortcut-host.ts";
import { isNativeCombo, isShortcutRegistered, isValidCombo, startNativeCapture } from "../dictation/shortcut-registrar.ts";
import type { ShortcutEntry } from "../frame/backend-catalogue.ts";
import { ShortcutError } from "../frame/errors.ts";
import { useI18n } from "../frame/i18n.tsx";
import { canHoldFn, desktopPlatform, isMacDesktop } from "../frame/platform.ts";
import { openUrl } from "../frame/shell.ts";
import type { Texts } from "../texts/index.ts";
import {
  Button,
  Dialog,
  DialogBody,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  mergeClasses,
} from "../ui/index.ts";
import { comboGlyphs } from "./combo-glyphs.ts";

export interface CapturedCombo {
  combo: string;
  /** The glyphs joined with " + ". */
  display: string;
  source: "webview" | "native";
  phase: "press" | "release";
  durationMs: number;
}

export type CaptureStatusKind =
  | "idle"
  | "holding"
  | "checking"
  | "ok"
  | "dangerous"
  | "invalid"
  | "os_intercepted"
  | "taken_external"
  | "fn_warning"
  | "fn_unsupported"
  | "hold_hint"
  | "native_unsupported"
  | "accessibility_required";

export type NativeCaptureState = "starting" | "ready" | "accessibility_required" | "unsupported";

const SAVABLE = new Set<CaptureStatusKind>(["ok", "fn_warning", "hold_hint"]);

export function canSaveCapture(capture: CapturedCombo | null, status: CaptureStatusKind): boolean {
  return capture !== null && SAVABLE.has(status);
}

export const DANGEROUS_COMBOS: readonly string[] = [
  "CmdOrCtrl+C",
  "CmdOrCtrl+V",
  "CmdOrCtrl+X",
  "CmdOrCtrl+Z",
  "CmdOrCtrl+Y",
  "CmdOrCtrl+A",
  "CmdOrCtrl+S",
  "CmdOrCtrl+N",
  "CmdOrCtrl+T",
  "CmdOrCtrl+W",
  "CmdOrCtrl+R",
  "CmdOrCtrl+F",
  "CmdOrCtrl+P",
  "CmdOrCtrl+Q",
  "CmdOrCtrl+Shift+Z",
];

/** A held combination shorter than this reads as a tap: the hold hint. */
export const HOLD_HINT_MS = 150;

/**
 * Whether a combination is one of the common system shortcuts. On Linux the command key of
 * those shortcuts is Control, so "Ctrl" counts as "CmdOrCtrl" there.
 */
export function isDangerousCombo(combo: string, platform: string): boolean {
  if (DANGEROUS_COMBOS.includes(combo)) return true;
  return platform === "linux" && DANGEROUS_COMBOS.includes(combo.replace(/^Ctrl(?=\+)/, "CmdOrCtrl"));
}

const MODIFIER_KEYS = new Set(["Fn", "Meta", "Control", "Alt", "Shift", "OS", "Super", "Hyper"]);

const NAMED_KEYS: Readonly<Record<string, string>> = {
  ArrowUp: "Up",
  ArrowDown: "Down",
  ArrowLeft: "Left",
  ArrowRight: "Right",
  Enter: "Return",
  Escape: "Escape",
  Tab: "Tab",
  Backspace: "Backspace",
  Delete: "Delete",
  " ": "Space",
};

type KeyLike = Pick<KeyboardEvent, "key" | "code" | "metaKey" | "ctrlKey" | "altKey" | "shiftKey">;

/** The key token of a key event, or null when it gives no capture. */
export function keyToken(event: Pick<KeyboardEvent, "key" | "code">): string | null {
  const { key, code } = event;
  if (NAMED_KEYS[key] !== undefined) return NAMED_KEYS[key];
  // A letter or digit as the layout types it; otherwise the key's position (Option and Shift
  // turn letters and digits into symbols).
  if (/^[a-z0-9]$/i.test(key)) return key.toUpperCase();
  const position = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(code);
  if (position !== null) return position[1] ?? position[2] ?? null;
  if (/^F([1-9]|1[0-2])$/.test(key)) return key;
  if (key.length === 1) return key.toUpperCase();
  return null;
}

/** The modifiers held during a key event, in combination order. */
export function modifierTokens(event: KeyLike, mac: boolean): string[] {
  const tokens: string[] = [];
  if (mac ? event.metaKey : event.ctrlKey) tokens.push("CmdOrCtrl");
  if (mac && event.ctrlKey) tokens.push("Ctrl");
  if (event.altKey) tokens.push("Alt");
  if (event.shiftKey) tokens.push("Shift");
  return tokens;
}

/**
 * The combination of a page key event, or null. A modifier key alone gives nothing on the
 * native road (the hold listener captures those); elsewhere it gives the held modifiers, so
 * the dialog can say that such combinations are not available there.
 */
export function comboOfKeyEvent(event: KeyLike, mac: boolean): string | null {
  const modifiers = modifierTokens(event, mac);
  if (MODIFIER_KEYS.has(event.key)) {
    return mac || modifiers.length === 0 ? null : modifiers.join("+");
  }
  const key = keyToken(event);
  return key === null ? null : [...modifiers, key].join("+");
}

export function capturedOf(
  combo: string,
  source: CapturedCombo["source"],
  phase: CapturedCombo["phase"] = "release",
  durationMs = 0,
): CapturedCombo {
  return { combo, display: comboGlyphs(combo).join(" + "), source, phase, durationMs };
}

/**
 * The status a capture reads before any availability check: "ok" here still needs the check
 * for a global combination that differs from the current one.
 */
export function classifyCapture(
  capture: CapturedCombo | null,
  nativeState: NativeCaptureState,
  platform: string,
): CaptureStatusKind {
  if (capture === null) return nativeState === "accessibility_required" ? "accessibility_required" : "idle";
  const native = isNativeCombo(capture.combo);
  if (native && nativeState === "starting") return "checking";
  if (native && nativeState === "accessibility_required") return "accessibility_required";
  if (native && nativeState === "unsupported") return "native_unsupported";
  if (!isValidCombo(capture.combo)) return "invalid";
  if (isDangerousCombo(capture.combo, platform)) return "dangerous";
  if (capture.source === "native" && capture.phase === "press") return "holding";
  if (capture.combo.split("+").includes("Fn")) return platform === "macos" ? "fn_warning" : "fn_unsupported";
  if (native && capture.durationMs < HOLD_HINT_MS) return "hold_hint";
  return "ok";
}

interface CaptureState {
  capture: CapturedCombo | null;
  status: CaptureStatusKind;
  nativeState: NativeCaptureState;
  setCapture: (capture: CapturedCombo) => void;
}

/** Records combinations while `open`; the status follows each capture (see classifyCapture). */
export function useShortcutCapture(open: boolean, currentCombo: string | undefined): CaptureState {
  const mac = open && isMacDesktop();
  const [capture, setCaptureState] = useState<CapturedCombo | null>(null);
  const [nativeState, setNativeState] = useState<NativeCaptureState>("unsupported");
  const [intercepted, setIntercepted] = useState(false);
  const [check, setCheck] = useState<{ capture: CapturedCombo; registered: boolean } | null>(null);
  const holding = useRef(false);
  const latest = useRef<CapturedCombo | null>(null);

  const setCapture = useCallback((next: CapturedCombo | null) => {
    latest.current = next;
    setCaptureState(next);
  }, []);

  const base = classifyCapture(capture, nativeState, open ? desktopPlatform() : "");
  const needsCheck =
    capture !== null && base === "ok" && !isNativeCombo(capture.combo) && capture.combo !== currentCombo;

  // Each opening starts from nothing.
  useEffect(() => {
    if (!open) return;
    setCapture(null);
    setIntercepted(false);
    setCheck(null);
    holding.current = false;
    setNativeState(mac ? "starting" : "unsupported");
  }, [open, mac, setCapture]);

  // The page's own key events, in the capture phase, and the window losing focus.
  useEffect(() => {
    if (!open) return;
    const onKeyDown = (event: KeyboardEvent) => {
      const plain = !event.metaKey && !event.ctrlKey && !event.altKey && !event.shiftKey;
      if (plain && (event.key === "Escape" || event.key === "Enter")) return;
      event.preventDefault();
      event.stopPropagation();
      if (holding.current) return;
      const combo = comboOfKeyEvent(event, mac);
      if (combo !== null) setCapture(capturedOf(combo, "webview"));
    };
    const onBlur = () => {
      if (latest.current === null) setIntercepted(true);
    };
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("blur", onBlur);
    };
  }, [open, mac, setCapture]);

  // The hold listener's capture mode on the native road.
  useEffect(() => {
    if (!open || !mac) return;
    let closed = false;
    let stop: (() => Promise<void>) | null = null;
    const onEvent = (event: CaptureEvent) => {
      const native = isNativeCombo(event.combo);
      holding.current = native && event.phase === "press";
      if (native) setCapture(capturedOf(event.combo, "native", event.phase, event.durationMs));
    };
    startNativeCapture(onEvent).then(
      (stopCapture) => {
        if (closed) {
          void stopCapture();
          return;
        }
        stop = stopCapture;
        setNativeState("ready");
      },
      (error: unknown) => {
        if (closed) return;
        const unsupported = error instanceof ShortcutError && error.code === "native_unsupported";
        setNativeState(unsupported ? "unsupported" : "accessibility_required");
      },
    );
    return () => {
      closed = true;
      holding.current = false;
      if (stop !== null) void stop();
    };
  }, [open, mac, setCapture]);

  // The availability check of a new global combination; a late answer is dropped.
  useEffect(() => {
    if (!needsCheck || capture === null) return;
    let current = true;
    const answer = (registered: boolean) => {
      if (current && latest.current === capture) setCheck({ capture, registered });
    };
    isShortcutRegistered(capture.combo).then(answer, () => answer(false));
    return () => {
      current = false;
    };
  }, [needsCheck, capture]);

  let status: CaptureStatusKind = base;
  if (capture === null && base === "idle" && intercepted) status = "os_intercepted";
  else if (needsCheck) status = check?.capture === capture ? (check.registered ? "taken_external" : "ok") : "checking";

  return { capture, status, nativeState, setCapture };
}

type Tone = "success" | "warning" | "muted" | "error";

const TONE_OF: Readonly<Record<CaptureStatusKind, Tone>> = {
  ok: "success",
  holding: "success",
  fn_warning: "warning",
  hold_hint: "warning",
  taken_external: "warning",
  checking: "muted",
  idle: "muted",
  dangerous: "error",
  invalid: "error",
  fn_unsupported: "error",
  os_intercepted: "error",
  native_unsupported: "error",
  accessibility_required: "error",
};

const TEXT_COLOUR: Readonly<Record<Tone, string>> = {
  success: "text-olive",
  warning: "text-gold",
  muted: "text-muted-foreground",
  error: "text-crimson",
};

function frameColour(status: CaptureStatusKind): string {
  switch (status) {
    case "dangerous":
    case "invalid":
    case "fn_unsupported":
    case "os_intercepted":
    case "accessibility_required":
      return "border-crimson";
    case "taken_external":
    case "fn_warning":
    case "hold_hint":
      return "border-gold";
    case "ok":
    case "holding":
      return "border-primary";
    default:
      return "border-border";
  }
}

/**
 * The status line. Idle names what can be captured here: held combinations on the native road,
 * Fn among them only where the host can hold it.
 */
export function statusText(
  status: CaptureStatusKind,
  texts: Texts["shortcuts"]["capture"],
  road: { mac: boolean; fn: boolean },
): string {
  switch (status) {
    case "idle":
      return road.mac ? (road.fn ? texts.messageIdle : texts.messageIdleNoFn) : texts.hint;
    case "holding":
      return texts.messageHolding;
    case "checking":
      return texts.messageChecking;
    case "ok":
      return texts.messageOk;
    case "dangerous":
      return texts.reasonDangerous;
    case "invalid":
      return texts.reasonInvalid;
    case "os_intercepted":
      return texts.reasonOsIntercepted;
    case "taken_external":
      return texts.reasonTakenExternal;
    case "fn_warning":
      return texts.reasonFnWarning;
    case "fn_unsupported":
      return texts.reasonFnUnsupported;
    case "hold_hint":
      return texts.reasonHoldHint;
    case "native_unsupported":
      return texts.reasonNativeUnsupported;
    case "accessibility_required":
      return texts.reasonAccessibility;
  }
}

export const ACCESSIBILITY_SETTINGS_URL = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

export interface ShortcutCaptureDialogProps {
  open: boolean;
  entry: ShortcutEntry | null;
  onConfirm: (combo: string) => void;
  onCancel: () => void;
}

export function ShortcutCaptureDialog({ open, entry, onConfirm, onCancel }: ShortcutCaptureDialogProps) {
  const { t } = useI18n();
  const texts = t.shortcuts.capture;
  const { capture, status, setCapture } = useShortcutCapture(open, entry?.currentCombo);
  const mac = open && isMacDesktop();
  const fn = mac && canHoldFn();
  const actionLabel =
    entry === null ? "" : ((t.shortcuts.actions as Record<string, string>)[entry.action] ?? entry.action);

  return (
    <Dialog open={open} onOpenChange={(next) => !next && onCancel()}>
      <DialogContent size="sm" onOpenAutoFocus={(event) => event.preventDefault()}>
        <DialogHeader className="flex-col items-start gap-0.5">
          <DialogTitle>{texts.titlePrefix + actionLabel}</DialogTitle>
          <DialogDescription>{texts.description}</DialogDescription>
        </DialogHeader>
        <DialogBody className="pb-3.5">
          {fn && (
            <div className="flex flex-row items-center justify-between gap-2 rounded-sm border-2 border-border-subtle px-2.5 py-2">
              <span className="text-sm text-muted-foreground">{texts.fnSuggestion}</span>
              <Button size="xs" onClick={() => setCapture(capturedOf("Fn", "native", "release", 500))}>
                {"🌐 " + texts.useFn}
              </Button>
            </div>
          )}
          <div
            data-slot="capture-box"
            data-status={status}
            className={mergeClasses(
              "flex min-h-16 flex-row items-center justify-center gap-1.5 rounded-md border-3 bg-canvas p-3",
              frameColour(status),
            )}
          >
            {capture === null ? (
              <span className="text-sm text-muted-foreground">{texts.hint}</span>
            ) : (
              <span aria-label={capture.display} className="inline-flex flex-row items-center gap-1.5">
                {comboGlyphs(capture.combo).map((glyph, index) => (
                  <kbd
                    key={index}
                    className="inline-flex h-8 min-w-8 items-center justify-center rounded-sm border-3 border-border bg-surface px-2 font-mono text-md font-bold"
                  >
                    {glyph}
                  </kbd>
                ))}
              </span>
            )}
          </div>
          <div className="flex flex-row items-center justify-between gap-2">
            <p role="status" data-slot="capture-status" className={mergeClasses("m-0 text-sm font-bold", TEXT_COLOUR[TONE_OF[status]])}>
              {statusText(status, texts, { mac, fn })}
            </p>
            {status === "accessibility_required" && mac && (
              <Button
                size="xs"
                onClick={() => {
                  openUrl(ACCESSIBILITY_SETTINGS_URL).catch((error: unknown) => {
                    console.warn("[shortcuts] could not open the accessibility settings", error);
                  });
                }}
              >
                {texts.openAccessibility}
              </Button>
            )}
          </div>
        </DialogBody>
        <DialogFooter className="justify-end">
          <Button variant="ghost" onClick={onCancel}>
            {texts.cancel}
          </Button>
          <Button
            variant="primary"
            disabled={!canSaveCapture(capture, status)}
            onClick={() => capture !== null && onConfirm(capture.combo)}
          >
            {texts.save}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
