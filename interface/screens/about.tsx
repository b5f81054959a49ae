// The about screen: the program's name and version, the update status with the one button
// that drives the updater, the links to the web site, support, legal pages and the changelog,
// and the entry to the data reset.

import { useQuery } from "@tanstack/react-query";
import { Link, useNavigate } from "@tanstack/react-router";
import {
  ArrowRight,
  ArrowUpRight,
  BookOpen,
  ChevronRight,
  Download,
  FileText,
  Globe,
  LifeBuoy,
  RefreshCw,
  RotateCw,
  ScrollText,
  ShieldCheck,
  Trash2,
  type LucideIcon,
} from "lucide-react";
import { useState } from "react";
import { BrandMonogram } from "../frame/brand.tsx";
import { errorDetail } from "../frame/errors.ts";
import { useI18n } from "../frame/i18n.tsx";
import { serviceSettings } from "../frame/service-settings.ts";
import { openLinkOrSay } from "../frame/open-link.ts";
import { openUrl } from "../frame/shell.ts";
import { useUpdater } from "../frame/updater.tsx";
import type { Texts } from "../texts/index.ts";
import {
  Button,
  Card,
  mergeClasses,
  PageBody,
  ScreenHeader,
  SectionBlock,
  SectionBlockBody,
  SectionBlockHead,
  SectionBlockTitle,
} from "../ui/index.ts";
import { ResetDataDialog, useAppVersion } from "./reset-data-dialog.tsx";

type AboutTexts = Texts["about"];

/** The address support mail goes to. */
export const SUPPORT_EMAIL = "support@orvane.app";

const SERVICE_SETTINGS_QUERY_KEY = ["service-settings"] as const;

// ---------------------------------------------------------------- update state

/** The updater's state as this screen reads it. */
export type AboutUpdateState =
  | { kind: "idle" | "checking" | "up_to_date" | "error" }
  | { kind: "available" | "downloading" | "ready"; meta: { version: string } };

/** The updater's view: its state and the three actions the screen's button calls. */
export interface AboutUpdater {
  state: AboutUpdateState;
  checkNow: () => unknown;
  install: () => unknown;
  restart: () => unknown;
}

export type StatusDot = "muted" | "yellow" | "accent" | "red";

export interface UpdateStatusLine {
  label: string;
  dot: StatusDot;
  blinks: boolean;
}

/** The status line under the version for an update state. */
export function updateStatusLine(state: AboutUpdateState, t: AboutTexts["hero"]["status"]): UpdateStatusLine {
  switch (state.kind) {
    case "checking":
      return { label: t.checking, dot: "muted", blinks: true };
    case "available":
      return { label: `${t.availablePrefix}${state.meta.version}`, dot: "yellow", blinks: false };
    case "downloading":
      return { label: t.downloading, dot: "yellow", blinks: true };
    case "ready":
      return { label: t.readyToRestart, dot: "accent", blinks: true };
    case "error":
      return { label: t.error, dot: "red", blinks: false };
    case "up_to_date":
      return { label: t.upToDate, dot: "accent", blinks: false };
    case "idle":
      return { label: t.upToDateShort, dot: "accent", blinks: false };
  }
}

export interface UpdateButtonLook {
  label: string;
  icon: "refresh" | "download" | "rotate";
  action: "check" | "install" | "restart";
  enabled: boolean;
  primary: boolean;
}

/** The update button's label, icon, action, state and style for an update state. */
export function updateButtonLook(state: AboutUpdateState, t: AboutTexts["hero"]["action"]): UpdateButtonLook {
  switch (state.kind) {
    case "checking":
      return { label: t.checking, icon: "refresh", action: "check", enabled: false, primary: false };
    case "available":
      return { label: t.installUpdate, icon: "download", action: "install", enabled: true, primary: true };
    case "downloading":
      return { label: t.installing, icon: "download", action: "install", enabled: false, primary: true };
    case "ready":
      return { label: t.restartToFinish, icon: "rotate", action: "restart", enabled: true, primary: true };
    case "error":
      return { label: t.retry, icon: "refresh", action: "check", enabled: true, primary: false };
    case "up_to_date":
      return { label: t.checkAgain, icon: "refresh", action: "check", enabled: true, primary: false };
    case "idle":
      return { label: t.checkForUpdates, icon: "refresh", action: "check", enabled: true, primary: false };
  }
}

