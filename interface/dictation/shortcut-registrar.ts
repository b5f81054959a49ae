// Key combinations bound to press and release handlers: held and modifier-only combinations
// go to the host's hold listener, every other one to the shell's global-shortcut service.
// Also the dictation binder, with its fallback combination and its Escape binding.

import { getApiClient } from "../frame/backend-client.ts";
import { ShortcutError, errorDetail } from "../frame/errors.ts";
import { invokeCommand, type UnlistenFn } from "../frame/host-bridge.ts";
import { osPlatform } from "../frame/shell.ts";
import {
  holdListenerArm,
  holdListenerDisarm,
  holdListenerStartCapture,
  holdListenerStopCapture,
  mapNativeError,
  onHoldListenerCapture,
  onHoldListenerTrigger,
  type CaptureEvent,
} from "./shortcut-host.ts";

export type ShortcutCombo = string;

export interface ShortcutHandlers {
  onPress: () => void;
  onRelease?: () => void;
}

export interface ShortcutHandle {
  shortcut: ShortcutCombo;
  unregister(): Promise<void>;
}

export const MODIFIER_TOKENS = ["Fn", "Cmd", "CmdOrCtrl", "Ctrl", "Alt", "Shift", "Super", "Meta"] as const;

const KEY_TOKENS = new Set<string>([
  ..."ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
  "Up",
  "Down",
  "Left",
  "Right",
  "Return",
  "Escape",
  "Tab",
  "Backspace",
  "Delete",
  "Space",
  ...Array.from({ length: 12 }, (_, i) => `F${i + 1}`),
]);

const LONE_KEYS = new Set<string>(["Escape", ...Array.from({ length: 12 }, (_, i) => `F${i + 1}`)]);

function isModifier(token: string): boolean {
  return (MODIFIER_TOKENS as readonly string[]).includes(token);
}

export function isValidCombo(combo: string): boolean {
  const tokens = combo.split("+");
  if (tokens.some((token) => token === "") || new Set(tokens).size !== tokens.length) {
    return false;
  }
  const keys = tokens.filter((token) => !isModifier(token));
  if (keys.length > 1 || keys.some((key) => !KEY_TOKENS.has(key))) {
    return false;
  }
  if (keys.length < tokens.length) {
    return true;
  }
  return tokens.length === 1 && LONE_KEYS.has(tokens[0] as string);
}

/** Held combinations: any with "Fn", or modifiers only. */
export function isNativeCombo(combo: string): boolean {
  const tokens = combo.split("+");
  return tokens.includes("Fn") || tokens.every(isModifier);
}

/**
 * Whether the host's hold listener can be used: on macOS, and on Linux, whose host arms held
 * combinations through its own keyboard listener.
 */
export async function nativeShortcutsSupported(): Promise<boolean> {
  try {
    const platform = await osPlatform();
    return platform === "macos" || platform === "linux";
  } catch {
    return false;
  }
}

async function requireNative(): Promise<void> {
  if (!(await nativeShortcutsSupported())) {
    throw new ShortcutError("native shortcuts are unsupported on this platform", "native_unsupported");
  }
}

// ------------------------------------------------------------------ hold listener

// The trigger listener of the one armed native combination.
let nativeTrigger: UnlistenFn | null = null;

async function dropNativeTrigger(): Promise<void> {
  const unlisten = nativeTrigger;
  nativeTrigger = null;
  if (unlisten !== null) {
    await unlisten().catch(() => undefined);
  }
}

async function disarmNative(): Promise<void> {
  await dropNativeTrigger();
  await holdListenerDisarm();
}

async function armNative(combo: string, handlers: ShortcutHandlers): Promise<void> {
  await requireNative();
  await disarmNative();
  try {
    nativeTrigger = await onHoldListenerTrigger(({ phase }) => {
      if (phase === "press") handlers.onPress();
      else handlers.onRelease?.();
    });
    await holdListenerArm(combo);
  } catch (error) {
    await dropNativeTrigger();
    throw mapNativeError(error);
  }
}

// ------------------------------------------------------------------ global-shortcut service

interface GlobalShortcutEvent {
  shortcut: string;
  id: number;
  state: string;
}

// The callback registered for each combination this page bound through the service.
const globalCallbacks = new Map<string, number>();

function shellInternals() {
  const host = window.__ORVANE_INTERNALS__;
  if (host === undefined) {
    throw "not running inside the desktop shell";
  }
  return host;
}

function dropGlobalCallback(combo: string): void {
  const callback = globalCallbacks.get(combo);
  if (callback !== undefined) {
    globalCallbacks.delete(combo);
    shellInternals().unregisterCallback(callback);
  }
}

