// The main window's background work: a fixed set of render-less components mounted once by
// the root route, beside the layout, and kept across navigations and sign-in changes.

import { useNavigate, useRouter } from "@tanstack/react-router";
import { Component, lazy, Suspense, useCallback, useEffect, useRef, useState, type ComponentType, type ReactNode } from "react";
import { Button, ConfirmDialog } from "../ui/index.ts";
import { activeSessions, type ActiveSessionRegistry } from "./active-sessions.ts";
import type { UnlistenFn } from "./host-bridge.ts";
import { isInsideShell } from "./host-bridge.ts";
import { useI18n } from "./i18n.tsx";
import { hideMainWindow, onMainWindowCloseRequested, onNavigateRequest, onQuitRequested, quitApp } from "./main-window.ts";
import { isMacDesktop } from "./platform.ts";
import { ApiKeysLink, TranscriptLink } from "./deep-links.tsx";
import { PreferencesRelay } from "./preferences-view.tsx";
import { UpdaterBoot, UpdaterWidget } from "./updater.tsx";
import { SessionWatcher } from "./use-auth.tsx";

// ------------------------------------------------------------------ main-window bridge

/** A menu-bar route "/settings/<page>" is the app's "/<page>"; other routes are used as they are. */
export function routeForNavigateRequest(route: string): string {
  return route.startsWith("/settings/") ? route.slice("/settings".length) : route;
}

interface BridgeInstallation {
  stopNavigate: UnlistenFn;
  stopClose: UnlistenFn;
}

let bridgeNavigate: ((route: string) => void) | null = null;
let installed: BridgeInstallation | null = null;
let installing: Promise<void> | null = null;
let uninstalling: Promise<void> | null = null;

/** Registers the bridge once; a call while an install runs joins it. */
export async function installMainWindowBridge(navigate: (route: string) => void): Promise<void> {
  bridgeNavigate = navigate;
  while (uninstalling !== null) {
    await uninstalling.catch(() => {});
  }
  if (installed !== null) {
    return;
  }
  if (installing !== null) {
    return installing;
  }
  installing = (async () => {
    const stopNavigate = await onNavigateRequest((route) => bridgeNavigate?.(routeForNavigateRequest(route)));
    let stopClose: UnlistenFn;
    try {
      stopClose = await onMainWindowCloseRequested(() => {
        hideMainWindow().catch(() => {});
      });
    } catch (error) {
      await stopNavigate().catch(() => {});
      throw error;
    }
    installed = { stopNavigate, stopClose };
  })().finally(() => {
    installing = null;
  });
  return installing;
}

/**
 * Removes the bridge's registrations once any install in progress is done; a call while an
 * uninstall runs joins it, and installs asked for meanwhile wait for it.
 */
export function uninstallMainWindowBridge(): Promise<void> {
  if (uninstalling !== null) {
    return uninstalling;
  }
  uninstalling = (async () => {
    if (installing !== null) {
      await installing.catch(() => {});
    }
    if (installed === null) {
      return;
    }
    const current = installed;
    installed = null;
    await Promise.all([current.stopNavigate(), current.stopClose()]);
  })().finally(() => {
    uninstalling = null;
  });
  return uninstalling;
}

/** Render-less: menu-bar navigation requests, and closing the main window hides it. */
export function MainWindowBridge(): null {
  const navigate = useNavigate();
  useEffect(() => {
    if (!isInsideShell()) {
      return undefined;
    }
    installMainWindowBridge((route) => void navigate({ to: route })).catch((error: unknown) =>
      console.warn("[main-window] bridge install failed:", error),
    );
    return () => {
      uninstallMainWindowBridge().catch((error: unknown) => console.warn("[main-window] bridge uninstall failed:", error));
    };
  }, [navigate]);
  return null;
}

// ------------------------------------------------------------------ quit guard

export interface QuitGuardProps {
  registry?: ActiveSessionRegistry;
  quit?: () => Promise<unknown>;
}

/**
 * Render-less except for its dialog: the host's quit request exits at once when nothing is
 * running, else after the user confirms; a confirmed quit cancels the running sessions first,
 * and a cancel that fails stops the quit there (the program keeps running, nothing is shown).
 */
export function QuitGuard({ registry = activeSessions, quit = quitApp }: QuitGuardProps = {}) {
  const { t } = useI18n();
  const [labels, setLabels] = useState<string[] | null>(null);
  const busy = useRef<"idle" | "confirming" | "quitting">("idle");

  const exit = useCallback(async () => {
    busy.current = "quitting";
    try {
      await quit();
    } catch (error) {
      console.error("[quit-guard] quit failed:", error);
    }
    busy.current = "idle";
  }, [quit]);

  useEffect(() => {
    if (!isInsideShell()) {
      return undefined;
    }
    let stop: UnlistenFn | null = null;
    let unmounted = false;
    onQuitRequested(() => {
      if (busy.current !== "idle") {
        return;
      }
      const active = registry.activeSessionLabels();
      if (active.length === 0) {
        void exit();
        return;
      }
      busy.current = "confirming";
      setLabels(active);
    }).then(
      (release) => {
        if (unmounted) {
          void release().catch(() => {});
        } else {
          stop = release;
        }
      },
      (error: unknown) => console.warn("[quit-guard] registration failed:", error),
    );
    return () => {
      unmounted = true;
      void stop?.().catch(() => {});
    };
  }, [registry, exit]);

  const onConfirm = async () => {
    setLabels(null);
    busy.current = "quitting";
    try {
      await registry.cancelActiveSessions("app_quit");
    } catch (error) {
      // A session that could not be ended keeps the program running; a later request asks again.
      console.error("[quit-guard] cancelling the active sessions failed; not quitting:", error);
      busy.current = "idle";
      return;
    }
    await exit();
  };

  const onCancel = () => {
    setLabels(null);
    busy.current = "idle";
  };

  return (
    <ConfirmDialog
      open={labels !== null}
      destructive
      title={t.quit.title}
      body={`${t.quit.bodyPrefix}${(labels ?? []).join(", ")}${t.quit.bodySuffix}`}
      confirmLabel={t.quit.confirm}
      cancelLabel={t.quit.cancel}
      onConfirm={() => void onConfirm()}
      onCancel={onCancel}
    />
  );
}

