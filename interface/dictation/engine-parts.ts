// The modules the dictation engine is wired to in the main window: the island
// publisher, the shortcut binder, the feedback and ducking observers, and the
// serial insertion with the focused-application query.

import { DictationFeedback, OutputDucking } from "./feedback.ts";
import { getFocusedApp, serialInsertion } from "./insertion.ts";
import { IslandPublisher } from "./island-publisher.ts";
import { type DictationEngineParts, provideDictationParts } from "./runtime.ts";
import { DictationShortcutBinder } from "./shortcut-registrar.ts";

export function dictationEngineParts(): DictationEngineParts {
  const publisher = new IslandPublisher();
  return {
    island: {
      reset: () => publisher.reset(),
      replay: () => publisher.replay(),
      publishActorSnapshot: (snapshot, profileName, sttFailure) =>
        publisher.publishActorSnapshot(snapshot, profileName, sttFailure),
      dismissInsertFailure: (occurredAtMs) => publisher.dismissResult(occurredAtMs),
    },
    createBinder: () => new DictationShortcutBinder(),
    startFeedback: (actor) => DictationFeedback(actor),
    startDucking: (actor) => OutputDucking(actor),
    insertion: serialInsertion(),
    getFocusedApp,
  };
}

/** Hands the engine its parts; the main window's start-up calls it once. */
export function provideMainWindowDictationParts(): void {
  provideDictationParts(dictationEngineParts());
}
