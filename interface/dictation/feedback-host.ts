// Host commands of the dictation feedback: output-volume lowering and the menu-bar item.

import { AudioDuckingError, TrayError } from "../frame/errors.ts";
import { commandFailedMessage, invokeOrThrow, type HostCommand } from "../frame/host-command.ts";

export function applyAudioDucking(percent: number): Promise<void> {
  const command = "audio_ducking_apply";
  return invokeOrThrow(
    command,
    { percent },
    (error) =>
      new AudioDuckingError(commandFailedMessage(command, error), "apply_failed", { cause: error }),
  );
}

export function restoreAudioDucking(): Promise<void> {
  const command = "audio_ducking_restore";
  return invokeOrThrow(
    command,
    {},
    (error) =>
      new AudioDuckingError(commandFailedMessage(command, error), "restore_failed", {
        cause: error,
      }),
  );
}

function trayCommand(command: HostCommand, args: object): Promise<void> {
  return invokeOrThrow(
    command,
    args,
    (error) => new TrayError(commandFailedMessage(command, error), "invoke_failed", { cause: error }),
  );
}

/** Shows the recording image of the menu-bar item (or the normal one). */
export function setTrayRecording(recording: boolean): Promise<void> {
  return trayCommand("tray_set_recording", { recording });
}

/** Sets the text beside the menu-bar image; an empty text removes it. */
export function setTrayTitle(title: string): Promise<void> {
  return trayCommand("tray_set_title", { title });
}
