// Notifications step: allow the system notifications sent when something goes wrong.

import { useI18n } from "../../frame/i18n.tsx";
import { isMacDesktop } from "../../frame/platform.ts";
import { isNotificationPermissionGranted, requestNotificationPermission } from "../../frame/notifications.ts";
import { PermissionStep } from "./permission-step.tsx";
import { BELL_ICON } from "./step-shell.tsx";
import { pathOfSegment } from "./steps.ts";

export function NotificationsStep() {
  const { t } = useI18n();
  const texts = t.onboarding.notifications;
  return (
    <PermissionStep
      check={isNotificationPermissionGranted}
      isGranted={(answer) => answer}
      request={requestNotificationPermission}
      icon={BELL_ICON}
      pulse={false}
      texts={{
        eyebrow: isMacDesktop() ? texts.eyebrow : texts.eyebrowWindows,
        titleGranted: texts.titleOn,
        titleNeed: texts.titleOff,
        descGranted: texts.description,
        descNeed: texts.description,
        btnContinue: texts.btnFinish,
        btnRequest: texts.btnAllow,
      }}
      next={{ step: "soniox_key", path: pathOfSegment("soniox-key") }}
      skip={{ label: texts.btnSkip, as: "button" }}
    />
  );
}

export const component = NotificationsStep;
