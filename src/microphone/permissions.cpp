/*
 * Answers both permission questions with the same probe of the audio input; they differ only in
 * the step name that starts the text of a PermissionError.
 */
#include "microphone/permissions.h"

namespace orvane::microphone::permissions {
namespace {

std::string probe(AudioInput& input, const char* step) {
    try {
        return input.probe_access() == Access::Granted ? "granted" : "denied";
    } catch (const AudioError& e) {
        throw PermissionError(std::string(step) + ": " + e.what());
    }
}

}  // namespace

std::string check_audio_access(AudioInput& input) {
    return probe(input, "permission check");
}

std::string request_audio_access(AudioInput& input) {
    return probe(input, "permission request");
}

}  // namespace orvane::microphone::permissions
