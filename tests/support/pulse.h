// The test environment's sound server, as the tests read it.
#pragma once

#include <regex>
#include <string>

#include "support/text_io.h"

namespace orvane::testing {

// The raw volume of every channel of `sink`, e.g. "65536 39322" (65536 is
// 100 %), read from "front-left: 65536 / 100% / 0.00 dB, ...".
inline std::string sink_volumes(const std::string& sink) {
    std::string text = output_of("pactl get-sink-volume " + sink);
    static const std::regex channel(R"((\d+) / +\d+%)");
    std::string out;
    for (std::sregex_iterator it(text.begin(), text.end(), channel), end; it != end; ++it) {
        out += (out.empty() ? "" : " ") + (*it)[1].str();
    }
    return out;
}

}  // namespace orvane::testing
