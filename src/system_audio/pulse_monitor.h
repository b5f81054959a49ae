// System audio on PulseAudio: the playback of every other application.
//
// - Each foreign sink input that plays gets a record stream of its own on its
//   sink's monitor, limited to that one input (pa_stream_set_monitor_stream)
//   and asked for as mono float at 16000 Hz. The streams are summed into one
//   feed that runs at the normal rate: silence when nothing plays.
// - The streams follow the sink inputs as they appear, end, move between
//   sinks, cork (the stream is closed) and uncork (opened again).
// - The sink inputs of this process and its children (the web processes)
//   are never recorded, so our own sounds are not in the feed.
// - The record streams carry no media role: a "phone" role can make a
//   session manager route a recording to the microphone.
// - When the server goes away the capture connects again (every 250 ms, for
//   as long as the reconnect window); the feed goes on as silence meanwhile.
//   If the server does not come back in time, the capture reports it.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pulse/session.h"
#include "system_audio/capture.h"

namespace orvane::system_audio {

using IsOurs = std::function<bool(pid_t)>;

// One sink input to record, on the monitor of the sink it plays on.
struct RecordTarget {
    std::uint32_t input = 0;
    std::uint32_t sink = 0;
    std::string monitor;

    bool operator==(const RecordTarget&) const = default;
};

// The sink inputs to record: every uncorked one that is not ours, on a sink
// that has a monitor; in the server's order.
std::vector<RecordTarget> plan_recordings(const std::vector<pulse::SinkInfo>& sinks,
                                          const std::vector<pulse::StreamInfo>& inputs,
                                          const IsOurs& is_ours);

std::shared_ptr<SystemAudioSource> make_pulse_monitor(
    IsOurs is_ours = pulse::is_own_process,
    std::chrono::milliseconds reconnect_window = kReconnectWindow);

}  // namespace orvane::system_audio
