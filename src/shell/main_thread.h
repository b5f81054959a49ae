// The main-thread hop. GTK and WebKit may only be touched from the thread that
// runs the main loop; workers reach it through these two forms.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace orvane::shell {

// Marks the calling thread as the main thread. Called once, by the thread
// that will run the GTK main loop, before anything is posted.
void mark_main_thread();
bool on_main_thread();

// Fire-and-forget: queues `task` on the main loop and returns at once. Returns
// an error text when the task could not be queued (the loop is gone).
std::optional<std::string> post_main(std::function<void()> task);

// Like post_main, after `delay_ms` milliseconds. Returns the source id (0
// when the loop is gone), which g_source_remove cancels.
unsigned post_main_after(unsigned delay_ms, std::function<void()> task);

// Stops accepting new tasks; later posts fail with "main loop stopped".
void close_main_queue();

// Request-reply: runs `fn` on the main loop and hands its result back through
// a future. Must not be waited on from the main thread itself.
template <class Fn>
auto call_main(Fn fn) -> std::future<std::invoke_result_t<Fn>> {
    using R = std::invoke_result_t<Fn>;
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    auto error = post_main([promise, fn = std::move(fn)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                promise->set_value();
            } else {
                promise->set_value(fn());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    if (error) {
        promise->set_exception(std::make_exception_ptr(std::runtime_error(*error)));
    }
    return future;
}

}  // namespace orvane::shell
