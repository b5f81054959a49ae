import { cva, type VariantProps } from "class-variance-authority";
import type { ComponentProps } from "react";
import { mergeClasses } from "./merge-classes.ts";

export const alertVariants = cva(
  [
    "group/alert grid grid-cols-[auto_1fr] gap-x-2.5 gap-y-0.5 rounded-md border-3 border-border bg-surface px-[11px] py-[9px]",
    "text-base text-foreground [&>svg]:size-3.5 [&>svg]:translate-y-0.5",
  ],
  {
    variants: {
      variant: {
        default: "shadow-[5px_5px_0_0_var(--border-color)] [--alert-box:var(--bg-elevated)] [--alert-box-ink:var(--text-primary)]",
        ok: "shadow-[3px_3px_0_0_var(--accent-color)] [--alert-box:var(--accent-color)] [--alert-box-ink:var(--accent-ink)]",
        warn: "shadow-[3px_3px_0_0_var(--gold)] [--alert-box:var(--gold)] [--alert-box-ink:var(--gold-fg)]",
        err: "shadow-[3px_3px_0_0_var(--crimson)] [--alert-box:var(--crimson)] [--alert-box-ink:var(--crimson-fg)]",
        info: "shadow-[3px_3px_0_0_var(--aegean)] [--alert-box:var(--aegean)] [--alert-box-ink:var(--aegean-fg)]",
      },
    },
    defaultVariants: { variant: "default" },
  },
);

export type AlertProps = ComponentProps<"div"> & VariantProps<typeof alertVariants>;

export function Alert({ className, variant, ...props }: AlertProps) {
  return (
    <div
      role="alert"
      data-slot="alert"
      data-variant={variant ?? "default"}
      className={mergeClasses(alertVariants({ variant }), className)}
      {...props}
    />
  );
}

export function AlertIcon({ className, ...props }: ComponentProps<"span">) {
  return (
    <span
      data-slot="alert-icon"
      className={mergeClasses(
        "row-span-2 inline-flex size-[22px] items-center justify-center rounded-[3px] border-2 border-border",
        "bg-(--alert-box) text-(--alert-box-ink) [&_svg]:size-3.5",
        className,
      )}
      {...props}
    />
  );
}

export function AlertTitle({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="alert-title" className={mergeClasses("col-start-2 font-bold", className)} {...props} />;
}

export function AlertDescription({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      data-slot="alert-description"
      className={mergeClasses("col-start-2 text-sm text-muted-foreground", className)}
      {...props}
    />
  );
}
