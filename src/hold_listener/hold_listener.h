// Hold-to-talk control: what the user wants listened for (an armed
// combination, capture mode) and the worker that listens while anything is
// wanted. The four commands record the wish and start, reconfigure or stop
// the worker; each holds the state's lock for its whole run.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "dispatcher.h"
#include "hold_listener/automaton.h"
#include "hold_listener/parse.h"
#include "hold_listener/worker.h"

namespace orvane::hold_listener {

// What the platform provides: starting a worker, and refusing combinations
// it cannot see.
struct Platform {
    std::function<std::variant<WorkerSender, std::string>(std::shared_ptr<EventSink>,
                                                          ListenerConfig)>
        start;
    std::function<std::optional<std::string>(const ShortcutSpec&)> refuse;
};

// The X11 listener.
Platform x11_platform();

}  // namespace orvane::hold_listener

namespace orvane {

struct HoldListenerState {
    HoldListenerState();
    explicit HoldListenerState(hold_listener::Platform platform);
    // Ends the worker; nothing is emitted afterwards.
    ~HoldListenerState();
    HoldListenerState(const HoldListenerState&) = delete;
    HoldListenerState& operator=(const HoldListenerState&) = delete;

    std::mutex mutex;
    std::optional<hold_listener::WorkerSender> worker;
    std::optional<hold_listener::ShortcutSpec> spec;
    bool capture = false;

    hold_listener::Platform platform;
    std::shared_ptr<hold_listener::EventSink> sink = std::make_shared<hold_listener::EventSink>();
};

}  // namespace orvane

namespace orvane::hold_listener {

// The four operations; each answers nothing on success or the error text.
std::optional<std::string> arm(HoldListenerState& state, std::string_view combo);
std::optional<std::string> disarm(HoldListenerState& state);
std::optional<std::string> start_capture(HoldListenerState& state);
std::optional<std::string> stop_capture(HoldListenerState& state);

// Starts, reconfigures or stops the worker to match the state. Called with
// the state's lock held.
std::optional<std::string> sync_worker(HoldListenerState& state);

// Command bodies: hold_listener_arm, _disarm, _start_capture, _stop_capture.
shell::Json command_arm(shell::App& app, const dispatcher::CallArgs& args);
shell::Json command_disarm(shell::App& app, const dispatcher::CallArgs& args);
shell::Json command_start_capture(shell::App& app, const dispatcher::CallArgs& args);
shell::Json command_stop_capture(shell::App& app, const dispatcher::CallArgs& args);

}  // namespace orvane::hold_listener
