// System audio on PulseAudio: the monitor of the sink that carries the other
// applications' playback, asked for as mono float at 16000 Hz so that the
// buffers arrive in the capture's own format.
//
// - The sink is the one with other clients' uncorked sink inputs; the
//   default sink when several have some, or when none has; the recording
//   moves with the playback when it changes sink.
// - Our own sink inputs (this process and its children) do not count.
// - The stream carries no media role: a "phone" role can make a session
//   manager route a recording to the microphone.
#pragma once

#include <sys/types.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pulse/session.h"
#include "system_audio/capture.h"

namespace orvane::system_audio {

using IsOurs = std::function<bool(pid_t)>;

// The monitor source to record, or none when there is no sink at all.
std::optional<std::string> choose_monitor(const pulse::ServerInfo& server,
                                          const std::vector<pulse::SinkInfo>& sinks,
                                          const std::vector<pulse::StreamInfo>& inputs,
                                          const IsOurs& is_ours);

std::shared_ptr<SystemAudioSource> make_pulse_monitor(IsOurs is_ours = pulse::is_own_process);

}  // namespace orvane::system_audio
