// The dictionary screen ("/dictionary"): the user's terms in their correct spelling, each with
// up to ten variants (the spellings the recogniser produces instead), and an editor for them.

import { Trash2 } from "lucide-react";
import { useId, useRef, useState, type KeyboardEvent } from "react";
import { toast } from "sonner";
import type { DictionaryEntry } from "../frame/backend-catalogue.ts";
import { useI18n } from "../frame/i18n.tsx";
import type { DictionaryTexts } from "../texts/dictionary.ts";
import {
  Button,
  Card,
  CardContent,
  CardTitle,
  DropdownMenuItem,
  Input,
  Tag,
  TagClose,
  TagLabel,
  mergeClasses,
} from "../ui/index.ts";
import { createCrudHooks } from "./create-crud-hooks.ts";
import {
  EntryEditorFrame,
  EntryRow,
  failureMessage,
  EditorField,
  FieldMessage,
  ListEmpty,
  ListScreen,
  reportSaveFailure,
  useEditorWriteLock,
  keepDraft,
  useEntryEditor,
} from "./entry-list.tsx";

export const TERM_MAX_LENGTH = 100;
export const VARIANT_MAX_LENGTH = 100;
export const MAX_VARIANTS = 10;

/** The dictionary list module: `dictionary.list`, `dictionary.save`, `dictionary.delete`. */
export const useDictionary = createCrudHooks(
  (api) => ({
    list: api.dictionary.list.queryOptions(),
    save: api.dictionary.save.mutationOptions(),
    remove: api.dictionary.delete.mutationOptions(),
    writes: { save: "dictionary.save", remove: "dictionary.delete" },
  }),
  (data: DictionaryEntry[] | undefined) => data ?? [],
);

export interface DictionaryForm {
  term: string;
  variants: string[];
}

/**
 * The variants after adding `text`: trimmed, one trailing "," dropped; nothing is added when it
 * is empty, equal to a listed variant without regard to case, or when the list is full.
 */
export function withVariant(variants: readonly string[], text: string): string[] {
  let variant = text.trim();
  if (variant.endsWith(",")) variant = variant.slice(0, -1);
  const folded = variant.toLowerCase();
  if (variant === "" || variants.length >= MAX_VARIANTS || variants.some((v) => v.toLowerCase() === folded)) {
    return [...variants];
  }
  return [...variants, variant];
}

/** The first local check of a term that fails, as its text, or null. */
export function termValidation(
  term: string,
  editingId: string | undefined,
  entries: readonly DictionaryEntry[],
  texts: DictionaryTexts["editor"]["validation"],
): string | null {
  const trimmed = term.trim();
  if (trimmed === "") return texts.required;
  if (trimmed.length > TERM_MAX_LENGTH) return texts.tooLong;
  const folded = trimmed.toLowerCase();
  const taken = entries.find((entry) => entry.id !== editingId && entry.term.toLowerCase() === folded);
  return taken === undefined ? null : `${texts.conflictPrefix}${taken.term}${texts.conflictSuffix}`;
}

function VariantsField({
  id,
  variants,
  onChange,
}: {
  id: string;
  variants: string[];
  onChange: (variants: string[]) => void;
}) {
  const { t } = useI18n();
  const texts = t.dictionary.editor.variants;
  const [text, setText] = useState("");
  const input = useRef<HTMLInputElement>(null);
  const full = variants.length >= MAX_VARIANTS;

  const commit = () => {
    onChange(withVariant(variants, text));
    setText("");
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" || event.key === ",") {
      event.preventDefault();
      commit();
    } else if (event.key === "Backspace" && text === "" && variants.length > 0) {
      event.preventDefault();
      onChange(variants.slice(0, -1));
    }
  };

  return (
    <div
      data-slot="variants-box"
      onClick={() => input.current?.focus()}
      className="flex min-h-[34px] cursor-text flex-wrap items-center gap-1.5 rounded-sm border-3 border-border bg-canvas px-1.5 py-1 shadow-[2px_2px_0_0_var(--border-color)] focus-within:border-primary focus-within:shadow-[3px_3px_0_0_var(--accent-color)]"
    >
      {variants.map((variant, index) => (
        <Tag key={variant} size="sm" data-slot="variant-chip" className="font-mono">
          <TagLabel>{variant}</TagLabel>
          <TagClose
            size="sm"
            onClick={(event) => {
              event.stopPropagation();
              onChange(variants.filter((_, at) => at !== index));
            }}
          />
        </Tag>
      ))}
      <input
        id={id}
        ref={input}
        value={text}
        maxLength={VARIANT_MAX_LENGTH}
        disabled={full}
        placeholder={full ? `${texts.atCapPrefix}${MAX_VARIANTS}` : texts.placeholder}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={onKeyDown}
        onBlur={commit}
        className="min-w-[120px] flex-1 bg-transparent font-mono text-sm text-foreground outline-none placeholder:text-muted-foreground disabled:cursor-not-allowed"
      />
    </div>
  );
}

