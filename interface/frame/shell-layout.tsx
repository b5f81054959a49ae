// The frame around the screens: full window for sign-in and onboarding, else the drag strip
// above the navigation sidebar and the screen.

import { Link, Outlet, useRouterState } from "@tanstack/react-router";
import { useSyncExternalStore, type ReactNode } from "react";
import { Button } from "../ui/index.ts";
import { BrandMonogram, BrandWordmark } from "./brand.tsx";
import { useI18n } from "./i18n.tsx";
import { isMacDesktop } from "./platform.ts";
import type { GuardFailureStore, RouteGuardError } from "./route-guard.ts";
import type { Texts } from "../texts/index.ts";

/** The attribute the shell's drag handling looks for. */
export const DRAG_REGION_ATTRIBUTE = "data-orvane-drag-region";
const dragRegion = { [DRAG_REGION_ATTRIBUTE]: "" };

/** Sign-in and onboarding fill the window, without the sidebar. */
export function isFullWindowPath(pathname: string): boolean {
  return pathname === "/" || pathname.startsWith("/onboarding");
}

/** A navigation item is active on its own path and on any path below it. */
export function isActivePath(pathname: string, to: string): boolean {
  return pathname === to || pathname.startsWith(`${to}/`);
}

// ------------------------------------------------------------------ icons

