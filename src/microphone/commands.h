// The dictation microphone as the interface drives it: start, warm pause and
// resume on a new channel, stop, mute, the level channel and permission.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dispatcher.h"
#include "microphone/state.h"

namespace orvane::microphone::commands {

// Starts or resumes the dictation capture; the failure text, if any.
std::optional<std::string> start(MicrophoneState& state, std::uint32_t sample_rate,
                                 std::optional<std::string> device_label,
                                 chunk_stream::ChannelSend send, worker::ErrorSink error_sink);
// Pauses the capture (keep_warm) or shuts it down; the channel it served
// receives the empty end-of-stream chunk.
void stop(MicrophoneState& state, bool keep_warm);
void set_muted(MicrophoneState& state, bool muted);
void subscribe_level(MicrophoneState& state, level::MessageSend send);
// Whether a dictation worker's control is in the slot.
bool has_worker(MicrophoneState& state);

// Command bodies.
shell::Json command_start(shell::App& app, const dispatcher::CallArgs& args);
shell::Json command_stop(shell::App& app, const dispatcher::CallArgs& args);
shell::Json command_set_muted(shell::App& app, const dispatcher::CallArgs& args);
shell::Json command_subscribe_level(shell::App& app, const dispatcher::CallArgs& args);
shell::Json command_check_permission(shell::App& app, const dispatcher::CallArgs& args);
shell::Json command_request_permission(shell::App& app, const dispatcher::CallArgs& args);

}  // namespace orvane::microphone::commands
