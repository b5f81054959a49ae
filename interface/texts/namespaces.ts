// The text tables of the interface, one namespace per screen or area, merged
// once per language. Both languages carry exactly the same paths; there is no
// fallback from one language to the other.

import { generalTexts } from "./general.ts";
import { accountTexts } from "./account.ts";
import { aboutTexts } from "./about.ts";
import { quitTexts } from "./quit.ts";
import { updaterTexts } from "./updater.ts";
import { profilesTexts } from "./profiles.ts";
import { snippetsTexts } from "./snippets.ts";
import { shortcutsTexts } from "./shortcuts.ts";
import { historyTexts } from "./history.ts";
import { apiKeysTexts } from "./api-keys.ts";
import { islandTexts } from "./island.ts";
import { languagesTexts } from "./languages.ts";
import { onboardingTexts } from "./onboarding.ts";
import { changelogTexts } from "./changelog.ts";
import { dictionaryTexts } from "./dictionary.ts";
import { meetingsTexts } from "./meetings.ts";
import { transcriptsTexts } from "./transcripts.ts";
import { calendarsTexts } from "./calendars.ts";
import { navTexts } from "./nav.ts";
import { chromeTexts } from "./chrome.ts";
import { resetDialogTexts } from "./reset-dialog.ts";
import { signInTexts } from "./sign-in.ts";
import { toastsTexts } from "./toasts.ts";

/** Every namespace, in table order, with its French and English trees. */
export const namespaces = {
  general: generalTexts,
  account: accountTexts,
  about: aboutTexts,
  quit: quitTexts,
  updater: updaterTexts,
  profiles: profilesTexts,
  snippets: snippetsTexts,
  shortcuts: shortcutsTexts,
  history: historyTexts,
  apiKeys: apiKeysTexts,
  island: islandTexts,
  languages: languagesTexts,
  onboarding: onboardingTexts,
  changelog: changelogTexts,
  dictionary: dictionaryTexts,
  meetings: meetingsTexts,
  transcripts: transcriptsTexts,
  calendars: calendarsTexts,
  nav: navTexts,
  chrome: chromeTexts,
  resetDialog: resetDialogTexts,
  signIn: signInTexts,
  toasts: toastsTexts,
} as const;

export type Namespace = keyof typeof namespaces;