async function bindGlobal(combo: string, handlers: ShortcutHandlers): Promise<void> {
  const host = shellInternals();
  const callback = host.transformCallback((raw) => {
    const event = raw as GlobalShortcutEvent;
    if (event.state === "Pressed") handlers.onPress();
    else handlers.onRelease?.();
  });
  try {
    await invokeCommand("plugin:global_shortcut|register", { shortcut: combo, handler: callback });
  } catch (error) {
    host.unregisterCallback(callback);
    throw error;
  }
  dropGlobalCallback(combo);
  globalCallbacks.set(combo, callback);
}

async function unbindGlobal(combo: string): Promise<void> {
  await invokeCommand("plugin:global_shortcut|unregister", { shortcut: combo });
  dropGlobalCallback(combo);
}

async function isGloballyRegistered(combo: string): Promise<boolean> {
  return (await invokeCommand<unknown>("plugin:global_shortcut|is_registered", { shortcut: combo })) === true;
}

// ------------------------------------------------------------------ registration

function invalidCombo(combo: string): ShortcutError {
  return new ShortcutError(`invalid shortcut combo '${combo}'`, "invalid_combo");
}

function asRegisterFailure(combo: string, error: unknown): ShortcutError {
  return error instanceof ShortcutError
    ? error
    : new ShortcutError(`failed to register '${combo}': ${errorDetail(error)}`, "register_failed", { cause: error });
}

function release(combo: string): Promise<void> {
  return isNativeCombo(combo) ? disarmNative() : unbindGlobal(combo);
}

function handleOf(combo: string): ShortcutHandle {
  return { shortcut: combo, unregister: () => release(combo) };
}

async function bind(combo: string, handlers: ShortcutHandlers): Promise<void> {
  if (isNativeCombo(combo)) {
    await armNative(combo, handlers);
  } else {
    await bindGlobal(combo, handlers);
  }
}

export async function registerShortcut(combo: string, handlers: ShortcutHandlers): Promise<ShortcutHandle> {
  if (!isValidCombo(combo)) {
    throw invalidCombo(combo);
  }
  try {
    if (!isNativeCombo(combo) && (await isGloballyRegistered(combo))) {
      await unbindGlobal(combo);
    }
    await bind(combo, handlers);
  } catch (error) {
    throw asRegisterFailure(combo, error);
  }
  return handleOf(combo);
}

export interface RebindRequest {
  oldShortcut: string;
  newShortcut: string;
  handlers: ShortcutHandlers;
}

/** Moves the handlers to the new combination; on failure the old one is bound again. */
export async function rebindShortcut({ oldShortcut, newShortcut, handlers }: RebindRequest): Promise<ShortcutHandle> {
  if (!isValidCombo(newShortcut)) {
    throw invalidCombo(newShortcut);
  }
  await release(oldShortcut).catch(() => undefined);
  try {
    if (!isNativeCombo(newShortcut) && (await isGloballyRegistered(newShortcut))) {
      throw new ShortcutError(`'${newShortcut}' is already registered at the OS level`, "already_registered_os");
    }
    await bind(newShortcut, handlers);
  } catch (first) {
    try {
      await bind(oldShortcut, handlers);
    } catch (second) {
      throw new ShortcutError(
        `failed to register new shortcut (${errorDetail(first)}) and restore '${oldShortcut}' (${errorDetail(second)})`,
        "rollback_failed",
        { cause: first },
      );
    }
    throw asRegisterFailure(newShortcut, first);
  }
  return handleOf(newShortcut);
}

/** False for a held combination; else the service's answer. */
export async function isShortcutRegistered(combo: string): Promise<boolean> {
  return isNativeCombo(combo) ? false : isGloballyRegistered(combo);
}

/** Capture mode of the hold listener; resolves with the function that ends it. */
export async function startNativeCapture(onCapture: (event: CaptureEvent) => void): Promise<() => Promise<void>> {
  await requireNative();
  let unlisten: UnlistenFn | null = null;
  try {
    unlisten = await onHoldListenerCapture(onCapture);
    await holdListenerStartCapture();
  } catch (error) {
    await unlisten?.().catch(() => undefined);
    throw mapNativeError(error);
  }
  const stopListening = unlisten;
  return async () => {
    await stopListening().catch(() => undefined);
    await holdListenerStopCapture();
  };
}

// ------------------------------------------------------------------ rebinders

export type Rebinder = (combo: string) => Promise<unknown>;

const rebinders = new Map<string, Rebinder>();

export function registerRebinder(action: string, rebind: Rebinder): () => void {
  rebinders.set(action, rebind);
  return () => {
    if (rebinders.get(action) === rebind) rebinders.delete(action);
  };
}

