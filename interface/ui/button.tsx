import { cva, type VariantProps } from "class-variance-authority";
import { Slot } from "radix-ui";
import type { ComponentProps } from "react";
import { mergeClasses } from "./merge-classes.ts";

// The shadow colour of an element is --kit-shadow; sizes give the offsets,
// variants the colour.
export const buttonVariants = cva(
  [
    "inline-flex shrink-0 items-center justify-center gap-1.5 whitespace-nowrap font-bold select-none outline-none",
    "cursor-pointer border-3 border-border [--kit-shadow:var(--border-color)]",
    "transition-[transform,box-shadow,border-color,background-color] duration-100 ease-brutal",
    "disabled:pointer-events-none disabled:opacity-45 aria-disabled:pointer-events-none aria-disabled:opacity-45",
    "[&_svg]:pointer-events-none [&_svg]:shrink-0",
  ],
  {
    variants: {
      variant: {
        default: "bg-surface text-foreground hover:bg-elevated",
        primary: "bg-primary text-primary-foreground",
        ghost: "border-transparent bg-transparent text-foreground hover:bg-elevated",
        danger: "border-crimson bg-surface text-crimson",
        terracotta: "bg-terracotta text-terracotta-fg",
        aegean: "bg-aegean text-aegean-fg",
        olive: "bg-olive text-olive-fg",
        gold: "bg-gold text-gold-fg",
        crimson: "bg-crimson text-crimson-fg",
        hyacinth: "bg-hyacinth text-hyacinth-fg",
        patina: "bg-patina text-patina-fg",
      },
      size: {
        xs: [
          "h-5 gap-[3px] rounded-xs border-2 px-[7px] text-xs [&_svg:not([class*='size-'])]:size-3",
          "shadow-[2px_2px_0_0_var(--kit-shadow)] hover:-translate-px hover:shadow-[3px_3px_0_0_var(--kit-shadow)]",
          "active:translate-[2px] active:shadow-none",
        ],
        sm: [
          "h-[22px] gap-1 rounded-sm border-2 px-[9px] text-sm [&_svg:not([class*='size-'])]:size-3.5",
          "shadow-[2px_2px_0_0_var(--kit-shadow)] hover:-translate-px hover:shadow-[3px_3px_0_0_var(--kit-shadow)]",
          "active:translate-[2px] active:shadow-none",
        ],
        default: [
          "h-[26px] gap-[5px] rounded-sm px-[11px] text-base [&_svg:not([class*='size-'])]:size-3.5",
          "shadow-[3px_3px_0_0_var(--kit-shadow)] hover:-translate-px hover:shadow-[4px_4px_0_0_var(--kit-shadow)]",
          "active:translate-[3px] active:shadow-none",
        ],
        md: [
          "h-[30px] gap-1.5 rounded-md px-3.5 text-md [&_svg:not([class*='size-'])]:size-4",
          "shadow-[4px_4px_0_0_var(--kit-shadow)] hover:-translate-[2px] hover:shadow-[6px_6px_0_0_var(--kit-shadow)]",
          "active:translate-[4px] active:shadow-none",
        ],
        lg: [
          "h-[38px] gap-[7px] rounded-md px-[18px] text-lg [&_svg:not([class*='size-'])]:size-5",
          "shadow-[5px_5px_0_0_var(--kit-shadow)] hover:-translate-[2px] hover:shadow-[7px_7px_0_0_var(--kit-shadow)]",
          "active:translate-[5px] active:shadow-none",
        ],
        xl: [
          "h-[52px] gap-[9px] rounded-md px-[22px] text-xl [&_svg:not([class*='size-'])]:size-5",
          "shadow-[6px_6px_0_0_var(--kit-shadow)] hover:-translate-[2px] hover:shadow-[8px_8px_0_0_var(--kit-shadow)]",
          "active:translate-[6px] active:shadow-none",
        ],
        icon: [
          "size-[26px] rounded-sm p-0 [&_svg:not([class*='size-'])]:size-3.5",
          "shadow-[3px_3px_0_0_var(--kit-shadow)] hover:-translate-px hover:shadow-[4px_4px_0_0_var(--kit-shadow)]",
          "active:translate-[3px] active:shadow-none",
        ],
        "icon-xs": [
          "size-5 rounded-xs border-2 p-0 [&_svg:not([class*='size-'])]:size-2.5",
          "shadow-[2px_2px_0_0_var(--kit-shadow)] hover:-translate-px hover:shadow-[3px_3px_0_0_var(--kit-shadow)]",
          "active:translate-[2px] active:shadow-none",
        ],
        "icon-sm": [
          "size-[22px] rounded-sm border-2 p-0 [&_svg:not([class*='size-'])]:size-3",
          "shadow-[2px_2px_0_0_var(--kit-shadow)] hover:-translate-px hover:shadow-[3px_3px_0_0_var(--kit-shadow)]",
          "active:translate-[2px] active:shadow-none",
        ],
        "icon-md": [
          "size-[30px] rounded-md p-0 [&_svg:not([class*='size-'])]:size-4",
          "shadow-[4px_4px_0_0_var(--kit-shadow)] hover:-translate-[2px] hover:shadow-[6px_6px_0_0_var(--kit-shadow)]",
          "active:translate-[4px] active:shadow-none",
        ],
        "icon-lg": [
          "size-[38px] rounded-md p-0 [&_svg:not([class*='size-'])]:size-5",
          "shadow-[5px_5px_0_0_var(--kit-shadow)] hover:-translate-[2px] hover:shadow-[7px_7px_0_0_var(--kit-shadow)]",
          "active:translate-[5px] active:shadow-none",
        ],
      },
      pill: { true: "rounded-full", false: "" },
    },
    compoundVariants: [
      // Danger buttons cast a crimson shadow, except the extra-large and icon sizes.
      { variant: "danger", size: ["xs", "sm", "default", "md", "lg"], className: "[--kit-shadow:var(--crimson)]" },
      // Ghost buttons have no shadow and never move.
      {
        variant: "ghost",
        className:
          "shadow-none hover:translate-0 hover:shadow-none active:translate-0 active:shadow-none",
      },
    ],
    defaultVariants: { variant: "default", size: "default", pill: false },
  },
);

export type ButtonProps = ComponentProps<"button"> & VariantProps<typeof buttonVariants> & { asChild?: boolean };

export function Button({ className, variant, size, pill, asChild = false, ...props }: ButtonProps) {
  const Comp = asChild ? Slot.Root : "button";
  return (
    <Comp
      data-slot="button"
      className={mergeClasses(buttonVariants({ variant, size, pill }), className)}
      {...(asChild ? {} : { type: "button" })}
      {...props}
    />
  );
}
