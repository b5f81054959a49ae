// The frame of the onboarding walk: the drag strip, the top bar with the brand, the progress
// pills and the skip button, and the step's screen below.

import { Outlet, useNavigate, useRouterState } from "@tanstack/react-router";
import { BrandMonogram } from "../../frame/brand.tsx";
import { useI18n } from "../../frame/i18n.tsx";
import { DRAG_REGION_ATTRIBUTE } from "../../frame/shell-layout.tsx";
import { mergeClasses } from "../../ui/index.ts";
import { DONE_PATH, onboardingSteps, pillStates, progressIndex, type PillState } from "./steps.ts";
import { useOnboarding } from "./use-onboarding.ts";

const dragRegion = { [DRAG_REGION_ATTRIBUTE]: "" };

const PILL_CLASS: Record<PillState, string> = {
  done: "border-primary bg-primary",
  active: "border-primary bg-primary ring-2 ring-primary/25",
  todo: "border-border-subtle bg-muted",
};

export function OnboardingProgress({ current }: { current: number }) {
  const { t } = useI18n();
  const states = pillStates(current, onboardingSteps().length);
  return (
    <nav aria-label={t.onboarding.topbar.progressAria} className="flex items-center gap-1.5">
      {states.map((state, i) => (
        <span
          key={i}
          data-slot="onboarding-pill"
          data-state={state}
          className={mergeClasses("h-1 w-7 rounded-full border-2 transition-colors duration-200", PILL_CLASS[state])}
        />
      ))}
    </nav>
  );
}

function SkipButton() {
  const { t } = useI18n();
  const navigate = useNavigate();
  const { advance, isAdvancing } = useOnboarding();
  const skip = async () => {
    try {
      await advance("completed");
    } catch {
      // The user stays on the step and may press again.
      return;
    }
    await navigate({ to: DONE_PATH });
  };
  return (
    <button
      type="button"
      disabled={isAdvancing}
      onClick={() => void skip()}
      className="cursor-pointer font-mono text-xs font-bold tracking-[0.12em] text-muted-foreground uppercase hover:text-foreground disabled:cursor-default"
    >
      {t.onboarding.topbar.skipSetup}
    </button>
  );
}

export function OnboardingLayout() {
  const { t } = useI18n();
  // The path of the step on screen: while a navigation is under way the location already
  // names the next page but the step's screen is still shown, and must not be re-created.
  const pathname = useRouterState({ select: (state) => state.matches.at(-1)?.pathname ?? state.location.pathname });
  const current = progressIndex(pathname);
  return (
    <div className="flex h-full w-full flex-col bg-background">
      <div {...dragRegion} className="h-8 shrink-0" />
      <header
        {...dragRegion}
        className="flex shrink-0 items-center justify-between gap-4 border-b-3 border-border-subtle px-5 py-4"
      >
        <div className="flex items-center gap-2 font-mono font-bold tracking-[0.12em] uppercase">
          <BrandMonogram height={18} width={35} />
          <span>{t.onboarding.topbar.brand}</span>
          <span className="rounded-full border border-border-subtle px-1.5 text-[9px] text-disabled-foreground">
            {t.onboarding.topbar.beta}
          </span>
        </div>
        <OnboardingProgress current={current} />
        {current >= 0 ? <SkipButton /> : <div data-slot="skip-placeholder" className="w-20" />}
      </header>
      {/* 32 px free above and below the step: 24 px here and 8 px inside the step's box, so that
          the offset shadows at the step's edges lie within the box that is re-created at each
          step. The web view repaints only that box when a step goes: a translucent (disabled)
          button's shadow below it would stay on the screen as a stray bar. */}
      <section className="flex min-h-0 flex-1 flex-col items-center overflow-y-auto px-10 py-6">
        <div key={pathname} className="my-auto flex w-full animate-fade-in-up justify-center py-2">
          <Outlet />
        </div>
      </section>
    </div>
  );
}

export const component = OnboardingLayout;
