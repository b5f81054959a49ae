// Microphone step: grant the microphone, then say something so the level bars prove it works.

import { Mic } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { openSystemSettingsPane } from "../../dictation/insertion.ts";
import { checkMicrophonePermission, requestMicrophonePermission } from "../../dictation/microphone-host.ts";
import { useI18n } from "../../frame/i18n.tsx";
import { isMacDesktop } from "../../frame/platform.ts";
import { Button, mergeClasses } from "../../ui/index.ts";
import { MicStreamWaveform } from "../mic-stream-waveform.tsx";
import { ATTENTION_CLASS, OnboardingStepShell } from "./step-shell.tsx";
import { stepAfterMicrophone } from "./steps.ts";
import { useMoveOn } from "./use-onboarding.ts";
import { usePermissionWatcher } from "./use-permission-watcher.ts";

/** A bar level above this means the user was heard. */
export const HEARD_LEVEL = 0.08;

function stopTracks(stream: MediaStream | null): void {
  stream?.getTracks().forEach((track) => track.stop());
}

/** The web view's own microphone stream while `open`; stopped when closed or left. */
function useMicrophoneStream(open: boolean): [MediaStream | null, () => void] {
  const [stream, setStream] = useState<MediaStream | null>(null);
  const current = useRef<MediaStream | null>(null);

  useEffect(() => {
    if (!open) return;
    let live = true;
    navigator.mediaDevices
      .getUserMedia({ audio: true, video: false })
      .then((opened) => {
        if (!live) {
          stopTracks(opened);
          return;
        }
        current.current = opened;
        setStream(opened);
      })
      .catch(() => undefined);
    return () => {
      live = false;
      stopTracks(current.current);
      current.current = null;
      setStream(null);
    };
  }, [open]);

  const stop = useCallback(() => {
    stopTracks(current.current);
  }, []);
  return [stream, stop];
}

type DiscLook = "listening" | "error" | "idle";

const DISC_CLASS: Record<DiscLook, string> = {
  listening: "bg-primary text-primary-foreground shadow-[6px_6px_0_0_var(--accent-color)]",
  error: "bg-crimson text-white shadow-[6px_6px_0_0_var(--crimson)]",
  idle: "bg-card text-foreground shadow-[6px_6px_0_0_var(--border-color)]",
};

function MicrophoneVisual({ look }: { look: DiscLook }) {
  return (
    <div data-slot="mic-visual" data-look={look} className="relative flex size-[200px] items-center justify-center">
      {look === "listening" && (
        <span aria-hidden="true" className="absolute inset-0 animate-pulse-ring rounded-full border-3 border-primary" />
      )}
      <span aria-hidden="true" className="absolute inset-0 rounded-full border-3 border-dashed border-border" />
      <span aria-hidden="true" className="absolute inset-6 rounded-full border-3 border-border" />
      <span
        className={mergeClasses(
          "relative flex size-[110px] items-center justify-center rounded-full border-3 border-border transition-colors duration-200",
          DISC_CLASS[look],
        )}
      >
        <Mic size={44} />
      </span>
    </div>
  );
}

export function MicrophoneStep() {
  const { t } = useI18n();
  const texts = t.onboarding.microphone;
  const { status, recheck } = usePermissionWatcher(checkMicrophonePermission);
  const granted = status === "granted";
  const [stream, stopStream] = useMicrophoneStream(granted);
  const [heard, setHeard] = useState(false);
  const { moveOn, isAdvancing } = useMoveOn();

  const onPeak = useCallback((level: number) => {
    if (level > HEARD_LEVEL) setHeard(true);
  }, []);

  const runThenRecheck = (work: () => Promise<unknown>) => async () => {
    try {
      await work();
    } catch {
      return;
    }
    await recheck();
  };

  const carryOn = () => {
    const next = stepAfterMicrophone();
    stopStream();
    void moveOn(next.step, next.path);
  };

  const look: DiscLook = granted && heard ? "listening" : status === "denied" ? "error" : "idle";
  const [title, description] =
    granted && heard
      ? [texts.titleGrantedHeard, texts.descGrantedHeard]
      : granted
        ? [texts.titleGrantedNoAudio, texts.descGrantedNoAudio]
        : status === "denied"
          ? [texts.titleDenied, texts.descDenied]
          : [texts.titleNotDetermined, texts.descNotDetermined];

  let action;
  if (granted) {
    action = (
      <Button variant="primary" size="xl" disabled={!heard || isAdvancing} onClick={carryOn}>
        {heard ? texts.btnContinue : texts.btnContinuePending}
      </Button>
    );
  } else if (status === "denied") {
    action = (
      <Button variant="primary" size="xl" onClick={() => void runThenRecheck(() => openSystemSettingsPane("microphone"))()}>
        {texts.btnOpenSettings}
      </Button>
    );
  } else if (status === "not_determined") {
    action = (
      <Button variant="primary" size="xl" className={ATTENTION_CLASS} onClick={() => void runThenRecheck(requestMicrophonePermission)()}>
        {texts.btnAllow}
      </Button>
    );
  } else {
    action = (
      <Button size="xl" disabled>
        {texts.btnChecking}
      </Button>
    );
  }

  const label = stream?.getAudioTracks()[0]?.label ?? "";
  return (
    <OnboardingStepShell
      eyebrow={isMacDesktop() ? texts.eyebrow : texts.eyebrowWindows}
      visual={<MicrophoneVisual look={look} />}
      title={title}
      description={description}
      actions={action}
    >
      {stream !== null && (
        <div className="flex flex-col items-center gap-3">
          <MicStreamWaveform stream={stream} bars={24} height={56} onPeak={onPeak} />
          <span className="rounded-full border-2 border-border px-2.5 py-0.5 font-mono text-xs font-bold tracking-[0.12em] uppercase">
            {`🎙 ${label === "" ? texts.deviceFallback : label}`}
          </span>
        </div>
      )}
    </OnboardingStepShell>
  );
}

export const component = MicrophoneStep;