const DOT_FILLS: Record<StatusDot, string> = {
  muted: "bg-muted-foreground",
  yellow: "bg-gold",
  accent: "bg-primary",
  red: "bg-crimson",
};

const BUTTON_ICONS: Record<UpdateButtonLook["icon"], LucideIcon> = {
  refresh: RefreshCw,
  download: Download,
  rotate: RotateCw,
};

function runUpdaterAction(action: () => unknown) {
  // The updater reports its own failures through its state; a rejection is only logged.
  Promise.resolve()
    .then(action)
    .catch((error: unknown) => console.warn("[about] updater action failed:", errorDetail(error)));
}

function UpdateStatus({ state, t }: { state: AboutUpdateState; t: AboutTexts }) {
  const line = updateStatusLine(state, t.hero.status);
  return (
    <div data-slot="update-status" className="flex flex-row items-center gap-1.5 text-sm text-muted-foreground">
      <span
        data-slot="update-dot"
        data-dot={line.dot}
        data-blinks={line.blinks ? "" : undefined}
        aria-hidden="true"
        className={mergeClasses("size-2 shrink-0 rounded-full", DOT_FILLS[line.dot], line.blinks && "animate-status-blink")}
      />
      <span>{line.label}</span>
    </div>
  );
}

function UpdateButton({ updater, t }: { updater: AboutUpdater; t: AboutTexts }) {
  const look = updateButtonLook(updater.state, t.hero.action);
  const Icon = BUTTON_ICONS[look.icon];
  const act = () => {
    if (look.action === "install") runUpdaterAction(updater.install);
    else if (look.action === "restart") runUpdaterAction(updater.restart);
    else runUpdaterAction(updater.checkNow);
  };
  return (
    <Button variant={look.primary ? "primary" : "default"} disabled={!look.enabled} onClick={act}>
      <Icon aria-hidden="true" />
      {look.label}
    </Button>
  );
}

// ---------------------------------------------------------------- links

/** The web site's page at `path`, or null when the site's address is not a web address. */
export function websitePage(websiteUrl: string, path: string): string | null {
  let site: URL;
  try {
    site = new URL(websiteUrl);
  } catch {
    return null;
  }
  if (site.protocol !== "https:" && site.protocol !== "http:") return null;
  return new URL(path, site.origin).toString();
}

/** Opens the site's page at `path` in the system browser; a failure leaves the user here. */
async function openWebsitePage(path: string): Promise<void> {
  const page = websitePage((await serviceSettings()).websiteUrl, path);
  if (page === null) throw new Error("the web site address is not a web address");
  await openUrl(page);
}

const openLink = (open: () => Promise<void>) => openLinkOrSay(open, "about");

export type AboutLinkId = "website" | "support" | "privacy" | "terms" | "changelog" | "licenses" | "reset";

interface AboutLink {
  id: AboutLinkId;
  title: string;
  hint: string;
  icon: LucideIcon;
  external: boolean;
  intent?: "danger";
  action: () => void;
}

function AboutLinkRow({ link }: { link: AboutLink }) {
  const Icon = link.icon;
  const Arrow = link.external ? ArrowUpRight : ChevronRight;
  const danger = link.intent === "danger";
  return (
    <button
      type="button"
      data-slot="about-link"
      data-link={link.id}
      data-intent={link.intent}
      onClick={link.action}
      className={mergeClasses(
        "flex w-full cursor-pointer flex-row items-center gap-3 rounded-sm px-1 py-2 text-left hover:bg-elevated",
        "[[data-slot=about-link]+&]:border-t [[data-slot=about-link]+&]:border-border-subtle",
      )}
    >
      <span
        aria-hidden="true"
        className={mergeClasses(
          "flex size-8 shrink-0 items-center justify-center rounded-sm border-2 border-border",
          danger && "text-crimson",
        )}
      >
        <Icon className="size-4" />
      </span>
      <span className="flex min-w-0 flex-1 flex-col gap-0.5">
        <span className={mergeClasses("text-base font-bold", danger && "text-crimson")}>{link.title}</span>
        <span className="text-sm text-muted-foreground">{link.hint}</span>
      </span>
      <Arrow aria-hidden="true" data-arrow={link.external ? "external" : "internal"} className="size-4 shrink-0 text-muted-foreground" />
    </button>
  );
}

