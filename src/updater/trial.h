// A downloaded update is run once before it may replace the program: asked
// for its version with "--version", it must answer the offered version and end
// well within a time limit. A file that cannot be started, crashes, fails,
// answers another version or says nothing in time is refused. The waits go
// through a timer, so that a test can hold the time still.
#pragma once

#include <poll.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "updater/transport.h"

namespace orvane::updater {

// The argument that makes the program answer its version and exit.
inline constexpr std::string_view kVersionArgument = "--version";

class Timer {
  public:
    virtual ~Timer() = default;
    virtual Clock::time_point now() = 0;
    // Waits until one of `fds` has something to read (or its other end closed)
    // or `until` has come, whichever is first; it may also return early.
    virtual void wait(std::span<pollfd> fds, Clock::time_point until) = 0;
};

// The system's steady clock and poll().
std::shared_ptr<Timer> system_timer();

class Trial {
  public:
    explicit Trial(std::shared_ptr<Timer> timer);
    ~Trial();
    Trial(const Trial&) = delete;
    Trial& operator=(const Trial&) = delete;

    // Runs `program` with kVersionArgument. Nothing when it answers `version`
    // and exits with status 0 within `limit`; else why it was not accepted,
    // worded "it …". The program runs in a process group of its own, which is
    // killed once the trial ends. Throws "the update was cancelled" after
    // cancel().
    std::optional<std::string> run(const std::filesystem::path& program, std::string_view version,
                                   std::chrono::seconds limit);

    // Ends a running trial at once (its program is killed) and refuses every
    // later one. Any thread.
    void cancel();

  private:
    bool cancelled() const;

    std::shared_ptr<Timer> timer_;
    int cancel_fd_;  // an eventfd, readable from the moment cancel() ran
};

}  // namespace orvane::updater