export async function rebindAction(action: string, combo: string): Promise<unknown> {
  const rebind = rebinders.get(action);
  if (rebind === undefined) {
    throw new Error(`No rebinder registered for action '${action}'`);
  }
  return rebind(combo);
}

// ------------------------------------------------------------------ dictation binder

export const DEFAULT_DICTATION_COMBO = "Alt+D";
export const ESCAPE_COMBO = "Escape";

export interface ShortcutEntryLike {
  action: string;
  currentCombo: string;
}

export interface DictationBinderDeps {
  /** The user's shortcut entries (the back-end's `shortcuts.list`). */
  listShortcuts: () => Promise<ShortcutEntryLike[]>;
  registerShortcut: typeof registerShortcut;
  rebindShortcut: typeof rebindShortcut;
}

async function listShortcutsFromBackend(): Promise<ShortcutEntryLike[]> {
  return (await getApiClient()).shortcuts.list.query();
}

/** Binds the user's dictation combination and, on request, the Escape key. */
export class DictationShortcutBinder {
  #deps: DictationBinderDeps;
  #handle: ShortcutHandle | null = null;
  #combo = DEFAULT_DICTATION_COMBO;
  #escHandle: ShortcutHandle | null = null;
  #escWanted = false;
  #escHandler: (() => void) | null = null;
  #escQueue: Promise<void> = Promise.resolve();
  #removeRebinder: (() => void) | null = null;

  constructor(deps: Partial<DictationBinderDeps> = {}) {
    this.#deps = { listShortcuts: listShortcutsFromBackend, registerShortcut, rebindShortcut, ...deps };
  }

  /** The combination actually bound (or to be bound). */
  get combo(): string {
    return this.#combo;
  }

  async #loadUserCombo(): Promise<string> {
    try {
      const entries = await this.#deps.listShortcuts();
      return entries.find((entry) => entry.action === "dictation")?.currentCombo ?? DEFAULT_DICTATION_COMBO;
    } catch (error) {
      console.warn("[dictation] failed to load user shortcut, using default", error);
      return DEFAULT_DICTATION_COMBO;
    }
  }

  async bind(handlers: ShortcutHandlers): Promise<void> {
    const combo = await this.#loadUserCombo();
    try {
      this.#handle = await this.#deps.registerShortcut(combo, handlers);
      this.#combo = combo;
      console.info(`[dictation] shortcut registered: ${combo}`);
    } catch (error) {
      if (combo === DEFAULT_DICTATION_COMBO) throw error;
      console.warn(`[dictation] could not bind ${combo}, falling back to ${DEFAULT_DICTATION_COMBO}`, error);
      this.#handle = await this.#deps.registerShortcut(DEFAULT_DICTATION_COMBO, handlers);
      this.#combo = DEFAULT_DICTATION_COMBO;
      console.info(`[dictation] shortcut registered (fallback): ${DEFAULT_DICTATION_COMBO}`);
    }
    this.#removeRebinder = registerRebinder("dictation", async (newCombo) => {
      const handle = await this.#deps.rebindShortcut({
        oldShortcut: this.#combo,
        newShortcut: newCombo,
        handlers,
      });
      this.#handle = handle;
      this.#combo = newCombo;
      console.info(`[dictation] shortcut rebinded: ${newCombo}`);
      return handle;
    });
  }

  async unbind(): Promise<void> {
    this.#removeRebinder?.();
    this.#removeRebinder = null;
    await this.syncEsc(false);
    const handle = this.#handle;
    this.#handle = null;
    if (handle !== null) {
      await handle.unregister().catch((error: unknown) => console.warn("[dictation] unregister failed", error));
    }
  }

  /**
   * Asks for Escape to be bound (with the handler) or released. Steps run one after another;
   * the latest handler wins and bursts collapse into one registration and one release.
   */
  syncEsc(wanted: boolean, handler?: () => void): Promise<void> {
    this.#escWanted = wanted;
    this.#escHandler = wanted ? (handler ?? null) : null;
    const step = this.#escQueue.then(() => this.#escStep());
    this.#escQueue = step.catch(() => undefined);
    return step;
  }

  async #escStep(): Promise<void> {
    if (this.#escWanted && this.#escHandle === null) {
      let handle: ShortcutHandle;
      try {
        handle = await this.#deps.registerShortcut(ESCAPE_COMBO, { onPress: () => this.#escHandler?.() });
      } catch (error) {
        if (this.#escWanted) console.warn("[dictation] could not bind Escape", error);
        return;
      }
      if (this.#escWanted) {
        this.#escHandle = handle;
      } else {
        await handle.unregister().catch(() => undefined);
      }
    } else if (!this.#escWanted && this.#escHandle !== null) {
      const handle = this.#escHandle;
      this.#escHandle = null;
      await handle.unregister().catch(() => undefined);
    }
  }
}
