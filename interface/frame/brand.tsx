// The program's brand drawings, in the current text colour unless said.

import type { SVGProps } from "react";

type DrawingProps = Omit<SVGProps<SVGSVGElement>, "viewBox" | "role">;

/** Two linked rings: the monogram, 309 × 160. */
export function BrandMonogram(props: DrawingProps) {
  return (
    <svg viewBox="0 0 309 160" role="img" aria-label="Orvane monogram" fill="none" {...props}>
      <circle cx="80" cy="80" r="62" stroke="currentColor" strokeWidth="28" />
      <path d="M170 142V80a62 62 0 0 1 124 0" stroke="currentColor" strokeWidth="28" strokeLinecap="round" />
    </svg>
  );
}

/** The name set in the brand's letters, 605 × 140. */
export function BrandWordmark(props: DrawingProps) {
  return (
    <svg viewBox="0 0 605 140" role="img" aria-label="Orvane" {...props}>
      <text
        x="0"
        y="112"
        fill="currentColor"
        fontFamily="var(--font-sans)"
        fontSize="128"
        fontWeight="700"
        letterSpacing="-4"
        textLength="605"
        lengthAdjust="spacingAndGlyphs"
      >
        orvane
      </text>
    </svg>
  );
}

const ICON_COLOURS = {
  dark: { fg: "#f1ead8", bg: "#15151a" },
  light: { fg: "#15151a", bg: "#f1ead8" },
} as const;

/** The application icon on its rounded square, in one of the two variants. */
export function AppIconMark({ variant = "dark", ...props }: DrawingProps & { variant?: "dark" | "light" }) {
  const { fg, bg } = ICON_COLOURS[variant];
  return (
    <svg viewBox="0 0 512 512" role="img" aria-label={`Orvane app icon ${variant}`} {...props}>
      <rect x="50" y="50" width="412" height="412" rx="93" fill={bg} />
      <circle cx="256" cy="256" r="92" fill="none" stroke={fg} strokeWidth="40" />
    </svg>
  );
}
