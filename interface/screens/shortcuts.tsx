// The Shortcuts screen: a live tester of the dictation shortcut that follows the running engine,
// and the list of the user's shortcut entries with their change and reset actions.

import { Check, RotateCcw } from "lucide-react";
import { Tooltip } from "radix-ui";
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import type { DictationHistoryItem } from "../dictation/actor.ts";
import type { ShortcutEntry } from "../frame/backend-catalogue.ts";
import { useI18n } from "../frame/i18n.tsx";
import {
  Button,
  Card,
  KbdCombo,
  mergeClasses,
  PageBody,
  ScreenHeader,
  SectionBlock,
  SectionBlockHead,
  SectionBlockTitle,
} from "../ui/index.ts";
import { comboGlyphs } from "./combo-glyphs.ts";
import { ShortcutCaptureDialog } from "./shortcut-capture-dialog.tsx";
import { KeyCapRow, PracticeChecklist, TranscriptBox, type PracticeSteps } from "./shortcut-pieces.tsx";
import { DEFAULT_DICTATION_COMBO, useDictationSnapshot, useShortcuts, type SnapshotSource } from "./use-shortcuts.ts";

export type TesterPhase = "idle" | "listening" | "release_now" | "nailed";

export function testerPhase(pressed: boolean, done: PracticeSteps<boolean>): TesterPhase {
  if (pressed) return done.speak ? "release_now" : "listening";
  return done.hold && done.speak && done.release ? "nailed" : "idle";
}

/**
 * The checklist flags: set once while the screen stays open, never cleared. `release` counts
 * only a dictation that completed after a hold seen here: a new entry at the head of the
 * engine's history of completed dictations (a failed insertion or a cancel adds none).
 */
function usePracticeFlags(status: string, transcript: string, newest: DictationHistoryItem | undefined): PracticeSteps<boolean> {
  const [done, setDone] = useState<PracticeSteps<boolean>>({ hold: false, speak: false, release: false });
  const heldSinceLast = useRef(false);
  const lastNewest = useRef(newest);
  useEffect(() => {
    const recording = status === "recording";
    if (recording) heldSinceLast.current = true;
    const completed = newest !== lastNewest.current && newest !== undefined && heldSinceLast.current;
    lastNewest.current = newest;
    if (completed) heldSinceLast.current = false;
    setDone((current) => {
      const next = {
        hold: current.hold || recording,
        speak: current.speak || transcript !== "",
        release: current.release || completed,
      };
      return next.hold === current.hold && next.speak === current.speak && next.release === current.release
        ? current
        : next;
    });
  }, [status, transcript, newest]);
  return done;
}

