// Accessibility step: the permission that lets dictation type into other applications.

import { checkAccessibility, openSystemSettingsPane, requestAccessibility } from "../../dictation/insertion.ts";
import { useI18n } from "../../frame/i18n.tsx";
import { PermissionStep } from "./permission-step.tsx";
import { POINTER_ICON } from "./step-shell.tsx";
import { pathOfSegment } from "./steps.ts";

async function askForAccessibility(): Promise<void> {
  // Lets the system show its own prompt; the answer is read by the recheck.
  await requestAccessibility();
  await openSystemSettingsPane("accessibility");
}

export function AccessibilityStep() {
  const { t } = useI18n();
  const texts = t.onboarding.accessibility;
  return (
    <PermissionStep
      check={checkAccessibility}
      isGranted={(answer) => answer}
      request={askForAccessibility}
      icon={POINTER_ICON}
      texts={{ ...texts, btnRequest: texts.btnOpenSettings, btnRecheck: texts.btnAllowed }}
      next={{ step: "hotkey", path: pathOfSegment("hotkey") }}
    />
  );
}

export const component = AccessibilityStep;
