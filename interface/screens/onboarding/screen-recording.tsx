// Screen-recording step: the permission that lets meetings capture the other voices.

import { useI18n } from "../../frame/i18n.tsx";
import {
  checkSystemAudioPermission,
  openSystemAudioSettings,
  requestSystemAudioPermission,
} from "../../meetings/capture-host.ts";
import { PermissionStep } from "./permission-step.tsx";
import { MONITOR_ICON } from "./step-shell.tsx";
import { pathOfSegment } from "./steps.ts";

async function askForScreenCapture(): Promise<void> {
  await requestSystemAudioPermission();
  await openSystemAudioSettings();
}

export function ScreenRecordingStep() {
  const { t } = useI18n();
  const texts = t.onboarding.screenRecording;
  return (
    <PermissionStep
      check={checkSystemAudioPermission}
      isGranted={(answer) => answer === "granted"}
      request={askForScreenCapture}
      icon={MONITOR_ICON}
      texts={{ ...texts, btnRequest: texts.btnOpenSettings, btnRecheck: texts.btnAllowed }}
      next={{ step: "accessibility", path: pathOfSegment("accessibility") }}
      skip={{ label: texts.skip, as: "hint" }}
    />
  );
}

export const component = ScreenRecordingStep;
