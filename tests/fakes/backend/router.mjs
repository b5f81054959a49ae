// The fake back-end's procedures: the same routers, inputs and answers as the real one, on
// the in-memory per-user records. Domain failures carry their code in `data.featureCode`.

import { randomUUID } from "node:crypto";
import { initTRPC, TRPCError } from "@trpc/server";
import superjson from "superjson";
import { z } from "zod";
import { keepOneDefault, newProfile, PROFILE_TEMPLATES } from "./data.mjs";

/** A failure the interface reacts to by its code. */
class DomainError extends TRPCError {
  constructor(code, featureCode, message) {
    super({ code, message });
    this.featureCode = featureCode;
  }
}

const t = initTRPC.context().create({
  transformer: superjson,
  errorFormatter({ shape, error }) {
    const featureCode = error instanceof DomainError ? error.featureCode : undefined;
    const { stack: _stack, ...data } = shape.data;
    return { ...shape, data: featureCode === undefined ? data : { ...data, featureCode } };
  },
});

const authed = t.procedure.use(({ ctx, next }) => {
  if (ctx.user === null) {
    throw new TRPCError({ code: "UNAUTHORIZED", message: "Not signed in" });
  }
  return next({ ctx: { user: ctx.user } });
});

const id = z.string().min(1);
const pageInput = { limit: z.number().int().min(1).max(200), cursor: z.string().optional() };
const meetingFilters = z
  .object({
    triggers: z.tuple([z.enum(["calendar", "manual", "mic_detected"])]).optional(),
    providers: z.tuple([z.enum(["google_meet", "zoom", "teams", "other"])]).optional(),
    minDurationSeconds: z.union([z.literal(300), z.literal(900), z.literal(1800), z.literal(3600)]).optional(),
    connectionIds: z.tuple([id]).optional(),
  })
  .optional();
