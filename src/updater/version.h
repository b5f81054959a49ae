// Program versions as "major.minor.patch", with an optional pre-release
// ("-rc.1") and build metadata ("+abc"), ordered by semantic-version rules.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;  // dot-separated pre-release identifiers

    // Build metadata plays no part in the order.
    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

// Parses "1.2.3", "v1.2.3", "1.2.3-rc.1+build"; nothing for anything else.
std::optional<Version> parse_version(std::string_view text);

}  // namespace orvane::updater
