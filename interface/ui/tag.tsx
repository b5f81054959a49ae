import { cva, type VariantProps } from "class-variance-authority";
import { X } from "lucide-react";
import { Slot } from "radix-ui";
import type { ComponentProps } from "react";
import { mergeClasses } from "./merge-classes.ts";

export const tagVariants = cva(
  "group/tag inline-flex items-center font-bold transition-[transform,box-shadow,border-color,background-color] duration-100 ease-brutal",
  {
    variants: {
      variant: {
        default: [
          "rounded-sm border-3 border-border bg-surface text-foreground shadow-[2px_2px_0_0_var(--border-color)]",
          "hover:-translate-px hover:shadow-[3px_3px_0_0_var(--border-color)]",
        ],
        add: [
          "cursor-pointer rounded-sm border-2 border-dashed border-border-subtle bg-transparent text-muted-foreground",
          "hover:border-foreground hover:bg-elevated/50 hover:text-foreground",
        ],
      },
      size: { sm: "h-[22px] gap-1 text-sm", default: "h-[26px] gap-1.5 text-base" },
    },
    compoundVariants: [
      { variant: "default", size: "sm", className: "pr-1 pl-0.5" },
      { variant: "default", size: "default", className: "pr-1.5 pl-1" },
      { variant: "add", size: "sm", className: "gap-1.5 px-2.5" },
      { variant: "add", size: "default", className: "gap-1.5 px-3" },
    ],
    defaultVariants: { variant: "default", size: "default" },
  },
);

export type TagProps = ComponentProps<"span"> & VariantProps<typeof tagVariants> & { asChild?: boolean };

export function Tag({ className, variant, size, asChild = false, ...props }: TagProps) {
  const Comp = asChild ? Slot.Root : "span";
  return (
    <Comp
      data-slot="tag"
      data-size={size ?? "default"}
      className={mergeClasses(tagVariants({ variant, size }), className)}
      {...props}
    />
  );
}

export type TagIconProps = ComponentProps<"span"> & { size?: "sm" | "default"; color?: string };

/** A small square with a white letter, filled with the colour given. */
export function TagIcon({ className, size = "default", color, style, ...props }: TagIconProps) {
  return (
    <span
      data-slot="tag-icon"
      className={mergeClasses(
        "inline-flex shrink-0 items-center justify-center rounded-[3px] border-2 border-border leading-none font-extrabold text-white",
        size === "sm" ? "size-3.5 text-[8px]" : "size-4 text-[9px]",
        className,
      )}
      style={{ backgroundColor: color, ...style }}
      {...props}
    />
  );
}

export function TagLabel({ className, ...props }: ComponentProps<"span">) {
  return <span data-slot="tag-label" className={mergeClasses("px-px", className)} {...props} />;
}

export type TagCloseProps = ComponentProps<"button"> & { size?: "sm" | "default" };

export function TagClose({ className, size = "default", ...props }: TagCloseProps) {
  return (
    <button
      type="button"
      data-slot="tag-close"
      aria-label="Remove"
      className={mergeClasses(
        "inline-flex cursor-pointer items-center justify-center rounded-[3px] text-muted-foreground hover:bg-elevated hover:text-foreground",
        size === "sm" ? "size-3.5" : "size-4",
        className,
      )}
      {...props}
    >
      <X className="size-2.5" strokeWidth={3} />
    </button>
  );
}
