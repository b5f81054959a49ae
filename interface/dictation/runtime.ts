// The dictation engine's life in the main window: one runtime (the actor, its dependencies
// and the server lists it reads) per signed-in user, wired to the outbox, the island, the
// feedback, the active-session registry and the shortcut, and torn down on sign-out.

import { type Stage, takeStageMarks } from "./stage-marks.ts";
import { QueryObserver, type QueryClient } from "@tanstack/react-query";
import { toast } from "sonner";
import { registerSession } from "../frame/active-sessions.ts";
import { createApiOptions } from "../frame/backend-client.ts";
import type { DictationProfile } from "../frame/backend-catalogue.ts";
import { type DictationOutbox, dictationOutbox, type DictationSessionRecord, sendDictationRecord } from "../frame/dictation-outbox.ts";
import { errorDetail } from "../frame/errors.ts";
import { listenEvent, type UnlistenFn } from "../frame/host-bridge.ts";
import { currentTexts } from "../frame/i18n.tsx";
import { pageProcedureClient, serverDataCache } from "../frame/page-clients.ts";
import { cachedAudioPreferences, getCachedPreferences, PreferenceDefaults } from "../frame/preferences.ts";
import { serviceSettings } from "../frame/service-settings.ts";
import { type SttFailureKind, speechCredentials } from "../frame/speech-credentials.ts";
import { WINDOW_TOPICS } from "../frame/window-channels.ts";
import {
  createDictationActor,
  type DictationActor,
  type DictationActorDeps,
  type DictationSnapshot,
  IDLE_SNAPSHOT,
} from "./actor.ts";
import { createDictationAudio } from "./audio-source.ts";
import { ClaudeRefinement, CleanupTimeoutError, readCleanupKey } from "./cleanup.ts";
import type { FocusedApp } from "./insertion-host.ts";
import { ApiProfileResolverAdapter, type ResolvedProfile } from "./profile-resolver.ts";
import { type DictionaryEntry, type Snippet, snippetsForProfile } from "./rewriting.ts";
import { SttClient, SttTranscription, sttEndpoint } from "./stt-client.ts";

type Disposer = () => void | Promise<void>;

// ---------------------------------------------------------------- the parts built beside the engine

/** The island publisher on "dictation:stream". */
export interface IslandPublisherPort {
  reset(): void;
  replay(): void;
  publishActorSnapshot(snapshot: DictationSnapshot, profileName: string | null, sttFailure: SttFailureKind | null): void;
  dismissInsertFailure(occurredAtMs: number): void;
}

/** The dictation shortcut and the on-demand Escape binding. */
export interface ShortcutBinderPort {
  /**
   * Arms the shortcut. A binder that disarms while the shortcut is held calls `onRelease`
   * (the controller also offers `releaseHeld`), so no dictation is left recording.
   */
  bind(handlers: { onPress(): void; onRelease(): void }): Promise<void>;
  unbind(): Promise<void>;
  syncEsc(wanted: boolean, handler: () => void): void;
}

/** What the engine takes from the feedback, island, shortcut and insertion modules. */
export interface DictationEngineParts {
  island: IslandPublisherPort;
  createBinder(): ShortcutBinderPort;
  /** The sounds and menu-bar feedback; resolves with its stop. */
  startFeedback(actor: DictationActor): Promise<Disposer>;
  /** The output-volume lowering; resolves with its stop (which restores the volume). */
  startDucking(actor: DictationActor): Promise<Disposer>;
  insertion: DictationActorDeps["insertion"];
  getFocusedApp(signal: AbortSignal): Promise<FocusedApp>;
}

let providedParts: DictationEngineParts | null = null;

/** Hands the engine the modules it is wired to; called once by the main window's start-up. */
export function provideDictationParts(parts: DictationEngineParts): void {
  providedParts = parts;
}

export const DICTATION_PARTS_MISSING = "Dictation engine parts missing";

function requireParts(): DictationEngineParts {
  if (providedParts === null) {
    throw new Error(DICTATION_PARTS_MISSING);
  }
  return providedParts;
}

// ---------------------------------------------------------------- live queries

export interface LiveQuery<T> {
  read(): T | undefined;
  dispose(): void;
}

