// A small AT-SPI client. It speaks the accessibility bus protocol over its
// own D-Bus connection on a thread of its own, so that every question has a
// short time limit and no answer ever depends on this program's main loop.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/caret.h"
#include "platform/role_answer.h"

typedef struct _GDBusConnection GDBusConnection;

namespace orvane::platform {

// What AT-SPI says about the element with the keyboard focus.
struct FocusedElement {
    std::string element;  // "bus-name:object-path"
    caret::CaretSnapshot caret;
};

class Atspi {
  public:
    // Time allowed to each call on the bus, and to a whole question.
    static constexpr std::chrono::milliseconds kCallTimeout{150};
    static constexpr std::chrono::milliseconds kQuestionTimeout{500};

    Atspi();
    ~Atspi();
    Atspi(const Atspi&) = delete;
    Atspi& operator=(const Atspi&) = delete;

    // The one client of the program, started on first use.
    static Atspi& instance();

    // The focused element of the application run by `pid` (when given), or
    // of the application whose window is active, with its caret. Nothing when
    // there is no accessibility bus, no focused element, or no answer in time.
    std::optional<FocusedElement> focused(std::optional<pid_t> pid);

    // Whether an element of the application run by `pid` that has the
    // keyboard focus, in any of its windows, has `role`: one question to the
    // application. Unknown when there is no accessibility bus or the
    // application is not on it; Unanswered when it is on the bus but its
    // answer did not come in time.
    RoleAnswer focused_has_role(pid_t pid, std::uint32_t role);

  private:
    void work();
    // Runs `question` on the worker and waits for its answer, at most kQuestionTimeout.
    template <class T>
    std::optional<T> on_worker(std::function<std::optional<T>()> question);
    std::optional<FocusedElement> ask(std::optional<pid_t> pid);
    RoleAnswer ask_role(pid_t pid, std::uint32_t role);
    // The registered applications, forgetting the processes of those that left.
    std::vector<std::string> applications(GDBusConnection* bus);
    GDBusConnection* bus();
    // The process of a connection on the accessibility bus.
    std::optional<pid_t> pid_of(GDBusConnection* bus, const std::string& name);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    GDBusConnection* connection_ = nullptr;  // used by the worker only
    // The processes of unique names on that connection's bus: a unique name
    // is never given to another connection while the bus runs. The worker's.
    std::map<std::string, pid_t> pids_;
    std::thread thread_;
};

}  // namespace orvane::platform
