// The island bar: a black bar hanging from the top edge of its transparent window, drawing
// the store's current view and reporting to the window which part of it takes the mouse.

import { Check, Diamond, Hourglass, KeyRound, RotateCw, Sparkles, TriangleAlert, X } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { useIslandI18n, type UiLanguage } from "../frame/i18n.tsx";
import type { IslandTexts } from "../texts/index.ts";
import { mergeClasses } from "../ui/merge-classes.ts";
import type { IslandStore } from "./island-store.ts";
import { isInteractive, isUpdateBadgeVisible, toIslandView, type IslandView } from "./island-view.ts";
import type { IslandActions } from "./island-wiring.ts";
import type { IslandRegion } from "./island-window.ts";
import { IslandLevelBars } from "./level-bars.tsx";

/** The part of the island window the bar drives. */
export interface RegionTarget {
  setInteractiveRegion(region: IslandRegion | null): void;
}

type ViewOf<K extends IslandView["kind"]> = Extract<IslandView, { kind: K }>;

/** Seconds as minutes and seconds, each at least two digits; minutes go on past 59. */
export function formatElapsed(totalSeconds: number): string {
  const seconds = Math.max(0, Math.floor(totalSeconds));
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(Math.floor(seconds / 60))}:${two(seconds % 60)}`;
}

/** A start time as two-digit hours and minutes on a 24-hour clock. */
export function formatStartTime(startedAtMs: number, lang: UiLanguage): string {
  return new Intl.DateTimeFormat(lang === "fr" ? "fr-FR" : "en-US", {
    hour: "2-digit",
    minute: "2-digit",
    hourCycle: "h23",
  }).format(startedAtMs);
}

/** The wheel's step: the dominant delta's sign (horizontal when it is larger), 0 for none. */
export function wheelDirection(deltaX: number, deltaY: number): 1 | -1 | 0 {
  const delta = Math.abs(deltaX) > Math.abs(deltaY) ? deltaX : deltaY;
  return delta > 0 ? 1 : delta < 0 ? -1 : 0;
}

/** An element's rectangle clipped to the page; null when nothing of it is left. */
export function clippedRegion(rect: DOMRectReadOnly, pageWidth: number, pageHeight: number): IslandRegion | null {
  const left = Math.max(0, rect.left);
  const top = Math.max(0, rect.top);
  const right = Math.min(pageWidth, rect.right);
  const bottom = Math.min(pageHeight, rect.bottom);
  const width = right - left;
  const height = bottom - top;
  return width > 0 && height > 0 ? { x: left, y: top, width, height } : null;
}

function sameRegion(a: IslandRegion | null, b: IslandRegion | null): boolean {
  return a === b || (a !== null && b !== null && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height);
}

/**
 * Keeps the window's interactive region on `target` (its rectangle, re-measured when it or
 * `alsoObserved` changes size); null when there is no target, and when tracking stops.
 */
function useInteractiveRegion(window: RegionTarget, target: HTMLElement | null, alsoObserved: HTMLElement | null) {
  useEffect(() => {
    if (target === null) {
      window.setInteractiveRegion(null);
      return undefined;
    }
    let last: IslandRegion | null | undefined;
    const measure = () => {
      const region = clippedRegion(target.getBoundingClientRect(), globalThis.innerWidth, globalThis.innerHeight);
      if (last === undefined || !sameRegion(last, region)) {
        last = region;
        window.setInteractiveRegion(region);
      }
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(target);
    if (alsoObserved !== null && alsoObserved !== target) observer.observe(alsoObserved);
    // The pop-in scales the surface without resizing it: measure again once it has ended.
    const animated = alsoObserved ?? target;
    animated.addEventListener("animationend", measure);
    return () => {
      observer.disconnect();
      animated.removeEventListener("animationend", measure);
      window.setInteractiveRegion(null);
    };
  }, [window, target, alsoObserved]);
}

const LABEL = "font-mono text-[10px] font-medium tracking-[0.18em] whitespace-nowrap";

function Separator() {
  return <span className={mergeClasses(LABEL, "opacity-40")}>·</span>;
}

function Dot({ blinking, className }: { blinking: boolean; className?: string }) {
  return (
    <span
      aria-hidden="true"
      className={mergeClasses("size-1.5 shrink-0 rounded-full bg-terracotta", blinking && "animate-status-blink", className)}
    />
  );
}

function ShimmerTrack({ className }: { className?: string }) {
  return (
    <span aria-hidden="true" className={mergeClasses("island-shimmer-track block h-1.5 flex-1 rounded-full", className)}>
      <span className="island-shimmer-glint block h-full w-1/2" />
    </span>
  );
}

function Row({ children, centred = false, className }: { children?: ReactNode; centred?: boolean; className?: string }) {
  return (
    <div className={mergeClasses("flex h-full min-w-0 items-center gap-2 px-4", centred && "justify-center", className)}>
      {children}
    </div>
  );
}

/**
 * A finished step, centred: a check mark, what happened and a detail. A `tight` detail (the
 * copied view's long hint) drops the letter spacing and the row packs closer, so the whole line
 * fits the view's 280 px in both languages.
 */
function Confirmation({
  label,
  detail,
  dimDetail = false,
  tight = false,
}: {
  label: string;
  detail: ReactNode;
  dimDetail?: boolean;
  tight?: boolean;
}) {
  return (
    <Row centred className={mergeClasses(tight && "gap-1.5 px-3")}>
      <Check aria-hidden="true" className="size-3.5 shrink-0 text-patina" />
      <span className={LABEL}>{label}</span>
      <Separator />
      <span className={mergeClasses(LABEL, dimDetail && "opacity-70", tight && "tracking-normal")}>{detail}</span>
    </Row>
  );
}

/** The live transcript on one line: left-aligned while it fits, else its end stays in sight. */
function TranscriptLine({ text }: { text: string }) {
  const boxRef = useRef<HTMLSpanElement>(null);
  const textRef = useRef<HTMLSpanElement>(null);
  const [overflowing, setOverflowing] = useState(false);

  useLayoutEffect(() => {
    const box = boxRef.current;
    const line = textRef.current;
    if (box === null || line === null) return undefined;
    const measure = () => setOverflowing(line.scrollWidth > box.clientWidth);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(box);
    return () => observer.disconnect();
  }, [text]);

  return (
    <span
      ref={boxRef}
      data-overflowing={overflowing || undefined}
      className={mergeClasses(
        "flex min-w-0 flex-1 overflow-hidden text-[12px] leading-none whitespace-nowrap",
        overflowing && "justify-end [mask-image:linear-gradient(to_right,transparent,black_16px)]",
      )}
    >
      <span ref={textRef} className="shrink-0">
        {text}
      </span>
    </span>
  );
}

function Dictating({ view, t }: { view: ViewOf<"dictating">; t: IslandTexts }) {
  const hasTranscript = view.transcript !== "";
  return (
    <Row>
      <Dot blinking />
      {hasTranscript ? (
        <TranscriptLine text={view.transcript} />
      ) : (
        <>
          <span className={LABEL}>{t.dictation}</span>
          {view.profileName !== null && (
            <>
              <Separator />
              <span className={mergeClasses(LABEL, "max-w-20 truncate")}>{view.profileName}</span>
            </>
          )}
        </>
      )}
      <IslandLevelBars className={hasTranscript ? "h-5 w-[120px] shrink-0" : "h-5 w-auto min-w-24 flex-1"} />
    </Row>
  );
}

function HistoryContents({
  view,
  t,
  lang,
  store,
}: {
  view: ViewOf<"history">;
  t: IslandTexts;
  lang: UiLanguage;
  store: IslandStore;
}) {
  const buttonRef = useRef<HTMLButtonElement>(null);
  const ready = view.status === "ready";

  useEffect(() => {
    const button = buttonRef.current;
    if (!ready || button === null) return undefined;
    // Registered by hand: the page must be kept from scrolling, which a passive listener cannot.
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const direction = wheelDirection(event.deltaX, event.deltaY);
      if (direction !== 0) store.moveHistory(direction);
    };
    button.addEventListener("wheel", onWheel, { passive: false });
    return () => button.removeEventListener("wheel", onWheel);
  }, [ready, store]);

  if (view.status !== "ready") {
    const status = { loading: t.history.loading, empty: t.history.empty, error: t.history.unavailable }[view.status];
    return (
      <Row>
        <span className={LABEL}>{t.history.latest}</span>
        <Separator />
        <span className={mergeClasses(LABEL, "opacity-70")}>{status}</span>
        {view.status === "loading" && <ShimmerTrack className="min-w-14" />}
      </Row>
    );
  }
  return (
    <button
      ref={buttonRef}
      type="button"
      disabled={view.copying}
      aria-label={`${t.history.copyAria}: ${view.preview}`}
      onClick={() => void store.copyHistory()}
      className="flex h-full w-full min-w-0 cursor-pointer items-center gap-2 px-4 text-left disabled:cursor-default"
    >
      <span className={LABEL}>{t.history.latest}</span>
      <Separator />
      <span className="min-w-0 flex-1 truncate text-[12px]">
        {view.copying ? <span className={LABEL}>{t.history.copying}</span> : `“${view.preview}”`}
      </span>
      <span className={mergeClasses(LABEL, "opacity-60")}>{formatStartTime(view.startedAtMs, lang)}</span>
      <span className={mergeClasses(LABEL, "opacity-60")}>
        {view.position}/{view.total}
      </span>
    </button>
  );
}

const ACTION_BUTTON =
  "inline-flex h-5 shrink-0 cursor-pointer items-center gap-1.5 rounded-[3px] px-2 font-mono text-[9px] font-bold tracking-[0.16em] disabled:cursor-default disabled:opacity-60";

function Contents({
  view,
  store,
  actions,
}: {
  view: IslandView;
  store: IslandStore;
  actions: IslandActions;
}) {
  const { t, lang } = useIslandI18n();
  switch (view.kind) {
    case "hidden":
      return null;
    case "ambient":
      return (
        <div className="flex h-full items-center justify-center px-5">
          <IslandLevelBars className="h-5 w-full max-w-40 opacity-80" />
        </div>
      );
    case "dictating":
      return <Dictating view={view} t={t} />;
    case "processing":
      return (
        <Row>
          <Sparkles aria-hidden="true" className="size-3.5 shrink-0 text-gold" />
          <span className={LABEL}>{t.processing[view.phase]}</span>
          <ShimmerTrack className="min-w-12" />
        </Row>
      );
    case "success":
      return (
        <Confirmation
          label={t.inserted}
          detail={`${view.wordCount} ${view.wordCount === 1 ? t.wordSingular : t.wordPlural}`}
        />
      );
    case "recoverable":
      return (
        <Row className="px-3">
          <TriangleAlert aria-hidden="true" className="size-3.5 shrink-0 text-terracotta" />
          <span className={LABEL}>{t.recovery.failed}</span>
          <button
            type="button"
            disabled={view.copying}
            aria-label={t.recovery.recoverAria}
            onClick={() => void actions.recover()}
            className={mergeClasses(ACTION_BUTTON, "ml-auto bg-terracotta text-marble")}
          >
            {view.copying ? t.recovery.copying : t.recovery.recover}
          </button>
        </Row>
      );
    case "copied":
      return <Confirmation label={t.copied.label} detail={t.copied.hint} dimDetail tight />;
    case "stt-blocked":
      return (
        <Row centred>
          <KeyRound aria-hidden="true" className="size-3.5 shrink-0 text-terracotta" />
          <span className={LABEL}>{t.sttBlocked[view.reason]}</span>
        </Row>
      );
    case "busy":
      return (
        <Row centred>
          <Hourglass aria-hidden="true" className="size-3.5 shrink-0 text-terracotta" />
          <span className={LABEL}>{t.busy}</span>
        </Row>
      );
    case "meeting-proposed":
      return (
        <Row>
          <Diamond aria-hidden="true" className="size-3.5 shrink-0 text-patina" />
          <span className={LABEL}>{t.meeting.label}</span>
          {view.error !== null && (
            <span className={mergeClasses(LABEL, "text-terracotta")}>{t.meeting.errors[view.error]}</span>
          )}
          <span className="ml-auto flex items-center gap-1.5">
            <button
              type="button"
              disabled={view.starting}
              aria-label={t.meeting.startAria}
              onClick={actions.startMeeting}
              className={mergeClasses(ACTION_BUTTON, "bg-marble/10 text-marble")}
            >
              <Dot blinking={view.starting} />
              {t.meeting.rec}
            </button>
            <button
              type="button"
              aria-label={t.meeting.dismissAria}
              onClick={actions.dismissMeeting}
              className={mergeClasses(ACTION_BUTTON, "px-1 text-marble/60")}
            >
              <X aria-hidden="true" className="size-3" />
            </button>
          </span>
        </Row>
      );
    case "meeting-recording":
      return (
        <Row className="group">
          <Diamond aria-hidden="true" className="size-3.5 shrink-0 text-patina" />
          <span className={LABEL}>{t.meeting.label}</span>
          <Separator />
          <span className={mergeClasses(LABEL, "inline-flex items-center gap-1.5 text-terracotta")}>
            <Dot blinking />
            {t.meeting.rec}
          </span>
          <Separator />
          <span className={mergeClasses(LABEL, "tabular-nums")}>
            {view.reconnecting ? t.meeting.reconnecting : formatElapsed(view.elapsedSeconds)}
          </span>
          <span className="ml-auto flex max-w-0 items-center gap-1 overflow-hidden transition-[max-width] duration-200 group-hover:max-w-32 motion-reduce:transition-none">
            <button
              type="button"
              aria-label={view.muted ? t.meeting.unmuteAria : t.meeting.muteAria}
              onClick={actions.toggleMute}
              className={mergeClasses(ACTION_BUTTON, "bg-marble/10 text-marble")}
            >
              {view.muted ? t.meeting.unmute : t.meeting.mute}
            </button>
            <button
              type="button"
              aria-label={t.meeting.stopAria}
              onClick={actions.stopMeeting}
              className={mergeClasses(ACTION_BUTTON, "bg-terracotta text-marble")}
            >
              {t.meeting.stop}
            </button>
          </span>
        </Row>
      );
    case "meeting-completed":
      return <Confirmation label={t.meeting.completed} detail={`${view.durationMinutes} ${t.meeting.minuteShort}`} />;
    case "history":
      return <HistoryContents view={view} t={t} lang={lang} store={store} />;
  }
}

export interface IslandBarProps {
  store: IslandStore;
  window: RegionTarget;
  actions: IslandActions;
}

export function IslandBar({ store, window, actions }: IslandBarProps) {
  const { t } = useIslandI18n();
  const state = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const view = toIslandView(state);
  const interactive = isInteractive(view);
  const badge = isUpdateBadgeVisible(state);
  const visible = view.kind !== "hidden";
  const [surface, setSurface] = useState<HTMLDivElement | null>(null);
  const [badgeButton, setBadgeButton] = useState<HTMLButtonElement | null>(null);

  const target = interactive ? surface : badge ? badgeButton : null;
  useInteractiveRegion(window, target, target === badgeButton ? surface : null);

  return (
    <div className="flex h-full w-full items-start justify-center overflow-hidden">
      <div
        // Re-created when the bar appears or disappears, so that it pops in.
        key={visible ? "visible" : "hidden"}
        ref={setSurface}
        data-state={view.kind}
        aria-live="polite"
        aria-atomic="true"
        aria-hidden={visible ? undefined : true}
        onPointerEnter={() => void store.openHistory()}
        onPointerLeave={store.closeHistory}
        style={{ width: view.width }}
        className={mergeClasses(
          "island-pop relative h-9 max-h-9 min-h-9 overflow-hidden rounded-b-2xl border-x border-b border-t-0",
          "border-marble/10 bg-machine-black text-marble",
          "shadow-[0_20px_25px_-5px_rgb(0_0_0/0.45),0_8px_10px_-6px_rgb(0_0_0/0.45)]",
          "transition-[width] duration-500 ease-[cubic-bezier(0.34,1.4,0.64,1)] motion-reduce:transition-none",
        )}
      >
        <div key={view.kind} className={mergeClasses("island-content-in h-full", badge && "pr-7 [&>*]:pr-0")}>
          <Contents view={view} store={store} actions={actions} />
        </div>
        {badge && (
          <button
            ref={setBadgeButton}
            type="button"
            aria-label={t.update.restartAria}
            title={t.update.restartAria}
            onClick={actions.restart}
            className="absolute right-2 bottom-2 grid size-5 cursor-pointer place-items-center rounded-full text-gold/75"
          >
            <RotateCw aria-hidden="true" className="size-3" />
          </button>
        )}
      </div>
    </div>
  );
}
