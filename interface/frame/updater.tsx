// The update manager in the main window: the page's store, the flow that ends running sessions
// before an update takes over, the boot effect that runs the checks and talks to the island,
// the floating update widget, and the hook the screens read the updater through.

import { CircleCheck, Download, RotateCw, TriangleAlert, X } from "lucide-react";
import { AlertDialog } from "radix-ui";
import { useCallback, useEffect, useMemo, useSyncExternalStore, type ReactNode } from "react";
import { toast } from "sonner";
import { Button, Card, ConfirmDialog } from "../ui/index.ts";
import { activeSessions, type ActiveSessionRegistry } from "./active-sessions.ts";
import { errorDetail } from "./errors.ts";
import { isInsideShell, type UnlistenFn } from "./host-bridge.ts";
import { useI18n } from "./i18n.tsx";
import { onCheckUpdateRequested, showMainWindow } from "./main-window.ts";
import { usePreferences } from "./preferences-view.tsx";
import { useUpdateCardSpace } from "./update-card-space.ts";
import { hostUpdater } from "./updater-shell.ts";
import {
  progressPercent,
  UpdaterStore,
  type UpdateMeta,
  type UpdaterAction,
  type UpdaterState,
  type UpdaterStatus,
  type UpdaterStreamMessage,
} from "./updater-store.ts";
import { REQUEST_REPLAY, windowChannel, type WindowChannel } from "./window-channels.ts";

export const updaterChannel: WindowChannel<UpdaterStreamMessage, UpdaterAction> = windowChannel("updater");

// ------------------------------------------------------------------ the flow

/** An open question: which sessions an installation or a restart would end. */
export interface UpdateQuestion {
  purpose: "install" | "restart";
  labels: string[];
}

export interface UpdateFlowDeps {
  store: UpdaterStore;
  registry: ActiveSessionRegistry;
  /** Shows a failure to end the running sessions. */
  showError: (message: string) => void;
}

/**
 * Installing, and restarting into an installed update, with running sessions: nothing running
 * goes straight on; a critical update ends the sessions without asking; otherwise the user is
 * asked first. Sessions that fail to end are reported and nothing is installed or restarted.
 */
export class UpdateFlow {
  readonly #deps: UpdateFlowDeps;
  #question: UpdateQuestion | null = null;
  #ending = false;
  readonly #listeners = new Set<() => void>();

  constructor(deps: UpdateFlowDeps) {
    this.#deps = deps;
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => {
      this.#listeners.delete(listener);
    };
  };

  readonly getQuestion = (): UpdateQuestion | null => this.#question;

  /** The widget's install buttons. */
  startInstallation(): Promise<void> {
    const state = this.#deps.store.getState();
    return state.kind === "available" ? this.#proceed("install", state.meta.critical) : Promise.resolve();
  }

  /** Every restart of a ready update: the ready card, the about screen and the island. */
  requestRestart(): Promise<void> {
    const state = this.#deps.store.getState();
    return state.kind === "ready" ? this.#proceed("restart", state.meta.critical) : Promise.resolve();
  }

  confirm(): Promise<void> {
    const question = this.#question;
    if (question === null) {
      return Promise.resolve();
    }
    this.#setQuestion(null);
    return this.#endSessionsThen(question.purpose);
  }

  cancel(): void {
    this.#setQuestion(null);
  }

  async #proceed(purpose: UpdateQuestion["purpose"], critical: boolean): Promise<void> {
    if (this.#ending || this.#question !== null) {
      return;
    }
    const labels = this.#deps.registry.activeSessionLabels();
    if (labels.length === 0) {
      return this.#run(purpose);
    }
    if (critical) {
      return this.#endSessionsThen(purpose);
    }
    this.#setQuestion({ purpose, labels });
  }

  async #endSessionsThen(purpose: UpdateQuestion["purpose"]): Promise<void> {
    this.#ending = true;
    try {
      try {
        await this.#deps.registry.cancelActiveSessions("app_update");
      } catch (error) {
        // A session that would not stop is not installed over.
        this.#deps.showError(errorDetail(error));
        return;
      }
      await this.#run(purpose);
    } finally {
      this.#ending = false;
    }
  }

  #run(purpose: UpdateQuestion["purpose"]): Promise<void> {
    return purpose === "install" ? this.#deps.store.install() : this.#deps.store.restart();
  }

  #setQuestion(question: UpdateQuestion | null): void {
    this.#question = question;
    for (const listener of [...this.#listeners]) {
      listener();
    }
  }
}

