// The procedures the back-end serves, as a tRPC router contract: each one's kind, its input
// (a zod schema) and its output. The interface imports only its type (`AppRouter`) for the
// typed client, so none of this reaches the page bundle; the resolvers are never run here.

import { initTRPC } from "@trpc/server";
import superjson from "superjson";
import { z } from "zod";
import {
  ONBOARDING_STEPS,
  type AccountProfile,
  type CalendarConnection,
  type CalendarSyncSummary,
  type DictationProfile,
  type DictationSessionSummary,
  type DictionaryEntry,
  type MeetingHistoryItem,
  type MeetingTranscript,
  type OnboardingStatus,
  type Page,
  type ProfileTemplate,
  type ShortcutEntry,
  type Snippet,
  type TranscriptSearchResult,
  type UpcomingMeeting,
} from "./backend-catalogue.ts";

// ---------------------------------------------------------------- inputs

const id = z.string().min(1);
const captureId = z.object({ captureId: id });
const pageInput = { limit: z.number().int().min(1).max(200), cursor: z.string().optional() };

const matcher = z.object({ appIds: z.array(z.string()), customPatterns: z.array(z.string()) });
const snippetScope = z.discriminatedUnion("type", [
  z.object({ type: z.literal("global") }),
  z.object({ type: z.literal("profiles"), profileIds: z.array(id).min(1) }),
]);
const meetingFilters = z
  .object({
    triggers: z.tuple([z.enum(["calendar", "manual", "mic_detected"])]).optional(),
    providers: z.tuple([z.enum(["google_meet", "zoom", "teams", "other"])]).optional(),
    minDurationSeconds: z.union([z.literal(300), z.literal(900), z.literal(1800), z.literal(3600)]).optional(),
    connectionIds: z.tuple([id]).optional(),
  })
  .optional();
const meetingSegment = z.discriminatedUnion("type", [
  z.object({
    type: z.literal("token"),
    text: z.string(),
    speakerLabel: z.string().optional(),
    startMs: z.number(),
    endMs: z.number().optional(),
    language: z.string().optional(),
    isFinal: z.literal(true),
  }),
  z.object({ type: z.literal("meta"), text: z.enum(["mute_start", "mute_end"]), startMs: z.number() }),
]);
const googleCode = z.object({ code: z.string().min(1), codeVerifier: z.string().min(43), redirectUri: z.string() });

/** Every procedure's input schema, by procedure path. */
export const procedureInputs = {
  "auth.googleExchange": googleCode,
  "onboarding.setStep": z.object({ step: z.enum(ONBOARDING_STEPS) }),
  "sttCredentials.mintDictationSession": z.object({ supersedesSessionId: z.string().optional() }),
  // The outbox payload of one dictation record; the back-end owns its validation.
  "dictation.endSession": z.looseObject({}),
  "dictation.listSessions": z.object({
    ...pageInput,
    filters: z
      .object({
        query: z.string().optional(),
        since: z.date().optional(),
        apps: z.object({ kind: z.enum(["only", "except"]), bundleIds: z.array(z.string()) }).optional(),
      })
      .optional(),
  }),
  "dictation.deleteSession": z.object({ id }),
  "dictionary.save": z.object({
    id: id.optional(),
    term: z.string().trim().min(1),
    variants: z.array(z.string()).max(10),
  }),
  "dictionary.delete": z.object({ id }),
  "snippets.save": z.object({
    id: id.optional(),
    triggerPhrase: z.string().trim().min(2),
    expansion: z.string().min(1).max(10000),
    caseSensitive: z.boolean(),
    scope: snippetScope,
  }),
  "snippets.delete": z.object({ id }),
  "snippets.findByTrigger": z.object({ triggerPhrase: z.string() }),
  "profiles.save": z.object({
    id: id.optional(),
    name: z.string().trim().min(1),
    priority: z.number().int().min(0).max(1000),
    promptContent: z.string(),
    languages: z.array(z.string()),
    cleanupEnabled: z.boolean(),
    cleanupModel: z.string().nullable(),
    matcher,
  }),
  "profiles.delete": z.object({ id }),
  "profiles.duplicate": z.object({ sourceId: id, name: z.string().trim().min(1) }),
  "shortcuts.update": z.object({ action: z.string().min(1), combo: z.string().min(1) }),
  "shortcuts.reset": z.object({ action: z.string().min(1) }),
  "meetings.syncNow": z.object({ source: z.enum(["mount", "focus", "manual", "precapture"]) }),
  "meetings.connectGoogle": googleCode,
  "meetings.renameConnection": z.object({ connectionId: id, label: z.string().trim().min(1) }),
  "meetings.disconnectConnection": z.object({ connectionId: id }),
  "meetings.countUpcomingForConnection": z.object({ connectionId: id }),
  "meetings.startCapture": z.object({
    meetingId: id.optional(),
    trigger: z.enum(["calendar", "mic_detected", "manual"]),
    microphoneOnly: z.boolean(),
    detectedApp: z.string().optional(),
  }),
  "meetings.appendSegments": z.object({ captureId: id, segments: z.array(meetingSegment) }),
  "meetings.finalizeCapture": z.object({ captureId: id, reason: z.string().min(1) }),
  "meetings.discardCapture": captureId,
  "meetings.listHistory": z.object({ ...pageInput, filters: meetingFilters }),
  "meetings.searchTranscripts": z.object({ query: z.string().trim().min(2), filters: meetingFilters }),
  "meetings.getTranscript": captureId,
  "meetings.renameSpeaker": z.object({
    captureId: id,
    speakerLabel: z.string().min(1),
    displayName: z.string().trim().nullable(),
  }),
  "meetings.deleteCapture": captureId,
} as const;

