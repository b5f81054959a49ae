// Waiting in tests for something another thread or process does.
#pragma once

#include <chrono>
#include <thread>

namespace orvane::testing {

// Polls `pred` until it holds; false once `bound` has passed, so that a broken
// build fails instead of hanging.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace orvane::testing
