/*
 * Keeps one background worker in step with what is wanted: an armed combination, capture mode or
 * both. Each command goes through state_of, which connects the event sink to the app, then changes
 * the wish under the state's lock and calls sync_worker. Errors come back as optional text, which
 * answer turns into a CommandError. Worker events take another path, through the shared sink,
 * which has a lock of its own.
 */
#include "hold_listener/hold_listener.h"

#include "hold_listener/x11_source.h"

namespace orvane {

HoldListenerState::HoldListenerState() : HoldListenerState(hold_listener::x11_platform()) {}

HoldListenerState::HoldListenerState(hold_listener::Platform platform)
    : platform(std::move(platform)) {}

HoldListenerState::~HoldListenerState() {
    // Closing comes first: it waits out an emission in progress and blocks later ones, so a worker
    // still winding down cannot call into the app.
    sink->close();
    if (worker) {
        worker->send(hold_listener::WorkerCommand{hold_listener::WorkerCommand::Shutdown{}});
    }
}

}  // namespace orvane

namespace orvane::hold_listener {

Platform x11_platform() {
    return Platform{
        [](std::shared_ptr<EventSink> sink, ListenerConfig config) {
            return start_worker(std::move(sink), std::move(config), x11::open_source);
        },
        x11::refusal,
    };
}

std::optional<std::string> sync_worker(HoldListenerState& state) {
    if (state.capture || state.spec) {
        ListenerConfig config{state.spec, state.capture};
        if (state.worker) {
            // send is false once the worker's receiver is gone. Control then falls through to
            // start a new worker with the same config, which is why the update carries a copy.
            if (state.worker->send(WorkerCommand{WorkerCommand::UpdateConfig{config}})) {
                return std::nullopt;
            }
            state.worker.reset();  // that worker has ended
        }
        auto started = state.platform.start(state.sink, std::move(config));
        if (auto* error = std::get_if<std::string>(&started)) {
            return std::move(*error);
        }
        state.worker.emplace(std::move(std::get<WorkerSender>(started)));
        return std::nullopt;
    }
    if (state.worker) {
        state.worker->send(WorkerCommand{WorkerCommand::Shutdown{}});
        state.worker.reset();
    }
    return std::nullopt;
}

std::optional<std::string> arm(HoldListenerState& state, std::string_view combo) {
    auto parsed = ShortcutSpec::parse(combo);
    if (auto* message = std::get_if<std::string>(&parsed)) {
        return "invalid_combo:" + *message;
    }
    auto& spec = std::get<ShortcutSpec>(parsed);
    if (state.platform.refuse) {
        if (auto refusal = state.platform.refuse(spec)) {
            return refusal;
        }
    }
    // Parsing and refusal come before the lock, so a rejected combination leaves the state and the
    // worker untouched.
    std::lock_guard lock(state.mutex);
    auto previous = std::exchange(state.spec, std::move(spec));
    auto error = sync_worker(state);
    // If the new spec could not be put into force, the earlier one comes back, so the state does
    // not claim a combination that failed to arm.
    if (error) {
        state.spec = std::move(previous);
    }
    return error;
}

std::optional<std::string> disarm(HoldListenerState& state) {
    std::lock_guard lock(state.mutex);
    // Capture mode may still be on; the worker then goes on without a spec.
    state.spec.reset();
    return sync_worker(state);
}

std::optional<std::string> start_capture(HoldListenerState& state) {
    std::lock_guard lock(state.mutex);
    state.capture = true;
    auto error = sync_worker(state);
    if (error) {
        state.capture = false;
    }
    return error;
}

std::optional<std::string> stop_capture(HoldListenerState& state) {
    std::lock_guard lock(state.mutex);
    state.capture = false;
    return sync_worker(state);
}

namespace {

// The state, with its events going to every window of `app`.
HoldListenerState& state_of(shell::App& app) {
    auto& state = app.state<HoldListenerState>();
    // Runs for every command, but bind keeps only the first callback. That callback holds a
    // reference to app and is called on the worker's thread.
    state.sink->bind([&app](std::string_view event, const nlohmann::ordered_json& payload) {
        // The shell's events carry plain JSON values; key order is not kept there.
        app.emit(std::string(event), shell::Json::parse(payload.dump()));
    });
    return state;
}

shell::Json answer(std::optional<std::string> error) {
    if (error) {
        throw dispatcher::CommandError(*error);
    }
    return nullptr;
}

}  // namespace

shell::Json command_arm(shell::App& app, const dispatcher::CallArgs& args) {
    return answer(arm(state_of(app), args.text("combo")));
}

shell::Json command_disarm(shell::App& app, const dispatcher::CallArgs&) {
    return answer(disarm(state_of(app)));
}

shell::Json command_start_capture(shell::App& app, const dispatcher::CallArgs&) {
    return answer(start_capture(state_of(app)));
}

shell::Json command_stop_capture(shell::App& app, const dispatcher::CallArgs&) {
    return answer(stop_capture(state_of(app)));
}

}  // namespace orvane::hold_listener