const segment = z.discriminatedUnion("type", [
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

/** One page of `items` after the item whose id is `cursor`. */
function page(items, idOf, { limit, cursor }) {
  let start = 0;
  if (cursor !== undefined) {
    const at = items.findIndex((item) => idOf(item) === cursor);
    if (at < 0) throw new TRPCError({ code: "BAD_REQUEST", message: "Unknown cursor" });
    start = at + 1;
  }
  const items_ = items.slice(start, start + limit);
  const more = start + limit < items.length;
  return more ? { items: items_, nextCursor: idOf(items_[items_.length - 1]) } : { items: items_ };
}

function find(list, itemId, what) {
  const item = list.find((x) => x.id === itemId);
  if (item === undefined) throw new TRPCError({ code: "NOT_FOUND", message: `${what} not found` });
  return item;
}

function upsert(list, input, build) {
  if (input.id === undefined) {
    const item = build({ ...input, id: randomUUID() });
    list.push(item);
    return item;
  }
  const item = find(list, input.id, "Record");
  Object.assign(item, build({ ...item, ...input }));
  return item;
}

const remove = (list, itemId) => {
  const at = list.findIndex((x) => x.id === itemId);
  if (at >= 0) list.splice(at, 1);
  return at >= 0;
};

/**
 * Capture write faults set by a test (`state.captureFaults`): the next `times` calls of the
 * procedure (appendSegments, finalizeCapture, discardCapture) are refused with a domain error.
 */
function applyCaptureFault(state, procedure) {
  const fault = state.captureFaults.find((f) => f.procedure === procedure && f.times > 0);
  if (fault === undefined) return;
  fault.times -= 1;
  throw new DomainError(fault.code ?? "BAD_REQUEST", fault.featureCode ?? "CAPTURE_REFUSED", `Injected refusal of ${procedure}`);
}

function captureOf(user, captureId) {
  const capture = user.captures.find((c) => c.captureId === captureId);
  if (capture === undefined) throw new DomainError("NOT_FOUND", "CAPTURE_NOT_FOUND", "Capture not found");
  return capture;
}

function meetingMatches(capture, filters, user) {
  if (filters === undefined) return true;
  if (filters.triggers && capture.trigger !== filters.triggers[0]) return false;
  if (filters.providers && (capture.conferenceProvider ?? "other") !== filters.providers[0]) return false;
  if (filters.minDurationSeconds && capture.durationSeconds < filters.minDurationSeconds) return false;
  if (filters.connectionIds) {
    const connection = user.connections.find((c) => c.id === filters.connectionIds[0]);
    if (!connection || !capture.connectionLabels.includes(connection.label)) return false;
  }
  return true;
}

const historyItem = (c) => ({
  captureId: c.captureId,
  status: c.status,
  titleSnapshot: c.titleSnapshot,
  currentMeetingTitle: c.currentMeetingTitle,
  detectedApp: c.detectedApp,
  startedAt: c.startedAt,
  durationSeconds: c.durationSeconds,
  speakerCount: new Set(c.segments.filter((s) => s.speakerLabel).map((s) => s.speakerLabel)).size,
  conferenceProvider: c.conferenceProvider,
  connectionLabels: c.connectionLabels,
});

const newKey = () => `fake-stt-${randomUUID()}`;

/**
 * A temporary speech key. With `speech` ({url, userKey}) the key is minted at that speech
 * service's temporary-key endpoint, as the product back-end does; otherwise it is made up.
 */
async function mintSpeechKey(speech) {
  if (speech === undefined) return { apiKey: newKey(), expiresAt: new Date(Date.now() + 3_600_000) };
  const response = await fetch(`${speech.url}/v1/auth/temporary-api-key`, {
    method: "POST",
    headers: { "content-type": "application/json", authorization: `Bearer ${speech.userKey}` },
    body: JSON.stringify({ usage_type: "transcribe_websocket", expires_in_seconds: 3600 }),
  });
  if (!response.ok) {
    throw new TRPCError({ code: "INTERNAL_SERVER_ERROR", message: `speech service answered ${response.status}` });
  }
  const body = await response.json();
  return { apiKey: body.api_key, expiresAt: new Date(body.expires_at) };
}

/** The router; `state` holds the Google codes the fake accepts and the identity tokens it issued. */
export function createRouter(state) {
  /** Google's codes are good once: the e-mail address the code was issued for. */
  function takeGoogleCode(code) {
    const email = state.googleCodes.get(code);
    if (email === undefined) throw new TRPCError({ code: "BAD_REQUEST", message: "Invalid authorization code" });
    state.googleCodes.delete(code);
    return email;
  }

  return t.router({
    auth: t.router({
      googleExchange: t.procedure.input(googleCode).mutation(({ input }) => {
        const email = takeGoogleCode(input.code);
        const idToken = `fake-id-token-${randomUUID()}`;
        state.idTokens.set(idToken, email);
        return { idToken };
      }),
    }),
    onboarding: t.router({
      getStatus: authed.query(({ ctx }) => ({ ...ctx.user.onboarding })),
      setStep: authed
        .input(z.object({ step: z.enum(["microphone", "screen_recording", "accessibility", "hotkey", "notifications", "soniox_key", "completed"]) }))
        .mutation(({ ctx, input }) => {
          ctx.user.onboarding = { step: input.step, completed: input.step === "completed" };
        }),
    }),
    account: t.router({
      getProfile: authed.query(({ ctx: { user } }) => ({
        name: user.name,
        image: user.image,
        email: user.email,
        provider: user.provider,
        createdAt: user.createdAt,
      })),
      wipeUserData: authed.mutation(({ ctx: { user } }) => {
        user.profiles = [];
        user.snippets = [];
        user.dictionary = [];
        user.dictations = [];
        keepOneDefault(user);
      }),
    }),
    sttCredentials: t.router({
      mintDictationSession: authed
        .input(z.object({ supersedesSessionId: z.string().optional() }))
        .mutation(async () => ({ apiKey: (await mintSpeechKey(state.speech)).apiKey, sessionId: randomUUID() })),
      mintTempKey: authed.query(() => mintSpeechKey(state.speech)),
    }),
    dictation: t.router({
      // The record arrives in one of its source forms: with the back-end session
      // it was minted under (`sessionId`) or with its own `id`.
      endSession: authed.input(z.looseObject({})).mutation(({ ctx: { user }, input }) => {
        const key = typeof input.sessionId === "string" ? input.sessionId : input.id;
        if (typeof key !== "string" || key === "") {
          throw new TRPCError({ code: "BAD_REQUEST", message: "a record needs an id or a sessionId" });
        }
        if (user.dictations.some((d) => d.id === key)) return; // delivered twice: kept once
        const startedAt = input.startedAt instanceof Date ? input.startedAt : new Date();
        const endedAt = input.endedAt instanceof Date ? input.endedAt : startedAt;
        const app = typeof input.targetApp === "object" && input.targetApp !== null ? input.targetApp : {};
        user.dictations.push({
          id: key,
          finalText: typeof input.finalText === "string" ? input.finalText : null,
          startedAt,
          sttDuration: Math.max(1, Math.round((endedAt.getTime() - startedAt.getTime()) / 1000)),
          targetAppBundleId: typeof app.bundleId === "string" ? app.bundleId : null,
          targetAppName: typeof app.name === "string" ? app.name : null,
          profileId: input.profileId ?? null,
        });
      }),
      listSessions: authed
        .input(
          z.object({
            ...pageInput,
            filters: z
              .object({
                query: z.string().optional(),
                since: z.date().optional(),
                apps: z.object({ kind: z.enum(["only", "except"]), bundleIds: z.array(z.string()) }).optional(),
              })
              .optional(),
          }),
        )
        .query(({ ctx: { user }, input }) => {
          const f = input.filters ?? {};
          const query = f.query?.toLowerCase();
          const items = user.dictations
            .filter((d) => query === undefined || (d.finalText ?? "").toLowerCase().includes(query))
            .filter((d) => f.since === undefined || d.startedAt >= f.since)
            .filter((d) => {
              if (f.apps === undefined) return true;
              const listed = f.apps.bundleIds.includes(d.targetAppBundleId ?? "");
              return f.apps.kind === "only" ? listed : !listed;
            })
            .sort((a, b) => b.startedAt - a.startedAt || a.id.localeCompare(b.id));
          return page(items, (d) => d.id, input);
        }),
      deleteSession: authed.input(z.object({ id })).mutation(({ ctx: { user }, input }) => {
        remove(user.dictations, input.id);
      }),
      clearAllSessions: authed.mutation(({ ctx: { user } }) => {
        const deleted = user.dictations.length;
        user.dictations = [];
        return { deleted };
      }),
    }),
    dictionary: t.router({
      list: authed.query(({ ctx }) => ctx.user.dictionary),
      save: authed
        .input(z.object({ id: id.optional(), term: z.string().trim().min(1), variants: z.array(z.string()).max(10) }))
        .mutation(({ ctx: { user }, input }) => {
          const folded = input.variants.map((v) => v.toLowerCase());
          if (new Set(folded).size !== folded.length) {
            throw new TRPCError({ code: "BAD_REQUEST", message: "Variants must differ" });
          }
          const taken = user.dictionary.some(
            (e) => e.id !== input.id && e.term.toLowerCase() === input.term.toLowerCase(),
          );
          if (taken) throw new DomainError("CONFLICT", "ENTRY_TERM_TAKEN", "This term is already in the dictionary");
          return upsert(user.dictionary, input, (e) => ({ id: e.id, term: e.term, variants: e.variants }));
        }),
      delete: authed.input(z.object({ id })).mutation(({ ctx: { user }, input }) => {
        remove(user.dictionary, input.id);
      }),
    }),
    snippets: t.router({
      list: authed.query(({ ctx }) => ctx.user.snippets),
      save: authed
        .input(
          z.object({
            id: id.optional(),
            triggerPhrase: z.string().trim().min(2),
            expansion: z.string().min(1).max(10000),
            caseSensitive: z.boolean(),
            scope: z.discriminatedUnion("type", [
              z.object({ type: z.literal("global") }),
              z.object({ type: z.literal("profiles"), profileIds: z.array(id).min(1) }),
            ]),
          }),
        )
        .mutation(({ ctx: { user }, input }) => {
          const taken = user.snippets.some(
            (s) => s.id !== input.id && s.triggerPhrase.toLowerCase() === input.triggerPhrase.toLowerCase(),
          );
          if (taken) throw new DomainError("CONFLICT", "SNIPPET_TRIGGER_TAKEN", "This trigger is already used");
          return upsert(user.snippets, input, (s) => ({
            id: s.id,
            triggerPhrase: s.triggerPhrase,
            expansion: s.expansion,
            caseSensitive: s.caseSensitive,
            scope: s.scope,
          }));
        }),
      delete: authed.input(z.object({ id })).mutation(({ ctx: { user }, input }) => {
        remove(user.snippets, input.id);
      }),
      findByTrigger: authed.input(z.object({ triggerPhrase: z.string() })).query(({ ctx: { user }, input }) => {
        const wanted = input.triggerPhrase.trim().toLowerCase();
        return user.snippets.find((s) => s.triggerPhrase.toLowerCase() === wanted) ?? null;
      }),
    }),
    profiles: t.router({
      list: authed.query(({ ctx }) => ctx.user.profiles),
      save: authed
        .input(
          z.object({
            id: id.optional(),
            name: z.string().trim().min(1),
            priority: z.number().int().min(0).max(1000),
            promptContent: z.string(),
            languages: z.array(z.string()),
            cleanupEnabled: z.boolean(),
            cleanupModel: z.string().nullable(),
            matcher: z.object({ appIds: z.array(z.string()), customPatterns: z.array(z.string()) }),
          }),
        )
        .mutation(({ ctx: { user }, input }) =>
          upsert(user.profiles, input, (p) => newProfile({ ...p, isDefault: p.isDefault === true })),
        ),
      delete: authed.input(z.object({ id })).mutation(({ ctx: { user }, input }) => {
        const profile = find(user.profiles, input.id, "Profile");
        if (user.profiles.length === 1) {
          throw new TRPCError({ code: "BAD_REQUEST", message: "The last profile cannot be deleted" });
        }
        remove(user.profiles, profile.id);
        if (profile.isDefault) keepOneDefault(user);
      }),
      listTemplates: authed.query(() => PROFILE_TEMPLATES),
      duplicate: authed
        .input(z.object({ sourceId: id, name: z.string().trim().min(1) }))
        .mutation(({ ctx: { user }, input }) => {
          const source = find(user.profiles, input.sourceId, "Profile");
          const copy = newProfile({ ...structuredClone(source), id: undefined, createdAt: undefined, name: input.name, isDefault: false });
          user.profiles.push(copy);
          return copy;
        }),
    }),
    shortcuts: t.router({
      list: authed.query(({ ctx }) => ctx.user.shortcuts),
      update: authed
        .input(z.object({ action: z.string().min(1), combo: z.string().min(1) }))
        .mutation(({ ctx: { user }, input }) => {
          const entry = user.shortcuts.find((s) => s.action === input.action);
          if (entry === undefined) throw new TRPCError({ code: "NOT_FOUND", message: "Unknown action" });
          Object.assign(entry, { currentCombo: input.combo, source: input.combo === entry.defaultCombo ? "default" : "user" });
          return entry;
        }),
      reset: authed.input(z.object({ action: z.string().min(1) })).mutation(({ ctx: { user }, input }) => {
        const entry = user.shortcuts.find((s) => s.action === input.action);
        if (entry === undefined) throw new TRPCError({ code: "NOT_FOUND", message: "Unknown action" });
        Object.assign(entry, { currentCombo: entry.defaultCombo, source: "default" });
        return entry;
      }),
    }),
    meetings: t.router({
      listUpcoming: authed.query(({ ctx: { user } }) =>
        user.upcoming.map(({ connectionId: _c, ...meeting }) => meeting),
      ),
      syncNow: authed
        .input(z.object({ source: z.enum(["mount", "focus", "manual", "precapture"]) }))
        .mutation(({ ctx: { user } }) => ({ totalChanges: user.syncResults.shift() ?? { added: 0, updated: 0, deleted: 0 } })),
      listConnections: authed.query(({ ctx }) => ctx.user.connections),
      connectGoogle: authed.input(googleCode).mutation(({ ctx: { user }, input }) => {
        const email = takeGoogleCode(input.code);
        user.connections.push({ id: randomUUID(), label: "Google", providerEmail: email, reauthRequired: false, lastSyncError: null });
        return { upcomingCount: user.upcoming.length };
      }),
      renameConnection: authed
        .input(z.object({ connectionId: id, label: z.string().trim().min(1) }))
        .mutation(({ ctx: { user }, input }) => {
          find(user.connections, input.connectionId, "Connection").label = input.label;
        }),
      disconnectConnection: authed.input(z.object({ connectionId: id })).mutation(({ ctx: { user }, input }) => {
        if (!remove(user.connections, input.connectionId)) {
          throw new DomainError("NOT_FOUND", "CONNECTION_NOT_FOUND", "Connection not found");
        }
        user.upcoming = user.upcoming.filter((m) => m.connectionId !== input.connectionId);
      }),
      countUpcomingForConnection: authed.input(z.object({ connectionId: id })).query(({ ctx: { user }, input }) => ({
        count: user.upcoming.filter((m) => m.connectionId === input.connectionId).length,
      })),
      startCapture: authed
        .input(
          z.object({
            meetingId: id.optional(),
            trigger: z.enum(["calendar", "mic_detected", "manual"]),
            microphoneOnly: z.boolean(),
            detectedApp: z.string().optional(),
          }),
        )
        .mutation(({ ctx: { user }, input }) => {
          if (user.captures.some((c) => c.status === "recording")) {
            throw new DomainError("CONFLICT", "CAPTURE_ALREADY_ACTIVE", "A capture is already active");
          }
          const meeting = user.upcoming.find((m) => m.id === input.meetingId);
          const capture = {
            captureId: randomUUID(),
            trigger: input.trigger,
            status: "recording",
            stopReason: null,
            titleSnapshot: meeting?.title ?? null,
            currentMeetingTitle: meeting?.title ?? null,
            detectedApp: input.detectedApp ?? null,
            microphoneOnly: input.microphoneOnly,
            conferenceProvider: null,
            connectionLabels: meeting?.labels ?? [],
            startedAt: new Date(),
            endedAt: null,
            durationSeconds: 0,
            segments: [],
            appendCalls: 0,
            speakerNames: [],
          };
          user.captures.push(capture);
          return { captureId: capture.captureId };
        }),
      appendSegments: authed
        .input(z.object({ captureId: id, segments: z.array(segment) }))
        .mutation(({ ctx: { user }, input }) => {
          applyCaptureFault(state, "appendSegments");
          const capture = captureOf(user, input.captureId);
          for (const s of input.segments) capture.segments.push({ ...s, id: randomUUID() });
          capture.appendCalls += 1;
        }),
      finalizeCapture: authed
        .input(z.object({ captureId: id, reason: z.string().min(1) }))
        .mutation(({ ctx: { user }, input }) => {
          applyCaptureFault(state, "finalizeCapture");
          const capture = captureOf(user, input.captureId);
          capture.status = "done";
          capture.stopReason = input.reason;
          capture.endedAt = new Date();
          capture.durationSeconds = Math.round((capture.endedAt - capture.startedAt) / 1000);
        }),
      discardCapture: authed.input(z.object({ captureId: id })).mutation(({ ctx: { user }, input }) => {
        applyCaptureFault(state, "discardCapture");
        captureOf(user, input.captureId);
        user.discarded.push(input.captureId);
        user.captures = user.captures.filter((c) => c.captureId !== input.captureId);
      }),
      recoverInterruptedCaptures: authed.mutation(({ ctx: { user } }) => {
        const open = user.captures.filter((c) => c.status === "recording");
        for (const capture of open) {
          capture.status = "interrupted";
          capture.stopReason = "crash";
          capture.endedAt = new Date();
        }
        return { recovered: open.length, titles: open.map((c) => c.titleSnapshot) };
      }),
      listHistory: authed
        .input(z.object({ ...pageInput, filters: meetingFilters }))
        .query(({ ctx: { user }, input }) => {
          const items = user.captures
            .filter((c) => c.status !== "recording" && meetingMatches(c, input.filters, user))
            .sort((a, b) => b.startedAt - a.startedAt)
            .map(historyItem);
          return page(items, (c) => c.captureId, input);
        }),
      searchTranscripts: authed
        .input(z.object({ query: z.string().trim().min(2), filters: meetingFilters }))
        .query(({ ctx: { user }, input }) => {
          const needle = input.query.toLowerCase();
          const results = [];
          for (const c of user.captures) {
            if (c.status === "recording" || !meetingMatches(c, input.filters, user)) continue;
            const tokens = c.segments.filter((s) => s.type === "token");
            const hits = tokens.filter((s) => s.text.toLowerCase().includes(needle));
            const title = c.titleSnapshot ?? c.currentMeetingTitle ?? "";
            if (hits.length === 0 && !title.toLowerCase().includes(needle)) continue;
            results.push({
              captureId: c.captureId,
              titleSnapshot: c.titleSnapshot,
              currentMeetingTitle: c.currentMeetingTitle,
              detectedApp: c.detectedApp,
              startedAt: c.startedAt,
              matchCount: hits.length,
              snippet: hits.length > 0 ? `[[H]]${hits[0].text.trim()}[[/H]]` : title,
              ...(hits.length > 0 ? { firstMatchSegmentId: hits[0].id } : {}),
            });
          }
          return { results };
        }),
      getTranscript: authed.input(z.object({ captureId: id })).query(({ ctx: { user }, input }) => {
        const c = captureOf(user, input.captureId);
        if (c.status === "recording") {
          throw new DomainError("PRECONDITION_FAILED", "CAPTURE_NOT_FINALIZED", "Capture not finalized");
        }
        const item = historyItem(c);
        return {
          capture: {
            startedAt: c.startedAt,
            endedAt: c.endedAt,
            status: c.status,
            stopReason: c.stopReason,
            titleSnapshot: c.titleSnapshot,
            currentMeetingTitle: c.currentMeetingTitle,
            detectedApp: c.detectedApp,
            connectionLabels: c.connectionLabels,
            conferenceProvider: c.conferenceProvider,
          },
          transcript: {
            durationSeconds: c.durationSeconds,
            speakerCount: item.speakerCount,
            languagesDetected: [...new Set(c.segments.map((s) => s.language).filter(Boolean))],
          },
          segments: c.segments,
          speakerNames: c.speakerNames,
        };
      }),
      renameSpeaker: authed
        .input(z.object({ captureId: id, speakerLabel: z.string().min(1), displayName: z.string().trim().nullable() }))
        .mutation(({ ctx: { user }, input }) => {
          const c = captureOf(user, input.captureId);
          c.speakerNames = c.speakerNames.filter((n) => n.speakerLabel !== input.speakerLabel);
          if (input.displayName) c.speakerNames.push({ speakerLabel: input.speakerLabel, displayName: input.displayName });
        }),
      deleteCapture: authed.input(z.object({ captureId: id })).mutation(({ ctx: { user }, input }) => {
        captureOf(user, input.captureId);
        user.captures = user.captures.filter((c) => c.captureId !== input.captureId);
      }),
    }),
  });
}