interface EditorProps {
  entry: DictionaryEntry | null;
  entries: readonly DictionaryEntry[];
  save: (input: DictionaryForm & { id?: string }) => Promise<unknown>;
  deleteEntry: (id: string) => Promise<boolean>;
  onClose: () => void;
  /** A form kept from a save refused for an expired session. */
  draft?: DictionaryForm;
  /** The session expired during a save: the entry is kept for after the next sign-in. */
  onSessionExpired: (form: DictionaryForm) => void;
}

function DictionaryEditor({ entry, entries, save, deleteEntry, onClose, draft, onSessionExpired }: EditorProps) {
  const { t } = useI18n();
  const texts = t.dictionary.editor;
  const ids = useId();
  const [form, setForm] = useState<DictionaryForm>(() =>
    draft ?? (entry === null ? { term: "", variants: [] } : { term: entry.term, variants: [...entry.variants] }),
  );
  const [message, setMessage] = useState<string | null>(null);
  const [busy, setBusy] = useState<"saving" | "deleting" | null>(null);
  const busyRef = useEditorWriteLock();

  const run = async (kind: "saving" | "deleting", work: () => Promise<void>) => {
    busyRef.current = true;
    setBusy(kind);
    try {
      await work();
    } finally {
      busyRef.current = false;
      setBusy(null);
    }
  };

  const submit = async () => {
    if (busyRef.current) return;
    const invalid = termValidation(form.term, entry?.id, entries, texts.validation);
    if (invalid !== null) {
      setMessage(invalid);
      return;
    }
    const term = form.term.trim();
    await run("saving", async () => {
      try {
        await save({ ...(entry === null ? {} : { id: entry.id }), term, variants: form.variants });
        setMessage(null);
        toast.success(entry === null ? texts.successCreated : texts.successUpdated);
        onClose();
      } catch (error) {
        reportSaveFailure(error, {
          takenCode: "ENTRY_TERM_TAKEN",
          onTaken: () => setMessage(`${texts.validation.conflictPrefix}${term}${texts.validation.conflictSuffix}`),
          onSessionExpired: () => onSessionExpired(form),
          texts,
        });
      }
    });
  };

  const remove = async () => {
    if (busyRef.current || entry === null) return;
    await run("deleting", async () => {
      if (await deleteEntry(entry.id)) onClose();
    });
  };

  return (
    <EntryEditorFrame
      title={entry === null ? texts.newTitle : texts.editTitle}
      footer={
        <div>
          {entry !== null && (
            <Button size="sm" variant="danger" disabled={busy !== null} onClick={() => void remove()}>
              <Trash2 />
              {texts.delete}
            </Button>
          )}
        </div>
      }
      actions={{ texts, busy: busy !== null, saving: busy === "saving", onCancel: onClose, onSave: () => void submit() }}
    >
      <EditorField label={texts.term.label} hint={texts.term.hint} htmlFor={`${ids}-term`}>
        <Input
          id={`${ids}-term`}
          autoFocus
          maxLength={TERM_MAX_LENGTH}
          placeholder={texts.term.placeholder}
          value={form.term}
          aria-invalid={message !== null}
          aria-describedby={message === null ? `${ids}-term-description` : `${ids}-term-description ${ids}-message`}
          onChange={(event) => setForm((current) => ({ ...current, term: event.target.value }))}
        />
        <p id={`${ids}-term-description`} className="m-0 text-sm text-muted-foreground">
          {texts.term.description}
        </p>
        <FieldMessage id={`${ids}-message`} message={message} />
      </EditorField>

      <EditorField label={texts.variants.label} hint={texts.variants.hint} htmlFor={`${ids}-variants`}>
        <VariantsField
          id={`${ids}-variants`}
          variants={form.variants}
          onChange={(variants) => setForm((current) => ({ ...current, variants }))}
        />
        <p className="m-0 text-sm text-muted-foreground">{texts.variants.description}</p>
      </EditorField>

      <Card variant="inset" className="flex-row items-center justify-between gap-3">
        <CardContent className="gap-0.5">
          <CardTitle className="text-base">{texts.test.title}</CardTitle>
          <span className="text-sm text-muted-foreground">{texts.test.hint}</span>
        </CardContent>
        <Button size="sm" onClick={() => toast.info(texts.test.comingSoon)}>
          {texts.test.button}
        </Button>
      </Card>
    </EntryEditorFrame>
  );
}

