// A bounded first-in first-out queue with one asynchronous reader. When it is full
// the oldest unread item is dropped, so a slow reader loses old data rather than
// the live end of the stream.

export class ChunkQueue<T> implements AsyncIterable<T> {
  readonly capacity: number;
  #items: (T | undefined)[] = [];
  #position = 0;
  #dropped = 0;
  #closed = false;
  #failure: { error: unknown } | null = null;
  #waiters: (() => void)[] = [];

  constructor(capacity = 300) {
    if (!Number.isInteger(capacity) || capacity < 1) {
      throw new RangeError(`ChunkQueue capacity must be a positive whole number, got ${capacity}`);
    }
    this.capacity = capacity;
  }

  /** Number of unread items. */
  get size(): number {
    return this.#items.length - this.#position;
  }

  /** Items discarded because the queue was full; never reset. */
  get dropped(): number {
    return this.#dropped;
  }

  /** True once close or fail was called. */
  get ended(): boolean {
    return this.#closed;
  }

  push(item: T): void {
    if (this.#closed) {
      return;
    }
    if (this.size >= this.capacity) {
      this.#take();
      this.#dropped += 1;
    }
    this.#items.push(item);
    this.#wake();
  }

  close(): void {
    if (this.#closed) {
      return;
    }
    this.#closed = true;
    this.#wake();
  }

  fail(error: unknown): void {
    if (this.#closed) {
      return;
    }
    this.#closed = true;
    this.#failure = { error };
    this.#wake();
  }

  async *[Symbol.asyncIterator](): AsyncGenerator<T, void, undefined> {
    for (;;) {
      while (this.size > 0) {
        yield this.#take();
      }
      if (this.#failure !== null) {
        throw this.#failure.error;
      }
      if (this.#closed) {
        return;
      }
      await new Promise<void>((resolve) => this.#waiters.push(resolve));
    }
  }

  #take(): T {
    const item = this.#items[this.#position] as T;
    this.#items[this.#position] = undefined;
    this.#position += 1;
    if (this.#position >= this.#items.length) {
      this.#items = [];
      this.#position = 0;
    } else if (this.#position >= this.capacity) {
      this.#items = this.#items.slice(this.#position);
      this.#position = 0;
    }
    return item;
  }

  #wake(): void {
    const waiters = this.#waiters;
    this.#waiters = [];
    for (const wake of waiters) {
      wake();
    }
  }
}
