import { cva, type VariantProps } from "class-variance-authority";
import { Slot } from "radix-ui";
import type { ComponentProps } from "react";
import { mergeClasses } from "./merge-classes.ts";

export const badgeVariants = cva(
  [
    "inline-flex w-fit shrink-0 items-center gap-1 rounded-full border-2 border-border px-[7px] py-[2px]",
    "font-mono text-[10px] leading-[1.4] font-bold tracking-[0.04em] whitespace-nowrap uppercase",
    "[&_svg]:pointer-events-none [&_svg]:size-3",
  ],
  {
    variants: {
      variant: {
        default: "bg-elevated text-foreground",
        primary: "bg-primary text-primary-foreground",
        terracotta: "bg-terracotta text-terracotta-fg",
        aegean: "bg-aegean text-aegean-fg",
        olive: "bg-olive text-olive-fg",
        gold: "bg-gold text-gold-fg",
        crimson: "bg-crimson text-crimson-fg",
        hyacinth: "bg-hyacinth text-hyacinth-fg",
        patina: "bg-patina text-patina-fg",
        ghost: "bg-transparent text-foreground",
        serif: "border-0 bg-transparent px-0 font-serif text-[10px] tracking-[0.32em] text-terracotta-deep",
      },
    },
    defaultVariants: { variant: "default" },
  },
);

export type BadgeProps = ComponentProps<"span"> & VariantProps<typeof badgeVariants> & { asChild?: boolean };

export function Badge({ className, variant, asChild = false, ...props }: BadgeProps) {
  const Comp = asChild ? Slot.Root : "span";
  return (
    <Comp
      data-slot="badge"
      data-variant={variant ?? "default"}
      className={mergeClasses(badgeVariants({ variant }), className)}
      {...props}
    />
  );
}
