/*
 * Runs the system audio capture on a detached worker thread and exposes it as application
 * commands. start creates a command queue and an acknowledgement queue, spawns run_worker and
 * waits for its reply; converted buffers then flow from the source straight to the sink, without
 * passing through either queue. The sender kept in the state marks a capture as running until stop
 * takes it out. The state's mutex guards that sender and is held through the whole of start, so a
 * concurrent stop waits until the start has succeeded or failed.
 */
#include "system_audio/capture.h"

#include <cstdio>
#include <cstring>
#include <system_error>
#include <variant>
#include <vector>

#include "shell/url.h"
#include "system_audio/pulse_monitor.h"

namespace orvane {

namespace system_audio {

namespace {

// The system's own settings pane for screen recording.
constexpr const char* kSettingsPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";

}  // namespace

// Closed is seen only if the worker let go of its sender without sending, since the queue hands
// out a waiting value before it reports closure.
std::optional<std::string> await_ack(AckReceiver& acks, std::chrono::milliseconds limit,
                                     std::string_view worker, std::string_view died,
                                     std::string_view prefix) {
    auto reply = acks.receive_for(limit);
    if (std::holds_alternative<shell::QueueClosed>(reply)) {
        return std::string(died);
    }
    if (std::holds_alternative<shell::QueueTimeout>(reply)) {
        char seconds[32];
        // %g drops trailing zeros: a limit of 5000 ms reads "5", one of 1500 ms reads "1.5".
        std::snprintf(seconds, sizeof seconds, "%g", std::chrono::duration<double>(limit).count());
        return std::string(worker) + " gave no acknowledgement within " + seconds + " s";
    }
    auto& failure = std::get<StartReply>(reply);
    if (failure && !prefix.empty()) {
        return std::string(prefix) + ": " + *failure;
    }
    return failure;
}

PcmChunk convert_buffer(std::span<const std::uint8_t> bytes) {
    // Whole samples only: 10 bytes give 10 / 4 = 2 samples and the last 2 bytes are left out. The
    // bytes are copied because a byte span need not be aligned for float.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return microphone::chunk_stream::f32_to_i16_bytes(samples);
}

void run_worker(std::shared_ptr<SystemAudioSource> source, ChunkSink sink, AckSender ack,
                CommandReceiver commands, FailureSink failed) {
    // Declared outside the try block so that the capture outlives it and runs until the reset at
    // the end.
    std::unique_ptr<Recording> recording;
    try {
        recording = source->start(
            [sink = std::move(sink)](std::span<const std::uint8_t> bytes) {
                PcmChunk chunk = convert_buffer(bytes);
                if (!chunk.empty()) {
                    sink(std::move(chunk));
                }
            },
            [failed = std::move(failed)](const std::string& cause) {
                if (failed) {
                    failed("system audio stream error: " + cause);
                }
            });
    } catch (const SourceError& e) {
        // Caught ahead of std::exception, from which SourceError derives; in the other order its
        // text would never reach the starter.
        ack.send(std::string(e.what()));
        return;
    } catch (const std::exception& e) {
        // Ends without acknowledging: the starter reports the worker's death.
        std::fprintf(stderr, "[system audio] worker failed: %s\n", e.what());
        return;
    }
    ack.send(std::nullopt);
    // The reply already queued is still delivered after this; only the sending end is closed.
    ack.reset();
    // Stop, or every sender gone: both end the capture.
    commands.receive();
    // Ends the capture before the thread's share is released, so no buffer reaches the sink once
    // the tally counts this worker as finished.
    recording.reset();
}

std::string permission(SystemAudioSource& source) {
    return source.allowed() ? "granted" : "denied";
}

}  // namespace system_audio

SystemAudioState::SystemAudioState() : SystemAudioState(system_audio::make_pulse_monitor()) {}

SystemAudioState::SystemAudioState(std::shared_ptr<system_audio::SystemAudioSource> source,
                                   std::chrono::milliseconds ack_limit, shell::Spawn spawn)
    : source(std::move(source)), ack_limit(ack_limit), spawn(std::move(spawn)) {}

// The order matters: without the stop first, a running worker would have no reason to end and the
// wait would use up its whole limit.
SystemAudioState::~SystemAudioState() {
    system_audio::stop(*this);
    threads.wait_idle(ack_limit);
}

namespace system_audio {

std::optional<std::string> start(SystemAudioState& state, ChunkSink sink) {
    std::lock_guard lock(state.mutex);
    if (state.sender) {
        return "already running";
    }
    auto [commands, command_receiver] = shell::make_queue<SystemAudioCommand>();
    auto [ack, acks] = shell::make_queue<StartReply>();
    try {
        // The receiver can only be moved, while std::function requires a copyable callable, hence
        // the shared_ptr around it. The acknowledgement sender is moved in, not copied: a copy
        // left here would keep the queue open and hide a worker's death until the timeout. The
        // share lives as long as the thread's body, and is also released if spawning throws.
        state.spawn(
            [share = state.threads.enter(), source = state.source, sink = std::move(sink),
             ack = std::move(ack),
             receiver = std::make_shared<CommandReceiver>(std::move(command_receiver))]() mutable {
                run_worker(std::move(source), std::move(sink), std::move(ack), std::move(*receiver),
                           [](const std::string& text) {
                               std::fprintf(stderr, "[system audio] %s\n", text.c_str());
                           });
            });
    } catch (const std::system_error& e) {
        return std::string("spawn system audio worker: ") + e.what();
    }
    // On failure the local command sender is destroyed on return. A worker that gets going only
    // after the timeout therefore finds its command queue closed and ends its capture at once.
    if (auto failure = await_ack(acks, state.ack_limit, "system audio worker",
                                 "worker thread died before ack")) {
        return failure;
    }
    state.sender = std::move(commands);
    return std::nullopt;
}

// Returns without waiting for the worker to finish, and does nothing when no capture runs. The
// sender is taken out under the lock, so of two concurrent calls just one sends Stop, and a new
// start is possible right away.
void stop(SystemAudioState& state) {
    std::optional<CommandSender> sender;
    {
        std::lock_guard lock(state.mutex);
        sender = std::exchange(state.sender, std::nullopt);
    }
    if (sender) {
        sender->send(SystemAudioCommand::Stop);
    }
}

shell::Json command_start(shell::App& app, const dispatcher::CallArgs&) {
    // The sink runs wherever the source delivers its buffers, so an exception must not leave it.
    // It refers to the application, which therefore has to outlive the worker.
    auto failure = start(app.state<SystemAudioState>(), [&app](PcmChunk chunk) {
        try {
            app.emit("system-audio:chunk", microphone::chunk_stream::to_json(chunk));
        } catch (...) {
            // A failed emission is ignored.
        }
    });
    if (failure) {
        throw dispatcher::CommandError(*failure);
    }
    return nullptr;
}

shell::Json command_stop(shell::App& app, const dispatcher::CallArgs&) {
    stop(app.state<SystemAudioState>());
    return nullptr;
}

shell::Json command_check_permission(shell::App& app, const dispatcher::CallArgs&) {
    return permission(*app.state<SystemAudioState>().source);
}

// There is no prompt to show: the answer is the check's.
shell::Json command_request_permission(shell::App& app, const dispatcher::CallArgs&) {
    return permission(*app.state<SystemAudioState>().source);
}

shell::Json command_open_settings(shell::App&, const dispatcher::CallArgs&) {
    if (auto refusal = shell::open_external(kSettingsPane)) {
        throw dispatcher::CommandError("open settings failed: " + *refusal);
    }
    return nullptr;
}

}  // namespace system_audio

}  // namespace orvane
