// The page's only road to the native host: commands, events and streamed channels
// over the object the shell injects at document start.

/** The object the shell defines on every top-level page. */
export interface HostInternals {
  invoke(cmd: string, args?: object): Promise<unknown>;
  transformCallback(fn: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  metadata: { currentWindow: { label: string } };
}

declare global {
  interface Window {
    __ORVANE_INTERNALS__?: HostInternals;
  }
}

/** The envelope the host hands to an event handler. */
export interface EventEnvelope<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => Promise<void>;

const OUTSIDE_SHELL = "not running inside the desktop shell";

function internals(): HostInternals | undefined {
  return typeof window === "undefined" ? undefined : window.__ORVANE_INTERNALS__;
}

function requireInternals(): HostInternals {
  const host = internals();
  if (host === undefined) {
    throw new Error(OUTSIDE_SHELL);
  }
  return host;
}

/** True when the page runs inside the desktop shell (false in a plain browser or in tests). */
export function isInsideShell(): boolean {
  return internals() !== undefined;
}

/** The label of the window this page runs in ("main" or "island"), or null outside the shell. */
export function currentWindowLabel(): string | null {
  return internals()?.metadata.currentWindow.label ?? null;
}

/**
 * Calls a host command or shell operation. Resolves with the JSON result (null for none);
 * rejects with the host's error text.
 */
export async function invokeCommand<T = unknown>(command: string, args: object = {}): Promise<T> {
  const host = internals();
  if (host === undefined) {
    throw OUTSIDE_SHELL;
  }
  return (await host.invoke(command, args)) as T;
}

/**
 * Registers a handler for every emission of the event from any source; resolves with the
 * function that removes it.
 */
export async function listenEvent<T>(
  event: string,
  handler: (envelope: EventEnvelope<T>) => void,
): Promise<UnlistenFn> {
  const host = requireInternals();
  const callbackId = host.transformCallback((raw) => handler(raw as EventEnvelope<T>));
  let eventId: number;
  try {
    eventId = await host.invoke("plugin:event|listen", { event, handler: callbackId }) as number;
  } catch (error) {
    host.unregisterCallback(callbackId);
    throw error;
  }
  let removed = false;
  return async () => {
    if (removed) {
      return;
    }
    removed = true;
    host.unregisterCallback(callbackId);
    await host.invoke("plugin:event|unlisten", { event, eventId });
  };
}

/** Broadcasts an event to every window, the sender included. */
export async function emitEvent(event: string, payload?: unknown): Promise<void> {
  await invokeCommand("plugin:event|emit", { event, payload: payload ?? null });
}

/** What the host sends on a channel: a message with its index, or the end marker. */
type ChannelFrame<T> = { index: number; message: T; end?: undefined } | { index: number; end: true };

/**
 * A per-call stream from the host. Passed as a value of a command's arguments; messages
 * reach `onmessage` in the host's sending order whatever order they arrive in.
 */
export class HostChannel<T> {
  readonly id: number;
  #onmessage: (message: T) => void;
  #nextIndex = 0;
  #held = new Map<number, T>();
  #endIndex: number | null = null;
  #closed = false;

  constructor(onmessage?: (message: T) => void) {
    this.#onmessage = onmessage ?? (() => {});
    this.id = requireInternals().transformCallback((raw) => this.#receive(raw as ChannelFrame<T>));
  }

  get onmessage(): (message: T) => void {
    return this.#onmessage;
  }

  /** Replaces the handler; pass a function that does nothing to stop listening. */
  set onmessage(handler: (message: T) => void) {
    this.#onmessage = handler;
  }

  /** True once the end marker arrived and every message before it was delivered. */
  get closed(): boolean {
    return this.#closed;
  }

  toJSON(): { __ORVANE_CHANNEL__: number } {
    return { __ORVANE_CHANNEL__: this.id };
  }

  #receive(frame: ChannelFrame<T>): void {
    if (this.#closed || frame.index < this.#nextIndex) {
      return;
    }
    if (frame.end === true) {
      this.#endIndex = frame.index;
    } else {
      this.#held.set(frame.index, frame.message);
    }
    while (this.#held.has(this.#nextIndex)) {
      const message = this.#held.get(this.#nextIndex) as T;
      this.#held.delete(this.#nextIndex);
      this.#nextIndex += 1;
      try {
        this.#onmessage(message);
      } catch (error) {
        // A failing handler must not stall the messages behind it.
        console.error("[bridge] channel handler failed", error);
      }
    }
    if (this.#endIndex !== null && this.#nextIndex >= this.#endIndex) {
      this.#closed = true;
      this.#held.clear();
      requireInternals().unregisterCallback(this.id);
    }
  }
}
