// Host commands of the general settings: application icon and launch at login.

import { AppIconError, errorDetail, LaunchAtLoginError } from "../frame/errors.ts";
import { commandFailedMessage, invokeOrThrow, narrowText, type HostCommand } from "../frame/host-command.ts";

export type AppIconVariant = "dark" | "light";

function appIconCommand<T>(command: HostCommand, args: object): Promise<T> {
  return invokeOrThrow<T>(
    command,
    args,
    (error) => new AppIconError(commandFailedMessage(command, error), { cause: error }),
  );
}

function launchCommand<T>(command: HostCommand, args: object): Promise<T> {
  return invokeOrThrow<T>(
    command,
    args,
    (error) =>
      new LaunchAtLoginError(commandFailedMessage(command, error), "invoke_failed", {
        cause: error,
      }),
  );
}

/** The saved icon variant ("dark" unless the host answers "light"). */
export async function getAppIcon(): Promise<AppIconVariant> {
  return narrowText(await appIconCommand<unknown>("app_icon_get", {}), ["light", "dark"]);
}

export function setAppIcon(variant: AppIconVariant): Promise<void> {
  return appIconCommand("app_icon_set", { variant });
}

export async function isLaunchAtLoginEnabled(): Promise<boolean> {
  return (await launchCommand<unknown>("launch_is_enabled", {})) === true;
}

export function setLaunchAtLogin(enabled: boolean): Promise<void> {
  return launchCommand("launch_set", { enabled });
}

/** Whether the host refused because the autostart file is the user's own, which it never changes. */
export function isUsersAutostartEntry(error: unknown): boolean {
  return errorDetail(error).includes("the user's own autostart entry");
}
