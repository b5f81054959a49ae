/*
 * Drives one microphone worker thread through the control kept in state.slot. A start either
 * resumes a paused worker with the same sample rate and device label, or shuts down the old one
 * and spawns a thread around worker::run_worker, storing its control only once the worker has
 * acknowledged. A stop pauses the worker or ends it. Start, stop and the worker's own cleanup take
 * the slot lock and so run one after another, while audio chunks take only the sink holder's lock.
 */
#include "microphone/commands.h"

#include <cstdio>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "microphone/permissions.h"
#include "microphone/pulse_input.h"

namespace orvane {

namespace microphone {

// Tickets are handed out in arrival order, and a caller passes only when serving_ reaches its own.
// With serving_ at 4, the holder has ticket 4 and the waiters 5 and 6; unlock moves serving_ to 5,
// so ticket 5 goes next.
void FifoMutex::lock() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(lock, [&] { return serving_ == ticket; });
}

void FifoMutex::unlock() {
    {
        std::lock_guard lock(mutex_);
        ++serving_;
    }
    // All waiters have to be woken: waking a single one could pick ticket 6 while 5 is due, and 5
    // would sleep on.
    turn_.notify_all();
}

namespace {

// Sends the end-of-stream marker on the channel `control` serves.
void send_end_marker(WorkerControl& control) {
    // The write lock waits out any dispatch_chunk still sending under the read lock. The marker
    // goes straight to send because dispatch_chunk drops empty chunks.
    std::unique_lock lock(control.sink_holder->lock);
    if (control.sink_holder->send) {
        control.sink_holder->send({});
    }
}

// Ends the worker of `control` and waits until its device is closed.
void shut_down(WorkerControl& control) {
    control.reset->store(true);
    control.active->store(false);
    control.command_sender.send(worker::Shutdown{});
    if (control.exit_signal) {
        control.exit_signal->wait();
    }
}

}  // namespace

}  // namespace microphone

MicrophoneState::MicrophoneState() : MicrophoneState(microphone::make_pulse_input()) {}

MicrophoneState::MicrophoneState(std::shared_ptr<microphone::AudioInput> input,
                                 std::chrono::nanoseconds keep_warm)
    : input(std::move(input)), keep_warm(keep_warm) {}

// Takes the control out under the lock but shuts it down after releasing it. The worker thread has
// its own reference to the slot, so its cleanup can still use the slot once this object is gone.
MicrophoneState::~MicrophoneState() {
    std::optional<microphone::WorkerControl> control;
    {
        std::lock_guard lock(slot->lock);
        control = std::exchange(slot->control, std::nullopt);
    }
    if (control) {
        microphone::shut_down(*control);
    }
}

namespace microphone::commands {

std::optional<std::string> start(MicrophoneState& state, std::uint32_t sample_rate,
                                 std::optional<std::string> device_label,
                                 chunk_stream::ChannelSend send, worker::ErrorSink error_sink) {
    auto slot = state.slot;
    std::unique_lock lock(slot->lock);

    if (slot->control && slot->control->sample_rate == sample_rate &&
        slot->control->device_label == device_label) {
        WorkerControl& control = *slot->control;
        // A running capture with the same settings is left alone and the call fails; one with
        // other settings is shut down and replaced below.
        if (control.active->load()) {
            return "already running";
        }
        {
            std::unique_lock write(control.sink_holder->lock);
            // Copied, not moved: if the worker refuses the Resume, the fresh start below still
            // needs send.
            control.sink_holder->send = send;
        }
        // The flag is set in the same step in which the worker accepts the
        // Resume, so a worker that is ending (keep-warm expiry, stream
        // failure) either reads the Resume or refuses it; it never ends with
        // a resume reported as done.
        auto active = control.active;
        auto resumed = std::make_shared<std::promise<std::optional<std::string>>>();
        auto answer = resumed->get_future();
        worker::Resume resume{
            [resumed](std::optional<std::string> reply) { resumed->set_value(std::move(reply)); }};
        if (control.command_sender.send(std::move(resume), [&] { active->store(true); })) {
            // Drops this function's reference, so a worker that discards the Resume unanswered
            // breaks the promise and get() throws instead of blocking for good.
            resumed.reset();
            std::optional<std::string> failure;
            try {
                failure = answer.get();
            } catch (const std::future_error&) {
                // The worker ended on a stream failure it read before the
                // Resume; that failure went to this capture as its error.
                return std::nullopt;
            }
            if (!failure) {
                return std::nullopt;
            }
            // The paused stream no longer runs (its server stopped
            // answering): its worker has ended, and the next start opens
            // the device afresh.
            WorkerControl gone = std::move(*slot->control);
            slot->control.reset();
            shut_down(gone);
            return failure;
        }
    }

    // Reached when the slot is empty, the settings differ or the worker refused the Resume. The
    // old worker must have ended before the new one opens a device.
    if (auto old = std::exchange(slot->control, std::nullopt)) {
        shut_down(*old);
    }

    // Each worker gets its own active flag, whose pointer also identifies the worker in the
    // cleanup at the end of its thread.
    auto active = std::make_shared<std::atomic<bool>>(true);
    auto reset = std::make_shared<std::atomic<bool>>(false);
    auto holder = std::make_shared<chunk_stream::SinkHolder>();
    holder->send = std::move(send);
    auto commands = worker::command_channel();
    auto ack = std::make_shared<std::promise<std::optional<std::string>>>();
    auto acked = ack->get_future();
    std::promise<void> exit;
    std::shared_future<void> exited = exit.get_future().share();
    // A fresh worker starts unmuted; the resume path above returns without touching the flag.
    state.muted->store(false);
    worker::SessionConfig config{device_label, sample_rate, state.muted, active, reset};
    worker::ChunkSink chunk_sink = [active, holder](const chunk_stream::PcmChunk& chunk) {
        chunk_stream::dispatch_chunk(*active, *holder, chunk);
    };
    level::LevelSink level_sink = level::mic_level_sink(state.level_channel);

    try {
        std::thread([input = state.input, config, chunk_sink = std::move(chunk_sink),
                     level_sink = std::move(level_sink), error_sink = std::move(error_sink),
                     ack = worker::Ack([ack](std::optional<std::string> reply) {
                         ack->set_value(std::move(reply));
                     }),
                     sender = commands.sender, receiver = std::move(commands.receiver), slot,
                     identity = active, exit = std::move(exit),
                     keep_warm = state.keep_warm]() mutable {
            try {
                worker::run_worker(std::move(input), std::move(config), std::move(chunk_sink),
                                   std::move(level_sink), std::move(error_sink), std::move(ack),
                                   std::move(sender), std::move(receiver), keep_warm);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "[microphone] worker failed: %s\n", e.what());
            }
            // Signalled before the slot lock is taken, because start and stop wait for this signal
            // in shut_down while holding that lock; the other order would deadlock.
            exit.set_value();
            // A worker that ends right after its ack waits here until start has stored the
            // control, then clears it. The identity test keeps an ended worker from removing the
            // control of a newer one.
            std::lock_guard lock(slot->lock);
            if (slot->control && slot->control->active == identity) {
                slot->control.reset();
            }
        }).detach();
    } catch (const std::system_error& e) {
        return std::string("spawn worker thread: ") + e.what();
    }
    // From here the worker holds the only reference to the promise, so a
    // worker that ends without replying breaks it.
    ack.reset();