function EntryContent({ entry }: { entry: DictionaryEntry }) {
  const { t } = useI18n();
  return (
    <>
      <span
        className={mergeClasses(
          "w-[200px] shrink-0 truncate text-md font-bold",
          entry.term === "" && "font-normal italic text-muted-foreground",
        )}
      >
        {entry.term === "" ? t.dictionary.row.untitled : entry.term}
      </span>
      <span className="flex min-w-0 flex-1 flex-wrap gap-1">
        {entry.variants.length === 0 ? (
          <span className="italic text-muted-foreground">—</span>
        ) : (
          entry.variants.map((variant) => (
            <span
              key={variant}
              data-slot="variant"
              className="rounded-xs border-2 border-border-subtle bg-elevated px-1 font-mono text-xs"
            >
              {variant}
            </span>
          ))
        )}
      </span>
    </>
  );
}

function DictionaryEmpty({ onNew }: { onNew: () => void }) {
  const { t } = useI18n();
  const texts = t.dictionary.empty;
  return (
    <ListEmpty
      title={texts.title}
      description={texts.description}
      hint={
        <>
          <span className="font-mono italic">"orvan"</span>
          <span aria-hidden="true">→</span>
          <span className="font-mono font-bold">Orvane</span>
        </>
      }
      action={texts.action}
      onNew={onNew}
    />
  );
}

type EntrySource = { mode: "new"; id?: undefined } | { mode: "edit"; id: string };

export function DictionaryScreen() {
  const { t } = useI18n();
  const { items: entries, save, remove, isLoading } = useDictionary();
  const editing = useEntryEditor<DictionaryEntry, EntrySource, DictionaryForm>(
    entries,
    { mode: "new" },
    { list: "dictionary", loaded: !isLoading },
  );

  /** Deletes at once; true when it succeeded. Both outcomes are told by a toast. */
  const deleteEntry = async (id: string): Promise<boolean> => {
    try {
      await remove({ id });
      toast.success(t.toasts.dictionary.deleted);
      return true;
    } catch (error) {
      toast.error(`${t.toasts.dictionary.deleteFailed}${failureMessage(error, t.dictionary.editor.saveFailedFallback)}`);
      return false;
    }
  };

  return (
    <ListScreen
      slot="dictionary-screen"
      texts={t.dictionary.header}
      newLabel={t.dictionary.header.newTerm}
      items={entries}
      editing={editing}
      empty={(onNew) => <DictionaryEmpty onNew={onNew} />}
      row={(candidate) => (
        <EntryRow
          key={candidate.id}
          editLabel={`${t.dictionary.row.editPrefix}${candidate.term === "" ? t.dictionary.row.untitled : candidate.term}`}
          onEdit={() => editing.open({ mode: "edit", id: candidate.id })}
          moreLabel={t.dictionary.row.moreActions}
          menu={
            <DropdownMenuItem variant="destructive" onSelect={() => void deleteEntry(candidate.id)}>
              <Trash2 />
              {t.dictionary.row.delete}
            </DropdownMenuItem>
          }
        >
          <EntryContent entry={candidate} />
        </EntryRow>
      )}
      editor={(editor) => (
        <DictionaryEditor
          key={editor.session}
          entry={editing.item}
          entries={entries}
          save={save}
          deleteEntry={deleteEntry}
          onClose={editing.close}
          {...(editor.draft === undefined ? {} : { draft: editor.draft })}
          onSessionExpired={(form) => keepDraft("dictionary", { source: editor.source, form })}
        />
      )}
    />
  );
}

export const component = DictionaryScreen;
