// The microphone-usage watcher: every 2 s it asks whether the default input
// is in use and which call application captures, and tells every window when
// that application changes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dispatcher.h"
#include "shell/worker_queue.h"

namespace orvane {

namespace mic_watcher {

inline constexpr std::chrono::milliseconds kPollInterval{2000};

// One process capturing audio input.
struct Capture {
    bool ours = false;  // this program or one of its web processes
    std::string binary;
    std::string app_id;
    std::string app_name;
};

// What one poll learnt.
struct UsageSnapshot {
    bool input_in_use = false;      // the default input device is running
    std::vector<Capture> captures;  // in the system's order, input devices only
};

// The platform's answer to one poll; none when it could not be read.
class UsageProbe {
  public:
    virtual ~UsageProbe() = default;
    virtual std::optional<UsageSnapshot> poll() = 0;
};

struct MicUsageChange {
    std::string app;
    bool active = false;
};

// The call application using the microphone, if any.
std::optional<std::string> current_app(const std::optional<UsageSnapshot>& snapshot);

// The events that report a change from `last` to `current`, in order.
std::vector<MicUsageChange> changes(const std::optional<std::string>& last,
                                    const std::optional<std::string>& current);

enum class WatcherCommand { Stop };
using Emit = std::function<void(const MicUsageChange&)>;

// Polls every `interval` until Stop or until every sender is gone.
void run(shell::QueueReceiver<WatcherCommand> commands, std::shared_ptr<UsageProbe> probe,
         Emit emit, std::chrono::milliseconds interval = kPollInterval);

}  // namespace mic_watcher

struct MicWatcherState {
    // Watches PulseAudio.
    MicWatcherState();
    explicit MicWatcherState(std::shared_ptr<mic_watcher::UsageProbe> probe,
                             std::chrono::milliseconds interval = mic_watcher::kPollInterval,
                             shell::Spawn spawn = shell::spawn_detached);
    // Stops the watcher and waits for its thread (at most one poll's time
    // limit), since it emits through the application.
    ~MicWatcherState();
    MicWatcherState(const MicWatcherState&) = delete;
    MicWatcherState& operator=(const MicWatcherState&) = delete;

    std::shared_ptr<mic_watcher::UsageProbe> probe;
    std::chrono::milliseconds interval;
    shell::Spawn spawn;
    shell::ThreadTally threads;
    std::mutex mutex;
    std::optional<shell::QueueSender<mic_watcher::WatcherCommand>> sender;  // while watching
};

namespace mic_watcher {

// Starts or stops the watcher; the failure text, if any.
std::optional<std::string> set_enabled(MicWatcherState& state, bool enabled, Emit emit);

shell::Json command_set_enabled(shell::App& app, const dispatcher::CallArgs& args);

}  // namespace mic_watcher

}  // namespace orvane
