// A stand-in for the object the desktop shell injects into every page, behaving as the
// bridge contract says: JSON arguments (channels serialise to their callback id), string
// rejections, the event plugin, and channel frames {index, message} / {index, end}.

import type { HostInternals } from "../frame/host-bridge.ts";

type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

export class FakeHost {
  readonly calls: RecordedCall[] = [];
  readonly #commands = new Map<string, CommandHandler>();
  readonly #callbacks = new Map<number, (payload: unknown) => void>();
  readonly #listeners = new Map<number, { event: string; callback: number }>();
  #nextCallback = 1;
  #nextEventId = 1;

  constructor(readonly label = "main") {}

  /** Answers `cmd` with the handler's value; a thrown value becomes the rejection. */
  on(cmd: string, handler: CommandHandler): this {
    this.#commands.set(cmd, handler);
    return this;
  }

  /** Makes `cmd` fail with `text`, as the host does. */
  failing(cmd: string, text: string): this {
    return this.on(cmd, () => {
      throw text;
    });
  }

  /** Emits an event from the native side to every listener. */
  emitHost(event: string, payload: unknown = null): void {
    for (const [id, listener] of [...this.#listeners]) {
      if (listener.event === event) {
        this.#callbacks.get(listener.callback)?.({ event, id, payload });
      }
    }
  }

  /** Sends one raw frame on the channel whose callback id is `channelId`. */
  sendFrame(channelId: number, frame: object): void {
    this.#callbacks.get(channelId)?.(JSON.parse(JSON.stringify(frame)));
  }

  /** The channel id a command received under `key` in its last call. */
  channelOf(cmd: string, key = "channel"): number {
    const call = this.calls.findLast((c) => c.cmd === cmd);
    const value = call?.args[key] as { __ORVANE_CHANNEL__?: number } | undefined;
    if (value?.__ORVANE_CHANNEL__ === undefined) {
      throw new Error(`${cmd} received no channel`);
    }
    return value.__ORVANE_CHANNEL__;
  }

  listenerCount(event: string): number {
    return [...this.#listeners.values()].filter((l) => l.event === event).length;
  }

  callbackCount(): number {
    return this.#callbacks.size;
  }

  install(): this {
    Object.defineProperty(window, "__ORVANE_INTERNALS__", {
      value: this.#internals(),
      configurable: true,
      enumerable: false,
    });
    return this;
  }

  static uninstall(): void {
    Reflect.deleteProperty(window, "__ORVANE_INTERNALS__");
  }

  #internals(): HostInternals {
    return Object.freeze({
      invoke: async (cmd: string, args: object = {}) => {
        const parsed = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
        this.calls.push({ cmd, args: parsed });
        const result = this.#dispatch(cmd, parsed);
        const settled = await result;
        return settled === undefined ? null : JSON.parse(JSON.stringify(settled));
      },
      transformCallback: (fn: (payload: unknown) => void) => {
        const id = this.#nextCallback++;
        this.#callbacks.set(id, fn);
        return id;
      },
      unregisterCallback: (id: number) => {
        this.#callbacks.delete(id);
      },
      metadata: Object.freeze({ currentWindow: Object.freeze({ label: this.label }) }),
    });
  }

  #dispatch(cmd: string, args: Record<string, unknown>): unknown {
    switch (cmd) {
      case "plugin:event|listen": {
        const id = this.#nextEventId++;
        this.#listeners.set(id, { event: String(args.event), callback: Number(args.handler) });
        return id;
      }
      case "plugin:event|unlisten":
        this.#listeners.delete(Number(args.eventId));
        return null;
      case "plugin:event|emit":
        this.emitHost(String(args.event), args.payload);
        return null;
    }
    const handler = this.#commands.get(cmd);
    if (handler === undefined) {
      throw `Command ${cmd} not found`;
    }
    return handler(args);
  }
}
