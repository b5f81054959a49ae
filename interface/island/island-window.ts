// The island's own window: placed under the top edge of a display, click-through except
// over the bar's active parts, which the page reports as a region in page pixels.

import { currentWindowLabel } from "../frame/host-bridge.ts";
import {
  cursorPosition,
  windowByLabel,
  type PhysicalPosition,
  type WindowHandle,
} from "../frame/window-ops.ts";
import { getIslandMetrics, pinIslandToScreenTop, type IslandFrame, type IslandScreenMetrics } from "./island-host.ts";

/** A rectangle in page pixels (origin at the window's top-left corner) that takes the mouse. */
export interface IslandRegion {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The window's top-left corner in physical pixels and its display's scale. */
export interface WindowOrigin {
  x: number;
  y: number;
  scaleFactor: number;
}

/** How often the cursor is compared with the region while a region is set. */
export const CLICK_THROUGH_POLL_MS = 100;

/** The horizontal centre of the island stands at this fraction of the display's width. */
export const ISLAND_HORIZONTAL_ANCHOR = 0.75;

function frameContains(frame: IslandFrame, point: PhysicalPosition): boolean {
  return (
    point.x >= frame.x &&
    point.x < frame.x + frame.width &&
    point.y >= frame.y &&
    point.y < frame.y + frame.height
  );
}

/**
 * The display the island opens on: the active one, else the one under the cursor, else the
 * built-in one, else the first; null when there is no display at all.
 */
export function chooseIslandDisplay(
  displays: readonly IslandScreenMetrics[],
  cursor: PhysicalPosition,
): IslandScreenMetrics | null {
  return (
    displays.find((display) => display.isActive) ??
    displays.find((display) => frameContains(display.frame, cursor)) ??
    displays.find((display) => display.isBuiltIn) ??
    displays[0] ??
    null
  );
}

/** Where the window's top-left corner goes on the chosen display (physical pixels). */
export function islandWindowPosition(frame: IslandFrame, outerWidth: number): PhysicalPosition {
  return {
    x: frame.x + Math.round(frame.width * ISLAND_HORIZONTAL_ANCHOR - outerWidth / 2),
    y: frame.y,
  };
}

/** Whether the cursor (physical pixels) lies over the region of a window at `origin`. */
export function isCursorOverRegion(origin: WindowOrigin, region: IslandRegion, cursor: PhysicalPosition): boolean {
  const scale = origin.scaleFactor;
  const left = origin.x + Math.round(region.x * scale);
  const top = origin.y + Math.round(region.y * scale);
  const width = Math.round(region.width * scale);
  const height = Math.round(region.height * scale);
  return cursor.x >= left && cursor.x < left + width && cursor.y >= top && cursor.y < top + height;
}

export class IslandWindow {
  readonly #window: WindowHandle;
  /** Checks started under an older generation are dropped when they complete. */
  #generation = 0;
  /** The last ignore-cursor value handed to the window; null when unknown. */
  #applied: boolean | null = null;
  #origin: WindowOrigin | null = null;
  /** Counts clears of the cached origin, so that a read begun before a clear is not cached. */
  #originEpoch = 0;
  #timer: ReturnType<typeof setInterval> | null = null;

  constructor(window: WindowHandle = windowByLabel(currentWindowLabel() ?? "island")) {
    this.#window = window;
  }

  /** Makes the window click-through, then places it. */
  async initialize(): Promise<void> {
    await this.#applyIgnore(true);
    await this.position();
  }

  /** Places the window on the display under the cursor, then shows it. */
  async show(): Promise<void> {
    await this.position();
    await this.#window.show();
  }

  async hide(): Promise<void> {
    this.stopInteractionTracking();
    await this.#applyIgnore(true);
    await this.#window.hide();
  }

  /** Moves the window under the top edge of the chosen display; no display leaves it where it is. */
  async position(): Promise<void> {
    try {
      const [displays, cursor, size] = await Promise.all([
        getIslandMetrics(),
        cursorPosition(),
        this.#window.outerSize(),
      ]);
      const display = chooseIslandDisplay(displays, cursor);
      if (display === null) {
        return;
      }
      await this.#window.setPosition(islandWindowPosition(display.frame, size.width));
      await pinIslandToScreenTop(0);
    } finally {
      this.#clearOrigin();
    }
  }

  /** Lets every click through except over `region`; null makes the whole window click-through. */
  setInteractiveRegion(region: IslandRegion | null): void {
    this.stopInteractionTracking();
    if (region === null) {
      this.#applyIgnore(true).catch(() => {
        // The next region change applies the value again.
      });
      return;
    }
    this.#clearOrigin();
    const generation = this.#generation;
    const check = () => {
      this.#check(region, generation).catch(() => {
        // A failed window call ends this check; the next one runs at the next tick.
      });
    };
    check();
    this.#timer = setInterval(check, CLICK_THROUGH_POLL_MS);
  }

  /** Stops the polling; checks still in flight change nothing when they complete. */
  stopInteractionTracking(): void {
    if (this.#timer !== null) {
      clearInterval(this.#timer);
      this.#timer = null;
    }
    this.#generation += 1;
  }

  async #check(region: IslandRegion, generation: number): Promise<void> {
    let origin = this.#origin;
    if (origin === null) {
      const epoch = this.#originEpoch;
      const [position, scaleFactor] = await Promise.all([
        this.#window.outerPosition(),
        this.#window.scaleFactor(),
      ]);
      origin = { x: position.x, y: position.y, scaleFactor };
      if (epoch === this.#originEpoch) {
        this.#origin = origin;
      }
    }
    const cursor = await cursorPosition();
    if (generation !== this.#generation) {
      return;
    }
    await this.#applyIgnore(!isCursorOverRegion(origin, region, cursor));
  }

  #clearOrigin(): void {
    this.#origin = null;
    this.#originEpoch += 1;
  }

  /** Calls the window only when the value differs from the last one handed to it. */
  async #applyIgnore(ignore: boolean): Promise<void> {
    if (this.#applied === ignore) {
      return;
    }
    // Recorded before the call, so that a later opposite value is never skipped while this
    // one is still on its way.
    this.#applied = ignore;
    try {
      await this.#window.setIgnoreCursorEvents(ignore);
    } catch (error) {
      if (this.#applied === ignore) {
        this.#applied = null;
      }
      throw error;
    }
  }
}
