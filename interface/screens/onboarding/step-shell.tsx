// The page shell every onboarding step is drawn in, and the pieces the permission steps share.

import type { ReactNode } from "react";
import { mergeClasses } from "../../ui/index.ts";

export interface OnboardingStepShellProps {
  eyebrow?: ReactNode;
  visual?: ReactNode;
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  actions?: ReactNode;
  hint?: ReactNode;
}

export function OnboardingStepShell({ eyebrow, visual, title, description, children, actions, hint }: OnboardingStepShellProps) {
  return (
    <div data-slot="onboarding-step" className="mx-auto flex w-full max-w-[640px] flex-col items-center gap-5 text-center">
      {eyebrow !== undefined && (
        <span
          data-slot="onboarding-eyebrow"
          className="rounded-full border-2 border-primary bg-primary/10 px-2.5 py-0.5 font-mono text-xs font-bold tracking-[0.12em] text-primary uppercase"
        >
          {eyebrow}
        </span>
      )}
      {visual}
      <h1 className="text-[32px] leading-[1.1] font-bold tracking-[-0.03em]">{title}</h1>
      {description !== undefined && <p className="max-w-[480px] text-muted-foreground">{description}</p>}
      {children}
      {actions !== undefined && <div className="mt-3 flex flex-wrap items-center justify-center gap-3">{actions}</div>}
      {hint !== undefined && (
        <div className="font-mono text-xs font-bold tracking-[0.12em] text-disabled-foreground uppercase">{hint}</div>
      )}
    </div>
  );
}

/** The attention pulse of a button that asks to be pressed. */
export const ATTENTION_CLASS = "animate-pulse-attention";

function LineIcon({ children }: { children: ReactNode }) {
  return (
    <svg
      viewBox="0 0 24 24"
      width="48"
      height="48"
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

export const MONITOR_ICON = (
  <LineIcon>
    <rect x="2.5" y="4" width="19" height="12.5" rx="1.5" />
    <path d="M8 20.5h8M12 16.5v4" />
    <path d="M9.5 11.5a3.5 3.5 0 0 1 5 0" />
  </LineIcon>
);

export const POINTER_ICON = (
  <LineIcon>
    <path d="M5 3l13 7.5-5.8 1.6L15.5 19l-2.6 1.3-3.3-6.8L5 17.5z" />
  </LineIcon>
);

export const BELL_ICON = (
  <LineIcon>
    <path d="M6 16V11a6 6 0 1 1 12 0v5l1.5 2h-15z" />
    <path d="M10 20.5a2 2 0 0 0 4 0" />
  </LineIcon>
);

/** The 120 px tile of a permission step: accent when granted, card otherwise. */
export function PermissionTile({ granted, icon }: { granted: boolean; icon: ReactNode }) {
  return (
    <div
      data-slot="permission-tile"
      data-granted={granted}
      className={mergeClasses(
        "flex size-[120px] items-center justify-center rounded-2xl border-3 border-border transition-colors duration-200",
        granted
          ? "bg-primary text-primary-foreground shadow-[6px_6px_0_0_var(--accent-color)]"
          : "bg-card text-foreground shadow-[6px_6px_0_0_var(--border-color)]",
      )}
    >
      {icon}
    </div>
  );
}
