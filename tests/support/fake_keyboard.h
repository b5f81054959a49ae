// A keyboard source for the hold-listener worker that tests type on.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "hold_listener/worker.h"

namespace orvane::testing {

// The test's end of one fake keyboard. Keycodes are the test's own choice:
// roles() says what each one is.
struct FakeKeyboard {
    FakeKeyboard() : fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~FakeKeyboard() { ::close(fd); }

    void type(unsigned keycode, bool pressed, bool synthetic = false) {
        {
            std::lock_guard lock(mutex);
            pending.push_back({keycode, pressed, synthetic});
        }
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    }
    void press(unsigned keycode) { type(keycode, true); }
    void release(unsigned keycode) { type(keycode, false); }
    // Keys that a program sends, such as our own typing.
    void synthetic(unsigned keycode, bool pressed) { type(keycode, pressed, true); }
    // Keys that arrive together, so that the worker reads them in one batch.
    void batch(const std::vector<hold_listener::KeyEvent>& events) {
        {
            std::lock_guard lock(mutex);
            pending.insert(pending.end(), events.begin(), events.end());
        }
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    }

    std::mutex mutex;
    std::deque<hold_listener::KeyEvent> pending;
    std::vector<unsigned> held_at_start;
    std::map<unsigned, hold_listener::KeyRole> roles;
    std::atomic<int> opened{0};
    std::atomic<int> closed{0};
    std::atomic<int> waits{0};  // the worker's waits for keys
    int fd;
};

class FakeSource final : public hold_listener::KeyboardSource {
  public:
    explicit FakeSource(std::shared_ptr<FakeKeyboard> keyboard) : keyboard_(std::move(keyboard)) {
        ++keyboard_->opened;
    }
    ~FakeSource() override { ++keyboard_->closed; }

    hold_listener::KeyRole role(unsigned keycode) const override {
        auto found = keyboard_->roles.find(keycode);
        return found == keyboard_->roles.end() ? hold_listener::KeyRole{} : found->second;
    }
    std::vector<unsigned> held_keycodes() override { return keyboard_->held_at_start; }
    std::vector<hold_listener::KeyEvent> take_events() override {
        std::uint64_t count;
        while (::read(keyboard_->fd, &count, sizeof count) > 0) {
        }
        std::lock_guard lock(keyboard_->mutex);
        std::vector<hold_listener::KeyEvent> events(keyboard_->pending.begin(),
                                                    keyboard_->pending.end());
        keyboard_->pending.clear();
        return events;
    }
    void wait(int wake_fd, std::chrono::milliseconds timeout) override {
        ++keyboard_->waits;
        std::array<pollfd, 2> fds{{{keyboard_->fd, POLLIN, 0}, {wake_fd, POLLIN, 0}}};
        poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
    }

  private:
    std::shared_ptr<FakeKeyboard> keyboard_;
};

}  // namespace orvane::testing
