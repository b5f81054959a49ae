/*
 * Turns a page's raw text into a BridgeCall or an error text. read_call sends the text through
 * parse_limited first, so size and depth are settled before any field is looked at.
 * channel_callback serves later, on single argument values.
 */
#include "shell/message.h"

namespace orvane::shell {
namespace {

// Thrown from the parser callback to abandon the parse at once; it never leaves parse_limited.
struct TooDeep {};

}  // namespace

std::variant<Json, std::string> parse_limited(std::string_view text, std::size_t max_bytes,
                                              std::size_t max_depth) {
    if (text.size() > max_bytes) {
        return "malformed call: message larger than " + std::to_string(max_bytes) + " bytes";
    }
    // The parser itself keeps its nesting on the heap; the limit protects
    // every later walk of the value (copies, dumps, comparisons), which recurse.
    auto limit = [max_depth](int depth, Json::parse_event_t event, Json&) {
        // The outermost container has depth 0. With max_depth 2, [[1]] passes at depths 0 and 1,
        // while [[[1]]] throws at depth 2.
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) >= max_depth) {
            throw TooDeep{};
        }
        return true;
    };
    try {
        Json value = Json::parse(text.begin(), text.end(), limit, false);
        // With exceptions turned off in the parse call, a syntax error shows up as a discarded
        // value.
        if (value.is_discarded()) {
            return std::string("malformed call: not JSON");
        }
        return value;
    } catch (const TooDeep&) {
        return "malformed call: nested deeper than " + std::to_string(max_depth) + " levels";
    } catch (const Json::exception& e) {
        return std::string("malformed call: ") + e.what();
    }
}

std::variant<BridgeCall, std::string> read_call(std::string_view message) {
    auto parsed = parse_limited(message);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        return *error;
    }
    const Json& value = std::get<Json>(parsed);
    if (!value.is_object()) {
        return std::string("malformed call: not an object");
    }
    auto top = value.find("top");
    if (top == value.end() || !top->is_boolean() || !top->get<bool>()) {
        return std::string(kRefusedNotOwnPage);
    }
    auto cmd = value.find("cmd");
    if (cmd == value.end() || !cmd->is_string()) {
        return std::string("malformed call: no command name");
    }
    BridgeCall call;
    call.command = cmd->get<std::string>();
    auto args = value.find("args");
    // Arguments are taken whatever their JSON type, null or an array included; only a missing
    // "args" leaves the empty object.
    if (args != value.end()) {
        call.args = *args;
    }
    return call;
}

std::optional<std::int64_t> channel_callback(const Json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    auto id = value.find(kChannelKey);
    if (id == value.end() || !id->is_number_integer()) {
        return std::nullopt;
    }
    // A larger unsigned value would wrap on conversion: 2^63 would become a negative id.
    if (id->is_number_unsigned() &&
        id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    return id->get<std::int64_t>();
}

}  // namespace orvane::shell