// ------------------------------------------------------------------ the page's instances

export const updaterStore = new UpdaterStore(hostUpdater);
export const updaterFlow = new UpdateFlow({
  store: updaterStore,
  registry: activeSessions,
  showError: (message) => void toast.error(message),
});

function useUpdaterState(store: UpdaterStore): UpdaterState {
  const subscribe = useCallback((changed: () => void) => store.subscribe(() => changed()), [store]);
  return useSyncExternalStore(subscribe, () => store.getState());
}

function useUpdaterStatus(store: UpdaterStore): UpdaterStatus {
  const subscribe = useCallback((changed: () => void) => store.subscribe(() => changed()), [store]);
  return useSyncExternalStore(subscribe, () => store.getStatus());
}

export interface UseUpdater {
  state: UpdaterState;
  /** What status lines show: the state, or in idle the last real outcome. */
  status: UpdaterStatus;
  checkNow: () => Promise<void>;
  /** Installs at once, without asking about running sessions. */
  install: () => Promise<void>;
  /** Restarts into a ready update, through the running sessions' question. */
  restart: () => Promise<void>;
  dismiss: () => void;
}

export function useUpdater(store: UpdaterStore = updaterStore, flow: UpdateFlow = updaterFlow): UseUpdater {
  const state = useUpdaterState(store);
  const status = useUpdaterStatus(store);
  return useMemo(
    () => ({
      state,
      status,
      checkNow: () => store.checkNow(),
      install: () => store.install(),
      restart: () => flow.requestRestart(),
      dismiss: () => store.dismiss(),
    }),
    [state, status, store, flow],
  );
}

// ------------------------------------------------------------------ boot effect

export interface UpdaterBootProps {
  store?: UpdaterStore;
  flow?: UpdateFlow;
  channel?: WindowChannel<UpdaterStreamMessage, UpdaterAction>;
  onCheckUpdate?: (handler: () => void) => Promise<UnlistenFn>;
  /** Brings the main window forward when the island's restart needs the user's answer. */
  reveal?: () => Promise<void>;
  /** False outside the desktop shell, where there is no updater. */
  enabled?: boolean;
}

/**
 * Render-less: relays the state to the island, answers "Check for updates" and the island's
 * actions, and runs the automatic checks while the user allows them.
 */
export function UpdaterBoot({
  store = updaterStore,
  flow = updaterFlow,
  channel = updaterChannel,
  onCheckUpdate = onCheckUpdateRequested,
  reveal = showMainWindow,
  enabled = isInsideShell(),
}: UpdaterBootProps = {}): null {
  const { preferences, isLoading } = usePreferences();
  const automatic = isLoading ? null : preferences.updates.automatic;

  useEffect(() => {
    if (!enabled) {
      return undefined;
    }
    const relay = (state: UpdaterState) => {
      channel.publishStream({ kind: "state", ready: state.kind === "ready" }).catch(() => {
        // Not retried: the island asks for a replay when it (re)subscribes.
      });
    };
    const stopRelay = store.subscribe(relay);
    relay(store.getState());

    let ended = false;
    const releases: UnlistenFn[] = [];
    const keep = (registration: Promise<UnlistenFn>, what: string) => {
      registration.then(
        (release) => {
          if (ended) void release().catch(() => {});
          else releases.push(release);
        },
        (error: unknown) => console.warn(`[updater] ${what} listener failed:`, error),
      );
    };
    keep(
      onCheckUpdate(() => void store.checkNow()),
      "check-update",
    );
    keep(
      channel.subscribeActions((action) => {
        if (action.kind === REQUEST_REPLAY) {
          relay(store.getState());
          return;
        }
        void flow.requestRestart().then(() => {
          if (flow.getQuestion() !== null) {
            reveal().catch(() => {});
          }
        });
      }),
      "actions",
    );
    if (automatic === true) {
      store.startAutomaticChecks();
    }
    return () => {
      ended = true;
      for (const release of releases.splice(0)) {
        void release().catch(() => {});
      }
      store.stopAutomaticChecks();
      stopRelay();
    };
  }, [enabled, automatic, store, flow, channel, onCheckUpdate, reveal]);
  return null;
}

