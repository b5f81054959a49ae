// Small hooks shared by the screens: a debounced value, the Cmd/Ctrl shortcut
// and the load-more sentinel of long lists.
import { useEffect, useRef, useState, type RefCallback } from "react";

/** The value as it was once it stayed unchanged for `delayMs`; the first value at once. */
export function useDebouncedValue<T>(value: T, delayMs: number): T {
  const [debounced, setDebounced] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setDebounced(value), delayMs);
    return () => clearTimeout(timer);
  }, [value, delayMs]);
  return debounced;
}

/** Calls `handler` on Cmd+key or Ctrl+key (ignoring case), never with Shift or Alt held. */
export function useCmdKey(key: string, handler: (event: KeyboardEvent) => void, enabled = true): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    if (!enabled) return undefined;
    const wanted = key.toLowerCase();
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key.toLowerCase() !== wanted) return;
      if (!(event.metaKey || event.ctrlKey) || event.shiftKey || event.altKey) return;
      event.preventDefault();
      latest.current(event);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [key, enabled]);
}

/**
 * A reference for the end-of-list element: while enabled, each report of the
 * element being visible calls the newest `callback`. A new observer is made
 * whenever `enabled` changes, and a new observer reports at once.
 */
export function useLoadMoreSentinel(enabled: boolean, callback: () => void): RefCallback<Element> {
  const [element, setElement] = useState<Element | null>(null);
  const latest = useRef(callback);
  useEffect(() => {
    latest.current = callback;
  });
  useEffect(() => {
    if (!enabled || element === null) return undefined;
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((entry) => entry.isIntersecting)) latest.current();
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [enabled, element]);
  return setElement;
}