/** Keeps one cache entry observed (so writes elsewhere refetch it) after a first prefetch. */
export async function createLiveQuery<T>(
  cache: QueryClient,
  options: { queryKey: readonly unknown[]; queryFn: () => Promise<T> },
): Promise<LiveQuery<T>> {
  try {
    await cache.prefetchQuery({ queryKey: options.queryKey, queryFn: options.queryFn });
  } catch {
    // Read as empty until the cache fetches it again.
  }
  const observer = new QueryObserver<T>(cache, { queryKey: options.queryKey, queryFn: options.queryFn });
  const unsubscribe = observer.subscribe(() => {});
  return {
    read: () => cache.getQueryData<T>(options.queryKey),
    dispose: unsubscribe,
  };
}

// ---------------------------------------------------------------- the runtime

export interface DictationRuntime {
  actor: DictationActor;
  getProfileName(): string | null;
  clearProfileName(): void;
  dispose(): void;
}

/** A timer that rejects with the signal's reason when it aborts first. */
export function waitFor(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    if (signal.aborted) {
      reject(signal.reason);
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(signal.reason);
    };
    const timer = setTimeout(() => {
      signal.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    signal.addEventListener("abort", onAbort, { once: true });
  });
}

/** Why a dictation goes in unpolished although its profile asks for clean-up. */
export type CleanupKeyProblem = "missing" | "slow" | "unreadable";

/**
 * Turns clean-up off for one dictation when the language-model key cannot be had, and says
 * why, once for each reason until a key is read again: no key stored, a keyring that did not
 * answer in time (the key may well be there), or a keyring that failed.
 */
export function cleanupKeyGuard(
  readKey: () => Promise<string | null>,
  hint: (problem: CleanupKeyProblem) => void,
): (profile: ResolvedProfile) => Promise<ResolvedProfile> {
  const hinted = new Set<CleanupKeyProblem>();
  return async (profile) => {
    if (!profile.cleanupEnabled) {
      return profile;
    }
    let problem: CleanupKeyProblem = "missing";
    try {
      const key = await readKey();
      if (key !== null && key !== "") {
        hinted.clear();
        return profile;
      }
    } catch (error) {
      problem = error instanceof CleanupTimeoutError ? "slow" : "unreadable";
    }
    if (!hinted.has(problem)) {
      hinted.add(problem);
      hint(problem);
    }
    return { ...profile, cleanupEnabled: false };
  };
}

