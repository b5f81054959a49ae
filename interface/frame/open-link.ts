// Opening a link for the user: a failure (no web browser set up, an address refused) is shown
// in its own words rather than swallowed, so that a click never does nothing silently.

import { toast } from "sonner";
import { errorDetail } from "./errors.ts";
import { openUrl } from "./shell.ts";

/** Runs `open`; a failure is logged under `scope` and shown as an error toast. */
export function openLinkOrSay(open: () => Promise<void>, scope: string): void {
  open().catch((error: unknown) => {
    console.warn(`[${scope}] could not open the link:`, errorDetail(error));
    toast.error(errorDetail(error));
  });
}

/** Opens `url` in the system's handler, saying so when that fails. */
export function openUrlOrSay(url: string, scope: string): void {
  openLinkOrSay(() => openUrl(url), scope);
}
