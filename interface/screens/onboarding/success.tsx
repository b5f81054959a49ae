// The end of the walk: stores it as finished once, then counts down into the application.

import { useNavigate } from "@tanstack/react-router";
import { Check } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useI18n } from "../../frame/i18n.tsx";
import { DONE_PATH } from "./steps.ts";
import { useOnboarding } from "./use-onboarding.ts";

export const COUNTDOWN_START = 2;
export const COUNTDOWN_TICK_MS = 900;

export function SuccessStep() {
  const { t } = useI18n();
  const texts = t.onboarding.success;
  const navigate = useNavigate();
  const { advance } = useOnboarding();
  const [count, setCount] = useState(COUNTDOWN_START);
  const [written, setWritten] = useState(false);
  const [countedDown, setCountedDown] = useState(false);
  const stored = useRef(false);
  const countRef = useRef(COUNTDOWN_START);

  useEffect(() => {
    if (stored.current) return;
    stored.current = true;
    // The application opens only once the walk is stored as finished; a failed write keeps
    // the user here, as any step whose write failed does.
    advance("completed").then(
      () => setWritten(true),
      () => undefined,
    );
  }, [advance]);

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
    if (written && countedDown) void navigate({ to: DONE_PATH });
  }, [written, countedDown, navigate]);

  return (
    <div className="mx-auto flex max-w-[640px] animate-fade-in-up flex-col items-center gap-5 text-center">
      <div className="flex size-24 animate-pop-in items-center justify-center rounded-full border-3 border-border bg-primary text-primary-foreground shadow-[6px_6px_0_0_var(--border-color)]">
        <Check size={44} strokeWidth={3} />
      </div>
      <h1 className="text-[28px] font-bold">{texts.title}</h1>
      <p className="max-w-[420px] text-center text-muted-foreground">{texts.description}</p>
      <p data-slot="countdown" className="font-mono text-sm font-bold text-muted-foreground">
        {texts.countdownPrefix}
        {count}
        {texts.countdownSuffix}
      </p>
    </div>
  );
}

export const component = SuccessStep;
