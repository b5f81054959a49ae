// Reading the sent arguments of a call, as the shell words argument errors.
#include <limits>

#include "dispatcher.h"

namespace orvane::dispatcher {
namespace {

// Limits the JSON text, quotation marks included, to 60 characters: a dump of 61 becomes its first
// 57 plus three dots. A shortened string therefore loses its closing quotation mark.
std::string quoted(const Json& value) {
    std::string text = value.dump();
    return text.size() > 60 ? text.substr(0, 57) + "..." : text;
}

}  // namespace

// Gives the type, and for scalars the value too, so true reads "boolean `true`" and 5 reads
// "integer `5`". Arrays and objects are named without their content, which keeps the message
// short.
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::string:
            return "string " + quoted(value);
        // The JSON library stores signed and unsigned integers as separate types; the page sees
        // one word for both.
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case Json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        // Reached by the remaining types, such as binary.
        default:
            return "value";
    }
}

// Throws in every case and is declared noreturn, which is why getters can end with a call to it
// and no return statement.
void CallArgs::fail(std::string_view key, const std::string& cause) const {
    throw ArgumentError("invalid args `" + std::string(key) + "` for command `" + call_.command +
                        "`: " + cause);
}

// Returns a reference into the arguments of the call, valid only as long as the call is. A key
// that is present with null counts as found; the getter's own type test then rejects it.
const Json& CallArgs::required(std::string_view key) const {
    // Tested before is_object, because a binary payload is no object either and would otherwise
    // get the less exact message below.
    if (call_.args.is_binary()) {
        fail(key, "command " + call_.command + " expected a value for key " + std::string(key) +
                      " but the IPC call used a bytes payload");
    }
    if (!call_.args.is_object()) {
        fail(key, "invalid type: " + describe(call_.args) + ", expected a map");
    }
    auto found = call_.args.find(std::string(key));
    if (found == call_.args.end()) {
        fail(key, "command " + call_.command + " missing required key " + std::string(key));
    }
    return *found;
}

bool CallArgs::boolean(std::string_view key) const {
    const Json& v = required(key);
    if (!v.is_boolean()) {
        fail(key, "invalid type: " + describe(v) + ", expected a boolean");
    }
    return v.get<bool>();
}

// A missing key and an explicit null both give nullopt. Arguments that are no object fall through
// to boolean, which raises the usual error, and so does a present value of the wrong type:
// optional does not mean lenient.
std::optional<bool> CallArgs::optional_boolean(std::string_view key) const {
    if (call_.args.is_object()) {
        auto found = call_.args.find(std::string(key));
        if (found == call_.args.end() || found->is_null()) {
            return std::nullopt;
        }
    }
    return boolean(key);
}

std::string CallArgs::text(std::string_view key) const {
    const Json& v = required(key);
    if (!v.is_string()) {
        fail(key, "invalid type: " + describe(v) + ", expected a string");
    }
    return v.get<std::string>();
}

// Same rule as optional_boolean. An empty string is a value and is returned as one, not as
// nullopt.
std::optional<std::string> CallArgs::optional_text(std::string_view key) const {
    if (call_.args.is_object()) {
        auto found = call_.args.find(std::string(key));
        if (found == call_.args.end() || found->is_null()) {
            return std::nullopt;
        }
    }
    return text(key);
}

std::uint64_t CallArgs::u64(std::string_view key) const {
    const Json& v = required(key);
    // Tried first, since values above the signed 64-bit maximum exist only in the unsigned form.
    if (v.is_number_unsigned()) {
        return v.get<std::uint64_t>();
    }
    // A signed value can still be valid if it is not negative. -5 is reported as an invalid value,
    // while 5.0 is an invalid type, because floating point is not accepted even when whole.
    if (v.is_number_integer()) {
        if (v.get<std::int64_t>() >= 0) {
            return static_cast<std::uint64_t>(v.get<std::int64_t>());
        }
        fail(key, "invalid value: " + describe(v) + ", expected u64");
    }
    fail(key, "invalid type: " + describe(v) + ", expected u64");
}

