// The snippets screen ("/snippets"): the user's voice snippets — a trigger phrase said while
// dictating and the expansion that replaces it — with an editor for new, edited and
// duplicated snippets and a local preview that runs the real rewriting on a sample sentence.

import { useQuery } from "@tanstack/react-query";
import { Copy, Mic, Trash2 } from "lucide-react";
import { useId, useState } from "react";
import { toast } from "sonner";
import type { DictationProfile, Snippet, SnippetScope } from "../frame/backend-catalogue.ts";
import { useBackend, useBackendClient } from "../frame/backend-client.ts";
import { useI18n } from "../frame/i18n.tsx";
import { applySnippets } from "../dictation/rewriting.ts";
import type { SnippetsTexts } from "../texts/snippets.ts";
import {
  Badge,
  Button,
  Checkbox,
  DropdownMenuItem,
  Input,
  Label,
  RadioGroup,
  RadioGroupItem,
  Textarea,
  mergeClasses,
} from "../ui/index.ts";
import { createCrudHooks } from "./create-crud-hooks.ts";
import {
  EntryEditorFrame,
  EntryRow,
  EditorField,
  FieldMessage,
  ListEmpty,
  ListScreen,
  reportSaveFailure,
  useEditorWriteLock,
  keepDraft,
  useEntryEditor,
} from "./entry-list.tsx";

export const TRIGGER_MAX_LENGTH = 100;
export const EXPANSION_MAX_LENGTH = 10_000;
const TRIGGER_MIN_LENGTH = 2;
const EXAMPLE_TRIGGER = "mon calendly";

/** The snippets list module: `snippets.list`, `snippets.save`, `snippets.delete`. */
export const useSnippets = createCrudHooks(
  (api) => ({
    list: api.snippets.list.queryOptions(),
    save: api.snippets.save.mutationOptions(),
    remove: api.snippets.delete.mutationOptions(),
    writes: { save: "snippets.save", remove: "snippets.delete" },
  }),
  (data: Snippet[] | undefined) => data ?? [],
);

type SnippetSource = { mode: "new"; id?: undefined } | { mode: "edit" | "duplicate"; id: string };

export interface SnippetForm {
  triggerPhrase: string;
  expansion: string;
  caseSensitive: boolean;
  scope: SnippetScope;
}

export type SnippetSaveInput = SnippetForm & { id?: string };

/** The editor's starting form for its source. */
export function initialSnippetForm(mode: SnippetSource["mode"], snippet: Snippet | null): SnippetForm {
  if (mode === "new" || snippet === null) {
    return { triggerPhrase: "", expansion: "", caseSensitive: false, scope: { type: "global" } };
  }
  const scope: SnippetScope =
    snippet.scope.type === "global" ? { type: "global" } : { type: "profiles", profileIds: [...snippet.scope.profileIds] };
  return {
    triggerPhrase: mode === "duplicate" ? "" : snippet.triggerPhrase,
    expansion: snippet.expansion,
    caseSensitive: snippet.caseSensitive,
    scope,
  };
}

/** Ready for the preview and the try-it toggle: a 2-character trigger and a non-blank expansion. */
export function isSnippetFormReady(form: SnippetForm): boolean {
  return form.triggerPhrase.trim().length >= TRIGGER_MIN_LENGTH && form.expansion.trim() !== "";
}

/** The first local check that fails, as its text, or null. */
export function snippetValidation(form: SnippetForm, texts: SnippetsTexts["editor"]["validation"]): string | null {
  if (form.triggerPhrase.trim().length < TRIGGER_MIN_LENGTH) return texts.triggerTooShort;
  if (form.expansion.trim() === "") return texts.expansionRequired;
  if (form.scope.type === "profiles" && form.scope.profileIds.length === 0) return texts.profilesRequired;
  return null;
}

/** The scope badge text: Global, the names of the scope's profiles that still exist, or none. */
export function scopeBadgeText(
  scope: SnippetScope,
  profiles: readonly Pick<DictationProfile, "id" | "name">[],
  texts: SnippetsTexts["scopeBadge"]): string {
  if (scope.type === "global") return texts.global;
  const names = scope.profileIds.flatMap((id) => profiles.filter((profile) => profile.id === id).map((profile) => profile.name));
  return names.length === 0 ? texts.noProfile : names.join(" · ");
}

/** The expansion on one line: line breaks become blanks, the ends trimmed. */
function oneLine(text: string): string {
  return text.replace(/\r\n|\r|\n/g, " ").trim();
}

