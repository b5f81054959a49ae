#include "fuzz/bridge_fuzz.h"

#include <string>
#include <string_view>
#include <vector>

#include "dispatcher.h"
#include "shell/message.h"

namespace {

using orvane::dispatcher::Arg;
using orvane::dispatcher::ArgumentError;
using orvane::dispatcher::CallArgs;
using orvane::shell::Json;

constexpr Arg kEveryArg[] = {Arg::Bool, Arg::Text,           Arg::OptionalText,
                             Arg::U32,  Arg::OptionalU64,    Arg::F32,
                             Arg::F64,  Arg::AppIconVariant, Arg::Channel};

// Reads every key of `args` (and a few fixed ones) as every argument type.
void read_arguments(const std::string& command, const Json& args) {
    orvane::shell::Invocation call;
    call.command = command;
    call.args = args;
    call.window = "main";
    std::vector<std::string> keys = {"channel", "text", "missing"};
    if (args.is_object()) {
        for (auto it = args.begin(); it != args.end() && keys.size() < 12; ++it) {
            keys.push_back(it.key());
        }
    }
    CallArgs reader(call);
    for (const auto& key : keys) {
        orvane::dispatcher::Command command_spec{"fuzz", orvane::dispatcher::Mode::Sync, {}, {}};
        for (Arg type : kEveryArg) {
            command_spec.args = {{key, type}};
            try {
                orvane::dispatcher::check_args(command_spec, reader);
            } catch (const ArgumentError&) {
                // The command's error answer.
            }
        }
    }
    // What the host does with accepted values: copy them, compare them, send them on.
    Json copy = call.args;
    (void)(copy == call.args);
    (void)copy.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = orvane::shell::read_call(text);
    if (auto* call = std::get_if<orvane::shell::BridgeCall>(&read)) {
        read_arguments(call->command, call->args);
    }
    // The same bytes as an argument object on their own.
    auto parsed = orvane::shell::parse_limited(text);
    if (auto* value = std::get_if<Json>(&parsed)) {
        read_arguments("fuzz", *value);
    }
    return 0;
}
