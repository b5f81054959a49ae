// The update card floats at the bottom-left corner of the main window. So that it never lies
// over a control, the window's layout gives up a strip at the bottom as tall as the card (with
// its margin) while the card is shown: the card publishes that height in a custom property of
// the document, and the layouts subtract it from the window's height.

import { useCallback, useRef, type RefCallback } from "react";

export const UPDATE_CARD_SPACE_PROPERTY = "--update-card-space";

/** The card's distance from the window's bottom edge plus the gap kept above it, in px. */
export const UPDATE_CARD_MARGIN_PX = 16 + 8;

function publish(px: number | null): void {
  const style = document.documentElement.style;
  if (px === null) style.removeProperty(UPDATE_CARD_SPACE_PROPERTY);
  else style.setProperty(UPDATE_CARD_SPACE_PROPERTY, `${px}px`);
}

/** A ref for the card's container: while it is mounted, the layouts leave room for it. */
export function useUpdateCardSpace<T extends HTMLElement>(): RefCallback<T> {
  const observer = useRef<ResizeObserver | null>(null);
  return useCallback((element: T | null) => {
    observer.current?.disconnect();
    observer.current = null;
    if (element === null) {
      publish(null);
      return;
    }
    const measure = () => publish(element.offsetHeight > 0 ? element.offsetHeight + UPDATE_CARD_MARGIN_PX : null);
    measure();
    observer.current = new ResizeObserver(measure);
    observer.current.observe(element);
  }, []);
}
