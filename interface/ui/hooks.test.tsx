import { act, cleanup, fireEvent, render, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useCmdKey, useDebouncedValue, useLoadMoreSentinel } from "./hooks.ts";

afterEach(cleanup);

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("useCmdKey", () => {
  it.each([
    [{ key: "n", metaKey: true }, 1],
    [{ key: "N", ctrlKey: true }, 1],
    [{ key: "n" }, 0],
    [{ key: "N", metaKey: true, shiftKey: true }, 0],
    [{ key: "n", ctrlKey: true, altKey: true }, 0],
    [{ key: "m", metaKey: true }, 0],
  ])("%j fires %i time(s)", (init, calls) => {
    const handler = vi.fn();
    renderHook(() => useCmdKey("n", handler));
    const event = new KeyboardEvent("keydown", { ...init, cancelable: true });
    window.dispatchEvent(event);
    expect(handler).toHaveBeenCalledTimes(calls);
    expect(event.defaultPrevented).toBe(calls === 1);
  });

  it("does nothing while disabled", () => {
    const handler = vi.fn();
    renderHook(() => useCmdKey("n", handler, false));
    fireEvent.keyDown(window, { key: "n", metaKey: true });
    expect(handler).not.toHaveBeenCalled();
  });
});

describe("useDebouncedValue", () => {
  it("gives the first value at once and a later one once it stays unchanged", () => {
    vi.useFakeTimers();
    const { result, rerender } = renderHook(({ v }) => useDebouncedValue(v, 300), { initialProps: { v: "a" } });
    expect(result.current).toBe("a");
    rerender({ v: "ab" });
    act(() => vi.advanceTimersByTime(200));
    rerender({ v: "abc" });
    act(() => vi.advanceTimersByTime(200));
    expect(result.current).toBe("a");
    act(() => vi.advanceTimersByTime(100));
    expect(result.current).toBe("abc");
  });
});

describe("useLoadMoreSentinel", () => {
  it("calls the newest callback on visibility and observes anew when enabled changes", () => {
    const observers: { cb: IntersectionObserverCallback; disconnected: boolean }[] = [];
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        entry: { cb: IntersectionObserverCallback; disconnected: boolean };
        constructor(cb: IntersectionObserverCallback) {
          this.entry = { cb, disconnected: false };
          observers.push(this.entry);
        }
        observe() {}
        disconnect() {
          this.entry.disconnected = true;
        }
      },
    );
    const report = (visible: boolean) =>
      observers.at(-1)?.cb([{ isIntersecting: visible } as IntersectionObserverEntry], {} as IntersectionObserver);

    function List({ enabled, onMore }: { enabled: boolean; onMore: () => void }) {
      const ref = useLoadMoreSentinel(enabled, onMore);
      return <div ref={ref} />;
    }
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = render(<List enabled onMore={first} />);
    expect(observers).toHaveLength(1);
    report(true);
    report(false);
    expect(first).toHaveBeenCalledTimes(1);

    rerender(<List enabled onMore={second} />);
    report(true);
    expect(second).toHaveBeenCalledTimes(1);
    expect(observers).toHaveLength(1);

    rerender(<List enabled={false} onMore={second} />);
    expect(observers[0]?.disconnected).toBe(true);
    rerender(<List enabled onMore={second} />);
    expect(observers).toHaveLength(2);
  });
});
