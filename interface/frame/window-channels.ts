// Window-to-window topics over the shell's event bus: the main window publishes a stream,
// the island answers on an actions name, and a new subscriber asks for a replay.

import { emitEvent, listenEvent, type UnlistenFn } from "./host-bridge.ts";

/** Every stream and action message names its shape in `kind`. */
export interface KindMessage {
  kind: string;
}

export interface WindowChannel<Stream extends KindMessage, Action extends KindMessage> {
  readonly streamName: string;
  readonly actionsName: string;
  publishStream(message: Stream): Promise<void>;
  subscribeStream(handler: (message: Stream) => void): Promise<UnlistenFn>;
  sendAction(message: Action): Promise<void>;
  subscribeActions(handler: (message: Action) => void): Promise<UnlistenFn>;
}

export const WINDOW_TOPICS = {
  dictation: { streamName: "dictation:stream", actionsName: "dictation:actions" },
  "meetings:capture": {
    streamName: "meetings:capture-stream",
    actionsName: "meetings:capture-actions",
  },
  updater: { streamName: "updater:stream", actionsName: "updater:actions" },
} as const;

export type WindowTopic = keyof typeof WINDOW_TOPICS;

function subscribe<T>(name: string, handler: (message: T) => void): Promise<UnlistenFn> {
  return listenEvent<T>(name, ({ payload }) => handler(payload));
}

/** The channel pair of one topic; the producer's module fixes the message types. */
export function windowChannel<Stream extends KindMessage, Action extends KindMessage>(
  topic: WindowTopic,
): WindowChannel<Stream, Action> {
  const { streamName, actionsName } = WINDOW_TOPICS[topic];
  return {
    streamName,
    actionsName,
    publishStream: (message) => emitEvent(streamName, message),
    subscribeStream: (handler) => subscribe(streamName, handler),
    sendAction: (message) => emitEvent(actionsName, message),
    subscribeActions: (handler) => subscribe(actionsName, handler),
  };
}

export const REQUEST_REPLAY = "request-replay";

/**
 * Subscriber start on the island: listen to the stream, then ask the producer for its whole
 * state. The returned teardown releases the subscription, at once if it resolves later. A
 * failed registration goes to `onError` and nothing else happens.
 */
export function subscribeWithReplay<Stream extends KindMessage, Action extends KindMessage>(
  channel: WindowChannel<Stream, Action>,
  handler: (message: Stream) => void,
  onError: (error: unknown) => void,
): () => void {
  let tornDown = false;
  let unlisten: UnlistenFn | null = null;
  channel.subscribeStream(handler).then(
    (release) => {
      if (tornDown) {
        void release();
        return;
      }
      unlisten = release;
      channel.sendAction({ kind: REQUEST_REPLAY } as Action).catch(() => {
        // Not retried: the next state change repairs the subscriber.
      });
    },
    onError,
  );
  return () => {
    tornDown = true;
    if (unlisten !== null) {
      void unlisten();
      unlisten = null;
    }
  };
}

/**
 * Producer side: answers every "request-replay" on the actions name by publishing the
 * message `replay` builds from the producer's last published state.
 */
export function answerReplayRequests<Stream extends KindMessage, Action extends KindMessage>(
  channel: WindowChannel<Stream, Action>,
  replay: () => Stream,
): Promise<UnlistenFn> {
  return channel.subscribeActions((action) => {
    if (action.kind === REQUEST_REPLAY) {
      channel.publishStream(replay()).catch(() => {
        // Not retried: the subscriber asks again when it reloads.
      });
    }
  });
}

export const PREFERENCES_CHANGED = "preferences:changed";

export interface PreferencesChange<Values = unknown> {
  section: string;
  values: Values;
}

/** The preferences topic: published by the main window's relay after each section write. */
export const preferencesChannel = {
  publishStream: (change: PreferencesChange): Promise<void> =>
    emitEvent(PREFERENCES_CHANGED, change),
  subscribeStream: (handler: (change: PreferencesChange) => void): Promise<UnlistenFn> =>
    subscribe(PREFERENCES_CHANGED, handler),
};
