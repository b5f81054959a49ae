// Microphone permission. There is no per-application prompt on this system:
// capture is allowed when the sound server lets this program connect, and
// refused when it answers with an access error.
#pragma once

#include <stdexcept>
#include <string>

#include "microphone/audio_input.h"

namespace orvane::microphone::permissions {

// A failure to learn the answer; `what()` is the text the caller reports.
struct PermissionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "granted" or "denied", without prompting.
std::string check_audio_access(AudioInput& input);
// Asks for access and answers "granted" or "denied" once the system has.
std::string request_audio_access(AudioInput& input);

}  // namespace orvane::microphone::permissions
