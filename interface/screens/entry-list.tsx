// Pieces shared by the list-and-editor screens (snippets, dictionary): the header's count line
// and new-entry button, the empty state, a list row with its actions menu, the editor dialog's
// frame, and the failure of a write.

import { Ellipsis } from "lucide-react";
import { createContext, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { featureCodeOf, isUnauthorizedError } from "../frame/backend-client.ts";
import { authClient } from "../frame/use-auth.tsx";
import {
  Button,
  Dialog,
  DialogBody,
  DialogContent,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuTrigger,
  EmptyState,
  EmptyStateActions,
  EmptyStateDescription,
  EmptyStateHint,
  EmptyStateTitle,
  KbdCombo,
  Label,
  PageBody,
  ScreenHeader,
  useCmdKey,
} from "../ui/index.ts";
import { comboGlyphs, pageShortcutCombo } from "./combo-glyphs.ts";

/** The combination that opens a new entry's editor. */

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

/** What the editor was opened on: a new entry, or an entry of the list by its id. */
export type EditorSource = { mode: "new"; id?: undefined } | { mode: string; id: string };

/**
 * An editor's unsaved entry, kept for the page's session when a save was refused because the
 * session had expired: signing in again sends the user away from the screen, and the entry is
 * waiting in its editor when they come back. It belongs to the user who typed it: it opens for
 * no one else, and another user signing in removes it.
 */
export interface KeptDraft<Source, Form> {
  source: Source;
  form: Form;
}

const KEPT_DRAFT_PREFIX = "orvane:kept-draft:";
const keptDraftKey = (list: string) => `${KEPT_DRAFT_PREFIX}${list}`;

type StoredDraft<Source, Form> = KeptDraft<Source, Form> & { owner: string | null };

/** The page's signed-in user, or null. */
function signedInUser(): string | null {
  return authClient.session.getSnapshot().data?.user.id ?? null;
}

export function keepDraft<Source, Form>(list: string, draft: KeptDraft<Source, Form>): void {
  const stored: StoredDraft<Source, Form> = { ...draft, owner: signedInUser() };
  try {
    globalThis.sessionStorage?.setItem(keptDraftKey(list), JSON.stringify(stored));
  } catch {
    // A storage that refuses writes keeps nothing; the editor still shows the entry.
  }
}

function readStoredDraft<Source, Form>(key: string): StoredDraft<Source, Form> | null {
  try {
    const text = globalThis.sessionStorage?.getItem(key);
    if (text === null || text === undefined) return null;
    const value = JSON.parse(text) as Partial<StoredDraft<Source, Form>> | null;
    return value !== null &&
      typeof value === "object" &&
      value.source !== undefined &&
      value.form !== undefined &&
      (typeof value.owner === "string" || value.owner === null)
      ? (value as StoredDraft<Source, Form>)
      : null;
  } catch {
    return null;
  }
}

/** The draft kept for `list` by the user signed in now, if any. */
function readKeptDraft<Source, Form>(list: string): KeptDraft<Source, Form> | null {
  const stored = readStoredDraft<Source, Form>(keptDraftKey(list));
  return stored !== null && stored.owner === signedInUser() ? { source: stored.source, form: stored.form } : null;
}

export function dropKeptDraft(list: string): void {
  try {
    globalThis.sessionStorage?.removeItem(keptDraftKey(list));
  } catch {
    // Nothing to drop.
  }
}

/** Removes every kept draft that is not `userId`'s. */
export function dropKeptDraftsOfOthers(userId: string): void {
  try {
    const storage = globalThis.sessionStorage;
    if (storage === undefined) return;
    const keys = Array.from({ length: storage.length }, (_, index) => storage.key(index)).filter(
      (key): key is string => key !== null && key.startsWith(KEPT_DRAFT_PREFIX),
    );
    for (const key of keys) {
      if (readStoredDraft(key)?.owner !== userId) storage.removeItem(key);
    }
  } catch {
    // A storage that cannot be read holds nothing to remove.
  }
}

// A sign-out keeps the drafts for their user's return; another user signing in removes them.
authClient.session.onUserChange((userId) => {
  if (userId !== null) dropKeptDraftsOfOthers(userId);
});

/**
 * The editor's open state over a list. Each opening starts a new session (the form is made
 * afresh); the source entry is looked up in the current list each time, and the editor closes
 * once it is gone. Cmd/Ctrl+N opens a new entry while no editor is open. With `kept`, a draft
 * kept for the list opens in the editor once the list has loaded; closing the editor drops it.
 */
export function useEntryEditor<Item extends { id: string }, Source extends EditorSource, Form = never>(
  items: readonly Item[],
  newSource: Source,
  kept?: { list: string; loaded: boolean },
) {
  const [editor, setEditor] = useState<{ source: Source; session: number; draft?: Form } | null>(null);
  const sessions = useRef(0);
  const open = (source: Source, draft?: Form) => {
    sessions.current += 1;
    setEditor({ source, session: sessions.current, ...(draft === undefined ? {} : { draft }) });
  };
  const close = () => {
    if (kept !== undefined) dropKeptDraft(kept.list);
    setEditor(null);
  };
  const keptList = kept?.list;
  const keptReady = kept?.loaded === true;
  const restored = useRef(false);
  useEffect(() => {
    if (keptList === undefined || !keptReady || restored.current) return;
    restored.current = true;
    const draft = readKeptDraft<Source, Form>(keptList);
    if (draft !== null) open(draft.source, draft.form);
    // Once per visit, when the list has loaded.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [keptList, keptReady]);
  const id = editor?.source.id;
  const item = id === undefined ? null : (items.find((candidate) => candidate.id === id) ?? null);
  const gone = id !== undefined && item === null;
  useEffect(() => {
    if (gone) setEditor(null);
  }, [gone]);
  useCmdKey("n", () => open(newSource), editor === null);
  return { editor: gone ? null : editor, item, open, openNew: () => open(newSource), close };
}

export function FieldLabel({ label, hint, htmlFor }: { label: string; hint: string; htmlFor: string }) {
  return (
    <Label htmlFor={htmlFor}>
      {label}
      <span className="font-normal tracking-normal text-muted-foreground normal-case">{hint}</span>
    </Label>
  );
}

/** A field of an editor: its label with the hint beside it, over the control and its notes. */
export function EditorField({
  label,
  hint,
  htmlFor,
  children,
}: {
  label: string;
  hint: string;
  htmlFor: string;
  children: ReactNode;
}) {
  return (
    <div className="flex flex-col gap-1.5">
      <FieldLabel label={label} hint={hint} htmlFor={htmlFor} />
      {children}
    </div>
  );
}

/** The validation or conflict message under a field, announced as an alert. */
export function FieldMessage({ id, message }: { id: string; message: string | null }) {
  if (message === null) return null;
  return (
    <p id={id} role="alert" className="m-0 text-sm font-bold text-crimson">
      {message}
    </p>
  );
}

const EditorWriteLock = createContext<{ current: boolean }>({ current: false });

/**
 * The editor's write in progress, shared with the dialog around it: set while a save or delete
 * runs, so the dialog stays open (Escape and outside clicks do nothing) and a second press is
 * ignored. A failed write leaves the editor open with what was typed.
 */
export function useEditorWriteLock(): { current: boolean } {
  return useContext(EditorWriteLock);
}

/**
 * The page of a list screen: the header, a row per item (or the empty state when there are
 * none) and the open editor in a large dialog.
 */
export function ListScreen<Item, Session>({
  slot,
  texts,
  newLabel,
  items,
  editing,
  empty,
  row,
  editor,
}: {
  slot: string;
  texts: CountTexts & { title: string };
  newLabel: string;
  items: readonly Item[];
  /** The editor's state, from `useEntryEditor`. */
  editing: { editor: Session | null; openNew: () => void; close: () => void };
  empty: (onNew: () => void) => ReactNode;
  row: (item: Item) => ReactNode;
  editor: (session: Session) => ReactNode;
}) {
  const writing = useRef(false);
  const count = items.length;
  const session = editing.editor;
  return (
    <div data-slot={slot} className="flex h-full min-h-0 flex-col">
      <ListHeader title={texts.title} subtitle={countSubtitle(count, texts)} newLabel={newLabel} onNew={editing.openNew} />
      <PageBody>
        {count === 0 ? empty(editing.openNew) : <ul className="m-0 flex list-none flex-col gap-2 p-0">{items.map(row)}</ul>}
      </PageBody>
      <Dialog open={session !== null} onOpenChange={(next) => !next && !writing.current && editing.close()}>
        <DialogContent size="lg" aria-describedby={undefined}>
          <EditorWriteLock.Provider value={writing}>{session !== null && editor(session)}</EditorWriteLock.Provider>
        </DialogContent>
      </Dialog>
    </div>
  );
}

/**
 * A refused save: the list's "already taken" refusal goes to `onTaken`; any other failure is a
 * toast, and a session that expired keeps the form for after the next sign-in.
 */
export function reportSaveFailure(
  error: unknown,
  {
    takenCode,
    onTaken,
    onSessionExpired,
    texts,
  }: {
    takenCode: string;
    onTaken: () => void;
    onSessionExpired: () => void;
    texts: { saveFailedPrefix: string; saveFailedFallback: string };
  },
): void {
  if (featureCodeOf(error) === takenCode) {
    onTaken();
    return;
  }
  if (isUnauthorizedError(error)) onSessionExpired();
  toast.error(`${texts.saveFailedPrefix}${failureMessage(error, texts.saveFailedFallback)}`);
}

/** The empty list: what the list holds, an example, and the button that opens a new entry. */
export function ListEmpty({
  title,
  description,
  hint,
  action,
  onNew,
}: {
  title: ReactNode;
  description: ReactNode;
  hint: ReactNode;
  action: string;
  onNew: () => void;
}) {
  return (
    <EmptyState>
      <EmptyStateTitle>{title}</EmptyStateTitle>
      <EmptyStateDescription>{description}</EmptyStateDescription>
      <EmptyStateHint>{hint}</EmptyStateHint>
      <EmptyStateActions>
        <Button variant="primary" onClick={onNew}>
          {action}
        </Button>
      </EmptyStateActions>
    </EmptyState>
  );
}

/**
 * The editor inside the list's dialog: its title, the fields, and a footer with the editor's
 * own controls at the left and cancel and save at the right.
 */
export function EntryEditorFrame({
  title,
  footer,
  actions,
  children,
}: {
  title: string;
  footer: ReactNode;
  actions: Parameters<typeof EditorActions>[0];
  children: ReactNode;
}) {
  return (
    <>
      <DialogHeader>
        <DialogTitle>{title}</DialogTitle>
      </DialogHeader>
      <DialogBody>{children}</DialogBody>
      <DialogFooter>
        {footer}
        <EditorActions {...actions} />
      </DialogFooter>
    </>
  );
}

/** The editor footer's cancel and save buttons; both are disabled while `busy`. */
export function EditorActions({
  texts,
  busy,
  saving,
  onCancel,
  onSave,
}: {
  texts: { cancel: string; save: string; saving: string };
  busy: boolean;
  saving: boolean;
  onCancel: () => void;
  onSave: () => void;
}) {
  return (
    <div className="flex items-center gap-2">
      <Button size="sm" disabled={busy} onClick={onCancel}>
        {texts.cancel}
      </Button>
      <Button size="sm" variant="primary" disabled={busy} onClick={onSave}>
        {saving ? texts.saving : texts.save}
      </Button>
    </div>
  );
}

function ListHeader({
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
    <ScreenHeader
      title={title}
      subtitle={subtitle}
      actions={
        <Button variant="primary" onClick={onNew} aria-keyshortcuts="Control+N Meta+N">
          {newLabel}
          <KbdCombo keys={comboGlyphs(pageShortcutCombo("N"))} size="xs" aria-hidden="true" />
        </Button>
      }
    />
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
