// The editor of one dictation profile (or of a new one): identity, matching rules, the clean-up
// instruction and the clean-up behaviour. The form is built once when the editor opens.

import { Link } from "@tanstack/react-router";
import { useEffect, useRef, useState } from "react";
import { findMatcherApp, matcherAppName } from "../dictation/app-catalog.ts";
import type { DictationProfile } from "../frame/backend-catalogue.ts";
import { usePreferences } from "../frame/preferences-view.tsx";
import { getSecret } from "../frame/speech-credentials.ts";
import { useI18n } from "../frame/i18n.tsx";
import { dictationLanguageLabel, withList } from "../texts/index.ts";
import {
  Button,
  FieldRow,
  FieldRowControl,
  FieldRowHint,
  FieldRowLabel,
  FieldRowTitle,
  Input,
  LanguageMultiSelect,
  MetaLabel,
  PageBody,
  ScreenHeader,
  SectionBlock,
  SectionBlockBody,
  SectionBlockHead,
  SectionBlockTitle,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
  Switch,
  Tag,
  TagClose,
  TagIcon,
  TagLabel,
  Textarea,
} from "../ui/index.ts";
import { AppPicker, INITIAL_PICKER_FILTER, type AppPickerFilter } from "./app-picker.tsx";
import { CLEANUP_MODELS, cleanupModelLabel, cleanupModelOption, ProfileIcon } from "./profile-look.tsx";
import { pickProfilePlainFields, type ProfilePlainFields, type ProfileSaveInput, type useProfiles } from "./use-profiles.ts";

export interface ProfileForm extends ProfilePlainFields {
  appIds: string[];
  customPatterns: string[];
}

export const NEW_PROFILE_FORM: Readonly<ProfileForm> = {
  name: "",
  priority: 0,
  appIds: [],
  customPatterns: [],
  promptContent: "",
  languages: [],
  cleanupEnabled: false,
  cleanupModel: null,
};

export function formOf(profile: DictationProfile | undefined): ProfileForm {
  if (profile === undefined) return { ...NEW_PROFILE_FORM, appIds: [], customPatterns: [], languages: [] };
  return {
    ...pickProfilePlainFields(profile),
    appIds: [...profile.matcher.appIds],
    customPatterns: [...profile.matcher.customPatterns],
  };
}

export function canSaveForm(form: ProfileForm, isDefault: boolean): boolean {
  return (
    form.name.trim() !== "" &&
    form.promptContent.trim() !== "" &&
    (isDefault || form.appIds.length > 0 || form.customPatterns.length > 0)
  );
}

export function saveInputOf(form: ProfileForm, id: string | undefined): ProfileSaveInput {
  return {
    ...(id === undefined ? {} : { id }),
    name: form.name.trim(),
    priority: form.priority,
    promptContent: form.promptContent,
    languages: form.languages,
    cleanupEnabled: form.cleanupEnabled,
    cleanupModel: form.cleanupModel,
    matcher: { appIds: form.appIds, customPatterns: form.customPatterns },
  };
}

export const PRIORITY_MAX = 1000;

/** A typed priority: a whole number from 0 to 1000; an empty or non-numeric entry is 0. */
export function priorityOf(text: string): number {
  const value = Number(text);
  if (text.trim() === "" || !Number.isFinite(value)) return 0;
  return Math.min(PRIORITY_MAX, Math.max(0, Math.round(value)));
}

/** Whether an Anthropic key is stored: undefined while the keychain is being read. */
function useAnthropicKeyStored(): boolean | undefined {
  const [stored, setStored] = useState<boolean | undefined>(undefined);
  useEffect(() => {
    let live = true;
    getSecret("anthropic").then(
      (key) => live && setStored(key !== null),
      () => live && setStored(false),
    );
    return () => {
      live = false;
    };
  }, []);
  return stored;
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : "";
}

export interface ProfileEditorProps {
  /** The profile edited, or undefined for a new one. */
  profile: DictationProfile | undefined;
  module: ReturnType<typeof useProfiles>;
  onClose: () => void;
}