function Icon({ children }: { children: ReactNode }) {
  return (
    <svg
      viewBox="0 0 14 14"
      width="14"
      height="14"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.8"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

const ICONS: Record<string, ReactNode> = {
  "/history": <path d="M2 3h10M2 7h10M2 11h6" />,
  "/meetings": (
    <>
      <rect x="2" y="3" width="10" height="9" rx="1" />
      <path d="M2 6h10M5 1.5v3M9 1.5v3" />
    </>
  ),
  "/transcripts": <path d="M3 1.5h5l3 3v8H3zM8 1.5v3h3M5 8h4M5 10.5h4" />,
  "/profiles": (
    <>
      <circle cx="7" cy="5" r="2.5" />
      <path d="M2.5 12.5c.8-2.2 2.5-3.3 4.5-3.3s3.7 1.1 4.5 3.3" />
    </>
  ),
  "/snippets": <path d="M5 3 2 7l3 4M9 3l3 4-3 4" />,
  "/dictionary": <path d="M2.5 2.5h4a1.5 1.5 0 0 1 1.5 1.5v8H4a1.5 1.5 0 0 1-1.5-1.5zM11.5 2.5h-2A1.5 1.5 0 0 0 8 4" />,
  "/general": (
    <>
      <circle cx="7" cy="7" r="2" />
      <path d="M7 1.5v2M7 10.5v2M1.5 7h2M10.5 7h2M3.1 3.1l1.4 1.4M9.5 9.5l1.4 1.4M3.1 10.9l1.4-1.4M9.5 4.5l1.4-1.4" />
    </>
  ),
  "/account": (
    <>
      <circle cx="7" cy="7" r="5.5" />
      <circle cx="7" cy="6" r="1.8" />
      <path d="M3.8 11c.8-1.3 1.9-2 3.2-2s2.4.7 3.2 2" />
    </>
  ),
  "/api-keys": (
    <>
      <circle cx="4.5" cy="9.5" r="2.5" />
      <path d="m6.3 7.7 5.2-5.2M9.5 4.5l1.5 1.5" />
    </>
  ),
  "/calendars": (
    <>
      <rect x="2" y="2.5" width="10" height="9.5" rx="1" />
      <path d="M2 5.5h10M5 8h1M8 8h1M5 10h1" />
    </>
  ),
  "/shortcuts": (
    <>
      <rect x="1.5" y="3.5" width="11" height="7" rx="1" />
      <path d="M4 6h1M6.5 6h1M9 6h1M4.5 8.5h5" />
    </>
  ),
  "/about": (
    <>
      <circle cx="7" cy="7" r="5.5" />
      <path d="M7 6.5v3.5M7 4.2v.1" />
    </>
  ),
  "/changelog": <path d="M7 3.5V7l2.2 1.4M12.5 7A5.5 5.5 0 1 1 7 1.5" />,
};

// ------------------------------------------------------------------ sidebar

export interface NavEntry {
  to: string;
  label: (t: Texts) => string;
  macOnly?: boolean;
}

export interface NavSectionEntry {
  label: (t: Texts) => string;
  items: NavEntry[];
}

export const NAV_SECTIONS: NavSectionEntry[] = [
  {
    label: (t) => t.nav.sections.app,
    items: [
      { to: "/history", label: (t) => t.nav.items.history },
      { to: "/meetings", label: (t) => t.nav.items.meetings, macOnly: true },
      { to: "/transcripts", label: (t) => t.nav.items.transcripts, macOnly: true },
    ],
  },
  {
    label: (t) => t.nav.sections.customization,
    items: [
      { to: "/profiles", label: (t) => t.nav.items.profiles },
      { to: "/snippets", label: (t) => t.nav.items.snippets },
      { to: "/dictionary", label: (t) => t.nav.items.dictionary },
    ],
  },
  {
    label: (t) => t.nav.sections.system,
    items: [
      { to: "/general", label: (t) => t.nav.items.general },
      { to: "/account", label: (t) => t.nav.items.account },
      { to: "/api-keys", label: (t) => t.nav.items.apiKeys },
      { to: "/calendars", label: (t) => t.nav.items.calendars, macOnly: true },
      { to: "/shortcuts", label: (t) => t.nav.items.shortcuts },
      { to: "/about", label: (t) => t.nav.items.about },
      { to: "/changelog", label: (t) => t.nav.items.changelog },
    ],
  },
];

export function NavItem({ to, label, icon }: { to: string; label: string; icon: ReactNode }) {
  const pathname = useRouterState({ select: (state) => state.location.pathname });
  const active = isActivePath(pathname, to);
  return (
    <Link
      to={to}
      data-active={active ? "" : undefined}
      className={
        active
          ? "flex items-center gap-2 rounded-sm border-2 border-ink bg-primary px-2 py-1 text-sm font-bold text-primary-foreground shadow-[2px_2px_0_0_var(--border-color)]"
          : "flex items-center gap-2 rounded-sm border-2 border-transparent px-2 py-1 text-sm font-semibold text-secondary-foreground hover:bg-muted hover:text-foreground"
      }
    >
      {icon}
      <span>{label}</span>
    </Link>
  );
}

export function NavSection({ label, items }: { label: string; items: Array<{ to: string; label: string }> }) {
  return (
    <div className="flex flex-col gap-0.5">
      <div className="px-2 font-mono text-xs font-bold tracking-[0.1em] text-disabled-foreground uppercase">{label}</div>
      {items.map((item) => (
        <NavItem key={item.to} to={item.to} label={item.label} icon={<Icon>{ICONS[item.to]}</Icon>} />
      ))}
    </div>
  );
}

export function NavSidebar() {
  const { t } = useI18n();
  const mac = isMacDesktop();
  return (
    <nav className="flex w-[180px] shrink-0 flex-col overflow-y-auto border-r-2 border-border bg-card px-2 py-2.5">
      <div className="mb-8 flex items-center gap-2">
        <BrandMonogram width={36} />
        <BrandWordmark width={88} />
      </div>
      <div className="flex flex-col gap-3">
        {NAV_SECTIONS.map((section) => (
          <NavSection
            key={section.items[0]?.to}
            label={section.label(t)}
            items={section.items
              .filter((item) => mac || item.macOnly !== true)
              .map((item) => ({ to: item.to, label: item.label(t) }))}
          />
        ))}
      </div>
    </nav>
  );
}

// ------------------------------------------------------------------ layout

/** The translated sentence for a failed route check. */
export function guardFailureText(failure: RouteGuardError, t: Texts): string {
  return failure.check === "session" ? t.chrome.frame.sessionCheckFailed : t.chrome.frame.onboardingCheckFailed;
}

/** A strip over the screen while the last route check failed; the screen stays usable. */
function GuardFailureBanner({ failures, retry }: { failures: GuardFailureStore; retry: () => void }) {
  const { t } = useI18n();
  const failure = useSyncExternalStore(failures.subscribe, failures.current);
  if (failure === null) {
    return null;
  }
  return (
    <div role="status" className="flex shrink-0 items-center gap-3 border-b-2 border-border bg-muted px-3 py-1.5 text-xs">
      <span className="flex-1 text-crimson">
        <span className="font-bold">{guardFailureText(failure, t)}</span>{" "}
        <span className="font-mono opacity-80">{failure.detail}</span>
      </span>
      <Button size="xs" onClick={retry}>
        {t.chrome.frame.retry}
      </Button>
    </div>
  );
}

export interface ShellLayoutProps {
  failures?: GuardFailureStore;
  retry?: () => void;
}

export function ShellLayout({ failures, retry }: ShellLayoutProps) {
  // The frame follows the screen being shown, not the one being loaded: while a navigation from
  // sign-in to the history loads, the sign-in screen stays full-window instead of appearing
  // beside the sidebar.
  const pathname = useRouterState({ select: (state) => (state.resolvedLocation ?? state.location).pathname });
  const banner = failures !== undefined && retry !== undefined ? <GuardFailureBanner failures={failures} retry={retry} /> : null;
  if (isFullWindowPath(pathname)) {
    return (
      <div className="flex h-window w-full flex-col overflow-hidden">
        {banner}
        <div className="min-h-0 flex-1">
          <Outlet />
        </div>
      </div>
    );
  }
  return (
    <div className="flex h-window flex-col overflow-hidden">
      <div {...dragRegion} className="h-8 shrink-0 border-b-2 border-border bg-card" />
      {banner}
      <div className="flex min-h-0 flex-1 bg-background">
        <NavSidebar />
        <main className="flex min-w-0 flex-1 flex-col overflow-hidden">
          <Outlet />
        </main>
      </div>
    </div>
  );
}