// ---------------------------------------------------------------- the router contract

const t = initTRPC.create({ transformer: superjson });

function servedByBackend(): never {
  throw new Error("this procedure is served by the back-end");
}

/** A read procedure answering `Out`. */
const read = <Out>() => t.procedure.query((): Out => servedByBackend());
const readWith = <Out>() => <In extends z.ZodType>(input: In) =>
  t.procedure.input(input).query((): Out => servedByBackend());
/** A write procedure answering `Out`. */
const write = <Out>() => t.procedure.mutation((): Out => servedByBackend());
const writeWith = <Out>() => <In extends z.ZodType>(input: In) =>
  t.procedure.input(input).mutation((): Out => servedByBackend());

const p = procedureInputs;

export const catalogueRouter = t.router({
  auth: t.router({
    googleExchange: writeWith<{ idToken: string }>()(p["auth.googleExchange"]),
  }),
  onboarding: t.router({
    getStatus: read<OnboardingStatus>(),
    setStep: writeWith<void>()(p["onboarding.setStep"]),
  }),
  account: t.router({
    getProfile: read<AccountProfile>(),
    wipeUserData: write<void>(),
  }),
  sttCredentials: t.router({
    mintDictationSession: writeWith<{ apiKey: string; sessionId: string }>()(
      p["sttCredentials.mintDictationSession"],
    ),
    mintTempKey: read<{ apiKey: string; expiresAt: Date }>(),
  }),
  dictation: t.router({
    endSession: writeWith<void>()(p["dictation.endSession"]),
    listSessions: readWith<Page<DictationSessionSummary>>()(p["dictation.listSessions"]),
    deleteSession: writeWith<void>()(p["dictation.deleteSession"]),
    clearAllSessions: write<{ deleted: number }>(),
  }),
  dictionary: t.router({
    list: read<DictionaryEntry[]>(),
    save: writeWith<DictionaryEntry>()(p["dictionary.save"]),
    delete: writeWith<void>()(p["dictionary.delete"]),
  }),
  snippets: t.router({
    list: read<Snippet[]>(),
    save: writeWith<Snippet>()(p["snippets.save"]),
    delete: writeWith<void>()(p["snippets.delete"]),
    findByTrigger: readWith<Snippet | null>()(p["snippets.findByTrigger"]),
  }),
  profiles: t.router({
    list: read<DictationProfile[]>(),
    save: writeWith<DictationProfile>()(p["profiles.save"]),
    delete: writeWith<void>()(p["profiles.delete"]),
    listTemplates: read<ProfileTemplate[]>(),
    duplicate: writeWith<DictationProfile>()(p["profiles.duplicate"]),
  }),
  shortcuts: t.router({
    list: read<ShortcutEntry[]>(),
    update: writeWith<ShortcutEntry>()(p["shortcuts.update"]),
    reset: writeWith<ShortcutEntry>()(p["shortcuts.reset"]),
  }),
  meetings: t.router({
    listUpcoming: read<UpcomingMeeting[]>(),
    syncNow: writeWith<CalendarSyncSummary>()(p["meetings.syncNow"]),
    listConnections: read<CalendarConnection[]>(),
    connectGoogle: writeWith<{ upcomingCount: number }>()(p["meetings.connectGoogle"]),
    renameConnection: writeWith<void>()(p["meetings.renameConnection"]),
    disconnectConnection: writeWith<void>()(p["meetings.disconnectConnection"]),
    countUpcomingForConnection: readWith<{ count: number }>()(p["meetings.countUpcomingForConnection"]),
    startCapture: writeWith<{ captureId: string }>()(p["meetings.startCapture"]),
    appendSegments: writeWith<void>()(p["meetings.appendSegments"]),
    finalizeCapture: writeWith<void>()(p["meetings.finalizeCapture"]),
    discardCapture: writeWith<void>()(p["meetings.discardCapture"]),
    recoverInterruptedCaptures: write<{ recovered: number; titles: (string | null)[] }>(),
    listHistory: readWith<Page<MeetingHistoryItem>>()(p["meetings.listHistory"]),
    searchTranscripts: readWith<{ results: TranscriptSearchResult[] }>()(p["meetings.searchTranscripts"]),
    getTranscript: readWith<MeetingTranscript>()(p["meetings.getTranscript"]),
    renameSpeaker: writeWith<void>()(p["meetings.renameSpeaker"]),
    deleteCapture: writeWith<void>()(p["meetings.deleteCapture"]),
  }),
});

export type AppRouter = typeof catalogueRouter;
