// Per-user records of the fake back-end, kept in memory and built from the seed file.

import { randomUUID } from "node:crypto";

const DEFAULT_SHORTCUTS = [{ action: "dictation", combo: "Ctrl+Alt+Space" }];

export const PROFILE_TEMPLATES = [
  { id: "tpl-email", name: "E-mail", content: "Write the dictation as a polite e-mail." },
  { id: "tpl-chat", name: "Chat", content: "Keep the dictation short and casual." },
];

function asDate(value, fallback = new Date()) {
  if (value === undefined || value === null) return fallback;
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) throw new Error(`seed: bad date ${JSON.stringify(value)}`);
  return date;
}

export function newProfile(fields) {
  return {
    id: fields.id ?? randomUUID(),
    name: fields.name ?? "Default",
    priority: fields.priority ?? 0,
    promptContent: fields.promptContent ?? "",
    languages: fields.languages ?? [],
    cleanupEnabled: fields.cleanupEnabled ?? false,
    cleanupModel: fields.cleanupModel ?? null,
    matcher: fields.matcher ?? { appIds: [], customPatterns: [] },
    isDefault: fields.isDefault === true,
    createdAt: asDate(fields.createdAt),
  };
}

/** Makes sure exactly one profile is the default (the oldest flagged one, else the oldest). */
export function keepOneDefault(user) {
  if (user.profiles.length === 0) {
    user.profiles.push(newProfile({ name: "Default", isDefault: true }));
    return;
  }
  const byAge = [...user.profiles].sort((a, b) => a.createdAt - b.createdAt);
  const chosen = byAge.find((p) => p.isDefault) ?? byAge[0];
  for (const profile of user.profiles) profile.isDefault = profile === chosen;
}

/** A finished capture with its stored segments (each with an id) and speaker names. */
function newCapture(c) {
  const startedAt = asDate(c.startedAt);
  const durationSeconds = c.durationSeconds ?? 0;
  return {
    captureId: c.captureId ?? randomUUID(),
    trigger: c.trigger ?? "calendar",
    status: c.status ?? "done",
    stopReason: c.stopReason ?? null,
    titleSnapshot: c.titleSnapshot ?? null,
    currentMeetingTitle: c.currentMeetingTitle ?? null,
    detectedApp: c.detectedApp ?? null,
    conferenceProvider: c.conferenceProvider ?? null,
    connectionLabels: c.connectionLabels ?? [],
    startedAt,
    endedAt: c.endedAt === null ? null : asDate(c.endedAt, new Date(startedAt.getTime() + durationSeconds * 1000)),
    durationSeconds,
    segments: (c.segments ?? []).map((segment) => ({ id: segment.id ?? randomUUID(), ...segment })),
    speakerNames: c.speakerNames ?? [],
  };
}

function newUser(seed, index) {
  if (typeof seed.email !== "string" || !seed.email.includes("@")) {
    throw new Error(`seed: user ${index} needs an e-mail address`);
  }
  const user = {
    id: seed.id ?? `user-${index + 1}`,
    email: seed.email.toLowerCase(),
    password: seed.password ?? null,
    name: seed.name ?? null,
    image: seed.image ?? null,
    emailVerified: seed.emailVerified !== false,
    provider: seed.provider ?? "email",
    locale: seed.locale ?? "en",
    createdAt: asDate(seed.createdAt),
    onboarding: {
      completed: seed.onboarding?.completed === true,
      step: seed.onboarding?.step ?? (seed.onboarding?.completed ? "completed" : "microphone"),
    },
    profiles: (seed.profiles ?? []).map(newProfile),
    dictionary: (seed.dictionary ?? []).map((e) => ({
      id: e.id ?? randomUUID(),
      term: e.term,
      variants: e.variants ?? [],
    })),
    snippets: (seed.snippets ?? []).map((s) => ({
      id: s.id ?? randomUUID(),
      triggerPhrase: s.triggerPhrase,
      expansion: s.expansion,
      caseSensitive: s.caseSensitive === true,
      scope: s.scope ?? { type: "global" },
    })),
    shortcuts: (seed.shortcuts ?? DEFAULT_SHORTCUTS).map((s) => ({
      action: s.action,
      currentCombo: s.currentCombo ?? s.combo,
      defaultCombo: s.defaultCombo ?? s.combo,
      source: s.source ?? "default",
    })),
    dictations: (seed.dictations ?? []).map((d) => ({
      id: d.id ?? randomUUID(),
      finalText: d.finalText ?? null,
      startedAt: asDate(d.startedAt),
      sttDuration: d.sttDuration ?? 0,
      targetAppBundleId: d.targetAppBundleId ?? null,
      targetAppName: d.targetAppName ?? null,
      profileId: d.profileId ?? null,
    })),
    connections: (seed.connections ?? []).map((c) => ({
      id: c.id ?? randomUUID(),
      label: c.label ?? "Google",
      providerEmail: c.providerEmail ?? seed.email,
      reauthRequired: c.reauthRequired === true,
      lastSyncError: c.lastSyncError ?? null,
    })),
    upcoming: (seed.upcoming ?? []).map((m) => ({
      id: m.id ?? randomUUID(),
      title: m.title ?? "Meeting",
      startTime: asDate(m.startTime),
      endTime: asDate(m.endTime),
      labels: m.labels ?? [],
      sourceCount: m.sourceCount ?? 1,
      conferenceLink: m.conferenceLink ?? null,
      connectionId: m.connectionId ?? null,
    })),
    captures: (seed.captures ?? []).map(newCapture),
    // Answers of the next meetings.syncNow calls, oldest first; then nothing changed.
    syncResults: seed.syncResults ?? [],
    /** Ids of the captures the user discarded. */
    discarded: [],
  };
  keepOneDefault(user);
  return user;
}

/** Every user of a seed file: {users: [{email, password, profiles, dictionary, snippets, onboarding, …}]}. */
export function usersFromSeed(seed) {
  if (typeof seed !== "object" || seed === null || !Array.isArray(seed.users)) {
    throw new Error('seed: expected an object with a "users" list');
  }
  const users = new Map();
  seed.users.forEach((entry, index) => {
    const user = newUser(entry, index);
    if (users.has(user.email)) throw new Error(`seed: e-mail ${user.email} given twice`);
    users.set(user.email, user);
  });
  return users;
}

export function newUserForSignUp(email, password, name, locale) {
  return newUser({ email, password, name, locale, emailVerified: false }, Date.now());
}
