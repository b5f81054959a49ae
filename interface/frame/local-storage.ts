// Reads and writes of the web view's local storage. A storage that refuses
// access (or is missing) reads as empty and drops writes: the look and the
// language then simply fall back to their defaults.

export function readStored(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // Nothing to keep it in; the in-memory state still changes.
  }
}