    std::optional<std::string> reply;
    try {
        reply = acked.get();
    } catch (const std::future_error&) {
        return "worker thread died before ack";
    }
    if (reply) {
        return reply;
    }
    slot->control = WorkerControl{
        exited, std::move(commands.sender), device_label, sample_rate, active, reset, holder};
    return std::nullopt;
}

void stop(MicrophoneState& state, bool keep_warm) {
    auto slot = state.slot;
    std::unique_lock lock(slot->lock);
    if (!slot->control) {
        return;
    }
    if (keep_warm) {
        WorkerControl& control = *slot->control;
        // The exchange tells whether this call did the pausing, so a second keep-warm stop sends
        // no second marker.
        if (!control.active->exchange(false)) {
            return;
        }
        control.reset->store(true);
        send_end_marker(control);
        // A refused Pause means the worker is already ending; with the slot cleared, the next
        // start spawns a new one.
        if (!control.command_sender.send(worker::Pause{})) {
            slot->control.reset();
        }
        return;
    }
    WorkerControl control = std::move(*slot->control);
    slot->control.reset();
    // The worker is ended first so that the marker is the last thing its channel receives.
    shut_down(control);
    send_end_marker(control);
}

void set_muted(MicrophoneState& state, bool muted) {
    state.muted->store(muted);
}

void subscribe_level(MicrophoneState& state, level::MessageSend send) {
    level::subscribe(*state.level_channel, std::move(send));
}

bool has_worker(MicrophoneState& state) {
    std::lock_guard lock(state.slot->lock);
    return state.slot->control.has_value();
}

shell::Json command_start(shell::App& app, const dispatcher::CallArgs& args) {
    auto channel = args.channel("channel");
    chunk_stream::ChannelSend send = [channel](const chunk_stream::PcmChunk& chunk) {
        try {
            channel->send(chunk_stream::to_json(chunk));
        } catch (...) {
            // A closed or failing channel is ignored.
        }
    };
    // The worker keeps this reference to app, so app has to outlive it.
    worker::ErrorSink error_sink = [&app](const std::string& text) {
        try {
            app.emit("microphone:error", text);
        } catch (...) {
        }
    };
    auto failure = start(app.state<MicrophoneState>(), args.u32("sampleRate"),
                         args.optional_text("deviceLabel"), std::move(send), std::move(error_sink));
    if (failure) {
        throw dispatcher::CommandError(*failure);
    }
    return nullptr;
}

shell::Json command_stop(shell::App& app, const dispatcher::CallArgs& args) {
    stop(app.state<MicrophoneState>(), args.boolean("keepWarm"));
    return nullptr;
}

shell::Json command_set_muted(shell::App& app, const dispatcher::CallArgs& args) {
    set_muted(app.state<MicrophoneState>(), args.boolean("muted"));
    return nullptr;
}

shell::Json command_subscribe_level(shell::App& app, const dispatcher::CallArgs& args) {
    auto channel = args.channel("channel");
    subscribe_level(app.state<MicrophoneState>(),
                    [channel](const shell::Json& message) { channel->send(message); });
    return nullptr;
}

shell::Json command_check_permission(shell::App& app, const dispatcher::CallArgs&) {
    try {
        return permissions::check_audio_access(*app.state<MicrophoneState>().input);
    } catch (const permissions::PermissionError& e) {
        throw dispatcher::CommandError(e.what());
    }
}

shell::Json command_request_permission(shell::App& app, const dispatcher::CallArgs&) {
    try {
        return permissions::request_audio_access(*app.state<MicrophoneState>().input);
    } catch (const permissions::PermissionError& e) {
        throw dispatcher::CommandError(e.what());
    }
}

}  // namespace microphone::commands

}  // namespace orvane
