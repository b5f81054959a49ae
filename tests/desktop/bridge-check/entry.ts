// The interface's own bridge modules, bundled for the desktop tests, which load
// them into the real pages to exercise the full road page → shell → host.
import { MicrophoneError } from "../../../interface/frame/errors";
import { HostChannel, emitEvent, invokeCommand, listenEvent } from "../../../interface/frame/host-bridge";
import { commandFailedMessage, invokeOrThrow } from "../../../interface/frame/host-command";
import { createMicrophoneSource } from "../../../interface/dictation/audio-source";
import { SttClient } from "../../../interface/dictation/stt-client";

Object.assign(window, {
  __bridgeCheck: {
    HostChannel,
    MicrophoneError,
    SttClient,
    commandFailedMessage,
    createMicrophoneSource,
    emitEvent,
    invokeCommand,
    invokeOrThrow,
    listenEvent,
  },
});