export function ShortcutTester({ combo, source }: { combo: string; source?: SnapshotSource }) {
  const { t } = useI18n();
  const texts = t.shortcuts.tester;
  const { status, transcript, history } = useDictationSnapshot(source);
  // The engine's history lists the newest dictation first.
  const newest = history[0];
  const done = usePracticeFlags(status, transcript, newest);
  const pressed = status === "recording";
  const phase = testerPhase(pressed, done);
  const phaseText = {
    idle: texts.phase.idle,
    listening: texts.phase.listening,
    release_now: texts.phase.releaseNow,
    nailed: texts.phase.nailed,
  }[phase];
  const text = transcript !== "" ? transcript : (newest?.finalText ?? "");

  return (
    <Card className="items-center gap-4 py-6">
      <span
        data-slot="tester-phase"
        data-phase={phase}
        className={mergeClasses(
          "inline-flex flex-row items-center gap-1.5 rounded-full border-2 px-3 py-1 font-mono text-xs font-bold tracking-[0.08em] uppercase",
          phase === "nailed" ? "animate-pop-in border-primary text-foreground" : "border-border text-muted-foreground",
        )}
      >
        {phase === "nailed" ? (
          <Check className="size-3" strokeWidth={3.5} />
        ) : (
          <span
            aria-hidden="true"
            className={mergeClasses(
              "size-2 rounded-full",
              phase === "idle" ? "bg-muted-foreground" : "animate-pulse bg-primary",
            )}
          />
        )}
        {phaseText}
      </span>
      <KeyCapRow combo={combo} pressed={pressed} size="lg" idlePulse={phase === "idle"} />
      <TranscriptBox
        text={text}
        placeholder={texts.transcript.placeholder}
        size="lg"
        listening={pressed}
        listeningAria={texts.transcript.listeningAria}
      />
      <PracticeChecklist done={done} labels={texts.checklist} layout="grid" />
    </Card>
  );
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function ShortcutEditor({ shortcuts }: { shortcuts: ReturnType<typeof useShortcuts> }) {
  const { t } = useI18n();
  const texts = t.shortcuts.editor;
  const [editing, setEditing] = useState<ShortcutEntry | null>(null);
  const actionLabel = (action: string) => (t.shortcuts.actions as Record<string, string>)[action] ?? action;

  const confirm = (entry: ShortcutEntry, combo: string) => {
    setEditing(null);
    shortcuts.update({ action: entry.action, combo, previousCombo: entry.currentCombo }).then(
      () => toast.success(texts.successUpdated),
      (error: unknown) => toast.error(texts.failedUpdate, { description: errorMessage(error) }),
    );
  };
  const reset = (entry: ShortcutEntry) => {
    shortcuts
      .reset({ action: entry.action, previousCombo: entry.currentCombo, defaultCombo: entry.defaultCombo })
      .then(
        () => toast.success(texts.successReset),
        (error: unknown) => toast.error(texts.failedReset, { description: errorMessage(error) }),
      );
  };

  return (
    <SectionBlock>
      <SectionBlockHead>
        <SectionBlockTitle>{texts.sectionTitle}</SectionBlockTitle>
      </SectionBlockHead>
      <ul className="m-0 flex list-none flex-col gap-2 p-0">
        {shortcuts.shortcuts.map((entry) => (
          <li key={entry.action} data-action={entry.action} className="flex flex-row items-center gap-3 py-1">
            <span className="flex-1 text-base font-bold">{actionLabel(entry.action)}</span>
            <KbdCombo size="md" keys={comboGlyphs(entry.currentCombo)} />
            {entry.source === "user" && (
              <Tooltip.Root>
                <Tooltip.Trigger asChild>
                  <Button
                    size="icon-sm"
                    aria-label={texts.resetToDefault}
                    disabled={shortcuts.isUpdating}
                    onClick={() => reset(entry)}
                  >
                    <RotateCcw />
                  </Button>
                </Tooltip.Trigger>
                <Tooltip.Portal>
                  <Tooltip.Content
                    sideOffset={6}
                    className="z-50 rounded-sm border-2 border-border bg-surface px-2 py-1 text-sm font-bold"
                  >
                    {texts.resetToDefault}
                  </Tooltip.Content>
                </Tooltip.Portal>
              </Tooltip.Root>
            )}
            <Button size="sm" disabled={shortcuts.isUpdating} onClick={() => setEditing(entry)}>
              {texts.change}
            </Button>
          </li>
        ))}
      </ul>
      <ShortcutCaptureDialog
        open={editing !== null}
        entry={editing}
        onConfirm={(combo) => editing !== null && confirm(editing, combo)}
        onCancel={() => setEditing(null)}
      />
    </SectionBlock>
  );
}

export function ShortcutsScreen({ source }: { source?: SnapshotSource }) {
  const { t } = useI18n();
  const shortcuts = useShortcuts();
  const combo = shortcuts.shortcuts.find((entry) => entry.action === "dictation")?.currentCombo ?? DEFAULT_DICTATION_COMBO;
  return (
    <div className="flex h-full min-h-0 flex-col">
      <ScreenHeader title={t.shortcuts.header.title} subtitle={t.shortcuts.header.subtitle} />
      <PageBody>
        <ShortcutTester combo={combo} {...(source === undefined ? {} : { source })} />
        <ShortcutEditor shortcuts={shortcuts} />
      </PageBody>
    </div>
  );
}

export const component = () => <ShortcutsScreen />;
