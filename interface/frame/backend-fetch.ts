// One fetch for everything that talks to the product back-end: inside the shell through its
// HTTP service (native request, the shell's cookie jar), elsewhere through the page's fetch
// with the cookies included.

import { invokeCommand, isInsideShell } from "./host-bridge.ts";

interface ShellFetchAnswer {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  body: string;
}

/** Statuses whose responses cannot carry a body. */
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

let nextRequestId = 1;

/**
 * Longest a back-end request may take: a back-end that does not answer must not hold up what
 * waits on it (a sign-out waits for the record being delivered).
 */
export const BACKEND_REQUEST_LIMIT_MS = 20_000;

function abortError(): DOMException {
  return new DOMException("Aborted", "AbortError");
}

/** A signal that aborts with the caller's signal, or with a TimeoutError after `limitMs`. */
function limitedSignal(outer: AbortSignal | null | undefined, limitMs: number) {
  const controller = new AbortController();
  const timer = setTimeout(
    () => controller.abort(new DOMException(`back-end request timed out after ${limitMs} ms`, "TimeoutError")),
    limitMs,
  );
  const forward = () => controller.abort(outer?.reason ?? abortError());
  if (outer?.aborted === true) {
    forward();
  } else {
    outer?.addEventListener("abort", forward, { once: true });
  }
  return {
    signal: controller.signal,
    dispose() {
      clearTimeout(timer);
      outer?.removeEventListener("abort", forward);
    },
  };
}

async function requestBody(request: Request): Promise<string | undefined> {
  if (request.method === "GET" || request.method === "HEAD") {
    return undefined;
  }
  const text = await request.text();
  return text === "" ? undefined : text;
}

async function shellFetch(request: Request, signal: AbortSignal): Promise<Response> {
  if (signal.aborted) {
    throw signal.reason;
  }
  const id = nextRequestId++;
  const headers: [string, string][] = [];
  request.headers.forEach((value, name) => headers.push([name, value]));
  const body = await requestBody(request);
  const call = invokeCommand<ShellFetchAnswer>("plugin:http|fetch", {
    id,
    url: request.url,
    method: request.method,
    headers,
    ...(body === undefined ? {} : { body }),
  });
  let onAbort: (() => void) | undefined;
  const aborted = new Promise<never>((_, reject) => {
    onAbort = () => {
      invokeCommand("plugin:http|fetch_cancel", { id }).catch(() => {});
      reject(signal.reason);
    };
    signal.addEventListener("abort", onAbort, { once: true });
  });
  try {
    const answer = await Promise.race([call, aborted]);
    const response = new Response(NULL_BODY_STATUSES.has(answer.status) ? null : answer.body, {
      status: answer.status,
      statusText: answer.statusText,
      headers: answer.headers,
    });
    Object.defineProperty(response, "url", { value: answer.url });
    return response;
  } catch (error) {
    // The shell rejects with its error text; fetch callers expect an Error.
    throw error instanceof Error || error instanceof DOMException ? error : new TypeError(String(error));
  } finally {
    if (onAbort !== undefined) {
      signal.removeEventListener("abort", onAbort);
    }
  }
}

/**
 * Fetches a back-end address with the session cookie. Same signature as `fetch`, so it can be
 * handed to any client library.
 */
export async function backendFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const limited = limitedSignal(
    init?.signal ?? (input instanceof Request ? input.signal : undefined),
    BACKEND_REQUEST_LIMIT_MS,
  );
  try {
    if (!isInsideShell()) {
      return await fetch(input, { ...init, credentials: "include", signal: limited.signal });
    }
    return await shellFetch(new Request(input, init), limited.signal);
  } finally {
    limited.dispose();
  }
}
