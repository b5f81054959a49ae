// Host commands of the system's secret store (own API keys per provider).

import { SecretsStoreError } from "./errors.ts";
import { commandFailedMessage, invokeOrThrow, type HostCommand } from "./host-command.ts";

export type SecretProvider = "soniox" | "anthropic";

function secretsCommand<T>(command: HostCommand, args: object): Promise<T> {
  return invokeOrThrow<T>(
    command,
    args,
    (error) => new SecretsStoreError(commandFailedMessage(command, error), { cause: error }),
  );
}

/** The stored key of `provider`, or null when there is none. */
export async function secretsGet(provider: SecretProvider): Promise<string | null> {
  const value = await secretsCommand<unknown>("secrets_get", { provider });
  return typeof value === "string" ? value : null;
}

export function secretsSet(provider: SecretProvider, value: string): Promise<void> {
  return secretsCommand("secrets_set", { provider, value });
}

export function secretsDelete(provider: SecretProvider): Promise<void> {
  return secretsCommand("secrets_delete", { provider });
}
