// The stand-alone system-audio capture and the worker it shares with the
// meeting mix: what the computer plays, as 16 kHz 16-bit mono chunks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "dispatcher.h"
#include "microphone/chunk_stream.h"
#include "shell/worker_queue.h"

namespace orvane {

namespace system_audio {

using microphone::chunk_stream::PcmChunk;
using ChunkSink = std::function<void(PcmChunk)>;

// One buffer as the platform delivers it: mono 32-bit float samples at
// 16000 Hz, native byte order.
using BufferSink = std::function<void(std::span<const std::uint8_t>)>;

// Why a running capture ended for good (the sound server went away and did
// not come back); called at most once, from any thread.
using FailureSink = std::function<void(const std::string&)>;

// A failure to start capturing; what() is the text the starter reports.
struct SourceError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A running capture. Destroying it stops the capture, waiting at most 2 s;
// no buffer is delivered after the destructor has returned.
class Recording {
  public:
    virtual ~Recording() = default;
};

// The platform's capture of what other applications play.
class SystemAudioSource {
  public:
    virtual ~SystemAudioSource() = default;
    // Starts capturing into `sink`; throws SourceError. A capture that
    // cannot go on tells `failed`, and delivers nothing more.
    virtual std::unique_ptr<Recording> start(BufferSink sink, FailureSink failed) = 0;
    // Whether this program may capture system audio (no prompt).
    virtual bool allowed() = 0;
};

enum class SystemAudioCommand { Stop };
using CommandSender = shell::QueueSender<SystemAudioCommand>;
using CommandReceiver = shell::QueueReceiver<SystemAudioCommand>;

// A worker's one acknowledgement: nothing once started, else the failure text.
using StartReply = std::optional<std::string>;
using AckSender = shell::QueueSender<StartReply>;
using AckReceiver = shell::QueueReceiver<StartReply>;

// How long a starter waits for a worker's acknowledgement.
inline constexpr std::chrono::milliseconds kAckLimit{5000};

// How long a running capture keeps trying to get its sound server back
// before it reports the loss.
inline constexpr std::chrono::milliseconds kReconnectWindow{10000};

// Waits at most `limit` for a worker's acknowledgement; the failure text, if
// any: `died` when the worker ended without one, "{worker} gave no
// acknowledgement within {limit} s" when it is late, else the worker's own
// text after `prefix` and ": " (unchanged without a prefix).
std::optional<std::string> await_ack(AckReceiver& acks, std::chrono::milliseconds limit,
                                     std::string_view worker, std::string_view died,
                                     std::string_view prefix = {});

// floor(n / 4) float samples to 16-bit little-endian bytes; trailing bytes
// are ignored.
PcmChunk convert_buffer(std::span<const std::uint8_t> bytes);

// The life of one capture: start, acknowledge once, capture until Stop or
// until every sender is gone, stop. A capture that cannot go on tells
// `failed` "system audio stream error: " and the cause.
void run_worker(std::shared_ptr<SystemAudioSource> source, ChunkSink sink, AckSender ack,
                CommandReceiver commands, FailureSink failed);

// "granted" or "denied".
std::string permission(SystemAudioSource& source);

}  // namespace system_audio

struct SystemAudioState {
    // Captures through PulseAudio.
    SystemAudioState();
    explicit SystemAudioState(std::shared_ptr<system_audio::SystemAudioSource> source,
                              std::chrono::milliseconds ack_limit = system_audio::kAckLimit,
                              shell::Spawn spawn = shell::spawn_detached);
    // Stops a running capture and waits (as long as for a start) for its
    // worker to end, since its sink may use the application.
    ~SystemAudioState();
    SystemAudioState(const SystemAudioState&) = delete;
    SystemAudioState& operator=(const SystemAudioState&) = delete;

    std::shared_ptr<system_audio::SystemAudioSource> source;
    std::chrono::milliseconds ack_limit;
    shell::Spawn spawn;
    shell::ThreadTally threads;
    std::mutex mutex;
    std::optional<system_audio::CommandSender> sender;  // set while a capture runs
};

namespace system_audio {

// The stand-alone capture; the failure text, if any.
std::optional<std::string> start(SystemAudioState& state, ChunkSink sink);
void stop(SystemAudioState& state);

shell::Json command_start(shell::App& app, const dispatcher::CallArgs& args);
shell::Json command_stop(shell::App& app, const dispatcher::CallArgs& args);
shell::Json command_check_permission(shell::App& app, const dispatcher::CallArgs& args);
shell::Json command_request_permission(shell::App& app, const dispatcher::CallArgs& args);
shell::Json command_open_settings(shell::App& app, const dispatcher::CallArgs& args);

}  // namespace system_audio

}  // namespace orvane
