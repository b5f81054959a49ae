// Reads a permission when the screen opens and again each time the main window gains focus
// (the user coming back from the system settings), or on demand.

import { useCallback, useEffect, useRef, useState } from "react";
import type { UnlistenFn } from "../../frame/host-bridge.ts";
import { onMainWindowFocused } from "../../frame/main-window.ts";

export type WatchedStatus<T> = "checking" | T;

export interface PermissionWatcher<T> {
  status: WatchedStatus<T>;
  recheck: () => Promise<void>;
}

export function usePermissionWatcher<T>(check: () => Promise<T>): PermissionWatcher<T> {
  const [status, setStatus] = useState<WatchedStatus<T>>("checking");
  const live = useRef(false);
  const checkRef = useRef(check);
  checkRef.current = check;

  const recheck = useCallback(async () => {
    let answer: T;
    try {
      answer = await checkRef.current();
    } catch {
      // A failed check keeps the previous answer.
      return;
    }
    if (live.current) {
      setStatus(answer);
    }
  }, []);

  useEffect(() => {
    live.current = true;
    void recheck();
    let unlisten: UnlistenFn | null = null;
    let left = false;
    onMainWindowFocused(() => void recheck()).then(
      (stop) => {
        if (left) void stop();
        else unlisten = stop;
      },
      () => undefined,
    );
    return () => {
      live.current = false;
      left = true;
      void unlisten?.();
    };
  }, [recheck]);

  return { status, recheck };
}
