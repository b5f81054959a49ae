// The dialog that adds catalogue applications and custom URL patterns to a profile's matcher.
// Every change goes straight into the editor's form; nothing is saved until the editor saves.

import { Check, Plus } from "lucide-react";
import { useState } from "react";
import {
  APP_CATALOG,
  APP_CATEGORIES,
  entryMatchesSearch,
  findMatcherApp,
  type AppCatalogEntry,
  type AppCategory,
} from "../dictation/app-catalog.ts";
import { desktopPlatform } from "../frame/platform.ts";
import { useI18n } from "../frame/i18n.tsx";
import {
  Button,
  Dialog,
  DialogBody,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  Input,
  MetaLabel,
} from "../ui/index.ts";
import { AppLogo } from "./profile-look.tsx";

/** The Linux identifiers are shown on Linux, where they are what the host reports. */
function onLinux(): boolean {
  try {
    return desktopPlatform() === "linux";
  } catch {
    return false;
  }
}

/** The picker's search text and category; the editor keeps them while it is shown. */
export interface AppPickerFilter {
  search: string;
  category: AppCategory | "all";
}

export const INITIAL_PICKER_FILTER: AppPickerFilter = { search: "", category: "all" };

/** The catalogue rows the filter shows: featured first, then by name in the locale's order. */
export function pickerApps(filter: AppPickerFilter, locale: string): AppCatalogEntry[] {
  const needle = filter.search.trim().toLowerCase();
  const matches = (entry: AppCatalogEntry) => entryMatchesSearch(entry, needle);
  return APP_CATALOG.filter((entry) => (filter.category === "all" || entry.category === filter.category) && matches(entry)).sort(
    (a, b) => Number(b.featured === true) - Number(a.featured === true) || a.name.localeCompare(b.name, locale),
  );
}

/** The list with `pattern` appended, unless it is blank (after trimming) or already there. */
export function withCustomPattern(patterns: readonly string[], text: string): string[] {
  const pattern = text.trim();
  return pattern === "" || patterns.includes(pattern) ? [...patterns] : [...patterns, pattern];
}

export interface AppPickerProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  filter: AppPickerFilter;
  onFilterChange: (filter: AppPickerFilter) => void;
  appIds: readonly string[];
  onAppIdsChange: (appIds: string[]) => void;
  customPatterns: readonly string[];
  onCustomPatternsChange: (patterns: string[]) => void;
}

export function AppPicker({
  open,
  onOpenChange,
  filter,
  onFilterChange,
  appIds,
  onAppIdsChange,
  customPatterns,
  onCustomPatternsChange,
}: AppPickerProps) {
  const { lang, t } = useI18n();
  const texts = t.profiles.editor.appPicker;
  const [patternOpen, setPatternOpen] = useState(false);
  const [patternText, setPatternText] = useState("");
  const apps = pickerApps(filter, lang);

  const closePattern = () => {
    setPatternText("");
    setPatternOpen(false);
  };
  const submitPattern = () => {
    onCustomPatternsChange(withCustomPattern(customPatterns, patternText));
    if (patternText.trim() !== "") closePattern();
  };
  // An entry counts as added through its own id or one of its Linux identifiers; removing it
  // removes both.
  const idsOfEntry = (entryId: string) => appIds.filter((id) => findMatcherApp(id)?.entry.id === entryId);
  const toggleApp = (entryId: string) => {
    const present = idsOfEntry(entryId);
    onAppIdsChange(present.length > 0 ? appIds.filter((id) => !present.includes(id)) : [...appIds, entryId]);
  };
  const showLinuxIds = onLinux();

  const chip = (value: AppPickerFilter["category"], label: string) => {
    const current = filter.category === value;
    return (
      <Button
        key={value}
        size="xs"
        pill
        variant={current ? "primary" : "default"}
        aria-pressed={current}
        onClick={() => onFilterChange({ ...filter, category: value })}
      >
        {label}
      </Button>
    );
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        size="xl"
        height="tall"
        onEscapeKeyDown={(event) => {
          // Escape first closes the pattern field; the dialog stays.
          if (patternOpen) event.preventDefault();
        }}
      >
        <DialogHeader className="flex-col items-start gap-0.5">
          <DialogTitle>{texts.title}</DialogTitle>
          <DialogDescription>{texts.description}</DialogDescription>
        </DialogHeader>
        <DialogBody>
          <Input
            value={filter.search}
            placeholder={texts.searchPlaceholder}
            aria-label={texts.searchPlaceholder}
            onChange={(event) => onFilterChange({ ...filter, search: event.target.value })}
          />
          <div className="flex flex-row flex-wrap gap-1.5">
            {chip("all", texts.all)}
            {APP_CATEGORIES.map((category) => chip(category, texts.categories[category]))}
          </div>
          {apps.length === 0 ? (
            <p className="py-6 text-center text-sm text-muted-foreground">{texts.noApps}</p>
          ) : (
            <ul className="grid grid-cols-2 gap-2" aria-label={texts.title}>
              {apps.map((entry) => {
                const added = idsOfEntry(entry.id).length > 0;
                return (
                  <li key={entry.id} className="flex flex-row items-center gap-2.5 rounded-sm border-2 border-border-subtle p-2">
                    <AppLogo entry={entry} />
                    <div className="flex min-w-0 flex-1 flex-col">
                      <span className="truncate text-base font-bold">{entry.name}</span>
                      <MetaLabel>{texts.categories[entry.category]}</MetaLabel>
                      {showLinuxIds && entry.linuxIds.length > 0 && (
                        <span
                          data-slot="linux-ids"
                          title={entry.linuxIds.join(" · ")}
                          className="truncate font-mono text-xs text-muted-foreground"
                        >
                          {entry.linuxIds.join(" · ")}
                        </span>
                      )}
                    </div>
                    <Button
                      size="icon-sm"
                      variant={added ? "default" : "primary"}
                      aria-label={(added ? texts.cardAriaRemove : texts.cardAriaAdd) + entry.name}
                      onClick={() => toggleApp(entry.id)}
                    >
                      {added ? <Check strokeWidth={3} /> : <Plus strokeWidth={3} />}
                    </Button>
                  </li>
                );
              })}
            </ul>
          )}
        </DialogBody>
        <DialogFooter>
          {patternOpen ? (
            <div className="flex flex-1 flex-row items-center gap-2">
              <Input
                autoFocus
                size="sm"
                className="font-mono"
                value={patternText}
                placeholder={texts.customUrl.placeholder}
                aria-label={texts.customUrl.openButton}
                onChange={(event) => setPatternText(event.target.value)}
                onKeyDown={(event) => {
                  if (event.key === "Enter") {
                    event.preventDefault();
                    submitPattern();
                  } else if (event.key === "Escape") {
                    event.preventDefault();
                    closePattern();
                  }
                }}
              />
              <Button size="sm" variant="primary" onClick={submitPattern}>
                {texts.customUrl.submit}
              </Button>
            </div>
          ) : (
            <Button variant="ghost" size="sm" onClick={() => setPatternOpen(true)}>
              <Plus />
              {texts.customUrl.openButton}
            </Button>
          )}
          <span className="shrink-0 font-mono text-xs font-bold text-muted-foreground">
            {appIds.length}
            {texts.addedSuffix}
          </span>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
