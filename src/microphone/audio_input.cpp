#include "microphone/audio_input.h"

namespace orvane::microphone {

std::string backend_specific(std::string_view description) {
    return "A backend-specific error has occurred: " + std::string(description);
}

std::string_view short_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8:
            return "I8";
        case SampleFormat::I16:
            return "I16";
        case SampleFormat::I24:
            return "I24";
        case SampleFormat::I32:
            return "I32";
        case SampleFormat::I64:
            return "I64";
        case SampleFormat::U8:
            return "U8";
        case SampleFormat::U16:
            return "U16";
        case SampleFormat::U32:
            return "U32";
        case SampleFormat::U64:
            return "U64";
        case SampleFormat::F32:
            return "F32";
        case SampleFormat::F64:
            return "F64";
    }
    return "?";
}

}  // namespace orvane::microphone
