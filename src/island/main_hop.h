// Request-reply hop to the main thread for the island commands.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "shell/main_thread.h"

namespace orvane::island {

// True while a thread runs the main loop (it holds the default main context
// from start to end of the run).
bool main_loop_running();

// Runs `fn` on the main thread and waits for its result. A task that cannot
// be posted gives the shell's description of the error; a task that ended
// without answering, or that no main loop is left to run, gives `dropped`.
template <class Fn>
auto on_main(Fn fn, const std::string& dropped)
    -> std::variant<std::invoke_result_t<Fn>, std::string> {
    using Result = std::invoke_result_t<Fn>;
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    auto future =
        shell::call_main([fn = std::move(fn), abandoned]() mutable -> std::optional<Result> {
            if (*abandoned) {
                return std::nullopt;  // nobody waits for it any more
            }
            return fn();
        });
    try {
        while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            if (!main_loop_running()) {
                *abandoned = true;
                if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                    return dropped;
                }
            }
        }
        auto value = future.get();
        if (!value) {
            return dropped;
        }
        return std::move(*value);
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
