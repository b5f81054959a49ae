// The six states the host manages for the whole run, created empty at
// start-up. Each module fills in its own state as it is built.
#pragma once

#include "audio_ducking/ducking.h"
#include "hold_listener/hold_listener.h"
#include "microphone/state.h"

namespace orvane {

struct SystemAudioState {};
struct AudioMixState {};
struct MicWatcherState {};

}  // namespace orvane
