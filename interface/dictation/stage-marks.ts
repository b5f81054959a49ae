// Moments on a dictation's road after the key release, noted where they happen so that the
// timings line can tell the stages apart: the release tail, the speech service's final answer,
// the rewriting, the record's write and the typing command (the host asks the secure-field
// question in it, the moment before the first key).

export type Stage = "tailEnd" | "finalAnswer" | "rewritten" | "insertionStart" | "typed";

const marks = new Map<Stage, number>();

/** Notes that `stage` was reached now (the latest dictation's mark wins). */
export function markStage(stage: Stage, at: number = performance.now()): void {
  marks.set(stage, at);
}

/** The marks noted since the last call, and forgets them. */
export function takeStageMarks(): Map<Stage, number> {
  const taken = new Map(marks);
  marks.clear();
  return taken;
}
