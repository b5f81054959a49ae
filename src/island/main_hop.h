// Request-reply hop to the main thread for the island commands.
#pragma once

#include <exception>
#include <future>
#include <string>
#include <variant>

#include "shell/main_thread.h"

namespace orvane::island {

// Runs `fn` on the main thread and waits for its result. A task that cannot
// be posted gives the shell's description of the error; a task that ended
// without answering gives `dropped`.
template <class Fn>
auto on_main(Fn fn, const std::string& dropped)
    -> std::variant<std::invoke_result_t<Fn>, std::string> {
    auto future = shell::call_main(std::move(fn));
    try {
        return future.get();
    } catch (const std::future_error& e) {
        if (e.code() == std::future_errc::broken_promise) {
            return dropped;
        }
        return std::string(e.what());
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

}  // namespace orvane::island
