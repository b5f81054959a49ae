/*
 * Polls microphone use on a background thread and reports when the call application holding it
 * changes. Each round reduces a snapshot to at most one name, compares it with the previous
 * round's and emits the difference. The state object holds the queue's sender while watching is
 * on; sending Stop through it, or dropping it, ends the loop.
 */
#include "mic_watcher/watcher.h"

#include <system_error>
#include <variant>

#include "mic_watcher/call_apps.h"
#include "mic_watcher/pulse_usage.h"
#include "pulse/deadline.h"

namespace orvane {

namespace mic_watcher {

std::optional<std::string> current_app(const std::optional<UsageSnapshot>& snapshot) {
    if (!snapshot || !snapshot->input_in_use) {
        return std::nullopt;
    }
    // The first foreign capture with a known name decides, so unknown programs are passed over and
    // the order of the snapshot matters.
    for (const auto& capture : snapshot->captures) {
        if (capture.ours) {
            continue;
        }
        if (auto app = app_for_process(capture.binary, capture.app_id, capture.app_name)) {
            return std::string(*app);
        }
    }
    return std::nullopt;
}

std::vector<MicUsageChange> changes(const std::optional<std::string>& last,
                                    const std::optional<std::string>& current) {
    std::vector<MicUsageChange> out;
    if (last == current) {
        return out;
    }
    // The end is reported before the start: going from Zoom to Slack gives Zoom inactive, then
    // Slack active.
    if (last) {
        out.push_back({*last, false});
    }
    if (current) {
        out.push_back({*current, true});
    }
    return out;
}

void run(shell::QueueReceiver<WatcherCommand> commands, std::shared_ptr<UsageProbe> probe,
         Emit emit, std::chrono::milliseconds interval) {
    std::optional<std::string> last;
    for (;;) {
        // The wait serves as both timer and stop signal: a timeout means it is time to poll,
        // anything else ends the loop. The first poll thus comes one interval after the start.
        auto received = commands.receive_for(interval);
        if (!std::holds_alternative<shell::QueueTimeout>(received)) {
            return;  // Stop, or every sender gone
        }
        auto current = current_app(probe->poll());
        for (const auto& change : changes(last, current)) {
            emit(change);
        }
        last = std::move(current);
    }
}

}  // namespace mic_watcher

MicWatcherState::MicWatcherState() : MicWatcherState(mic_watcher::make_pulse_usage()) {}

MicWatcherState::MicWatcherState(std::shared_ptr<mic_watcher::UsageProbe> probe,
                                 std::chrono::milliseconds interval, shell::Spawn spawn)
    : probe(std::move(probe)), interval(interval), spawn(std::move(spawn)) {}

MicWatcherState::~MicWatcherState() {
    // The empty callback is never called, because switching off returns before it is used.
    mic_watcher::set_enabled(*this, false, {});
    // The thread may be in the middle of a poll when Stop is sent, so the wait is bounded by the
    // server timeout.
    threads.wait_idle(pulse::kServerTimeout);
}

namespace mic_watcher {

std::optional<std::string> set_enabled(MicWatcherState& state, bool enabled, Emit emit) {
    std::lock_guard lock(state.mutex);
    if (!enabled) {
        // The exchange empties the slot, so switching off twice sends Stop once. The call does not
        // wait for the thread.
        if (auto sender = std::exchange(state.sender, std::nullopt)) {
            sender->send(WatcherCommand::Stop);
        }
        return std::nullopt;
    }
    if (state.sender) {
        return std::nullopt;
    }
    auto [sender, receiver] = shell::make_queue<WatcherCommand>();
    // A lambda's captures are const by default; going through a pointer still lets the body move
    // the receiver into run.
    auto shared = std::make_shared<shell::QueueReceiver<WatcherCommand>>(std::move(receiver));
    try {
        state.spawn(
            [share = state.threads.enter(), shared, probe = state.probe, emit = std::move(emit),
             interval = state.interval] { run(std::move(*shared), probe, emit, interval); });
    } catch (const std::system_error& e) {
        return std::string("spawn mic watcher: ") + e.what();
    }
    // Stored only after the spawn succeeded, so a failed start leaves the state off and can be
    // tried again.
    state.sender = std::move(sender);
    return std::nullopt;
}

shell::Json command_set_enabled(shell::App& app, const dispatcher::CallArgs& args) {
    auto failure =
        set_enabled(app.state<MicWatcherState>(), args.boolean("enabled"),
                    [&app](const MicUsageChange& change) {
                        // run has no handler around its emit call, so an exception leaving this
                        // callback would break off the watch loop.
                        try {
                            app.emit("mic-usage-changed",
                                     shell::Json{{"app", change.app}, {"active", change.active}});
                        } catch (...) {
                            // A failed emission is ignored.
                        }
                    });
    if (failure) {
        throw dispatcher::CommandError(*failure);
    }
    return nullptr;
}

}  // namespace mic_watcher

}  // namespace orvane
