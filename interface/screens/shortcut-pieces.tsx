// Pieces of the shortcut practice, shared by the Shortcuts screen and the onboarding hotkey step:
// the key caps of a combination, the dictated-text box and the hold / speak / release checklist.

import { Check } from "lucide-react";
import { Fragment } from "react";
import { mergeClasses } from "../ui/index.ts";
import { comboGlyphs } from "./combo-glyphs.ts";

export interface KeyCapRowProps {
  combo: string;
  pressed: boolean;
  size: "md" | "lg";
  idlePulse: boolean;
}

export function KeyCapRow({ combo, pressed, size, idlePulse }: KeyCapRowProps) {
  const large = size === "lg";
  return (
    <div
      data-slot="key-cap-row"
      data-pressed={pressed}
      className={mergeClasses(
        "inline-flex w-fit flex-row items-center gap-2 rounded-md border-3 border-border bg-surface p-2.5",
        "transition-[transform,box-shadow] duration-100 ease-brutal",
        pressed
          ? large
            ? "translate-[4px] shadow-[4px_4px_0_0_var(--accent-color)]"
            : "translate-[3px] shadow-[3px_3px_0_0_var(--accent-color)]"
          : idlePulse
            ? "animate-pulse-attention"
            : large
              ? "shadow-[8px_8px_0_0_var(--border-color)]"
              : "shadow-[6px_6px_0_0_var(--border-color)]",
      )}
    >
      {comboGlyphs(combo).map((glyph, index) => (
        <Fragment key={index}>
          {index > 0 && (
            <span aria-hidden="true" className="font-mono text-md font-bold text-muted-foreground">
              +
            </span>
          )}
          <kbd
            data-slot="key-cap"
            className={mergeClasses(
              "inline-flex items-center justify-center rounded-sm border-3 border-border px-3 font-mono font-bold",
              "transition-[transform,box-shadow,background-color] duration-100 ease-brutal",
              large ? "h-14 min-w-16 text-xl" : "h-12 min-w-[52px] text-lg",
              pressed
                ? "translate-y-1 bg-primary text-primary-foreground shadow-none"
                : mergeClasses(
                    "bg-canvas text-foreground",
                    large ? "shadow-[0_5px_0_0_var(--border-color)]" : "shadow-[0_4px_0_0_var(--border-color)]",
                  ),
            )}
          >
            {glyph}
          </kbd>
        </Fragment>
      ))}
    </div>
  );
}

export interface TranscriptBoxProps {
  text: string;
  placeholder: string;
  size: "md" | "lg";
  listening: boolean;
  listeningAria: string;
}

export function TranscriptBox({ text, placeholder, size, listening, listeningAria }: TranscriptBoxProps) {
  const large = size === "lg";
  return (
    <div
      data-slot="transcript-box"
      className={mergeClasses(
        "flex w-full items-center rounded-md border-3 border-border bg-canvas px-3.5 py-2.5 text-left text-md",
        large ? "min-h-14 max-w-[560px]" : "min-h-10 max-w-[480px]",
      )}
    >
      {text !== "" ? (
        <span className="text-foreground">{text}</span>
      ) : large && listening ? (
        <span role="status" aria-label={listeningAria} className="inline-flex flex-row items-center gap-1.5">
          {[0, 200, 400].map((delay) => (
            <span
              key={delay}
              className="size-2 animate-status-blink rounded-full bg-primary"
              style={{ animationDelay: `${delay}ms` }}
            />
          ))}
        </span>
      ) : (
        <span className="text-disabled-foreground">{placeholder}</span>
      )}
    </div>
  );
}

export interface PracticeSteps<T> {
  hold: T;
  speak: T;
  release: T;
}

export interface PracticeChecklistProps {
  done: PracticeSteps<boolean>;
  labels: PracticeSteps<string>;
  layout: "stack" | "grid";
}

const STEPS = ["hold", "speak", "release"] as const;

export function PracticeChecklist({ done, labels, layout }: PracticeChecklistProps) {
  return (
    <ol
      data-slot="practice-checklist"
      className={mergeClasses(
        "m-0 w-full list-none gap-2 p-0",
        layout === "grid" ? "grid max-w-[560px] grid-cols-3" : "flex max-w-[480px] flex-col",
      )}
    >
      {STEPS.map((step, index) => {
        const complete = done[step];
        return (
          <li
            key={step}
            data-step={step}
            data-done={complete}
            className={mergeClasses(
              "flex flex-row items-center gap-2 rounded-sm border-2 px-2.5 py-2",
              complete ? "border-primary bg-primary/10" : "border-border-subtle",
            )}
          >
            <span
              aria-hidden="true"
              className={mergeClasses(
                "inline-flex size-5 shrink-0 items-center justify-center rounded-full border-2",
                complete ? "border-primary bg-primary text-primary-foreground" : "border-border-subtle",
              )}
            >
              {complete && <Check className="size-3" strokeWidth={3.5} />}
            </span>
            <span className="font-mono text-xs font-bold text-muted-foreground">{String(index + 1).padStart(2, "0")}</span>
            <span className="text-base font-bold">{labels[step]}</span>
          </li>
        );
      })}
    </ol>
  );
}
