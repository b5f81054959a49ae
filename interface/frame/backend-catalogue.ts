// The back-end's procedures as the interface calls them: the records it stores for the user,
// the domain error codes callers react to, and which cache entries each write refreshes.
// The procedures themselves, with their inputs and outputs, are in backend-router.ts.

// ---------------------------------------------------------------- records

export interface ProfileMatcher {
  appIds: string[];
  customPatterns: string[];
}

export interface DictationProfile {
  id: string;
  name: string;
  priority: number;
  promptContent: string;
  languages: string[];
  cleanupEnabled: boolean;
  cleanupModel: string | null;
  matcher: ProfileMatcher;
  isDefault: boolean;
  createdAt: Date;
}

export interface ProfileTemplate {
  id: string;
  name: string;
  content: string;
}

export type SnippetScope = { type: "global" } | { type: "profiles"; profileIds: string[] };

export interface Snippet {
  id: string;
  triggerPhrase: string;
  expansion: string;
  caseSensitive: boolean;
  scope: SnippetScope;
}

export interface DictionaryEntry {
  id: string;
  term: string;
  variants: string[];
}

/** Key combination text: tokens joined by "+", e.g. "Alt+D". */
export type ShortcutCombo = string;

export interface ShortcutEntry {
  action: string;
  currentCombo: ShortcutCombo;
  defaultCombo: ShortcutCombo;
  source: string;
}

export interface AccountProfile {
  name: string | null;
  image: string | null;
  email: string;
  provider: "google" | "email";
  createdAt: Date;
}

export const ONBOARDING_STEPS = [
  "microphone",
  "screen_recording",
  "accessibility",
  "hotkey",
  "notifications",
  "soniox_key",
  "completed",
] as const;
export type OnboardingStep = (typeof ONBOARDING_STEPS)[number];

export interface OnboardingStatus {
  completed: boolean;
  step: OnboardingStep;
}

export interface DictationSessionSummary {
  id: string;
  finalText: string | null;
  startedAt: Date;
  sttDuration: number;
  targetAppBundleId: string | null;
  targetAppName: string | null;
  profileId: string | null;
}

export interface AppFilter {
  kind: "only" | "except";
  bundleIds: string[];
}

export interface DictationHistoryFilters {
  query?: string;
  since?: Date;
  apps?: AppFilter;
}

export interface UpcomingMeeting {
  id: string;
  title: string;
  startTime: Date;
  endTime: Date;
  labels: string[];
  sourceCount: number;
  conferenceLink: string | null;
  captureDismissedAt?: Date;
}

export interface CalendarConnection {
  id: string;
  label: string;
  providerEmail: string;
  reauthRequired: boolean;
  lastSyncError: string | null;
}

export interface CalendarSyncSummary {
  totalChanges: { added: number; updated: number; deleted: number };
}

export type CaptureTrigger = "calendar" | "manual" | "mic_detected";
export type ConferenceProvider = "google_meet" | "zoom" | "teams" | "other";

export interface MeetingHistoryFilters {
  triggers?: [CaptureTrigger];
  providers?: [ConferenceProvider];
  minDurationSeconds?: 300 | 900 | 1800 | 3600;
  connectionIds?: [string];
}

export interface MeetingHistoryItem {
  captureId: string;
  status: string;
  titleSnapshot: string | null;
  currentMeetingTitle: string | null;
  detectedApp: string | null;
  startedAt: Date;
  durationSeconds: number;
  speakerCount: number;
  conferenceProvider: string | null;
  connectionLabels: string[];
}

export interface TranscriptSearchResult {
  captureId: string;
  titleSnapshot: string | null;
  currentMeetingTitle: string | null;
  detectedApp: string | null;
  startedAt: Date;
  matchCount: number;
  snippet: string;
  firstMatchSegmentId?: string;
}

/** One recognised token, or a mute marker, of a meeting capture. */
export type MeetingSegment =
  | {
      type: "token";
      text: string;
      speakerLabel?: string;
      startMs: number;
      endMs?: number;
      language?: string;
      isFinal: true;
    }
  | { type: "meta"; text: "mute_start" | "mute_end"; startMs: number };

