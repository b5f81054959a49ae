// The meeting capture engine wired to the main window: the page's procedure client, the
// host's mixed audio, usage watcher and menu-bar item, the speech service, the pending-sync
// file, the preferences, toasts and system notifications.

import { toast } from "sonner";
import { checkMicrophonePermission, requestMicrophonePermission } from "../dictation/microphone-host.ts";
import { buildSttContext, SttClient, sttEndpoint, type SttOptions } from "../dictation/stt-client.ts";
import type { ApiClient } from "../frame/backend-client.ts";
import { currentTexts } from "../frame/i18n.tsx";
import { onMainWindowFocused } from "../frame/main-window.ts";
import { notify } from "../frame/notifications.ts";
import { pageProcedureClient } from "../frame/page-clients.ts";
import { getCachedPreferences, loadPreferences, PreferenceDefaults, subscribePreferences } from "../frame/preferences.ts";
import { serviceSettings } from "../frame/service-settings.ts";
import { speechCredentials } from "../frame/speech-credentials.ts";
import { windowChannel } from "../frame/window-channels.ts";
import { DEFAULT_CALL_RELEASE_STOP_MS } from "./call-detector.ts";
import { MeetingCaptureController, type MeetingEngineEnvironment } from "./capture-controller.ts";
import type { MeetingCaptureAction, MeetingCaptureStreamMessage } from "./capture-controls.ts";
import {
  checkSystemAudioPermission,
  onCaptureMuteRequested,
  onCaptureStopRequested,
  onMicUsageChanged,
  openSystemAudioSettings,
  requestSystemAudioPermission,
  setCaptureTrayRecording,
  setMeetingMicrophoneMuted,
  setMicWatcherEnabled,
  setTrayCaptureMenu,
} from "./capture-host.ts";
import { createMeetingMixSource } from "./capture-pipeline.ts";
import { pendingSyncStore } from "./pending-sync.ts";

/** The speech session's reconnection for meetings: 3 attempts after 2, 5 and 10 s, 30 s kept. */
export const MEETING_RECONNECT = { maxAttempts: 3, delaysMs: [2000, 5000, 10000], bufferMs: 30_000 } as const;

/** The speech options of a meeting capture, from the cached languages and the dictionary. */
export async function meetingSttOptions(
  loadDictionary: () => Promise<Array<{ term: string; variants?: readonly string[] }>>,
): Promise<SttOptions> {
  const languages = getCachedPreferences()?.dictation.defaultLanguages ?? PreferenceDefaults.dictation.defaultLanguages;
  const options: SttOptions = { languageHints: [...languages], enableSpeakerDiarization: true };
  if (languages.length === 1) {
    options.lockLanguage = true;
  }
  const entries = await loadDictionary().catch(() => []);
  const context = buildSttContext(entries);
  if (context !== undefined) {
    options.context = context;
  }
  return options;
}

/** The engine's back-end procedures on a procedure client. */
export function meetingProcedures(client: ApiClient): MeetingEngineEnvironment["backend"] {
  const api = client.meetings;
  return {
    listUpcoming: () => api.listUpcoming.query(),
    syncNow: (input) => api.syncNow.mutate(input),
    startCapture: (input) => api.startCapture.mutate(input),
    appendSegments: (input, signal) => api.appendSegments.mutate(input, { signal }),
    finalizeCapture: (input, signal) => api.finalizeCapture.mutate(input, { signal }),
    discardCapture: (input, signal) => api.discardCapture.mutate(input, { signal }),
    recoverInterruptedCaptures: () => api.recoverInterruptedCaptures.mutate(),
  };
}

export function meetingEngineEnvironment(): MeetingEngineEnvironment {
  let callReleaseStopMs = DEFAULT_CALL_RELEASE_STOP_MS;
  serviceSettings().then(
    (settings) => {
      callReleaseStopMs = settings.callReleaseStopMs;
    },
    () => undefined,
  );
  const channel = windowChannel<MeetingCaptureStreamMessage, MeetingCaptureAction>("meetings:capture");
  return {
    now: () => Date.now(),
    texts: currentTexts,
    backend: meetingProcedures(pageProcedureClient),
    pending: pendingSyncStore,
    permissions: {
      checkMicrophone: checkMicrophonePermission,
      requestMicrophone: requestMicrophonePermission,
      checkSystemAudio: checkSystemAudioPermission,
      requestSystemAudio: requestSystemAudioPermission,
    },
    openMix: createMeetingMixSource,
    createTranscriber(userId) {
      let client: Promise<SttClient> | null = null;
      return async (mix, hooks) => {
        client ??= serviceSettings().then(
          (settings) =>
            new SttClient({
              mint: () => speechCredentials.obtainSttKey(userId, "meeting"),
              baseUrl: sttEndpoint(settings.sttWebSocketUrl),
            }),
        );
        client.catch(() => {
          client = null;
        });
        const options = await meetingSttOptions(() => pageProcedureClient.dictionary.list.query());
        options.reconnect = { ...MEETING_RECONNECT, onAttempt: hooks.onAttempt, onSuccess: hooks.onSuccess };
        return (await client).transcribe(mix, options);
      };
    },
    channel,
    host: {
      setMixMuted: setMeetingMicrophoneMuted,
      setTrayCaptureMenu,
      setTrayRecording: setCaptureTrayRecording,
      setMicWatcherEnabled,
      onMicUsageChanged,
      onCaptureStopRequested,
      onCaptureMuteRequested,
      onMainWindowFocused,
      onOnline: async (handler) => {
        window.addEventListener("online", handler);
        return async () => window.removeEventListener("online", handler);
      },
    },
    preferences: {
      proposeDetectedCalls: async () => (await loadPreferences()).meetings.proposeDetectedCalls,
      subscribe: (listener) =>
        subscribePreferences((section, values) => {
          if (section === "meetings") {
            listener((values as { proposeDetectedCalls: boolean }).proposeDetectedCalls);
          }
        }),
    },
    notify,
    toast: {
      info: (text, action) => {
        toast(text, action === undefined ? undefined : { action });
      },
      error: (text) => {
        toast.error(text);
      },
    },
    openSystemAudioSettings,
    callReleaseStopMs: () => callReleaseStopMs,
  };
}

/** The main window's capture engine. */
export const meetingCaptureController = new MeetingCaptureController(meetingEngineEnvironment);
