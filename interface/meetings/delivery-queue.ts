// The one owner of a user's pending captures in this page: every send of their segments,
// finalisations and discards, every Retry and Discard from the transcripts list, and the
// recovery of captures left open run here one after another. Every engine the page builds
// for the same user shares the same queue, so two of them never send the same entry.

/** A user's serial delivery queue. */
export class DeliveryQueue {
  #tail: Promise<unknown> = Promise.resolve();
  /** Captures whose segments are still held by a capture of this page (recording or settling). */
  readonly #live = new Set<string>();

  /** Runs `task` once everything queued before it has ended, however it ended. */
  run<T>(task: () => Promise<T>): Promise<T> {
    const run = this.#tail.then(task);
    this.#tail = run.catch(() => undefined);
    return run;
  }

  /** The capture's segments are held in memory by a running or settling capture from now on. */
  hold(captureId: string): void {
    this.#live.add(captureId);
  }

  release(captureId: string): void {
    this.#live.delete(captureId);
  }

  isHeld(captureId: string): boolean {
    return this.#live.has(captureId);
  }

  /** Some capture of this page (those `counts` accepts, when given) is still open. */
  holdsAny(counts: (captureId: string) => boolean = () => true): boolean {
    return [...this.#live].some(counts);
  }
}

/** The page's queues, one per signed-in user. */
export class DeliveryQueues {
  readonly #queues = new Map<string, DeliveryQueue>();

  of(userId: string): DeliveryQueue {
    let queue = this.#queues.get(userId);
    if (queue === undefined) {
      queue = new DeliveryQueue();
      this.#queues.set(userId, queue);
    }
    return queue;
  }
}
