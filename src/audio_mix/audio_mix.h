// The meeting mix: a microphone worker of its own, a system-audio worker
// (unless microphone only) and the mixer, started and stopped together.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio_mix/mic_source.h"
#include "audio_mix/mixer.h"
#include "dispatcher.h"
#include "microphone/state.h"
#include "system_audio/capture.h"

namespace orvane {

namespace audio_mix {

// The running mix.
struct MixControl {
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<MicSource> microphone;
    std::optional<system_audio::CommandSender> system;
};

}  // namespace audio_mix

struct AudioMixState {
    // Captures system audio through PulseAudio.
    AudioMixState();
    explicit AudioMixState(
        std::shared_ptr<system_audio::SystemAudioSource> system_source,
        std::chrono::milliseconds ack_limit = system_audio::kAckLimit,
        shell::Spawn spawn = shell::spawn_detached,
        std::chrono::milliseconds reconnect_window = system_audio::kReconnectWindow);
    // Ends a mix that is still running and waits (as long as for a start)
    // for its threads, since its sinks may use the application.
    ~AudioMixState();
    AudioMixState(const AudioMixState&) = delete;
    AudioMixState& operator=(const AudioMixState&) = delete;

    std::shared_ptr<system_audio::SystemAudioSource> system_source;
    std::chrono::milliseconds ack_limit;
    shell::Spawn spawn;
    // How long the microphone keeps trying to open again after its stream
    // failed (the system audio has its own, in its source).
    std::chrono::milliseconds reconnect_window;
    shell::ThreadTally threads;
    // The meeting microphone's own muted flag: set by the meeting's mute,
    // cleared when a mix starts. The dictation microphone has its own.
    std::shared_ptr<std::atomic<bool>> muted = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex;
    std::optional<audio_mix::MixControl> control;
};

namespace audio_mix {

// Starts a mix whose frames go to `output`; the failure text, if any. The
// microphone is read through `microphone.input`, and reports its levels on
// `microphone`'s level channel. While the mix runs, `error_sink` gets what
// ends a source for good: "stream error: …" from the microphone (once it
// could not be opened again), "system audio stream error: …" from the
// system audio (once the sound server did not come back).
std::optional<std::string> start(AudioMixState& state, MicrophoneState& microphone,
                                 bool microphone_only, FrameSink output,
                                 microphone::worker::ErrorSink error_sink);
void stop(AudioMixState& state);
void set_muted(AudioMixState& state, bool muted);

shell::Json command_start(shell::App& app, const dispatcher::CallArgs& args);
shell::Json command_stop(shell::App& app, const dispatcher::CallArgs& args);
shell::Json command_set_muted(shell::App& app, const dispatcher::CallArgs& args);

}  // namespace audio_mix

}  // namespace orvane
