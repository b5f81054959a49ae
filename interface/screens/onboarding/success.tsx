// The end of the walk: stores it as finished, then counts down into the application. A write
// that fails is tried again until it lands, and the user can always press on.

import { useNavigate } from "@tanstack/react-router";
import { Check } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useI18n } from "../../frame/i18n.tsx";
import { Button } from "../../ui/index.ts";
import { DONE_PATH } from "./steps.ts";
import { useOnboarding } from "./use-onboarding.ts";

export const COUNTDOWN_START = 2;
export const COUNTDOWN_TICK_MS = 900;
/** First wait before a failed "completed" write is tried again; it doubles up to the cap. */
export const WRITE_RETRY_FIRST_MS = 1000;
export const WRITE_RETRY_MAX_MS = 30_000;

type WriteState = "writing" | "failed" | "written";

export function SuccessStep() {
  const { t } = useI18n();
  const texts = t.onboarding.success;
  const navigate = useNavigate();
  const { advance } = useOnboarding();
  const [count, setCount] = useState(COUNTDOWN_START);
  const [write, setWrite] = useState<WriteState>("writing");
  const [countedDown, setCountedDown] = useState(false);
  const [wantsOut, setWantsOut] = useState(false);
  const [hasFailed, setHasFailed] = useState(false);
  const countRef = useRef(COUNTDOWN_START);
  const inFlight = useRef(false);
  const retryTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const retryDelay = useRef(WRITE_RETRY_FIRST_MS);
  const left = useRef(false);

  // The application opens only once the walk is stored as finished (the route guard would send
  // the user back otherwise); a failed write is tried again with a growing pause.
  const store = useCallback(() => {
    if (inFlight.current || left.current) return;
    if (retryTimer.current !== null) {
      clearTimeout(retryTimer.current);
      retryTimer.current = null;
    }
    inFlight.current = true;
    setWrite("writing");
    advance("completed").then(
      () => {
        inFlight.current = false;
        if (!left.current) setWrite("written");
      },
      () => {
        inFlight.current = false;
        if (left.current) return;
        setWrite("failed");
        setHasFailed(true);
        const delay = retryDelay.current;
        retryDelay.current = Math.min(delay * 2, WRITE_RETRY_MAX_MS);
        retryTimer.current = setTimeout(() => {
          retryTimer.current = null;
          store();
        }, delay);
      },
    );
  }, [advance]);

  const started = useRef(false);
  useEffect(() => {
    left.current = false;
    if (!started.current) {
      started.current = true;
      store();
    }
    return () => {
      left.current = true;
      if (retryTimer.current !== null) clearTimeout(retryTimer.current);
      retryTimer.current = null;
      // A remount (strict mode) picks the write up again.
      started.current = false;
    };
  }, [store]);

  useEffect(() => {
    countRef.current = COUNTDOWN_START;
    const timer = setInterval(() => {
      if (countRef.current <= 1) {
        clearInterval(timer);
        setCountedDown(true);
        return;
      }
      countRef.current -= 1;
      setCount(countRef.current);
    }, COUNTDOWN_TICK_MS);
    return () => clearInterval(timer);
  }, []);

  useEffect(() => {
    if (write === "written" && (countedDown || wantsOut)) void navigate({ to: DONE_PATH });
  }, [write, countedDown, wantsOut, navigate]);

  const openNow = () => {
    setWantsOut(true);
    if (write === "failed") store();
  };

  return (
    <div className="mx-auto flex max-w-[640px] animate-fade-in-up flex-col items-center gap-5 text-center">
      <div className="flex size-24 animate-pop-in items-center justify-center rounded-full border-3 border-border bg-primary text-primary-foreground shadow-[6px_6px_0_0_var(--border-color)]">
        <Check size={44} strokeWidth={3} />
      </div>
      <h1 className="text-[28px] font-bold">{texts.title}</h1>
      <p className="max-w-[420px] text-center text-muted-foreground">{texts.description}</p>
      {hasFailed && write !== "written" ? (
        <p role="status" className="max-w-[420px] text-center text-sm font-semibold text-destructive">
          {texts.saveFailed}
        </p>
      ) : (
        <p data-slot="countdown" className="font-mono text-sm font-bold text-muted-foreground">
          {texts.countdownPrefix}
          {count}
          {texts.countdownSuffix}
        </p>
      )}
      <Button variant="primary" size="lg" onClick={openNow} disabled={wantsOut && write === "writing"}>
        {texts.openNow}
      </Button>
    </div>
  );
}

export const component = SuccessStep;
