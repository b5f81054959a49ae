// Where the caret of the focused element is, read through AT-SPI.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::platform::caret {

// The focused element (its bus name and object path, "" when there is
// none) and its selected range; a caret without selection has length 0.
struct CaretSnapshot {
    std::string element;
    std::int64_t location = 0;
    std::int64_t length = 0;
    bool operator==(const CaretSnapshot&) const = default;
};

// Never fails: whatever cannot be read leaves its part of the snapshot empty.
CaretSnapshot snapshot();

}  // namespace orvane::platform::caret
