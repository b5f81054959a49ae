// Hotkey step: the user holds their real dictation shortcut, speaks and releases; the screen
// only follows the dictation engine and moves on once all three happened.

import { useNavigate } from "@tanstack/react-router";
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { useI18n } from "../../frame/i18n.tsx";
import { isMacDesktop } from "../../frame/platform.ts";
import { Button } from "../../ui/index.ts";
import { ShortcutCaptureDialog } from "../shortcut-capture-dialog.tsx";
import { KeyCapRow, PracticeChecklist, TranscriptBox } from "../shortcut-pieces.tsx";
import { DEFAULT_DICTATION_COMBO, useDictationSnapshot, useShortcuts, type SnapshotSource } from "../use-shortcuts.ts";
import { OnboardingStepShell } from "./step-shell.tsx";
import { pathOfSegment } from "./steps.ts";
import { useOnboarding } from "./use-onboarding.ts";

/** The pause between storing the next step and opening it, so the finished checklist shows. */
export const HOTKEY_MOVE_DELAY_MS = 800;

export function HotkeyStep({ source }: { source?: SnapshotSource }) {
  const { t } = useI18n();
  const texts = t.onboarding.hotkey;
  const navigate = useNavigate();
  const { advance } = useOnboarding();
  const snapshot = useDictationSnapshot(source);
  const { shortcuts, update, isUpdating } = useShortcuts();
  const entry = shortcuts.find((candidate) => candidate.action === "dictation") ?? null;
  const combo = entry?.currentCombo ?? DEFAULT_DICTATION_COMBO;
  const [dialogOpen, setDialogOpen] = useState(false);

  const recording = snapshot.status === "recording";
  const [hold, setHold] = useState(false);
  const [speak, setSpeak] = useState(false);
  const release = snapshot.history.length > 0;
  if (recording && !hold) setHold(true);
  if (snapshot.transcript !== "" && !speak) setSpeak(true);
  const nailed = hold && speak && release;

  const moved = useRef(false);
  useEffect(() => {
    if (!nailed || moved.current) return;
    moved.current = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    advance("notifications").then(
      () => {
        timer = setTimeout(() => void navigate({ to: pathOfSegment("notifications") }), HOTKEY_MOVE_DELAY_MS);
      },
      // Not retried on this visit; the top bar's skip stays available.
      () => undefined,
    );
    return () => {
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [nailed, advance, navigate]);

  const title = nailed
    ? texts.titleNailed
    : recording && speak
      ? texts.titleReleaseNow
      : recording
        ? texts.titleListening
        : texts.titleIdle;
  const shownText = snapshot.transcript !== "" ? snapshot.transcript : (snapshot.history[0]?.finalText ?? "");

  const confirm = async (next: string) => {
    setDialogOpen(false);
    try {
      await update({ action: "dictation", combo: next, previousCombo: combo });
      toast.success(texts.shortcutUpdated);
    } catch (error) {
      toast.error(texts.shortcutUpdateFailed, { description: error instanceof Error ? error.message : String(error) });
    }
  };

  return (
    <OnboardingStepShell
      eyebrow={isMacDesktop() ? texts.eyebrow : texts.eyebrowWindows}
      title={title}
      description={texts.description}
    >
      <div className="flex w-full flex-col items-center gap-4">
        <KeyCapRow combo={combo} pressed={recording} size="md" idlePulse={false} />
        <Button variant="ghost" size="sm" disabled={entry === null || isUpdating} onClick={() => setDialogOpen(true)}>
          {texts.changeShortcut}
        </Button>
        <TranscriptBox
          text={shownText}
          placeholder={texts.transcriptPlaceholder}
          size="md"
          listening={recording}
          listeningAria={texts.titleListening}
        />
        <PracticeChecklist
          done={{ hold, speak, release }}
          labels={{ hold: texts.checklistHold, speak: texts.checklistSpeak, release: texts.checklistRelease }}
          layout="stack"
        />
        <p className="font-mono text-xs font-bold tracking-[0.12em] text-muted-foreground uppercase">{texts.tip}</p>
      </div>
      <ShortcutCaptureDialog
        open={dialogOpen}
        entry={entry}
        onConfirm={(next) => void confirm(next)}
        onCancel={() => setDialogOpen(false)}
      />
    </OnboardingStepShell>
  );
}

export const component = () => <HotkeyStep />;
