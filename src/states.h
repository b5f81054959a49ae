// The six states the host manages for the whole run, created empty at
// start-up.
#pragma once

#include "audio_ducking/ducking.h"
#include "audio_mix/audio_mix.h"
#include "hold_listener/hold_listener.h"
#include "mic_watcher/watcher.h"
#include "microphone/state.h"
#include "system_audio/capture.h"
