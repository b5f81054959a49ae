import type { ComponentProps } from "react";
import { mergeClasses } from "./merge-classes.ts";

export function Skeleton({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      data-slot="skeleton"
      className={mergeClasses("animate-pulse rounded-xs border border-border-subtle bg-elevated", className)}
      {...props}
    />
  );
}
