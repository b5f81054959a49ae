// The page's registry of engines that may be busy, consulted before quitting and before
// installing an update.

export type SessionCancelReason = "app_quit" | "app_update";

export interface ActiveSessionEntry {
  /** Shown to the user in confirmations, e.g. "Dictation". */
  label: string;
  isActive(): boolean;
  cancel(reason: SessionCancelReason): Promise<void>;
}

export class ActiveSessionRegistry {
  readonly #entries = new Map<string, ActiveSessionEntry>();

  /**
   * Registers `entry` under `key`, replacing an earlier one. The returned removal deletes the
   * key only while this entry is still the registered one.
   */
  registerSession(key: string, entry: ActiveSessionEntry): () => void {
    this.#entries.set(key, entry);
    return () => {
      if (this.#entries.get(key) === entry) {
        this.#entries.delete(key);
      }
    };
  }

  /** Labels of the entries active now, in registration order. */
  activeSessionLabels(): string[] {
    return [...this.#entries.values()].filter((entry) => entry.isActive()).map((e) => e.label);
  }

  /** Cancels every entry active now, concurrently; fails as soon as one cancel fails. */
  async cancelActiveSessions(reason: SessionCancelReason): Promise<void> {
    const active = [...this.#entries.values()].filter((entry) => entry.isActive());
    await Promise.all(active.map((entry) => entry.cancel(reason)));
  }
}

/** The page's registry. */
export const activeSessions = new ActiveSessionRegistry();

export const registerSession = (key: string, entry: ActiveSessionEntry): (() => void) =>
  activeSessions.registerSession(key, entry);
export const activeSessionLabels = (): string[] => activeSessions.activeSessionLabels();
export const cancelActiveSessions = (reason: SessionCancelReason): Promise<void> =>
  activeSessions.cancelActiveSessions(reason);