export type StoredMeetingSegment = MeetingSegment & { id: string };

export interface MeetingCapture {
  startedAt: Date;
  /** Null while the capture has not ended. */
  endedAt: Date | null;
  status: string;
  stopReason: string | null;
  titleSnapshot: string | null;
  currentMeetingTitle: string | null;
  detectedApp: string | null;
  connectionLabels: string[];
  conferenceProvider: string | null;
}

export interface SpeakerName {
  speakerLabel: string;
  displayName: string;
}

export interface MeetingTranscript {
  capture: MeetingCapture;
  transcript: { durationSeconds: number; speakerCount: number; languagesDetected: string[] };
  segments: StoredMeetingSegment[];
  speakerNames: SpeakerName[];
}

export interface Page<T> {
  items: T[];
  nextCursor?: string;
}

/** The procedures read page by page with `cursor` / `nextCursor`. */
export const PAGED_PROCEDURES = ["dictation.listSessions", "meetings.listHistory"] as const;

// ---------------------------------------------------------------- domain codes

export const DOMAIN_CODES = [
  "ENTRY_TERM_TAKEN",
  "SNIPPET_TRIGGER_TAKEN",
  "CONNECTION_NOT_FOUND",
  "CAPTURE_NOT_FOUND",
  "CAPTURE_NOT_FINALIZED",
  "CAPTURE_ALREADY_ACTIVE",
] as const;
export type DomainCode = (typeof DOMAIN_CODES)[number];

/** Which procedures answer each domain code. */
export const DOMAIN_CODE_SOURCES: Readonly<Record<DomainCode, readonly string[]>> = {
  ENTRY_TERM_TAKEN: ["dictionary.save"],
  SNIPPET_TRIGGER_TAKEN: ["snippets.save"],
  CONNECTION_NOT_FOUND: ["meetings.disconnectConnection"],
  CAPTURE_NOT_FOUND: ["meetings.getTranscript", "meetings.deleteCapture"],
  CAPTURE_NOT_FINALIZED: ["meetings.getTranscript"],
  CAPTURE_ALREADY_ACTIVE: ["meetings.startCapture"],
};

// ---------------------------------------------------------------- refresh after writes

/**
 * What a successful write marks stale: procedure paths (every entry of that read, all inputs
 * and pages), a router name (every entry below it), or "*" (the whole cache). `refetch` false
 * marks the entries stale without fetching them again.
 */
export interface Invalidation {
  targets: readonly string[];
  refetch: boolean;
}

const stale = (...targets: string[]): Invalidation => ({ targets, refetch: true });
const meetingLists = stale("meetings.listConnections", "meetings.listUpcoming");

export const INVALIDATES: Readonly<Record<string, Invalidation>> = {
  "onboarding.setStep": stale("onboarding.getStatus"),
  "account.wipeUserData": stale("*"),
  // The outbox's delivery of a dictation record (the history follows it).
  "dictation.endSession": stale("dictation.listSessions"),
  "dictation.deleteSession": stale("dictation.listSessions"),
  "dictation.clearAllSessions": stale("dictation.listSessions"),
  "dictionary.save": stale("dictionary.list"),
  "dictionary.delete": stale("dictionary.list"),
  "snippets.save": stale("snippets.list"),
  "snippets.delete": stale("snippets.list"),
  "profiles.save": stale("profiles.list"),
  "profiles.delete": stale("profiles.list"),
  "profiles.duplicate": stale("profiles.list"),
  "shortcuts.update": stale("shortcuts.list"),
  "shortcuts.reset": stale("shortcuts.list"),
  "meetings.connectGoogle": meetingLists,
  "meetings.renameConnection": meetingLists,
  "meetings.disconnectConnection": meetingLists,
  "meetings.syncNow": meetingLists,
  "meetings.renameSpeaker": stale("meetings.getTranscript"),
  "meetings.deleteCapture": { targets: ["meetings"], refetch: false },
};
