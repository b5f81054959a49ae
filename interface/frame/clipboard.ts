// Plain-text clipboard write through the shell's clipboard service.

import { ClipboardError, errorDetail } from "./errors.ts";
import { clipboardWriteText } from "./shell.ts";

export async function writeClipboardText(text: string): Promise<void> {
  try {
    await clipboardWriteText(text);
  } catch (error) {
    throw new ClipboardError(errorDetail(error), "write_failed", { cause: error });
  }
}
