// What meeting-capture tests share: every permission granted, and mixed audio that keeps
// coming until it is stopped.

import { ChunkQueue } from "../dictation/chunk-queue.ts";
import type { CapturePermissions, MixSource } from "../meetings/capture-pipeline.ts";

export const GRANTED: CapturePermissions = {
  checkMicrophone: async () => "granted",
  requestMicrophone: async () => "granted",
  checkSystemAudio: async () => "granted",
  requestSystemAudio: async () => "granted",
};

/** A mix that opens at once; `frames` is the count the host reports at each reading. */
export function liveMix(frames: () => number): MixSource {
  const queue = new ChunkQueue<Uint8Array>(10);
  return Object.assign(queue, { stop: async () => queue.close(), started: Promise.resolve(), framesReceived: frames });
}
