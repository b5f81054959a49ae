// The first screen of the walk: what the program does and the way in, resuming at the step
// the back-end has stored.

import { useNavigate } from "@tanstack/react-router";
import { ArrowRight } from "lucide-react";
import { Fragment } from "react";
import { BrandMonogram } from "../../frame/brand.tsx";
import { useI18n } from "../../frame/i18n.tsx";
import { isMacDesktop } from "../../frame/platform.ts";
import { Button } from "../../ui/index.ts";
import { OnboardingStepShell } from "./step-shell.tsx";
import { DONE_PATH, pathOfOnboardingStep } from "./steps.ts";
import { useOnboarding } from "./use-onboarding.ts";

export function WelcomeStep() {
  const { t } = useI18n();
  const texts = t.onboarding.welcome;
  const navigate = useNavigate();
  const { status } = useOnboarding();
  const mac = isMacDesktop();
  const meta = mac ? [texts.meta1, texts.meta2, texts.meta3] : texts.metaWindows;

  const start = () => {
    const to = status === undefined || status.completed ? DONE_PATH : pathOfOnboardingStep(status.step);
    void navigate({ to });
  };

  return (
    <OnboardingStepShell
      visual={
        <div className="flex size-32 -rotate-3 items-center justify-center rounded-[28px] border-3 border-border bg-card shadow-[8px_8px_0_0_var(--accent-color)]">
          <BrandMonogram height={56} width={108} />
        </div>
      }
      title={texts.title}
      description={mac ? texts.description : texts.descriptionWindows}
      actions={
        <Button variant="primary" size="xl" onClick={start}>
          {texts.getStarted}
          <ArrowRight />
        </Button>
      }
      hint={texts.takesSeconds}
    >
      <div className="flex items-center gap-2 font-mono text-xs font-bold tracking-[0.12em] text-muted-foreground uppercase">
        {meta.map((item, i) => (
          <Fragment key={item}>
            {i > 0 && <span aria-hidden="true" className="size-1 rounded-full bg-current" />}
            <span>{item}</span>
          </Fragment>
        ))}
      </div>
    </OnboardingStepShell>
  );
}

export const component = WelcomeStep;
