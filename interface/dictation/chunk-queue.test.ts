import { describe, expect, it } from "vitest";
import { ChunkQueue } from "./chunk-queue.ts";

async function drain<T>(queue: ChunkQueue<T>): Promise<{ items: T[]; error?: unknown }> {
  const items: T[] = [];
  try {
    for await (const item of queue) items.push(item);
    return { items };
  } catch (error) {
    return { items, error };
  }
}

describe("ChunkQueue", () => {
  it("drops the oldest item when full and counts it", async () => {
    const queue = new ChunkQueue<number>(300);
    for (let i = 1; i <= 301; i += 1) queue.push(i);
    expect(queue.size).toBe(300);
    expect(queue.dropped).toBe(1);
    queue.close();
    const { items } = await drain(queue);
    expect(items[0]).toBe(2);
    expect(items.at(-1)).toBe(301);
  });

  it.each([
    ["push after close is ignored", (q: ChunkQueue<number>) => (q.close(), q.push(9)), [1], undefined],
    ["fail after close is ignored", (q: ChunkQueue<number>) => (q.close(), q.fail("x")), [1], undefined],
    ["close after fail is ignored", (q: ChunkQueue<number>) => (q.fail("boom"), q.close()), [1], "boom"],
    ["items before a failure come first", (q: ChunkQueue<number>) => (q.push(2), q.fail("boom")), [1, 2], "boom"],
  ])("%s", async (_name, act, expected, error) => {
    const queue = new ChunkQueue<number>();
    queue.push(1);
    act(queue);
    const result = await drain(queue);
    expect(result.items).toEqual(expected);
    expect(result.error).toBe(error);
  });

  it("wakes a waiting reader and keeps memory bounded over a long stream", async () => {
    const queue = new ChunkQueue<number>(4);
    const reading = drain(queue);
    for (let i = 0; i < 10_000; i += 1) {
      queue.push(i);
      if (i % 3 === 0) await Promise.resolve();
    }
    queue.close();
    const { items } = await reading;
    expect(items.at(-1)).toBe(9999);
    expect(items.length + queue.dropped).toBe(10_000);
  });
});
