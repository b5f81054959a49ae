// The profiles screen: the user's dictation profiles, the default one apart, with a clean-up
// switch per profile; choosing a profile (or "New profile") swaps the list for its editor.

import { MoreHorizontal, Plus, Trash2 } from "lucide-react";
import { useRef, useState } from "react";
import type { DictationProfile } from "../frame/backend-catalogue.ts";
import { useI18n } from "../frame/i18n.tsx";
import {
  Badge,
  Button,
  Card,
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
  EmptyState,
  EmptyStateActions,
  EmptyStateDescription,
  EmptyStateTitle,
  MetaLabel,
  PageBody,
  ScreenHeader,
  Switch,
} from "../ui/index.ts";
import { ProfileEditor } from "./profile-editor.tsx";
import { languagesBadge, matcherSummary, ProfileIcon } from "./profile-look.tsx";
import { useProfiles } from "./use-profiles.ts";

/** Nothing chosen (the list), a new profile, or the id of the profile edited. */
type Selection = null | "new" | { id: string };

interface ProfileCardProps {
  profile: DictationProfile;
  module: ReturnType<typeof useProfiles>;
  onEdit: () => void;
}

function ProfileCard({ profile, module, onEdit }: ProfileCardProps) {
  const { t } = useI18n();
  const texts = t.profiles;
  // One delete at a time for this card, whatever the menu lets through before it closes.
  const deleting = useRef(false);
  return (
    <Card interactive data-slot="profile-card" data-profile-id={profile.id} className="grid grid-cols-[1fr_auto_auto] items-center gap-3">
      <button
        type="button"
        aria-label={texts.card.editPrefix + profile.name}
        className="flex min-w-0 cursor-pointer flex-row items-center gap-3 text-left"
        onClick={onEdit}
      >
        <ProfileIcon name={profile.name} isDefault={profile.isDefault} size="list" />
        <span className="flex min-w-0 flex-col">
          <span className="truncate text-md font-bold">{profile.name}</span>
          <span data-slot="profile-summary" className="truncate text-sm text-muted-foreground">
            {profile.isDefault ? texts.card.fallbackHint : matcherSummary(profile, texts)}
          </span>
        </span>
      </button>
      <div className="flex flex-row items-center gap-2.5">
        <Switch
          checked={profile.cleanupEnabled}
          aria-label={texts.card.toggleCleanup}
          onCheckedChange={(enabled) => {
            module.setCleanup(profile, enabled).catch(() => {
              // The switch keeps showing the list's value.
            });
          }}
        />
        <Badge data-slot="profile-languages">{languagesBadge(profile.languages, texts)}</Badge>
      </div>
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button variant="ghost" size="icon-sm" aria-label={texts.card.moreActions}>
            <MoreHorizontal />
          </Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end">
          {profile.isDefault ? (
            <DropdownMenuItem disabled>{texts.card.defaultCantBeDeleted}</DropdownMenuItem>
          ) : (
            <DropdownMenuItem
              variant="destructive"
              onSelect={() => {
                if (deleting.current) return;
                deleting.current = true;
                module
                  .remove(profile.id)
                  .catch(() => {
                    // A failed delete leaves the list as it was.
                  })
                  .finally(() => {
                    deleting.current = false;
                  });
              }}
            >
              <Trash2 />
              {texts.card.delete}
            </DropdownMenuItem>
          )}
        </DropdownMenuContent>
      </DropdownMenu>
    </Card>
  );
}

export function ProfilesScreen() {
  const { t } = useI18n();
  const texts = t.profiles;
  const module = useProfiles();
  const [selection, setSelection] = useState<Selection>(null);

  if (selection !== null) {
    const profile = selection === "new" ? undefined : module.profiles.find((p) => p.id === selection.id);
    return (
      <ProfileEditor
        key={selection === "new" ? "new" : selection.id}
        profile={profile}
        module={module}
        onClose={() => setSelection(null)}
      />
    );
  }

  const defaults = module.profiles.filter((p) => p.isDefault);
  const custom = module.profiles.filter((p) => !p.isDefault);
  const card = (profile: DictationProfile) => (
    <ProfileCard key={profile.id} profile={profile} module={module} onEdit={() => setSelection({ id: profile.id })} />
  );

  return (
    <div className="flex h-full min-h-0 flex-col">
      <ScreenHeader
        title={texts.header.title}
        subtitle={texts.header.subtitle}
        actions={
          <Button variant="primary" onClick={() => setSelection("new")}>
            <Plus />
            {texts.header.newProfile}
          </Button>
        }
      />
      <PageBody>
        {defaults.length > 0 && (
          <section className="flex flex-col gap-2" aria-label={texts.list.default}>
            <MetaLabel>{texts.list.default}</MetaLabel>
            {defaults.map(card)}
          </section>
        )}
        {custom.length > 0 ? (
          <section className="flex flex-col gap-2" aria-label={texts.list.customPrefix + custom.length}>
            <MetaLabel>
              {texts.list.customPrefix}
              {custom.length}
            </MetaLabel>
            {custom.map(card)}
          </section>
        ) : (
          <EmptyState>
            <EmptyStateTitle>{texts.empty.title}</EmptyStateTitle>
            <EmptyStateDescription>{texts.empty.description}</EmptyStateDescription>
            <EmptyStateActions>
              <Button variant="primary" onClick={() => setSelection("new")}>
                {texts.empty.action}
              </Button>
            </EmptyStateActions>
          </EmptyState>
        )}
      </PageBody>
    </div>
  );
}

export const component = ProfilesScreen;
