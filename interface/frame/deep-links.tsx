// "orvane:" links opened from outside the program (a browser, a notification, a mail) turned
// into navigation of the main window. The shell's deep-link service keeps the links the
// program was started with and emits "deep-link://new-url" with the list of links each later
// launch forwarded.

import { useNavigate } from "@tanstack/react-router";
import { useCallback, useEffect, useRef } from "react";
import { invokeCommand, isInsideShell, listenEvent } from "./host-bridge.ts";

export const DEEP_LINK_EVENT = "deep-link://new-url";

export type StopDeepLinks = () => void;

/** The shell's custom-URL-scheme service. */
export interface DeepLinkSource {
  getCurrent(): Promise<string[] | null>;
  onOpenUrl(handler: (urls: string[]) => void): Promise<() => void>;
}

function asUrlList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];
}

export const shellDeepLinkSource: DeepLinkSource = {
  async getCurrent() {
    return asUrlList(await invokeCommand<unknown>("plugin:deep_link|get_current"));
  },
  async onOpenUrl(handler) {
    const unlisten = await listenEvent<unknown>(DEEP_LINK_EVENT, ({ payload }) => handler(asUrlList(payload)));
    return () => {
      void unlisten().catch(() => {});
    };
  },
};

function parseUrl(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

/**
 * Calls `handler` with every link the program was opened with, then with every later one.
 * Resolves with the function that ends the registration (one that does nothing when deep
 * links are unavailable).
 */
export async function subscribeDeepLinks(
  handler: (url: URL) => void,
  source: DeepLinkSource = shellDeepLinkSource,
): Promise<StopDeepLinks> {
  if (!isInsideShell()) {
    console.info("[deep-link] handler disabled outside the desktop shell");
    return () => {};
  }
  const deliver = (urls: readonly string[]) => {
    for (const text of urls) {
      const url = parseUrl(text);
      if (url !== null) {
        handler(url);
      }
    }
  };
  try {
    deliver((await source.getCurrent()) ?? []);
    return await source.onOpenUrl(deliver);
  } catch (error) {
    console.warn("[deep-link] plugin unavailable, handler disabled:", error);
    return () => {};
  }
}

/** orvane://settings/api-keys, and any path below it. */
export function isApiKeysLink(url: URL): boolean {
  return url.protocol === "orvane:" && url.hostname === "settings" && url.pathname.startsWith("/api-keys");
}

/** The capture id of orvane://meetings/<id>: one non-empty segment after decoding. */
export function parseTranscriptLink(url: URL): string | null {
  if (url.protocol !== "orvane:" || url.hostname !== "meetings") {
    return null;
  }
  let segment: string;
  try {
    segment = decodeURIComponent(url.pathname.replace(/^\//, ""));
  } catch {
    return null;
  }
  return segment !== "" && !segment.includes("/") ? segment : null;
}

function useDeepLinks(handler: (url: URL) => void, failurePrefix: string, source?: DeepLinkSource): void {
  useEffect(() => {
    let stop: StopDeepLinks | null = null;
    let unmounted = false;
    subscribeDeepLinks(handler, source).then(
      (release) => {
        if (unmounted) {
          release();
        } else {
          stop = release;
        }
      },
      (error: unknown) => console.warn(failurePrefix, error),
    );
    return () => {
      unmounted = true;
      stop?.();
    };
    // The handler is built from the router's navigation, stable for the page's life.
  }, [handler, failurePrefix, source]);
}

/** Render-less: orvane://settings/api-keys opens the API keys screen. */
export function ApiKeysLink({ source }: { source?: DeepLinkSource } = {}): null {
  const navigate = useNavigate();
  const handler = useStableHandler((url: URL) => {
    if (isApiKeysLink(url)) {
      void navigate({ to: "/api-keys" });
    }
  });
  useDeepLinks(handler, "[api-keys-boot] deep-link init failed:", source);
  return null;
}

/** Render-less: orvane://meetings/<id> opens that transcript. */
export function TranscriptLink({ source }: { source?: DeepLinkSource } = {}): null {
  const navigate = useNavigate();
  const handler = useStableHandler((url: URL) => {
    const captureId = parseTranscriptLink(url);
    if (captureId !== null) {
      void navigate({ to: "/transcripts/$captureId", params: { captureId } });
    }
  });
  useDeepLinks(handler, "[transcripts-boot] deep-link init failed:", source);
  return null;
}

/** A function whose identity never changes and that always runs the latest `fn`. */
function useStableHandler<A extends unknown[]>(fn: (...args: A) => void): (...args: A) => void {
  const latest = useRef(fn);
  latest.current = fn;
  return useCallback((...args: A) => latest.current(...args), []);
}
