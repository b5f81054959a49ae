import { cva, type VariantProps } from "class-variance-authority";
import type { ComponentProps } from "react";
import { mergeClasses } from "./merge-classes.ts";

// The frame shared by fields: canvas background, 3 px border, 2 px shadow, a
// lift on hover, the accent on focus and crimson when marked invalid.
const fieldFrame = [
  "w-full min-w-0 rounded-sm border-3 border-border bg-canvas text-foreground outline-none",
  "shadow-[2px_2px_0_0_var(--border-color)] placeholder:text-muted-foreground",
  "transition-[transform,box-shadow,border-color,background-color] duration-100 ease-brutal",
  "selection:bg-primary selection:text-primary-foreground",
  "hover:-translate-px hover:shadow-[3px_3px_0_0_var(--border-color)]",
  "focus:-translate-px focus:border-primary focus:shadow-[3px_3px_0_0_var(--accent-color)]",
  "aria-invalid:border-crimson aria-invalid:shadow-[3px_3px_0_0_var(--crimson)]",
  "disabled:pointer-events-none disabled:opacity-45",
];

export const inputVariants = cva(fieldFrame, {
  variants: {
    size: {
      sm: "h-[22px] border-2 px-2 py-[3px] text-sm",
      default: "h-[26px] px-2.5 py-[5px] text-base",
      lg: "h-8 px-3 py-[7px] text-md",
    },
  },
  defaultVariants: { size: "default" },
});

export type InputProps = Omit<ComponentProps<"input">, "size"> & VariantProps<typeof inputVariants>;

export function Input({ className, size, type = "text", ...props }: InputProps) {
  return <input data-slot="input" type={type} className={mergeClasses(inputVariants({ size }), className)} {...props} />;
}

export function Textarea({ className, ...props }: ComponentProps<"textarea">) {
  return (
    <textarea
      data-slot="textarea"
      className={mergeClasses(
        fieldFrame,
        "min-h-[70px] resize-y px-2.5 py-[7px] font-mono text-sm leading-[1.55]",
        className,
      )}
      {...props}
    />
  );
}

export function MetaLabel({ className, ...props }: ComponentProps<"span">) {
  return (
    <span
      data-slot="meta-label"
      className={mergeClasses(
        "font-mono text-[10px] font-bold tracking-[0.1em] text-muted-foreground uppercase",
        className,
      )}
      {...props}
    />
  );
}