/** The default runtime: the actor over the page's microphone, speech service and server lists. */
export async function buildDictationRuntime({ userId, beforeInsert }: RuntimeOptions): Promise<DictationRuntime> {
  const parts = requireParts();
  const api = createApiOptions(pageProcedureClient, serverDataCache);
  const live: LiveQuery<unknown>[] = [];
  const dispose = () => {
    for (const query of live.splice(0)) query.dispose();
  };
  try {
    const dictionary = await createLiveQuery<DictionaryEntry[]>(serverDataCache, {
      queryKey: api.dictionary.list.queryKey(),
      queryFn: async () => (await pageProcedureClient.dictionary.list.query()) as unknown as DictionaryEntry[],
    });
    live.push(dictionary);
    const snippets = await createLiveQuery<Snippet[]>(serverDataCache, {
      queryKey: api.snippets.list.queryKey(),
      queryFn: async () => (await pageProcedureClient.snippets.list.query()) as unknown as Snippet[],
    });
    live.push(snippets);
    const profiles = await createLiveQuery<DictationProfile[]>(serverDataCache, {
      queryKey: api.profiles.list.queryKey(),
      queryFn: async () => (await pageProcedureClient.profiles.list.query()) as unknown as DictationProfile[],
    });
    live.push(profiles);

    const holder: { name: string | null } = { name: null };
    const resolver = ApiProfileResolverAdapter.create(
      () => profiles.read() ?? [],
      (name) => {
        holder.name = name;
      },
    );
    const ensureCleanupKey = cleanupKeyGuard(
      () => readCleanupKey(),
      (problem) => {
        const texts = currentTexts().toasts.dictation;
        const words = { missing: texts.polishDisabled, slow: texts.keyringSlow, unreadable: texts.keyringFailed };
        toast(words[problem]);
      },
    );
    const settings = await serviceSettings();
    const client = new SttClient({
      mint: () => speechCredentials.obtainSttKey(userId, "dictation"),
      baseUrl: sttEndpoint(settings.sttWebSocketUrl),
    });
    const transcription = new SttTranscription(client);
    const audio = createDictationAudio(cachedAudioPreferences);
    const refinement = new ClaudeRefinement();

    const actor = createDictationActor({
      userId,
      audio: { start: () => audio.start() },
      transcription: {
        transcribe: (stream, options, signal) =>
          transcription.transcribe(
            stream,
            {
              languageHints: options.languageHints,
              lockLanguage: options.lockLanguage ?? false,
              dictionaryEntries: options.dictionaryEntries,
              snippetTriggers: options.snippetTriggers,
            },
            signal,
          ),
      },
      refinement: {
        refine: (text, profile, user, signal) => refinement.refine(text, profile, user, signal),
      },
      insertion: parts.insertion,
      platform: {
        getFocusedApp: (signal) => parts.getFocusedApp(signal),
        resolveProfile: async (targetApp, signal) => ensureCleanupKey(await resolver.resolve(targetApp, signal)),
        loadDictionary: () => dictionary.read() ?? [],
        loadDefaultLanguages: () => [
          ...(getCachedPreferences()?.dictation.defaultLanguages ?? PreferenceDefaults.dictation.defaultLanguages),
        ],
        loadSnippets: (profileId) => snippetsForProfile(snippets.read(), profileId),
        wait: waitFor,
      },
      ...(beforeInsert === undefined ? {} : { beforeInsert }),
    });
    return {
      actor,
      getProfileName: () => holder.name,
      clearProfileName: () => {
        holder.name = null;
      },
      dispose,
    };
  } catch (error) {
    dispose();
    throw error;
  }
}

// ---------------------------------------------------------------- timings

const OUTCOME_STATES = new Set(["completed", "cancelled", "failed"]);

/** One line of text: the message and the report as JSON (a console shows objects as "[object Object]"). */
function logTimings(message: string, report: unknown): void {
  console.info(`${message} ${JSON.stringify(report)}`);
}

/**
 * Logs how long each phase of a dictation took, one session at a time; after the key release
 * also the stages noted by `markStage`: the tail, the speech service's final answer, the
 * rewriting, the record's write (the typing waits until it has gone to the host, which writes
 * it before it takes the typing) and the typing command (with the host's secure-field
 * question, asked the moment before the first key).
 */
export function observeDictationTimings(
  actor: DictationActor,
  clock: () => number = () => performance.now(),
  log: (message: string, report: unknown) => void = logTimings,
  takeMarks: () => Map<Stage, number> = takeStageMarks,
): Disposer {
  let followed: string | null = null;
  let marks = new Map<string, number>();
  const span = (from: string, to: string | undefined): number | null => {
    const start = marks.get(from);
    const end = to === undefined ? undefined : marks.get(to);
    return start === undefined || end === undefined ? null : Math.round(end - start);
  };
  return actor.subscribe((snapshot) => {
    const id = snapshot.sessionId ?? null;
    if (snapshot.state === "preparing" && id !== followed) {
      followed = id;
      marks = new Map();
    }
    if (followed === null || id !== followed) {
      return;
    }
    const now = clock();
    if (!marks.has(snapshot.state)) marks.set(snapshot.state, now);
    if (snapshot.transcript !== "" && !marks.has("first_text")) marks.set("first_text", now);
    if (!OUTCOME_STATES.has(snapshot.state)) {
      return;
    }
    // Marks from before this session's release belong to another dictation.
    const released = marks.get("finalizing");
    for (const [stage, at] of takeMarks()) {
      if (released !== undefined && at >= released) marks.set(stage, at);
    }
    log("[dictation] timings", {
      sessionId: followed,
      outcome: snapshot.state,
      readyMs: span("preparing", "recording"),
      firstTextMs: span("preparing", "first_text"),
      heldMs: span("preparing", "finalizing"),
      finalizeMs: span("finalizing", marks.has("refining") ? "refining" : "inserting"),
      refineMs: span("refining", "inserting"),
      insertMs: span("inserting", "completed"),
      releaseToEndMs: span("finalizing", snapshot.state),
      stages: {
        tailMs: span("finalizing", "tailEnd"),
        speechFinalMs: span("tailEnd", "finalAnswer"),
        rewriteMs: span("finalAnswer", "rewritten"),
        recordMs: span("inserting", "insertionStart"),
        typingMs: span("insertionStart", "typed"),
      },
    });
    followed = null;
  });
}

