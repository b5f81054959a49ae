import { cva, type VariantProps } from "class-variance-authority";
import { Fragment, type ComponentProps, type ReactNode } from "react";
import { mergeClasses } from "./merge-classes.ts";

export const kbdVariants = cva(
  "inline-flex items-center justify-center border-border bg-surface font-mono leading-none font-bold text-foreground",
  {
    variants: {
      size: {
        xs: "h-[14px] min-w-[14px] rounded-[3px] border-[1.5px] px-[3px] text-[9px] shadow-[1px_1px_0_0_var(--border-color)]",
        sm: "h-[18px] min-w-[18px] rounded-xs border-2 px-[5px] text-[10px] shadow-[1.5px_1.5px_0_0_var(--border-color)]",
        default: "h-[22px] min-w-[22px] rounded-xs border-2 px-1.5 text-base shadow-[2px_2px_0_0_var(--border-color)]",
        md: "h-[22px] min-w-[22px] rounded-xs border-2 px-1.5 text-base shadow-[3px_3px_0_0_var(--border-color)]",
        lg: "h-7 min-w-7 rounded-xs border-3 px-2 text-md shadow-[5px_5px_0_0_var(--border-color)]",
      },
    },
    defaultVariants: { size: "sm" },
  },
);

export type KbdProps = ComponentProps<"kbd"> & VariantProps<typeof kbdVariants>;

export function Kbd({ className, size, ...props }: KbdProps) {
  return <kbd data-slot="kbd" className={mergeClasses(kbdVariants({ size }), className)} {...props} />;
}

export type KbdComboProps = ComponentProps<"span"> &
  VariantProps<typeof kbdVariants> & {
    /** The keys, in order; a plus sign is drawn between two keys. */
    keys?: readonly ReactNode[];
  };

export function KbdCombo({ className, size, keys, children, ...props }: KbdComboProps) {
  return (
    <span data-slot="kbd-combo" className={mergeClasses("inline-flex items-center gap-[3px]", className)} {...props}>
      {keys?.map((key, index) => (
        <Fragment key={index}>
          {index > 0 && <KbdComboPlus />}
          <Kbd size={size}>{key}</Kbd>
        </Fragment>
      ))}
      {children}
    </span>
  );
}

export function KbdComboPlus({ className, ...props }: ComponentProps<"span">) {
  return (
    <span
      data-slot="kbd-combo-plus"
      aria-hidden="true"
      className={mergeClasses("font-mono text-[10px] font-bold text-muted-foreground", className)}
      {...props}
    >
      +
    </span>
  );
}
