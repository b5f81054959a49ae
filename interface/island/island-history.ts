// The island's recent dictations, read from the back-end. Loaded as a module of its own on
// first use, since it brings the back-end client into the island page.

import { getApiClient, type ApiClient } from "../frame/backend-client.ts";
import type { IslandHistoryItem } from "./island-model.ts";

/** How many recent dictations the island asks for. */
export const ISLAND_HISTORY_LIMIT = 3;

/**
 * The newest dictations, newest first, leaving out those whose final text is missing or
 * blank (so possibly none). Failures propagate.
 */
export async function loadRecentIslandHistory(client?: ApiClient): Promise<IslandHistoryItem[]> {
  const api = client ?? (await getApiClient());
  const page = await api.dictation.listSessions.query({ limit: ISLAND_HISTORY_LIMIT });
  const items: IslandHistoryItem[] = [];
  for (const session of page.items.slice(0, ISLAND_HISTORY_LIMIT)) {
    const text = session.finalText;
    if (typeof text === "string" && text.trim() !== "") {
      items.push({ id: session.id, text, startedAtMs: new Date(session.startedAt).getTime() });
    }
  }
  return items;
}