function escapeForPattern(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/** Where `needle` first occurs in `text` ([start, end)), or null. */
function firstOccurrence(text: string, needle: string, ignoreCase: boolean): [number, number] | null {
  if (needle === "") return null;
  const match = new RegExp(escapeForPattern(needle), ignoreCase ? "iu" : "u").exec(text);
  return match === null ? null : [match.index, match.index + match[0].length];
}

function Highlighted({ text, span }: { text: string; span: [number, number] | null }) {
  if (span === null) return <>{text}</>;
  return (
    <>
      {text.slice(0, span[0])}
      <mark className="rounded-xs bg-primary px-0.5 text-primary-foreground">{text.slice(span[0], span[1])}</mark>
      {text.slice(span[1])}
    </>
  );
}

export function SnippetPreview({ form }: { form: SnippetForm }) {
  const { t } = useI18n();
  const texts = t.snippets.editor.preview;
  const trigger = form.triggerPhrase.trim();
  const sample = `${texts.samplePrefix}${trigger === "" ? texts.sampleFallback : trigger}${texts.sampleSuffix}`;
  const { result, expansions } = applySnippets(sample, [
    { id: "preview", triggerPhrase: trigger, expansion: form.expansion, caseSensitive: form.caseSensitive, scope: { type: "global" } },
  ]);
  const expanded = expansions.length > 0;
  return (
    <section data-slot="snippet-preview" aria-label={texts.label} className="flex flex-col gap-1.5 rounded-md border-2 border-border-subtle bg-canvas p-2.5">
      <div className="flex items-baseline gap-2 text-base">
        <span className="w-16 shrink-0 font-mono text-xs font-bold text-muted-foreground uppercase">{texts.spoken}</span>
        <span data-slot="preview-spoken">
          <Highlighted text={sample} span={firstOccurrence(sample, trigger, true)} />
        </span>
      </div>
      <div className="flex items-baseline gap-2 text-base">
        <span className="w-16 shrink-0 font-mono text-xs font-bold text-muted-foreground uppercase">{texts.inserted}</span>
        <span data-slot="preview-inserted" className="break-all">
          <Highlighted text={result} span={expanded ? firstOccurrence(result, form.expansion, false) : null} />
        </span>
      </div>
      {!expanded && <p className="m-0 text-sm font-bold text-crimson">{texts.notMatched}</p>}
    </section>
  );
}

interface EditorProps {
  mode: SnippetSource["mode"];
  /** The edited snippet's id (edit mode only). */
  editingId: string | undefined;
  initial: SnippetForm;
  profiles: readonly DictationProfile[];
  save: (input: SnippetSaveInput) => Promise<unknown>;
  findByTrigger: (triggerPhrase: string) => Promise<Snippet | null>;
  onClose: () => void;
  /** The session expired during a save: the entry is kept for after the next sign-in. */
  onSessionExpired: (form: SnippetForm) => void;
}

function SnippetEditor({ mode, editingId, initial, profiles, save, findByTrigger, onClose, onSessionExpired }: EditorProps) {
  const { t } = useI18n();
  const texts = t.snippets.editor;
  const ids = useId();
  const [form, setForm] = useState(initial);
  const [message, setMessage] = useState<string | null>(null);
  const [tryIt, setTryIt] = useState(false);
  const [saving, setSaving] = useState(false);
  const savingRef = useEditorWriteLock();
  const ready = isSnippetFormReady(form);
  const showPreview = tryIt && ready;
  const update = (change: Partial<SnippetForm>) => setForm((current) => ({ ...current, ...change }));

  const submit = async () => {
    if (savingRef.current) return;
    const invalid = snippetValidation(form, texts.validation);
    if (invalid !== null) {
      setMessage(invalid);
      return;
    }
    const triggerPhrase = form.triggerPhrase.trim();
    const conflict = (trigger: string) =>
      `${texts.validation.conflictPrefix}${trigger}${texts.validation.conflictSuffix}`;
    savingRef.current = true;
    setSaving(true);
    setMessage(null);
    try {
      const found = await findByTrigger(triggerPhrase);
      if (found !== null && found.id !== editingId) {
        setMessage(conflict(found.triggerPhrase));
        return;
      }
      await save({
        ...(editingId === undefined ? {} : { id: editingId }),
        triggerPhrase,
        expansion: form.expansion,
        caseSensitive: form.caseSensitive,
        scope: form.scope,
      });
      setMessage(null);
      toast.success(mode === "edit" ? texts.successUpdated : texts.successCreated);
      onClose();
    } catch (error) {
      reportSaveFailure(error, {
        takenCode: "SNIPPET_TRIGGER_TAKEN",
        onTaken: () => setMessage(conflict(triggerPhrase)),
        onSessionExpired: () => onSessionExpired(form),
        texts,
      });
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const setScopeType = (type: string) => {
    if (type === "global") update({ scope: { type: "global" } });
    else if (type === "profiles" && form.scope.type !== "profiles") update({ scope: { type: "profiles", profileIds: [] } });
  };

  const toggleProfile = (id: string) => {
    if (form.scope.type !== "profiles") return;
    const ticked = form.scope.profileIds;
    update({
      scope: { type: "profiles", profileIds: ticked.includes(id) ? ticked.filter((x) => x !== id) : [...ticked, id] },
    });
  };

  return (
    <EntryEditorFrame
      title={mode === "edit" ? texts.editTitle : texts.newTitle}
      footer={
        <div className="flex items-center gap-3">
          <label className="flex items-center gap-1.5 text-sm font-bold">
            <Checkbox
              checked={form.caseSensitive}
              onCheckedChange={(checked) => update({ caseSensitive: checked === true })}
            />
            {texts.caseSensitive}
          </label>
          <Button size="sm" aria-pressed={showPreview} disabled={!ready} onClick={() => setTryIt((on) => !on)}>
            {showPreview ? texts.hidePreview : texts.tryIt}
          </Button>
        </div>
      }
      actions={{ texts, busy: saving, saving, onCancel: onClose, onSave: () => void submit() }}
    >
      <EditorField label={texts.trigger.label} hint={texts.trigger.hint} htmlFor={`${ids}-trigger`}>
        <div className="relative">
          <Input
            id={`${ids}-trigger`}
            className="pl-7 font-mono"
            maxLength={TRIGGER_MAX_LENGTH}
            placeholder={texts.trigger.placeholder}
            value={form.triggerPhrase}
            aria-invalid={message !== null}
            aria-describedby={message === null ? undefined : `${ids}-message`}
            onChange={(event) => update({ triggerPhrase: event.target.value })}
          />
          <Mic aria-hidden="true" className="pointer-events-none absolute top-1/2 left-2.5 size-3.5 -translate-y-1/2 text-muted-foreground" />
        </div>
        <FieldMessage id={`${ids}-message`} message={message} />
      </EditorField>

      <EditorField label={texts.expansion.label} hint={texts.expansion.hint} htmlFor={`${ids}-expansion`}>
        <Textarea
          id={`${ids}-expansion`}
          rows={5}
          maxLength={EXPANSION_MAX_LENGTH}
          placeholder={texts.expansion.placeholder}
          value={form.expansion}
          onChange={(event) => update({ expansion: event.target.value })}
        />
        <span data-slot="expansion-counter" className="self-end font-mono text-xs text-muted-foreground">
          {form.expansion.length} / {EXPANSION_MAX_LENGTH}
        </span>
      </EditorField>

      {showPreview && <SnippetPreview form={form} />}

      <div className="flex flex-col gap-2">
        <Label id={`${ids}-scope`}>{texts.scope.label}</Label>
        <RadioGroup aria-labelledby={`${ids}-scope`} value={form.scope.type} onValueChange={setScopeType}>
          <label className="flex items-start gap-2">
            <RadioGroupItem value="global" className="mt-0.5" />
            <span className="flex flex-col">
              <span className="text-base font-bold">{texts.scope.globalTitle}</span>
              <span className="text-sm text-muted-foreground">{texts.scope.globalHint}</span>
            </span>
          </label>
          <label className={mergeClasses("flex items-start gap-2", profiles.length === 0 && "opacity-45")}>
            <RadioGroupItem value="profiles" className="mt-0.5" disabled={profiles.length === 0} />
            <span className="flex flex-col">
              <span className="text-base font-bold">{texts.scope.profilesTitle}</span>
              <span className="text-sm text-muted-foreground">
                {profiles.length === 0 ? texts.scope.profilesEmptyHint : texts.scope.profilesHint}
              </span>
            </span>
          </label>
        </RadioGroup>
        {form.scope.type === "profiles" && (
          <div className="flex flex-wrap gap-1.5 pl-6">
            {profiles.map((profile) => {
              const pressed = form.scope.type === "profiles" && form.scope.profileIds.includes(profile.id);
              return (
                <button
                  key={profile.id}
                  type="button"
                  aria-pressed={pressed}
                  onClick={() => toggleProfile(profile.id)}
                  className={mergeClasses(
                    "inline-flex h-[22px] cursor-pointer items-center rounded-sm border-2 border-border px-2 text-sm font-bold",
                    "shadow-[2px_2px_0_0_var(--border-color)]",
                    pressed ? "bg-primary text-primary-foreground" : "bg-surface text-foreground",
                  )}
                >
                  {profile.name}
                </button>
              );
            })}
          </div>
        )}
      </div>
    </EntryEditorFrame>
  );
}

function SnippetRow({
  snippet,
  profiles,
  onEdit,
  onDuplicate,
  onDelete,
}: {
  snippet: Snippet;
  profiles: readonly DictationProfile[];
  onEdit: () => void;
  onDuplicate: () => void;
  onDelete: () => void;
}) {
  const { t } = useI18n();
  const texts = t.snippets.row;
  const expansion = oneLine(snippet.expansion);
  return (
    <EntryRow
      editLabel={`${texts.editPrefix}${snippet.triggerPhrase === "" ? texts.untitled : snippet.triggerPhrase}`}
      onEdit={onEdit}
      moreLabel={texts.moreActions}
      menu={
        <>
          <DropdownMenuItem onSelect={onDuplicate}>
            <Copy />
            {texts.duplicate}
          </DropdownMenuItem>
          <DropdownMenuItem variant="destructive" onSelect={onDelete}>
            <Trash2 />
            {texts.delete}
          </DropdownMenuItem>
        </>
      }
    >
      <span className="inline-flex max-w-[180px] shrink-0 items-center gap-1 rounded-sm border-2 border-border bg-elevated px-1.5 py-0.5 font-mono text-sm font-bold">
        <Mic aria-hidden="true" className="size-3 shrink-0" />
        <span className={mergeClasses("truncate", snippet.triggerPhrase === "" && "italic text-muted-foreground")}>
          {snippet.triggerPhrase === "" ? texts.noTrigger : snippet.triggerPhrase}
        </span>
      </span>
      <span aria-hidden="true" className="shrink-0 text-muted-foreground">
        →
      </span>
      <span className={mergeClasses("min-w-0 flex-1 truncate text-base", expansion === "" && "italic text-muted-foreground")}>
        {expansion === "" ? texts.emptyExpansion : expansion}
      </span>
      <Badge className="shrink-0">{scopeBadgeText(snippet.scope, profiles, t.snippets.scopeBadge)}</Badge>
    </EntryRow>
  );
}

function SnippetsEmpty({ onNew }: { onNew: () => void }) {
  const { t } = useI18n();
  const texts = t.snippets;
  return (
    <ListEmpty
      title={texts.empty.title}
      description={
        <>
          {texts.empty.descriptionPrefix}
          <strong className="font-mono font-bold text-foreground">"{EXAMPLE_TRIGGER}"</strong>
          {texts.empty.descriptionSuffix}
        </>
      }
      hint={
        <>
          <Mic aria-hidden="true" className="size-3.5" />
          <span className="font-mono font-bold">{EXAMPLE_TRIGGER}</span>
          <span aria-hidden="true">→</span>
          <span className="font-mono">{texts.editor.expansion.placeholder}</span>
        </>
      }
      action={texts.empty.action}
      onNew={onNew}
    />
  );
}

export function SnippetsScreen() {
  const { t } = useI18n();
  const api = useBackend();
  const client = useBackendClient();
  const { items: snippets, save, remove, isLoading } = useSnippets();
  const profiles = useQuery(api.profiles.list.queryOptions()).data ?? [];
  const editing = useEntryEditor<Snippet, SnippetSource, SnippetForm>(
    snippets,
    { mode: "new" },
    { list: "snippets", loaded: !isLoading },
  );

  const deleteSnippet = (id: string) => {
    // A failed delete shows nothing: the row stays.
    remove({ id }).catch(() => undefined);
  };

  return (
    <ListScreen
      slot="snippets-screen"
      texts={t.snippets.header}
      newLabel={t.snippets.header.newSnippet}
      items={snippets}
      editing={editing}
      empty={(onNew) => <SnippetsEmpty onNew={onNew} />}
      row={(snippet) => (
        <SnippetRow
          key={snippet.id}
          snippet={snippet}
          profiles={profiles}
          onEdit={() => editing.open({ mode: "edit", id: snippet.id })}
          onDuplicate={() => editing.open({ mode: "duplicate", id: snippet.id })}
          onDelete={() => deleteSnippet(snippet.id)}
        />
      )}
      editor={(editor) => (
        <SnippetEditor
          key={editor.session}
          mode={editor.source.mode}
          editingId={editor.source.mode === "edit" ? editor.source.id : undefined}
          initial={editor.draft ?? initialSnippetForm(editor.source.mode, editing.item)}
          profiles={profiles}
          save={save}
          findByTrigger={(triggerPhrase) => client.snippets.findByTrigger.query({ triggerPhrase })}
          onClose={editing.close}
          onSessionExpired={(form) => keepDraft("snippets", { source: editor.source, form })}
        />
      )}
    />
  );
}

export const component = SnippetsScreen;
