import { afterEach, describe, expect, it } from "vitest";
import { bucketByDay } from "./bucket-by-day.ts";

const labels = { today: "Today", yesterday: "Yesterday", thisWeek: "This week", thisMonth: "This month", earlier: "Earlier" };
const originalTz = process.env.TZ;

afterEach(() => {
  if (originalTz === undefined) delete process.env.TZ;
  else process.env.TZ = originalTz;
});

// Local wall-clock times, read in the time zone set for the case.
type Case = [name: string, now: [number, number, number, number], item: [number, number, number, number], bucket: string];

const zones: { tz: string; cases: Case[] }[] = [
  {
    tz: "Europe/Paris",
    cases: [
      // The night of 24 to 25 October 2026 has 25 hours.
      ["the day after the autumn change", [2026, 9, 26, 9], [2026, 9, 25, 23], "Yesterday"],
      ["the day of the autumn change", [2026, 9, 25, 23], [2026, 9, 25, 0], "Today"],
      ["the day after the spring change", [2026, 2, 30, 0], [2026, 2, 29, 0], "Yesterday"],
      ["seven days across the autumn change", [2026, 9, 30, 9], [2026, 9, 23, 9], "This week"],
      ["eight days ago", [2026, 9, 30, 9], [2026, 9, 22, 23], "This month"],
      ["thirty days ago", [2026, 10, 10, 12], [2026, 9, 11, 12], "This month"],
      ["thirty-one days ago", [2026, 10, 10, 12], [2026, 9, 10, 12], "Earlier"],
      ["in the future", [2026, 5, 1, 12], [2026, 5, 3, 12], "Today"],
    ],
  },
  {
    tz: "America/New_York",
    cases: [
      // The night of 31 October to 1 November 2026 has 25 hours.
      ["the day after the autumn change", [2026, 10, 2, 8], [2026, 10, 1, 12], "Yesterday"],
      ["just before midnight yesterday", [2026, 10, 2, 0], [2026, 10, 1, 23], "Yesterday"],
      ["the day after the spring change", [2026, 2, 9, 12], [2026, 2, 8, 1], "Yesterday"],
      ["two days across the change", [2026, 10, 2, 8], [2026, 9, 31, 8], "This week"],
      ["thirty-one days ago", [2026, 11, 1, 12], [2026, 9, 31, 12], "Earlier"],
    ],
  },
];

describe.each(zones)("bucketByDay in $tz", ({ tz, cases }) => {
  it.each(cases)("%s", (_name, now, item, bucket) => {
    process.env.TZ = tz;
    const nowDate = new Date(now[0], now[1], now[2], now[3]);
    const itemDate = new Date(item[0], item[1], item[2], item[3]);
    const result = bucketByDay([itemDate], (d) => d, labels, nowDate);
    expect(result).toEqual([{ label: bucket, items: [itemDate] }]);
  });
});

describe("bucketByDay ordering", () => {
  it("lists non-empty buckets in order, keeps input order, merges equal labels", () => {
    process.env.TZ = "UTC";
    const now = new Date(2026, 5, 20, 12);
    const at = (daysAgo: number, id: string) => ({ id, at: new Date(2026, 5, 20 - daysAgo, 10).getTime() });
    const items = [at(40, "a"), at(0, "b"), at(3, "c"), at(0, "d"), at(40, "e")];
    expect(bucketByDay(items, (i) => i.at, labels, now).map((b) => [b.label, b.items.map((i) => i.id)])).toEqual([
      ["Today", ["b", "d"]],
      ["This week", ["c"]],
      ["Earlier", ["a", "e"]],
    ]);
    const merged = { ...labels, thisWeek: "Recent", thisMonth: "Recent" };
    const mixed = [at(10, "m"), at(3, "w")];
    expect(bucketByDay(mixed, (i) => i.at, merged, now)).toEqual([{ label: "Recent", items: mixed }]);
    expect(bucketByDay([], (i: { at: number }) => i.at, labels, now)).toEqual([]);
  });
});
