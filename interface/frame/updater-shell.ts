// The shell's self-updater and process restart, as the update manager uses them.

import { HostChannel, invokeCommand } from "./host-bridge.ts";
import { restartProcess } from "./shell.ts";
import type { DownloadEvent, UpdateHandle, UpdaterShell } from "./updater-store.ts";

interface CheckAnswer {
  rid: number;
  version: string;
  body?: string | null;
  /** Why the update cannot be put in place on this computer, or null. */
  installBlocked?: string | null;
}

export const hostUpdater: UpdaterShell = {
  async check(): Promise<UpdateHandle | null> {
    const answer = await invokeCommand<CheckAnswer | null>("plugin:updater|check");
    if (answer === null || answer === undefined) {
      return null;
    }
    return {
      version: answer.version,
      body: answer.body ?? null,
      installBlocked: answer.installBlocked ?? null,
      downloadAndInstall: async (onEvent: (event: DownloadEvent) => void) => {
        const channel = new HostChannel<DownloadEvent>(onEvent);
        await invokeCommand("plugin:updater|download_and_install", { rid: answer.rid, onEvent: channel });
      },
    };
  },
  restart: restartProcess,
};
