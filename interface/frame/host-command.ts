// The conventions every host-command wrapper follows: the area's error on failure, a
// fallback value where failures are swallowed, and narrowing of enumerated answers.

import { errorDetail } from "./errors.ts";
import { invokeCommand } from "./host-bridge.ts";

/** "<command> failed: <detail>", the message of a wrapper's invoke failure. */
export function commandFailedMessage(command: string, error: unknown): string {
  return `${command} failed: ${errorDetail(error)}`;
}

/** Calls the command and turns any failure into the error built by `toError`. */
export async function invokeOrThrow<T>(
  command: string,
  args: object,
  toError: (error: unknown) => Error,
): Promise<T> {
  try {
    return await invokeCommand<T>(command, args);
  } catch (error) {
    throw toError(error);
  }
}

/** Calls the command; any failure gives `fallback` and logs nothing. */
export async function invokeOrDefault<T>(command: string, args: object, fallback: T): Promise<T> {
  try {
    return await invokeCommand<T>(command, args);
  } catch {
    return fallback;
  }
}

/** The answer when it is one of `allowed`, else the last allowed value. */
export function narrowText<const Allowed extends readonly [string, ...string[]]>(
  value: unknown,
  allowed: Allowed,
): Allowed[number] {
  const found = allowed.find((candidate) => candidate === value);
  return found ?? (allowed[allowed.length - 1] as Allowed[number]);
}
