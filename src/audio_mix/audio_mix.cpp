/*
 * Starts and stops the meeting mix, made of a microphone thread, an optional system-audio thread
 * and a mixer thread. Both sources push tagged chunks into one queue, which the mixer drains to
 * produce frames for the output sink. start() brings up the sources first, waiting for each to
 * acknowledge, then the mixer, and undoes what already runs if a later step fails. The resulting
 * MixControl stays in AudioMixState until stop() takes it out and signals all the threads.
 */
#include "audio_mix/audio_mix.h"

#include <cstdio>
#include <system_error>
#include <variant>

#include "system_audio/pulse_monitor.h"

namespace orvane {

AudioMixState::AudioMixState() : AudioMixState(system_audio::make_pulse_monitor()) {}

AudioMixState::AudioMixState(std::shared_ptr<system_audio::SystemAudioSource> system_source,
                             std::chrono::milliseconds ack_limit, shell::Spawn spawn,
                             std::chrono::milliseconds reconnect_window)
    : system_source(std::move(system_source)),
      ack_limit(ack_limit),
      spawn(std::move(spawn)),
      reconnect_window(reconnect_window) {}

AudioMixState::~AudioMixState() {
    // stop() only signals, so the wait that follows gives the threads time to leave. It is bounded
    // by ack_limit, and a stuck thread cannot hold up destruction forever.
    audio_mix::stop(*this);
    threads.wait_idle(ack_limit);
}

namespace audio_mix {

namespace {

using system_audio::StartReply;

// The mix's microphone; its control, or the failure text.
std::variant<std::shared_ptr<MicSource>, std::string> start_mic_source(
    AudioMixState& state, MicrophoneState& microphone, const SourceSender& sources,
    microphone::worker::ErrorSink errors) {
    // The sink keeps its own copy of the sender, so it stays usable after start() has let go of
    // its one.
    microphone::worker::ChunkSink chunk_sink = [sources](const PcmChunk& chunk) {
        sources.send({SourceChunk::Side::Mic, chunk});
    };
    auto source = std::make_shared<MicSource>(
        MicSetup{microphone.input, state.muted, std::move(chunk_sink),
                 microphone::level::mic_level_sink(microphone.level_channel), std::move(errors),
                 microphone.keep_warm, state.reconnect_window});
    auto [ack, acks] = shell::make_queue<StartReply>();
    try {
        // enter() is evaluated here, on the starting thread, so the tally already counts a thread
        // that has not begun to run. The thread holds that share until its closure is destroyed.
        state.spawn([share = state.threads.enter(), source, ack] {
            try {
                source->run([&ack](StartReply reply) { ack.send(std::move(reply)); });
            } catch (const std::exception& e) {
                std::fprintf(stderr, "[audio mix] microphone worker failed: %s\n", e.what());
            }
        });
    } catch (const std::system_error& e) {
        return std::string("spawn microphone worker: ") + e.what();
    }
    // With the local sender gone, the worker's closure holds the remaining one. If the worker dies
    // without a reply, the queue closes and await_ack can report that instead of sitting out the
    // whole limit.
    ack.reset();
    if (auto failure = system_audio::await_ack(acks, state.ack_limit, "microphone worker",
                                               "microphone worker died before ack",
                                               "microphone start failed")) {
        // The failure may be a mere timeout, with the worker still busy opening the device;
        // stopping it keeps a late start from feeding a mix that was given up.
        source->stop();
        return *failure;
    }
    return source;
}

// The mix's system-audio worker; its command sender, or the failure text.
std::variant<system_audio::CommandSender, std::string> start_sys_source(
    AudioMixState& state, const SourceSender& sources, system_audio::FailureSink errors) {
    system_audio::ChunkSink sink = [sources](PcmChunk chunk) {
        sources.send({SourceChunk::Side::Sys, std::move(chunk)});
    };
    auto [ack, acks] = shell::make_queue<StartReply>();
    auto [commands, command_receiver] = shell::make_queue<system_audio::SystemAudioCommand>();
    // The shared_ptr lets the closure be copied whether or not the receiver can be; the thread
    // moves the receiver out once.
    auto receiver = std::make_shared<system_audio::CommandReceiver>(std::move(command_receiver));
    try {
        state.spawn([share = state.threads.enter(), source = state.system_source, sink, ack,
                     receiver, errors] {
            system_audio::run_worker(source, sink, ack, std::move(*receiver), errors);
        });
    } catch (const std::system_error& e) {
        return std::string("spawn system audio worker: ") + e.what();
    }
    ack.reset();
    if (auto failure = system_audio::await_ack(acks, state.ack_limit, "system audio worker",
                                               "system audio worker died before ack",
                                               "system audio start failed")) {
        return *failure;
    }
    return std::move(commands);
}

}  // namespace

std::optional<std::string> start(AudioMixState& state, MicrophoneState& microphone,
                                 bool microphone_only, FrameSink output,
                                 microphone::worker::ErrorSink error_sink) {
    // Held through the whole start, including the waits for acknowledgement. A stop() or a second
    // start() arriving meanwhile blocks, then sees either the finished mix or none.
    std::lock_guard lock(state.mutex);
    // The control stays set even if the sources have ended by themselves, so a new mix needs a
    // stop() first.
    if (state.control) {
        return "already running";
    }
    // Cleared before the microphone opens, so that a mute left from an earlier mix does not
    // silence the first chunks.
    state.muted->store(false);
    auto [sources, source_receiver] = shell::make_queue<SourceChunk>();

    auto mic = start_mic_source(state, microphone, sources, error_sink);
    if (auto* failure = std::get_if<std::string>(&mic)) {
        return *failure;
    }
    auto mic_source = std::get<std::shared_ptr<MicSource>>(std::move(mic));

    std::optional<system_audio::CommandSender> sys_sender;
    if (!microphone_only) {
        // The microphone received a copy of the error sink above, so this last use can move it.
        auto sys = start_sys_source(state, sources, std::move(error_sink));
        if (auto* failure = std::get_if<std::string>(&sys)) {
            mic_source->stop();
            return *failure;
        }
        sys_sender = std::get<system_audio::CommandSender>(std::move(sys));
    }
    sources.reset();  // the sources' sinks hold the only sending ends

    // Each mix gets a fresh flag. A mixer still winding down from the previous mix keeps its own,
    // already set, and is not revived by the new start.
    auto stop_flag = std::make_shared<std::atomic<bool>>(false);
    auto receiver = std::make_shared<SourceReceiver>(std::move(source_receiver));
    try {
        state.spawn([share = state.threads.enter(), receiver, stop_flag, microphone_only,
                     output = std::move(output)] {
            run_mixer(std::move(*receiver), stop_flag, microphone_only, output);
        });
    } catch (const std::system_error& e) {
        // Without a mixer nothing would drain the queue, so both running sources are told to end.
        mic_source->stop();
        if (sys_sender) {
            sys_sender->send(system_audio::SystemAudioCommand::Stop);
        }
        return std::string("spawn mixer: ") + e.what();
    }
    state.control = MixControl{stop_flag, std::move(mic_source), std::move(sys_sender)};
    return std::nullopt;
}

void stop(AudioMixState& state) {
    std::optional<MixControl> control;
    {
        std::lock_guard lock(state.mutex);
        // Taking the control out under the lock makes a repeated stop() a no-op, and the signals
        // below go out without holding the mutex.
        control = std::exchange(state.control, std::nullopt);
    }
    if (!control) {
        return;
    }
    control->stop->store(true);
    control->microphone->stop();
    if (control->system) {
        control->system->send(system_audio::SystemAudioCommand::Stop);
    }
}

void set_muted(AudioMixState& state, bool muted) {
    // Needs no lock, because the flag is atomic and its pointer is shared with the microphone
    // source. Muting before a start has no lasting effect, since start() clears it.
    state.muted->store(muted);
}

shell::Json command_start(shell::App& app, const dispatcher::CallArgs& args) {
    bool microphone_only = args.boolean("microphoneOnly");
    auto channel = args.channel("channel");
    FrameSink output = [channel](const PcmChunk& frame) {
        try {
            channel->send(microphone::chunk_stream::to_json(frame));
        } catch (...) {
            // A closed channel is ignored.
        }
    };
    // Both source threads may call this sink, and it refers to the application directly.
    // Exceptions end here so that a failed emit does not unwind into a capture thread.
    microphone::worker::ErrorSink errors = [&app](const std::string& text) {
        try {
            app.emit("capture:error", text);
        } catch (...) {
        }
    };
    auto failure = start(app.state<AudioMixState>(), app.state<MicrophoneState>(), microphone_only,
                         std::move(output), std::move(errors));
    // start() returns its failure as text; the dispatcher's callers get it as an exception.
    if (failure) {
        throw dispatcher::CommandError(*failure);
    }
    return nullptr;
}

shell::Json command_stop(shell::App& app, const dispatcher::CallArgs&) {
    stop(app.state<AudioMixState>());
    return nullptr;
}

shell::Json command_set_muted(shell::App& app, const dispatcher::CallArgs& args) {
    set_muted(app.state<AudioMixState>(), args.boolean("muted"));
    return nullptr;
}

}  // namespace audio_mix

}  // namespace orvane