// ---------------------------------------------------------------- the controller

export interface RuntimeOptions {
  userId: string;
  /** Stores a dictation's record before its text is typed (the actor's `beforeInsert`). */
  beforeInsert?: (record: DictationSessionRecord, sent: () => void) => Promise<void>;
}

/** Longest a cancel on quit waits for the cancelled dictations' records to be stored. */
export const QUIT_RECORD_WAIT_MS = 3000;

export interface DictationControllerDeps {
  buildRuntime?: (options: RuntimeOptions) => Promise<DictationRuntime>;
  parts?: () => DictationEngineParts;
  outbox?: Pick<
    DictationOutbox,
    "setUserScope" | "initialize" | "enqueue" | "enqueueUnfinished" | "drain" | "cancelDrain"
  >;
  deliver?: (record: DictationSessionRecord) => Promise<unknown>;
  credentials?: Pick<typeof speechCredentials, "getSttSource" | "getSttFailure" | "takeMintedSessionId">;
  registerSession?: typeof registerSession;
  listenIslandActions?: (handler: (action: { kind: string; occurredAtMs?: number }) => void) => Promise<UnlistenFn>;
  listenOnline?: (handler: () => void) => Disposer;
  observeTimings?: (actor: DictationActor) => Disposer;
}

/** The end time of a just-announced insertion failure that kept its text, else null. */
export function insertFailureMark(snapshot: DictationSnapshot): number | null {
  const terminal = snapshot.terminal;
  if (terminal === undefined || terminal.failureReason !== "insertion_failed" || terminal.finalText === undefined) {
    return null;
  }
  return terminal.endedAt.getTime();
}

export class DictationController {
  readonly #deps: Required<Omit<DictationControllerDeps, "parts">> & { parts: () => DictationEngineParts };
  #runtime: DictationRuntime | null = null;
  #binder: ShortcutBinderPort | null = null;
  #starting: Promise<void> | null = null;
  #stopping: Promise<void> | null = null;
  #disposers: Disposer[] = [];
  readonly #subscribers = new Set<() => void>();
  readonly #handOffs = new Set<Promise<void>>();
  /** Record ids already handed to the outbox by this runtime: each goes once. */
  #handedOff = new Set<string>();
  /** The insertion failure the user dismissed: it no longer holds Escape. */
  #dismissedMark: number | null = null;

