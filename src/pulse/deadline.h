// A time limit on a wait for the sound server. A hung server must never
// freeze the program: every wait that runs on the main thread or at exit is
// bounded by one of these.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>

namespace orvane::pulse {

// How long one exchange with the server may take before it counts as hung.
inline constexpr std::chrono::milliseconds kServerTimeout{5000};

// A timer on the context's main loop that marks the limit as reached. On a
// threaded loop it also wakes the waiter (`wake`); create and destroy it with
// that loop's lock held. On a plain loop, pa_mainloop_iterate returns once
// the timer has fired.
class Deadline {
  public:
    Deadline(pa_context* context, pa_mainloop_api* api, std::chrono::milliseconds limit,
             pa_threaded_mainloop* wake = nullptr);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    bool expired() const { return expired_; }

  private:
    static void on_time(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);

    pa_mainloop_api* api_;
    pa_threaded_mainloop* wake_;
    pa_time_event* event_ = nullptr;
    bool expired_ = false;
};

}  // namespace orvane::pulse