function LinkSection({ title, links }: { title: string; links: AboutLink[] }) {
  return (
    <SectionBlock>
      <SectionBlockHead>
        <SectionBlockTitle>{title}</SectionBlockTitle>
      </SectionBlockHead>
      <SectionBlockBody className="gap-0">
        {links.map((link) => (
          <AboutLinkRow key={link.id} link={link} />
        ))}
      </SectionBlockBody>
    </SectionBlock>
  );
}

/** The web site's host name, from the service settings once read. */
function useWebsiteHost(): string | null {
  const query = useQuery({ queryKey: SERVICE_SETTINGS_QUERY_KEY, queryFn: serviceSettings, staleTime: Infinity });
  const site = query.data?.websiteUrl;
  if (site === undefined) return null;
  try {
    return new URL(site).hostname || null;
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------- screen

export interface AboutScreenProps {
  /**
   * The updater's view. Without one (no update manager in this window) the status line and
   * the update button are left out rather than shown without anything behind them.
   */
  updater?: AboutUpdater;
}

export function AboutScreen({ updater }: AboutScreenProps = {}) {
  const { t: texts } = useI18n();
  const t = texts.about;
  const navigate = useNavigate();
  const version = useAppVersion();
  const websiteHost = useWebsiteHost();
  const [resetOpen, setResetOpen] = useState(false);

  const page = (path: string) => () => openLink(() => openWebsitePage(path));
  const externalLinks: AboutLink[] = [
    { id: "website", ...t.links.website, hint: websiteHost ?? t.links.website.hint, icon: Globe, external: true, action: page("/") },
    {
      id: "support",
      ...t.links.support,
      icon: LifeBuoy,
      external: true,
      action: () => openLink(() => openUrl(`mailto:${SUPPORT_EMAIL}`)),
    },
    { id: "privacy", ...t.links.privacy, icon: ShieldCheck, external: true, action: page("/privacy") },
    { id: "terms", ...t.links.terms, icon: FileText, external: true, action: page("/terms") },
    {
      id: "changelog",
      ...t.links.changelog,
      icon: BookOpen,
      external: false,
      action: () => void navigate({ to: "/changelog" }),
    },
  ];
  const legalLinks: AboutLink[] = [
    { id: "licenses", ...t.links.licenses, icon: ScrollText, external: true, action: page("/licenses") },
    { id: "reset", ...t.links.reset, icon: Trash2, external: false, intent: "danger", action: () => setResetOpen(true) },
  ];

  return (
    <div className="flex h-full min-h-0 flex-col">
      <ScreenHeader title={t.header.title} subtitle={t.header.subtitle} />
      <PageBody>
        <Card data-slot="identity" className="grid grid-cols-[64px_minmax(0,1fr)_auto] items-center gap-4">
          <div aria-hidden="true" className="flex size-16 items-center justify-center rounded-md border-3 border-border bg-primary text-primary-foreground">
            <BrandMonogram width={44} />
          </div>
          <div className="flex min-w-0 flex-col gap-1">
            <div className="text-2xl font-extrabold tracking-[-0.02em]">Orvane</div>
            <div data-slot="version" className="font-mono text-sm text-muted-foreground">
              {t.hero.versionLabel}
              {version ?? "—"}
            </div>
            {updater !== undefined && <UpdateStatus state={updater.state} t={t} />}
          </div>
          <div className="flex flex-col items-end gap-2">
            {updater !== undefined && <UpdateButton updater={updater} t={t} />}
            <Button variant="ghost" size="sm" asChild>
              <Link to="/changelog">
                {t.hero.whatsNew}
                <ArrowRight aria-hidden="true" />
              </Link>
            </Button>
          </div>
        </Card>
        <LinkSection title={t.links.external} links={externalLinks} />
        <LinkSection title={t.links.legal} links={legalLinks} />
      </PageBody>
      <ResetDataDialog open={resetOpen} onOpenChange={setResetOpen} />
    </div>
  );
}

export function component() {
  const updater = useUpdater();
  // The status line and the button follow the last real outcome, not only the card's state.
  return <AboutScreen updater={{ ...updater, state: updater.status }} />;
}
