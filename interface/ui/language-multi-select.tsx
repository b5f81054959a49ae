import { useMemo, useRef, useState } from "react";
import { useI18n } from "../frame/i18n.tsx";
import { DictationLanguageTable, dictationLanguageLabel, withCount } from "../texts/index.ts";
import { Button } from "./button.tsx";
import { Checkbox } from "./controls.tsx";
import { Input } from "./input.tsx";
import { mergeClasses } from "./merge-classes.ts";
import { Popover, PopoverContent, PopoverTrigger } from "./menus.tsx";

export interface LanguageMultiSelectProps {
  /** The chosen language codes, in the order they were chosen. */
  value: readonly string[];
  onChange: (value: string[]) => void;
  /** Whether the last chosen language may be unticked. */
  allowEmpty?: boolean;
  /** The trigger's text with no language chosen (default: the "Automatic" text). */
  emptyLabel?: string;
  ariaLabel?: string;
  disabled?: boolean;
  className?: string;
}

/** A picker of dictation languages: a button opening a searchable list of check rows. */
export function LanguageMultiSelect({
  value,
  onChange,
  allowEmpty = false,
  emptyLabel,
  ariaLabel,
  disabled = false,
  className,
}: LanguageMultiSelectProps) {
  const { lang, t } = useI18n();
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const searchRef = useRef<HTMLInputElement>(null);

  const chosen = useMemo(() => new Set(value), [value]);
  const label = (code: string) => dictationLanguageLabel(code, lang) ?? code;

  // Known codes only, in table order.
  const chosenRows = DictationLanguageTable.filter((row) => chosen.has(row.code));
  let triggerText: string;
  if (chosenRows.length === 0) triggerText = emptyLabel ?? t.languages.autoLabel;
  else if (chosenRows.length <= 3) triggerText = chosenRows.map((row) => label(row.code)).join(", ");
  else triggerText = withCount(t.languages.selectedCount, chosenRows.length);

  const needle = search.trim().toLowerCase();
  const passing = DictationLanguageTable.filter(
    (row) => needle === "" || label(row.code).toLowerCase().includes(needle) || row.code.startsWith(needle),
  );
  const rows = [...passing.filter((row) => chosen.has(row.code)), ...passing.filter((row) => !chosen.has(row.code))];

  const toggle = (code: string) => {
    if (chosen.has(code)) {
      if (!allowEmpty && value.length === 1) return;
      onChange(value.filter((c) => c !== code));
    } else {
      onChange([...value, code]);
    }
  };

  return (
    <Popover
      open={open}
      onOpenChange={(next) => {
        setOpen(next);
        if (!next) setSearch("");
      }}
    >
      <PopoverTrigger asChild>
        <Button size="sm" variant="default" aria-label={ariaLabel} disabled={disabled} className={className}>
          <span className="truncate">{triggerText}</span>
        </Button>
      </PopoverTrigger>
      <PopoverContent
        align="end"
        className="flex w-64 flex-col gap-1"
        onOpenAutoFocus={(event) => {
          event.preventDefault();
          searchRef.current?.focus();
        }}
      >
        <Input
          ref={searchRef}
          size="sm"
          value={search}
          placeholder={t.languages.searchPlaceholder}
          onChange={(event) => setSearch(event.target.value)}
        />
        <div role="listbox" aria-multiselectable="true" className="max-h-64 overflow-y-auto">
          {rows.map((row) => {
            const isChosen = chosen.has(row.code);
            return (
              <div
                key={row.code}
                role="option"
                aria-selected={isChosen}
                tabIndex={0}
                data-code={row.code}
                className={mergeClasses(
                  "flex cursor-pointer items-center gap-2 rounded-[3px] px-2 py-1 text-base font-semibold outline-none",
                  "hover:bg-raised focus-visible:bg-raised",
                )}
                onClick={() => toggle(row.code)}
                onKeyDown={(event) => {
                  if (event.key === "Enter" || event.key === " ") {
                    event.preventDefault();
                    toggle(row.code);
                  }
                }}
              >
                <Checkbox checked={isChosen} tabIndex={-1} aria-hidden="true" className="pointer-events-none" />
                <span className="flex-1 truncate">{label(row.code)}</span>
                <span className="font-mono text-[10px] text-muted-foreground uppercase">{row.code}</span>
              </div>
            );
          })}
        </div>
      </PopoverContent>
    </Popover>
  );
}