  constructor(deps: DictationControllerDeps = {}) {
    const outbox = deps.outbox ?? dictationOutbox;
    this.#deps = {
      buildRuntime: deps.buildRuntime ?? buildDictationRuntime,
      parts: deps.parts ?? requireParts,
      outbox,
      deliver: deps.deliver ?? ((record) => sendDictationRecord(record)),
      credentials: deps.credentials ?? speechCredentials,
      registerSession: deps.registerSession ?? registerSession,
      listenIslandActions:
        deps.listenIslandActions ??
        ((handler) => listenEvent(WINDOW_TOPICS.dictation.actionsName, ({ payload }) => handler(payload as never))),
      listenOnline:
        deps.listenOnline ??
        ((handler) => {
          window.addEventListener("online", handler);
          return () => window.removeEventListener("online", handler);
        }),
      observeTimings: deps.observeTimings ?? ((actor) => observeDictationTimings(actor)),
    };
  }

  async start(userId: string): Promise<void> {
    while (this.#stopping !== null) {
      await this.#stopping.catch(() => {});
    }
    if (this.#starting !== null) {
      return this.#starting;
    }
    if (this.#runtime !== null) {
      return;
    }
    this.#starting = this.#build(userId).finally(() => {
      this.#starting = null;
    });
    return this.#starting;
  }

  stop(): Promise<void> {
    if (this.#stopping !== null) {
      return this.#stopping;
    }
    this.#stopping = (async () => {
      if (this.#starting !== null) {
        await this.#starting.catch(() => {});
      }
      if (this.#runtime !== null) {
        await this.#teardown();
      }
    })().finally(() => {
      this.#stopping = null;
    });
    return this.#stopping;
  }

  subscribe(listener: () => void): () => void {
    this.#subscribers.add(listener);
    return () => {
      this.#subscribers.delete(listener);
    };
  }

  getSnapshot(): DictationSnapshot {
    return this.#runtime?.actor.getSnapshot() ?? IDLE_SNAPSHOT;
  }

  /**
   * Sends the release of a dictation still held; for a shortcut that is disarmed while held,
   * which never reports its key coming up.
   */
  releaseHeld(): Promise<void> {
    const actor = this.#runtime?.actor;
    if (actor === undefined || !actor.isHeld()) {
      return Promise.resolve();
    }
    return actor.send("release");
  }

  #notify(): void {
    for (const listener of [...this.#subscribers]) {
      try {
        listener();
      } catch (error) {
        console.error("[dictation] listener failed", error);
      }
    }
  }

  async #build(userId: string): Promise<void> {
    try {
      const parts = this.#deps.parts();
      const runtime = await this.#deps.buildRuntime({
        userId,
        beforeInsert: (record, sent) => this.#storeBeforeInsert(record, sent),
      });
      this.#runtime = runtime;
      this.#handedOff = new Set();
      this.#dismissedMark = null;
      this.#disposers.push(() => runtime.dispose());

      const outbox = this.#deps.outbox;
      outbox.setUserScope(userId);
      await outbox.initialize();
      this.#drain();
      this.#disposers.push(async () => {
        await outbox.cancelDrain();
        outbox.setUserScope(null);
      });
      this.#disposers.push(this.#deps.listenOnline(() => this.#drain()));

      parts.island.reset();
      // Nothing of this user's dictations stays on the island once the runtime ends.
      this.#disposers.push(() => parts.island.reset());
      const stopActions = await this.#deps.listenIslandActions((action) => {
        if (action.kind === "request-replay") {
          parts.island.replay();
        } else {
          this.#dismissInsertFailure(parts, action.occurredAtMs ?? 0);
        }
      });
      this.#disposers.push(stopActions);

      const actor = runtime.actor;
      this.#disposers.push(actor.subscribe((snapshot) => this.#onSnapshot(runtime, parts, snapshot)));
      this.#disposers.push(await parts.startFeedback(actor));
      this.#disposers.push(await parts.startDucking(actor));
      this.#disposers.push(this.#deps.observeTimings(actor));
      this.#disposers.push(
        this.#deps.registerSession("dictation", {
          label: "Dictation",
          isActive: () => this.#runtime?.actor.hasActiveSession() ?? false,
          cancel: async () => {
            await this.#runtime?.actor.send("shutdown");
            // The cancelled dictations' records are on disk before the program may exit.
            await this.#settleHandOffs(QUIT_RECORD_WAIT_MS);
          },
        }),
      );

      const binder = parts.createBinder();
      this.#binder = binder;
      this.#disposers.push(async () => {
        this.#binder = null;
        // A shortcut disarmed while held never reports its release.
        await this.releaseHeld().catch(() => {});
        await binder.unbind();
      });
      await binder.bind({
        onPress: () => void this.#runtime?.actor.send("press").catch(() => {}),
        onRelease: () => void this.#runtime?.actor.send("release").catch(() => {}),
      });
      this.#notify();
    } catch (error) {
      await this.#teardown();
      throw error;
    }
  }

  #onSnapshot(runtime: DictationRuntime, parts: DictationEngineParts, snapshot: DictationSnapshot): void {
    if (snapshot.state === "preparing" || snapshot.state === "idle") {
      runtime.clearProfileName();
    }
    parts.island.publishActorSnapshot(snapshot, runtime.getProfileName(), this.#deps.credentials.getSttFailure());
    this.#notify();
    console.info("[dictation] state → " + snapshot.state, snapshot.sessionId ?? "");
    this.#syncEscape(snapshot, parts);
    if (snapshot.terminal !== undefined) {
      this.#handOffTerminal(snapshot.terminal);
    }
  }

  #syncEscape(snapshot: DictationSnapshot, parts: DictationEngineParts): void {
    const binder = this.#binder;
    if (binder === null) {
      return;
    }
    // Escape is taken from the whole desktop only while pressing it acts: it cancels the
    // dictation in the foreground, never one cleaned up or typed in the background.
    const active = this.#runtime?.actor.hasForegroundSession() ?? false;
    const shown = insertFailureMark(snapshot);
    const mark = shown !== null && shown !== this.#dismissedMark ? shown : null;
    binder.syncEsc(active || mark !== null, () => {
      if (active) {
        void this.#runtime?.actor.send("escape").catch(() => {});
      } else if (mark !== null) {
        this.#dismissInsertFailure(parts, mark);
      }
    });
  }

  /** Dismisses the insertion failure on the island and releases Escape at once. */
  #dismissInsertFailure(parts: DictationEngineParts, mark: number): void {
    parts.island.dismissInsertFailure(mark);
    const runtime = this.#runtime;
    if (runtime === null || insertFailureMark(runtime.actor.getSnapshot()) !== mark) {
      return;
    }
    this.#dismissedMark = mark;
    this.#syncEscape(runtime.actor.getSnapshot(), parts);
  }

  /** Stores the record of a dictation about to be typed, with the source known now. */
  #storeBeforeInsert(record: DictationSessionRecord, sent: () => void): Promise<void> {
    return this.#deps.outbox.enqueueUnfinished(
      { ...record, sttSource: this.#deps.credentials.getSttSource() },
      new Date(),
      sent,
    );
  }

  /** Waits for the records handed to the outbox so far, at most `limitMs`. */
  async #settleHandOffs(limitMs: number): Promise<void> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const limit = new Promise<void>((resolve) => {
      timer = setTimeout(() => {
        console.warn("[dictation] records not yet stored after " + limitMs + " ms");
        resolve();
      }, limitMs);
    });
    await Promise.race([Promise.allSettled([...this.#handOffs]), limit]);
    clearTimeout(timer);
  }

  #handOffTerminal(record: DictationSessionRecord): void {
    // A record can be announced again by a later snapshot (a failed start keeps the last
    // terminal); it is queued once.
    if (this.#handedOff.has(record.id)) {
      return;
    }
    this.#handedOff.add(record.id);
    const credentials = this.#deps.credentials;
    const extended: DictationSessionRecord = { ...record, sttSource: credentials.getSttSource() };
    const sttSessionId = credentials.takeMintedSessionId(record.sttSessionId ?? null);
    if (sttSessionId !== null) {
      extended.sttSessionId = sttSessionId;
    } else {
      delete extended.sttSessionId;
    }
    const handOff = this.#deps.outbox.enqueue(extended).then(
      () => this.#drain(),
      (error: unknown) => {
        console.error("[dictation] outbox enqueue failed, terminal session dropped", error);
      },
    );
    this.#handOffs.add(handOff);
    void handOff.finally(() => this.#handOffs.delete(handOff));
  }

  #drain(): void {
    this.#deps.outbox.drain(this.#deps.deliver).catch((error: unknown) => {
      console.warn("[dictation] outbox drain failed", errorDetail(error));
    });
  }

  async #teardown(): Promise<void> {
    const runtime = this.#runtime;
    if (runtime === null && this.#disposers.length === 0) {
      return;
    }
    if (runtime !== null) {
      try {
        await runtime.actor.send("shutdown");
      } catch (error) {
        console.error("[dictation] teardown disposer failed", error);
      }
    }
    await Promise.allSettled([...this.#handOffs]);
    for (const dispose of this.#disposers.splice(0).reverse()) {
      try {
        await dispose();
      } catch (error) {
        console.error("[dictation] teardown disposer failed", error);
      }
    }
    this.#runtime = null;
    this.#notify();
  }
}

/** The main window's engine. */
export const dictationController = new DictationController();