// ------------------------------------------------------------------ widget

function ProgressBar({ downloaded, total }: { downloaded: number; total: number | null }) {
  const percent = progressPercent(downloaded, total);
  return (
    <div
      data-slot="update-progress"
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent ?? undefined}
      className="relative h-2 w-full overflow-hidden rounded-full border-2 border-border bg-elevated"
    >
      {percent === null ? (
        <div data-slot="update-progress-fill" className="absolute inset-y-0 left-0 w-2/5 animate-pulse bg-primary" />
      ) : (
        <div data-slot="update-progress-fill" className="h-full bg-primary" style={{ width: `${percent}%` }} />
      )}
    </div>
  );
}

function CriticalDialog({
  meta,
  downloading,
  onInstall,
}: {
  meta: UpdateMeta;
  downloading: { downloaded: number; total: number | null } | null;
  onInstall: () => void;
}) {
  const { t } = useI18n();
  const texts = t.updater.critical;
  return (
    <AlertDialog.Root open>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="fixed inset-0 z-50 bg-foreground/60 backdrop-blur-[8px]" />
        <AlertDialog.Content
          onEscapeKeyDown={(event) => event.preventDefault()}
          className="fixed top-1/2 left-1/2 z-50 w-[calc(100vw-32px)] max-w-[384px] -translate-1/2 outline-none"
        >
          <Card variant="crimson" className="gap-3 p-5">
            <div className="flex flex-row items-center gap-2">
              <TriangleAlert aria-hidden="true" className="size-5 shrink-0 text-crimson" />
              <AlertDialog.Title className="text-lg font-bold">{texts.title}</AlertDialog.Title>
            </div>
            <AlertDialog.Description className="text-sm text-muted-foreground">{texts.body}</AlertDialog.Description>
            {downloading === null ? (
              <div className="flex flex-row justify-end">
                <Button variant="danger" size="md" onClick={onInstall}>
                  <Download aria-hidden="true" />
                  {`${texts.ctaPrefix}${meta.version}${texts.ctaSuffix}`}
                </Button>
              </div>
            ) : (
              <div className="flex flex-col gap-2">
                <div className="text-sm">{`${texts.installingPrefix}${meta.version}…`}</div>
                <ProgressBar downloaded={downloading.downloaded} total={downloading.total} />
              </div>
            )}
          </Card>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}

function UpdateCard({ title, meta, onDismiss, dismissLabel, children }: {
  title: string;
  meta: UpdateMeta;
  onDismiss?: () => void;
  dismissLabel?: string;
  children: ReactNode;
}) {
  return (
    <Card data-slot="update-card" variant="terracotta" className="w-64 gap-2 p-3">
      <div className="flex flex-row items-center justify-between gap-2">
        <span className="text-xs font-bold tracking-wide text-muted-foreground uppercase">{title}</span>
        {onDismiss !== undefined && (
          <Button variant="ghost" size="xs" aria-label={dismissLabel} onClick={onDismiss}>
            <X aria-hidden="true" />
          </Button>
        )}
      </div>
      <div data-slot="update-version" className="font-mono text-sm">
        {meta.version}
      </div>
      {children}
    </Card>
  );
}

function widgetCard(
  state: UpdaterState,
  texts: ReturnType<typeof useI18n>["t"]["updater"],
  actions: { install: () => void; restart: () => void; dismiss: () => void },
) {
  switch (state.kind) {
    case "up_to_date":
      return (
        <Card data-slot="update-notice" variant="flat" className="flex-row items-center gap-2 border-2 p-2 text-sm">
          <CircleCheck aria-hidden="true" className="size-4 text-primary" />
          {texts.upToDate}
        </Card>
      );
    case "error":
      return (
        <Card data-slot="update-notice" variant="crimson" className="max-w-[320px] flex-row items-start gap-2 p-2">
          <TriangleAlert aria-hidden="true" className="mt-0.5 size-4 shrink-0 text-crimson" />
          <div className="flex min-w-0 flex-1 flex-col gap-1">
            <span className="text-sm font-bold">{texts.checkFailed}</span>
            <span className="text-sm">{state.during === "install" ? texts.failure.install : texts.failure.check}</span>
            <details data-slot="update-failure-details" className="text-xs text-muted-foreground">
              <summary className="cursor-pointer select-none">{texts.failure.details}</summary>
              <p className="mt-1 max-h-40 overflow-y-auto break-words whitespace-pre-wrap select-text">{state.message}</p>
            </details>
          </div>
          <Button variant="ghost" size="xs" aria-label={texts.failure.dismissAria} onClick={actions.dismiss}>
            <X aria-hidden="true" />
          </Button>
        </Card>
      );
    case "available":
      // An update that cannot be put in place is said so, critical or not, and can be closed.
      return state.meta.critical && state.meta.installBlocked === undefined ? null : (
        <UpdateCard
          title={texts.available.title}
          meta={state.meta}
          onDismiss={actions.dismiss}
          dismissLabel={texts.available.dismissAria}
        >
          {state.meta.installBlocked === undefined ? (
            <Button variant="primary" className="w-full" onClick={actions.install}>
              <Download aria-hidden="true" />
              {texts.available.cta}
            </Button>
          ) : (
            <p data-slot="update-blocked" className="text-sm">
              {texts.available.notWritable}
              <span className="mt-1 block text-xs break-words text-muted-foreground">{state.meta.installBlocked}</span>
            </p>
          )}
        </UpdateCard>
      );
    case "downloading":
      return state.meta.critical ? null : (
        <UpdateCard title={texts.downloading.title} meta={state.meta}>
          <ProgressBar downloaded={state.downloaded} total={state.total} />
        </UpdateCard>
      );
    case "ready":
      return (
        <UpdateCard title={texts.ready.title} meta={state.meta}>
          <Button variant="primary" className="w-full" onClick={actions.restart}>
            <RotateCw aria-hidden="true" />
            {texts.ready.cta}
          </Button>
        </UpdateCard>
      );
    default:
      return null;
  }
}

export interface UpdaterWidgetProps {
  store?: UpdaterStore;
  flow?: UpdateFlow;
}

/** The update card at the bottom-left corner, the critical-update dialog and the sessions question. */
export function UpdaterWidget({ store = updaterStore, flow = updaterFlow }: UpdaterWidgetProps = {}) {
  const { t } = useI18n();
  const texts = t.updater;
  const state = useUpdaterState(store);
  const question = useSyncExternalStore(flow.subscribe, flow.getQuestion);
  const actions = {
    install: () => void flow.startInstallation(),
    restart: () => void flow.requestRestart(),
    dismiss: () => store.dismiss(),
  };
  const card = widgetCard(state, texts, actions);
  const reserveSpace = useUpdateCardSpace<HTMLDivElement>();
  const critical =
    (state.kind === "available" || state.kind === "downloading") &&
    state.meta.critical &&
    state.meta.installBlocked === undefined
      ? state
      : null;
  return (
    <>
      {card !== null && (
        <div ref={reserveSpace} data-slot="updater-widget" className="fixed bottom-4 left-4 z-40">
          {card}
        </div>
      )}
      {critical !== null && (
        <CriticalDialog
          meta={critical.meta}
          downloading={critical.kind === "downloading" ? { downloaded: critical.downloaded, total: critical.total } : null}
          onInstall={actions.install}
        />
      )}
      <ConfirmDialog
        open={question !== null}
        destructive
        title={texts.sessionDialog.title}
        body={`${(question?.labels ?? []).join(", ")}${texts.sessionDialog.bodySuffix}`}
        confirmLabel={texts.sessionDialog.confirm}
        cancelLabel={texts.sessionDialog.cancel}
        onConfirm={() => void flow.confirm()}
        onCancel={() => flow.cancel()}
      />
    </>
  );
}
