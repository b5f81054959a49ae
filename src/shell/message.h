// Reading what a page sends over the bridge: every message is parsed within a
// size and a nesting limit, so that no page can make the host run out of
// stack or memory, and every malformed part becomes an error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvane::shell {

// Objects keep their keys in insertion order, so payloads go out as written.
using Json = nlohmann::ordered_json;

// The largest message a page may send, and the deepest nesting of arrays and
// objects inside it (the call's own object counts as the first level).
inline constexpr std::size_t kMaxMessageBytes = 16u * 1024u * 1024u;
inline constexpr std::size_t kMaxMessageDepth = 64;

// Parses one JSON text; the error text when it is not JSON, too large or too deep.
std::variant<Json, std::string> parse_limited(std::string_view text,
                                              std::size_t max_bytes = kMaxMessageBytes,
                                              std::size_t max_depth = kMaxMessageDepth);

// One call of a page: the command (or "plugin:service|op") and its arguments.
struct BridgeCall {
    std::string command;
    Json args = Json::object();
};

inline constexpr std::string_view kRefusedNotOwnPage =
    "call refused: not from the program's own page";

// Reads the page's message {cmd, args, top}. The error is the text the page
// receives: a call that does not come from a top-level document is refused.
std::variant<BridgeCall, std::string> read_call(std::string_view message);

// The key under which a page's channel object carries its callback id.
inline constexpr std::string_view kChannelKey = "__ORVANE_CHANNEL__";

// The callback id of a channel object, or nothing when `value` is not one.
std::optional<std::int64_t> channel_callback(const Json& value);

}  // namespace orvane::shell