export function ProfileEditor({ profile: opened, module, onClose }: ProfileEditorProps) {
  const { lang, t } = useI18n();
  // The profile as it was when the editor opened; later list changes do not reach the form.
  const [profile] = useState(opened);
  const texts = t.profiles.editor;
  const { preferences } = usePreferences();
  const anthropicKeyStored = useAnthropicKeyStored();
  const [form, setForm] = useState<ProfileForm>(() => formOf(profile));
  const [saveError, setSaveError] = useState<string | null>(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [pickerFilter, setPickerFilter] = useState<AppPickerFilter>(INITIAL_PICKER_FILTER);

  const isDefault = profile?.isDefault === true;
  const busy = module.isSaving || module.isDeleting;
  // Set before the first await, so a second click in the same moment finds it: the button's
  // disabled state only arrives with the next render.
  const writing = useRef(false);
  const change = (patch: Partial<ProfileForm>) => setForm((current) => ({ ...current, ...patch }));

  const save = async () => {
    if (writing.current) return;
    writing.current = true;
    setSaveError(null);
    try {
      await module.save(saveInputOf(form, profile?.id));
      onClose();
    } catch (error) {
      setSaveError(errorMessage(error) || texts.saveFailed);
    } finally {
      writing.current = false;
    }
  };
  const remove = async () => {
    if (profile === undefined || writing.current) return;
    writing.current = true;
    try {
      await module.remove(profile.id);
      onClose();
    } catch {
      // A failed delete leaves the editor as it was.
    } finally {
      writing.current = false;
    }
  };

  const defaultLanguages = preferences.dictation.defaultLanguages.flatMap((code) => {
    const label = dictationLanguageLabel(code, lang);
    return label === undefined ? [] : [label];
  });

  return (
    <div className="flex h-full min-h-0 flex-col">
      <ScreenHeader
        onBack={onClose}
        title={form.name === "" ? texts.titleNew : form.name}
        subtitle={texts.subtitle}
        actions={
          <>
            {!isDefault && (
              <Button variant="ghost" disabled={module.isSaving} onClick={() => void remove()}>
                {texts.delete}
              </Button>
            )}
            <Button
              variant="primary"
              disabled={module.isSaving || !canSaveForm(form, isDefault)}
              onClick={() => void save()}
            >
              {busy ? texts.saving : texts.save}
            </Button>
          </>
        }
      />
      <PageBody>
        {saveError !== null && (
          <p role="alert" className="m-0 font-mono text-sm font-bold text-crimson">
            {saveError}
          </p>
        )}

        <SectionBlock>
          <div className="flex flex-row items-center gap-3">
            <ProfileIcon name={form.name} isDefault={isDefault} size="editor" />
            <Input
              size="lg"
              value={form.name}
              disabled={isDefault}
              placeholder={texts.identity.placeholder}
              aria-label={texts.identity.ariaLabel}
              onChange={(event) => change({ name: event.target.value })}
            />
          </div>
        </SectionBlock>

        {!isDefault && (
          <SectionBlock>
            <SectionBlockHead>
              <div className="flex flex-col gap-0.5">
                <SectionBlockTitle>{texts.matcher.sectionTitle}</SectionBlockTitle>
                <FieldRowHint>{texts.matcher.sectionHint}</FieldRowHint>
              </div>
              <label className="flex flex-row items-center gap-2">
                <MetaLabel>{texts.matcher.priorityLabel}</MetaLabel>
                <Input
                  type="number"
                  size="sm"
                  min={0}
                  max={PRIORITY_MAX}
                  className="w-20"
                  value={form.priority}
                  aria-label={texts.matcher.priorityAriaLabel}
                  onChange={(event) => change({ priority: priorityOf(event.target.value) })}
                />
              </label>
            </SectionBlockHead>
            <SectionBlockBody className="flex-row flex-wrap gap-2">
              {form.appIds.map((id) => {
                const found = findMatcherApp(id);
                const name = matcherAppName(id);
                if (found === undefined || name === undefined) return null;
                return (
                  <Tag key={`app-${id}`} data-app-id={id}>
                    <TagIcon color={found.entry.brandColor}>{name.charAt(0).toUpperCase()}</TagIcon>
                    <TagLabel>{name}</TagLabel>
                    <TagClose
                      aria-label={t.profiles.editor.appPicker.cardAriaRemove + name}
                      onClick={() => change({ appIds: form.appIds.filter((other) => other !== id) })}
                    />
                  </Tag>
                );
              })}
              {form.customPatterns.map((pattern) => (
                <Tag key={`pattern-${pattern}`} data-pattern={pattern}>
                  <TagLabel className="font-mono">{pattern}</TagLabel>
                  <TagClose
                    aria-label={t.profiles.editor.appPicker.cardAriaRemove + pattern}
                    onClick={() => change({ customPatterns: form.customPatterns.filter((other) => other !== pattern) })}
                  />
                </Tag>
              ))}
              <Tag variant="add" asChild>
                <button type="button" onClick={() => setPickerOpen(true)}>
                  {texts.matcher.addApp}
                </button>
              </Tag>
            </SectionBlockBody>
          </SectionBlock>
        )}

        <SectionBlock>
          <SectionBlockHead>
            <SectionBlockTitle>{texts.prompt.sectionTitle}</SectionBlockTitle>
          </SectionBlockHead>
          <SectionBlockBody>
            {module.templates.length > 0 && (
              <div className="flex flex-col gap-1.5">
                <MetaLabel>{texts.prompt.templates}</MetaLabel>
                <div className="flex flex-row flex-wrap gap-1.5">
                  {module.templates.map((template) => {
                    const chosen = form.promptContent === template.content;
                    return (
                      <Button
                        key={template.id}
                        size="xs"
                        variant={chosen ? "primary" : "default"}
                        aria-pressed={chosen}
                        onClick={() => change({ promptContent: template.content })}
                      >
                        {template.name}
                      </Button>
                    );
                  })}
                </div>
              </div>
            )}
            <label className="flex flex-col gap-1.5">
              <MetaLabel>{texts.prompt.instructions}</MetaLabel>
              <Textarea
                rows={6}
                value={form.promptContent}
                placeholder={texts.prompt.placeholder}
                onChange={(event) => change({ promptContent: event.target.value })}
              />
            </label>
          </SectionBlockBody>
        </SectionBlock>

        <SectionBlock>
          <SectionBlockHead>
            <SectionBlockTitle>{texts.behavior.sectionTitle}</SectionBlockTitle>
          </SectionBlockHead>
          <FieldRow>
            <FieldRowLabel>
              <FieldRowTitle>{texts.behavior.aiPolish.title}</FieldRowTitle>
              <FieldRowHint>{texts.behavior.aiPolish.hint}</FieldRowHint>
              {form.cleanupEnabled && anthropicKeyStored !== true && (
                <FieldRowHint data-slot="key-required" className="text-gold">
                  {texts.behavior.aiPolish.keyRequired}{" "}
                  <Link to="/api-keys" className="font-bold text-foreground underline">
                    {texts.behavior.aiPolish.keyRequiredCta}
                  </Link>
                </FieldRowHint>
              )}
            </FieldRowLabel>
            <FieldRowControl>
              <Switch
                checked={form.cleanupEnabled}
                aria-label={texts.behavior.aiPolish.ariaLabel}
                onCheckedChange={(checked) => change({ cleanupEnabled: checked })}
              />
            </FieldRowControl>
          </FieldRow>
          <FieldRow>
            <FieldRowLabel>
              <FieldRowTitle>{texts.behavior.model.title}</FieldRowTitle>
              <FieldRowHint>{texts.behavior.model.hint}</FieldRowHint>
            </FieldRowLabel>
            <FieldRowControl>
              <Select
                value={cleanupModelOption(form.cleanupModel ?? CLEANUP_MODELS[0])}
                disabled={!form.cleanupEnabled}
                onValueChange={(model) => change({ cleanupModel: model })}
              >
                <SelectTrigger size="sm" aria-label={texts.behavior.model.ariaLabel}>
                  <SelectValue />
                </SelectTrigger>
                <SelectContent>
                  {CLEANUP_MODELS.map((model) => (
                    <SelectItem key={model} value={model}>
                      {cleanupModelLabel(model, t.profiles)}
                    </SelectItem>
                  ))}
                </SelectContent>
              </Select>
            </FieldRowControl>
          </FieldRow>
          <FieldRow>
            <FieldRowLabel>
              <FieldRowTitle>{texts.behavior.language.title}</FieldRowTitle>
              <FieldRowHint>{texts.behavior.language.hint}</FieldRowHint>
            </FieldRowLabel>
            <FieldRowControl>
              <LanguageMultiSelect
                value={form.languages}
                allowEmpty
                emptyLabel={withList(t.languages.autoWithDefaults, defaultLanguages.join(", "))}
                ariaLabel={texts.behavior.language.ariaLabel}
                onChange={(languages) => change({ languages })}
              />
            </FieldRowControl>
          </FieldRow>
        </SectionBlock>
      </PageBody>

      {!isDefault && (
        <AppPicker
          open={pickerOpen}
          onOpenChange={setPickerOpen}
          filter={pickerFilter}
          onFilterChange={setPickerFilter}
          appIds={form.appIds}
          onAppIdsChange={(appIds) => change({ appIds })}
          customPatterns={form.customPatterns}
          onCustomPatternsChange={(customPatterns) => change({ customPatterns })}
        />
      )}
    </div>
  );
}
