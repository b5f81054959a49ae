// Groups dated items into today, yesterday, this week, this month and earlier.

export interface DayBucketLabels {
  today: string;
  yesterday: string;
  thisWeek: string;
  thisMonth: string;
  earlier: string;
}

export interface DayBucket<T> {
  label: string;
  items: T[];
}

const BUCKET_ORDER = ["today", "yesterday", "thisWeek", "thisMonth", "earlier"] as const;
type BucketKey = (typeof BUCKET_ORDER)[number];

// The local calendar date as a count of days. Counting calendar days (rather
// than dividing the time between two local midnights by 24 hours) keeps a day
// of 23 or 25 hours, at a daylight-saving change, a single day.
function localDayNumber(date: Date): number {
  return Math.round(Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()) / 86_400_000);
}

function bucketOf(days: number): BucketKey {
  if (days <= 0) return "today";
  if (days <= 1) return "yesterday";
  if (days <= 7) return "thisWeek";
  if (days <= 30) return "thisMonth";
  return "earlier";
}

/**
 * The non-empty buckets in order, each with its label text and its items in
 * input order. Buckets are keyed by label text, so two buckets given the same
 * text merge (at the place of the first).
 */
export function bucketByDay<T>(
  items: readonly T[],
  dateOf: (item: T) => Date | number | string,
  labels: DayBucketLabels,
  now: Date = new Date(),
): DayBucket<T>[] {
  const today = localDayNumber(now);
  const byLabel = new Map<string, T[]>();
  for (const key of BUCKET_ORDER) {
    if (!byLabel.has(labels[key])) byLabel.set(labels[key], []);
  }
  for (const item of items) {
    const date = new Date(dateOf(item));
    const key = bucketOf(today - localDayNumber(date));
    byLabel.get(labels[key])?.push(item);
  }
  return [...byLabel].filter(([, list]) => list.length > 0).map(([label, list]) => ({ label, items: list }));
}
