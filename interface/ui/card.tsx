import { cva, type VariantProps } from "class-variance-authority";
import type { ComponentProps } from "react";
import { mergeClasses } from "./merge-classes.ts";

export const cardVariants = cva(
  [
    "flex flex-col rounded-md border-3 border-border bg-surface p-3 text-foreground",
    "transition-[transform,box-shadow,border-color,background-color] duration-100 ease-brutal",
  ],
  {
    variants: {
      variant: {
        default: "shadow-[5px_5px_0_0_var(--border-color)]",
        primary: "shadow-[4px_4px_0_0_var(--accent-color)]",
        terracotta: "shadow-[4px_4px_0_0_var(--terracotta)]",
        aegean: "shadow-[4px_4px_0_0_var(--aegean)]",
        olive: "shadow-[4px_4px_0_0_var(--olive)]",
        gold: "shadow-[4px_4px_0_0_var(--gold)]",
        crimson: "shadow-[4px_4px_0_0_var(--crimson)]",
        hyacinth: "shadow-[4px_4px_0_0_var(--hyacinth)]",
        patina: "shadow-[4px_4px_0_0_var(--patina)]",
        flat: "shadow-none",
        inset: "border-border-subtle bg-canvas shadow-none",
        "solid-accent": "bg-primary text-primary-foreground shadow-[4px_4px_0_0_var(--border-color)]",
      },
      interactive: { true: "cursor-pointer hover:-translate-px", false: "" },
    },
    compoundVariants: [
      {
        variant: "default",
        interactive: true,
        className: "shadow-[3px_3px_0_0_var(--border-color)] hover:shadow-[4px_4px_0_0_var(--border-color)]",
      },
    ],
    defaultVariants: { variant: "default", interactive: false },
  },
);

export type CardProps = ComponentProps<"div"> & VariantProps<typeof cardVariants>;

export function Card({ className, variant, interactive, ...props }: CardProps) {
  return <div data-slot="card" className={mergeClasses(cardVariants({ variant, interactive }), className)} {...props} />;
}

export function CardHeader({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      data-slot="card-header"
      className={mergeClasses(
        "mb-2 flex flex-row items-center justify-between text-[10px] font-bold tracking-[0.1em] text-muted-foreground uppercase",
        className,
      )}
      {...props}
    />
  );
}

export function CardTitle({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="card-title" className={mergeClasses("text-lg leading-none font-bold", className)} {...props} />;
}

export function CardContent({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="card-content" className={mergeClasses("flex flex-col gap-2", className)} {...props} />;
}
