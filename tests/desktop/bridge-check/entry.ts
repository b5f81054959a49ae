// The interface's own bridge modules, bundled for the desktop tests, which load
// them into the real pages to exercise the full road page → shell → host.
import { MicrophoneError } from "../../../interface/frame/errors";
import { HostChannel, emitEvent, invokeCommand, listenEvent } from "../../../interface/frame/host-bridge";
import { commandFailedMessage, invokeOrThrow } from "../../../interface/frame/host-command";

Object.assign(window, {
  __bridgeCheck: {
    HostChannel,
    MicrophoneError,
    commandFailedMessage,
    emitEvent,
    invokeCommand,
    invokeOrThrow,
    listenEvent,
  },
});