std::optional<std::uint64_t> CallArgs::optional_u64(std::string_view key) const {
    if (call_.args.is_object()) {
        auto found = call_.args.find(std::string(key));
        if (found == call_.args.end() || found->is_null()) {
            return std::nullopt;
        }
    }
    return u64(key);
}

std::uint32_t CallArgs::u32(std::string_view key) const {
    const Json& v = required(key);
    if (!v.is_number_integer()) {
        fail(key, "invalid type: " + describe(v) + ", expected u32");
    }
    // Compared in the type in which the number is stored, so a large unsigned one is not read as
    // negative. 4294967295 passes and 4294967296 does not.
    bool in_range = v.is_number_unsigned()
                        ? v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                        : v.get<std::int64_t>() >= 0 &&
                              v.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
    if (!in_range) {
        fail(key, "invalid value: " + describe(v) + ", expected u32");
    }
    // The value is now known to lie within 0 and the 32-bit maximum, so neither the unsigned read
    // nor the cast changes it.
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

// Whole numbers are accepted as well, so 2 is read as 2.0; numbers in strings are not.
double CallArgs::f64(std::string_view key) const {
    const Json& v = required(key);
    if (!v.is_number()) {
        fail(key, "invalid type: " + describe(v) + ", expected f64");
    }
    return v.get<double>();
}

// Read as double and then narrowed, so digits beyond float precision are lost without an error.
float CallArgs::f32(std::string_view key) const {
    const Json& v = required(key);
    if (!v.is_number()) {
        fail(key, "invalid type: " + describe(v) + ", expected f32");
    }
    return static_cast<float>(v.get<double>());
}

std::int64_t CallArgs::channel_id(std::string_view key) const {
    const Json& v = required(key);
    auto callback = shell::channel_callback(v);
    if (!callback) {
        fail(key, "invalid type: " + describe(v) + ", expected a channel");
    }
    return *callback;
}

// The id is read first, so a malformed channel gives an ArgumentError even in a reader without an
// application. The logic_error after it marks a mistake in the program, not in the call. Each call
// creates a new Channel object for the same window and callback.
std::shared_ptr<shell::Channel> CallArgs::channel(std::string_view key) const {
    std::int64_t callback = channel_id(key);
    if (app_ == nullptr) {
        throw std::logic_error("channel read without an application");
    }
    return std::make_shared<shell::Channel>(*app_, call_.window, callback);
}

// The match is exact, including case. The list of choices is built during the search and used only
// if nothing matches: "blue" against dark and light ends in "expected one of `dark`, `light`".
std::string CallArgs::one_of(std::string_view key,
                             std::initializer_list<std::string_view> allowed) const {
    std::string value = text(key);
    std::string expected;
    for (auto option : allowed) {
        if (value == option) {
            return value;
        }
        expected += (expected.empty() ? "`" : ", `") + std::string(option) + "`";
    }
    fail(key, "unknown variant `" + value + "`, expected one of " + expected);
}

// Calls the getters only for their exceptions. The switch has no default, so a new Arg value needs
// its own case here; without one its arguments would reach the body unchecked.
void check_args(const Command& command, const CallArgs& args) {
    for (const auto& spec : command.args) {
        switch (spec.type) {
            case Arg::Bool:
                args.boolean(spec.key);
                break;
            case Arg::OptionalBool:
                args.optional_boolean(spec.key);
                break;
            case Arg::Text:
                args.text(spec.key);
                break;
            case Arg::OptionalText:
                args.optional_text(spec.key);
                break;
            case Arg::U32:
                args.u32(spec.key);
                break;
            case Arg::OptionalU64:
                args.optional_u64(spec.key);
                break;
            case Arg::F32:
                args.f32(spec.key);
                break;
            case Arg::F64:
                args.f64(spec.key);
                break;
            case Arg::AppIconVariant:
                args.one_of(spec.key, {"dark", "light"});
                break;
            case Arg::Channel:
                // Checks the id without opening the channel, so checking creates nothing and also
                // works for a reader that has no application.
                args.channel_id(spec.key);
                break;
        }
    }
}

}  // namespace orvane::dispatcher
