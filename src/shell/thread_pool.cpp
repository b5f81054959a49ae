/*
 * Runs queued callables on a fixed set of threads that share one deque under one mutex. submit
 * adds at the back and wakes one worker; a worker takes from the front and runs the task with the
 * lock released. The destructor lets the workers drain the queue before it joins them.
 */
#include "shell/thread_pool.h"

#include <cstdio>
#include <exception>

namespace orvane::shell {

ThreadPool::ThreadPool(std::size_t threads) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { work(); });
    }
}

ThreadPool::~ThreadPool() {
    {
        // The flag changes under the mutex so that a worker between its check and its sleep cannot
        // miss the wake-up.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) {
        thread.join();
    }
}

void ThreadPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
}

void ThreadPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) {
                return;  // stopping, and nothing left to run
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // A std::exception that left the thread function would end the whole process.
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[shell] task failed: %s\n", e.what());
        }
    }
}

}  // namespace orvane::shell
