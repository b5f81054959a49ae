// The screen-recording, accessibility and notification steps: one permission read by the
// watcher, a tile showing it, and the buttons that ask for it or move on.

import type { ReactNode } from "react";
import type { OnboardingStep } from "../../frame/backend-catalogue.ts";
import { Button } from "../../ui/index.ts";
import { ATTENTION_CLASS, OnboardingStepShell, PermissionTile } from "./step-shell.tsx";
import { useMoveOn } from "./use-onboarding.ts";
import { usePermissionWatcher } from "./use-permission-watcher.ts";

export interface PermissionStepTexts {
  eyebrow: string;
  titleGranted: string;
  titleNeed: string;
  descGranted: string;
  descNeed: string;
  btnContinue: string;
  btnRequest: string;
  btnRecheck?: string;
}

export interface PermissionStepProps<T> {
  check: () => Promise<T>;
  isGranted: (answer: T) => boolean;
  /** Asks for the permission (the system's prompt, its settings); a failure stops the rest. */
  request: () => Promise<unknown>;
  icon: ReactNode;
  texts: PermissionStepTexts;
  /** Where the walk goes on: the step stored and the path opened. */
  next: { step: OnboardingStep; path: string };
  /** The request button pulses to draw the eye. */
  pulse?: boolean;
  /** The way past without the permission, as a ghost button or as the hint. */
  skip?: { label: string; as: "button" | "hint" };
}

export function PermissionStep<T>({ check, isGranted, request, icon, texts, next, pulse = true, skip }: PermissionStepProps<T>) {
  const { status, recheck } = usePermissionWatcher(check);
  const { moveOn, isAdvancing } = useMoveOn();
  const granted = status !== "checking" && isGranted(status);
  const goOn = () => void moveOn(next.step, next.path);

  const ask = async () => {
    try {
      await request();
    } catch {
      // The user can press again or recheck.
      return;
    }
    await recheck();
  };

  const skipButton =
    skip === undefined ? null : skip.as === "button" ? (
      <Button variant="ghost" size="lg" disabled={isAdvancing} onClick={goOn}>
        {skip.label}
      </Button>
    ) : (
      <button
        type="button"
        disabled={isAdvancing}
        onClick={goOn}
        className="cursor-pointer font-mono font-bold tracking-[0.12em] uppercase underline"
      >
        {skip.label}
      </button>
    );

  return (
    <OnboardingStepShell
      eyebrow={texts.eyebrow}
      visual={<PermissionTile granted={granted} icon={icon} />}
      title={granted ? texts.titleGranted : texts.titleNeed}
      description={granted ? texts.descGranted : texts.descNeed}
      actions={
        granted ? (
          <Button variant="primary" size="lg" disabled={isAdvancing} onClick={goOn}>
            {texts.btnContinue}
          </Button>
        ) : (
          <>
            <Button variant="primary" size="lg" className={pulse ? ATTENTION_CLASS : undefined} onClick={() => void ask()}>
              {texts.btnRequest}
            </Button>
            {texts.btnRecheck !== undefined && (
              <Button size="lg" onClick={() => void recheck()}>
                {texts.btnRecheck}
              </Button>
            )}
            {skip?.as === "button" && skipButton}
          </>
        )
      }
      hint={!granted && skip?.as === "hint" ? skipButton : undefined}
    />
  );
}
