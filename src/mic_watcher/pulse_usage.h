// Microphone usage on PulseAudio. One poll: the default source's state
// (RUNNING means in use), then the uncorked source outputs of non-monitor
// sources in the server's order, with the identifiers their clients gave.
#pragma once

#include <sys/types.h>
#include <functional>
#include <memory>

#include "mic_watcher/watcher.h"
#include "pulse/session.h"

namespace orvane::mic_watcher {

std::shared_ptr<UsageProbe> make_pulse_usage(
    std::function<bool(pid_t)> is_ours = pulse::is_own_process);

}  // namespace orvane::mic_watcher
