import { clsx, type ClassValue } from "clsx";
import { extendTailwindMerge } from "tailwind-merge";

// The conflict resolver knows the kit's own type scale and radii, so that
// "text-md" is read as a font size and not as a colour.
const merge = extendTailwindMerge({
  extend: {
    theme: {
      text: ["xs", "sm", "base", "md", "lg", "xl", "2xl"],
      radius: ["xs", "sm", "md", "lg", "2xl"],
      ease: ["brutal"],
    },
  },
});

/** Joins conditional class names; a later class wins over an earlier one for the same property. */
export function mergeClasses(...inputs: ClassValue[]): string {
  return merge(clsx(inputs));
}
