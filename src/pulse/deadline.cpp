/*
 * Arms a one-shot timer on the context's main loop; when it fires, it sets a flag that waiters
 * check after each wake-up.
 */
#include "pulse/deadline.h"

#include <pulse/rtclock.h>

namespace orvane::pulse {

Deadline::Deadline(pa_context* context, pa_mainloop_api* api, std::chrono::milliseconds limit,
                   pa_threaded_mainloop* wake)
    : api_(api), wake_(wake) {
    auto usec = static_cast<pa_usec_t>(std::chrono::microseconds(limit).count());
    // The timer takes an absolute clock time: 5000 ms becomes now plus 5,000,000 microseconds.
    event_ = pa_context_rttime_new(context, pa_rtclock_now() + usec, &Deadline::on_time, this);
    if (event_ == nullptr) {
        expired_ = true;  // without a timer nothing may wait
    }
}

Deadline::~Deadline() {
    // Freeing the timer keeps it from firing into a destroyed object.
    if (event_ != nullptr) {
        api_->time_free(event_);
    }
}

void Deadline::on_time(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* deadline = static_cast<Deadline*>(self);
    deadline->expired_ = true;
    if (deadline->wake_ != nullptr) {
        pa_threaded_mainloop_signal(deadline->wake_, 0);
    }
}

}  // namespace orvane::pulse
