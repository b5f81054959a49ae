// Pieces shared by the list-and-editor screens (snippets, dictionary): the header's count line
// and new-entry button, a list row with its actions menu, and the failure text of a write.

import { Ellipsis } from "lucide-react";
import type { ReactNode } from "react";
import {
  Button,
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuTrigger,
  Header,
  HeaderActions,
  HeaderLeft,
  HeaderSubtitle,
  HeaderTitle,
  KbdCombo,
  useCmdKey,
} from "../ui/index.ts";
import { comboGlyphs } from "./combo-glyphs.ts";

/** The combination that opens a new entry's editor. */
export const NEW_ENTRY_COMBO = "CmdOrCtrl+N";

export interface CountTexts {
  subtitleEmpty: string;
  subtitleSingular: string;
  subtitlePlural: string;
}

/** The header's subtitle: the empty text, or the count followed by the singular or plural text. */
export function countSubtitle(count: number, texts: CountTexts): string {
  if (count === 0) return texts.subtitleEmpty;
  return `${count} ${count === 1 ? texts.subtitleSingular : texts.subtitlePlural}`;
}

/** The message of a failure, or the fallback when it has none. */
export function failureMessage(error: unknown, fallback: string): string {
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return message.trim() === "" ? fallback : message;
}

/** Cmd/Ctrl+N opens a new entry while no editor is open. */
export function useNewEntryKey(openNew: () => void, editorOpen: boolean): void {
  useCmdKey("n", openNew, !editorOpen);
}

export function ListHeader({
  title,
  subtitle,
  newLabel,
  onNew,
}: {
  title: string;
  subtitle: string;
  newLabel: string;
  onNew: () => void;
}) {
  return (
    <Header>
      <HeaderLeft>
        <div>
          <HeaderTitle>{title}</HeaderTitle>
          <HeaderSubtitle>{subtitle}</HeaderSubtitle>
        </div>
      </HeaderLeft>
      <HeaderActions>
        <Button variant="primary" onClick={onNew} aria-keyshortcuts="Control+N Meta+N">
          {newLabel}
          <KbdCombo keys={comboGlyphs(NEW_ENTRY_COMBO)} size="xs" aria-hidden="true" />
        </Button>
      </HeaderActions>
    </Header>
  );
}

/**
 * A list row: a button over its content that opens the editor, and an actions menu beside it.
 */
export function EntryRow({
  editLabel,
  onEdit,
  moreLabel,
  menu,
  children,
}: {
  editLabel: string;
  onEdit: () => void;
  moreLabel: string;
  menu: ReactNode;
  children: ReactNode;
}) {
  return (
    <li
      data-slot="entry-row"
      className="flex items-center gap-2 rounded-md border-3 border-border bg-surface pr-2 shadow-[3px_3px_0_0_var(--border-color)]"
    >
      <button
        type="button"
        aria-label={editLabel}
        onClick={onEdit}
        className="flex min-w-0 flex-1 cursor-pointer items-center gap-2.5 px-3 py-2.5 text-left"
      >
        {children}
      </button>
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button variant="ghost" size="icon-sm" aria-label={moreLabel}>
            <Ellipsis />
          </Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end">{menu}</DropdownMenuContent>
      </DropdownMenu>
    </li>
  );
}