// ------------------------------------------------------------------ members built elsewhere

/**
 * Members that live above the frame (the engines): the page's composition root registers them
 * before it renders, so the frame never imports the layers built on it.
 */
export type RegisteredBootMember = "DictationBoot" | "MeetingsBoot";

const registered = new Map<RegisteredBootMember, ComponentType>();

/** Fills one member of the boot set; a later call replaces the earlier component. */
export function registerBootMember(name: RegisteredBootMember, Component: ComponentType): void {
  registered.set(name, Component);
}

/** The members no one has registered (the composition root's check). */
export function unregisteredBootMembers(): RegisteredBootMember[] {
  const all: RegisteredBootMember[] = ["DictationBoot", "MeetingsBoot"];
  return all.filter((name) => !registered.has(name));
}

/** A member whose code loads after the first render; `load` gives the component it mounts. */
export type DeferredBootMember = ComponentType & { load: () => Promise<ComponentType> };

export function isDeferredBootMember(Member: ComponentType): Member is DeferredBootMember {
  return typeof (Member as Partial<DeferredBootMember>).load === "function";
}

/**
 * A boot member whose code loads after the first render: the page's first frame and its first
 * request to the back-end do not wait for the engines' scripts. A load or a start that fails
 * stays inside the member: the user is told, and the screens and the other members keep running.
 */
export function deferredBootMember(name: RegisteredBootMember, load: () => Promise<ComponentType>): DeferredBootMember {
  let loading: Promise<ComponentType> | null = null;
  const loadOnce = () => {
    loading ??= load();
    return loading;
  };
  const Loaded = lazy(async () => ({ default: await loadOnce() }));
  function DeferredMember() {
    return (
      <BootMemberBoundary name={name}>
        <Suspense fallback={null}>
          <Loaded />
        </Suspense>
      </BootMemberBoundary>
    );
  }
  return Object.assign(DeferredMember, { load: loadOnce });
}

class BootMemberBoundary extends Component<{ name: RegisteredBootMember; children?: ReactNode }, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  override componentDidCatch(error: unknown): void {
    console.error(`[boot] ${this.props.name} failed to start:`, error);
  }

  override render(): ReactNode {
    return this.state.failed ? <BootMemberFailedNotice name={this.props.name} /> : this.props.children;
  }
}

function BootMemberFailedNotice({ name }: { name: RegisteredBootMember }) {
  const { t } = useI18n();
  return (
    <div
      role="alert"
      data-slot="boot-member-failed"
      className="fixed bottom-4 left-[196px] z-50 flex max-w-[420px] items-center gap-3 rounded-md border-2 border-border bg-card px-3 py-2 text-sm font-semibold text-foreground shadow-[4px_4px_0_0_var(--border-color)]"
    >
      <span>{t.chrome.frame.engineFailed[name]}</span>
      <Button size="sm" variant="primary" onClick={() => window.location.reload()}>
        {t.chrome.frame.reload}
      </Button>
    </div>
  );
}

function slot(name: RegisteredBootMember): ComponentType | undefined {
  return registered.get(name);
}

// ------------------------------------------------------------------ the set

/** Invalidates the server data and re-runs the route guard when the user changes. */
function RouterSessionWatcher() {
  const router = useRouter();
  const invalidateRouter = useCallback(() => {
    void router.invalidate();
  }, [router]);
  return <SessionWatcher invalidateRouter={invalidateRouter} />;
}

export interface BootMember {
  name: string;
  Component: ComponentType;
}

/** The members of the boot set in start order; some run only on the native desktop road. */
export function bootMembers(mac: boolean): BootMember[] {
  const all: Array<{ name: string; Component: ComponentType | undefined; macOnly?: boolean }> = [
    { name: "SessionWatcher", Component: RouterSessionWatcher },
    { name: "MainWindowBridge", Component: MainWindowBridge },
    { name: "PreferencesRelay", Component: PreferencesRelay },
    { name: "DictationBoot", Component: slot("DictationBoot") },
    { name: "MeetingsBoot", Component: slot("MeetingsBoot"), macOnly: true },
    { name: "TranscriptLink", Component: TranscriptLink, macOnly: true },
    { name: "ApiKeysLink", Component: ApiKeysLink },
    { name: "UpdaterBoot", Component: UpdaterBoot },
    { name: "QuitGuard", Component: QuitGuard },
    { name: "UpdaterWidget", Component: UpdaterWidget },
  ];
  const members: BootMember[] = [];
  for (const { name, Component, macOnly } of all) {
    if (Component !== undefined && (mac || macOnly !== true)) {
      members.push({ name, Component });
    }
  }
  return members;
}

/** The boot set, mounted once above the guarded routes. */
export function BootEffects({ members }: { members?: BootMember[] } = {}) {
  const list = members ?? bootMembers(isMacDesktop());
  return (
    <>
      {list.map(({ name, Component }) => (
        <Component key={name} />
      ))}
    </>
  );
}
