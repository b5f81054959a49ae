// Speech-key step: the user may paste their own key of the speech service so dictation runs on
// their account; it can also wait for the settings.

import { useNavigate } from "@tanstack/react-router";
import { useI18n } from "../../frame/i18n.tsx";
import { isMacDesktop } from "../../frame/platform.ts";
import { Button } from "../../ui/index.ts";
import { ApiKeyCard, SonioxKeyTutorial, useApiKeys } from "../api-keys.tsx";
import { OnboardingStepShell } from "./step-shell.tsx";
import { SUCCESS_PATH } from "./steps.ts";

export function SonioxKeyStep() {
  const { t, lang } = useI18n();
  const texts = t.onboarding.sonioxKey;
  const copy = t.apiKeys;
  const { soniox } = useApiKeys();
  const navigate = useNavigate();
  const stored = soniox.masked !== null;
  const finish = () => void navigate({ to: SUCCESS_PATH });

  return (
    <OnboardingStepShell
      eyebrow={isMacDesktop() ? texts.eyebrow : texts.eyebrowWindows}
      title={texts.title}
      description={texts.description}
      visual={
        <div className="flex w-full max-w-[448px] flex-col gap-4 text-left">
          <SonioxKeyTutorial copy={copy} />
          <ApiKeyCard entry={soniox} name={copy.soniox.name} role={copy.soniox.role} copy={copy} lang={lang} />
        </div>
      }
      actions={
        stored ? (
          <Button variant="primary" size="xl" onClick={finish}>
            {texts.btnFinish}
          </Button>
        ) : (
          <Button variant="ghost" size="xl" onClick={finish}>
            {texts.btnLater}
          </Button>
        )
      }
    />
  );
}

export const component = SonioxKeyStep;
