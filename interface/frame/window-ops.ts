// The shell's window service, addressed by window label ("main" or "island").
// Sizes and positions are physical pixels.

import { invokeCommand, listenEvent, type UnlistenFn } from "./host-bridge.ts";

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface Monitor {
  name: string;
  position: PhysicalPosition;
  size: PhysicalSize;
  scaleFactor: number;
}

/** Operations on one window; every call goes to the shell with this window's label. */
export interface WindowHandle {
  readonly label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  setFocus(): Promise<void>;
  setPosition(position: PhysicalPosition): Promise<void>;
  outerPosition(): Promise<PhysicalPosition>;
  outerSize(): Promise<PhysicalSize>;
  /** Physical pixels per page (CSS) pixel on the window's display. */
  scaleFactor(): Promise<number>;
  setIgnoreCursorEvents(ignore: boolean): Promise<void>;
  isVisible(): Promise<boolean>;
  isFocused(): Promise<boolean>;
}

export function windowByLabel(label: string): WindowHandle {
  const op = <T>(name: string, args: object = {}) =>
    invokeCommand<T>(`plugin:window|${name}`, { label, ...args });
  return {
    label,
    show: () => op("show"),
    hide: () => op("hide"),
    setFocus: () => op("set_focus"),
    setPosition: ({ x, y }) => op("set_position", { x, y }),
    outerPosition: () => op("outer_position"),
    outerSize: () => op("outer_size"),
    scaleFactor: () => op("scale_factor"),
    setIgnoreCursorEvents: (ignore) => op("set_ignore_cursor_events", { ignore }),
    isVisible: () => op("is_visible"),
    isFocused: () => op("is_focused"),
  };
}

/** The labels of every window the program has (windows are hidden, never destroyed). */
export async function allWindowLabels(): Promise<string[]> {
  return (await invokeCommand<string[] | undefined>("plugin:window|get_all_windows")) ?? [];
}

/** The mouse pointer's position on the desktop. */
export function cursorPosition(): Promise<PhysicalPosition> {
  return invokeCommand<PhysicalPosition>("plugin:window|cursor_position");
}

/**
 * Listens to close requests of the window `label`. While a listener is registered the shell
 * leaves the close to the page. Only the window's own page receives these requests.
 */
export function onWindowCloseRequested(label: string, handler: () => void): Promise<UnlistenFn> {
  return listenEvent<{ label: string }>("window:close-requested", ({ payload }) => {
    if (payload.label === label) {
      handler();
    }
  });
}

/** Listens to focus changes of the window `label`. */
export function onWindowFocusChanged(
  label: string,
  handler: (focused: boolean) => void,
): Promise<UnlistenFn> {
  return listenEvent<{ label: string; focused: boolean }>("window:focus-changed", ({ payload }) => {
    if (payload.label === label) {
      handler(payload.focused);
    }
  });
}
