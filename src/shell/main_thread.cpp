/*
 * Queues closures on GLib's default main context and remembers which thread was marked as the main
 * one. Each closure is boxed on the heap, because a GLib source carries only a plain pointer, and
 * is freed after its run. Until mark_main_thread is called on_main_thread answers false; after
 * close_main_queue new posts fail, but tasks already queued remain.
 */
#include "shell/main_thread.h"

#include <glib.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace orvane::shell {
namespace {

std::atomic<std::thread::id> g_main_id{};
std::atomic<bool> g_closed{false};

gboolean run_task(gpointer data) {
    std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
    (*task)();
    return G_SOURCE_REMOVE;
}

}  // namespace

void mark_main_thread() {
    g_main_id = std::this_thread::get_id();
}

bool on_main_thread() {
    return g_main_id.load() == std::this_thread::get_id();
}

std::optional<std::string> post_main(std::function<void()> task) {
    if (g_closed) {
        return "main loop stopped";
    }
    auto boxed = std::make_unique<std::function<void()>>(std::move(task));
    // Ownership passes to the source and comes back in run_task.
    // g_main_context_invoke would run the task inline when called on the main
    // thread; an idle source keeps fire-and-forget asynchronous everywhere.
    GSource* source = g_idle_source_new();
    // Idle sources start at a lower priority, where steady event traffic could hold the task back.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_task, boxed.release(), nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
    return std::nullopt;
}

unsigned post_main_after(unsigned delay_ms, std::function<void()> task) {
    if (g_closed) {
        return 0;
    }
    auto boxed = std::make_unique<std::function<void()>>(std::move(task));
    // The destroy function frees the closure, so it is released both after its run and when
    // g_source_remove cancels it first.
    return g_timeout_add_full(
        G_PRIORITY_DEFAULT, delay_ms,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed.release(),
        [](gpointer data) {
            std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
        });
}

void close_main_queue() {
    g_closed = true;
}

}  // namespace orvane::shell
