#include "dispatcher.h"

#include <limits>

#include "app_icon/app_icon.h"
#include "audio_ducking/ducking.h"
#include "fingerprint/fingerprint.h"
#include "hold_listener/hold_listener.h"
#include "insertion/commands.h"
#include "island/metrics.h"
#include "island/placement.h"
#include "launch/launch.h"
#include "microphone/commands.h"
#include "platform/platform.h"
#include "secrets/secrets.h"
#include "tray/tray.h"
#include "window/window.h"

namespace orvane::dispatcher {
namespace {

constexpr std::string_view kChannelKey = "__ORVANE_CHANNEL__";

// Entry point of a command whose module is not part of this build yet.
Body not_built(std::string_view name) {
    return [name](shell::App&, const CallArgs&) -> Json {
        throw CommandError(std::string(name) + ": not available in this build");
    };
}

std::string quoted(const Json& value) {
    std::string text = value.dump();
    return text.size() > 60 ? text.substr(0, 57) + "..." : text;
}

}  // namespace

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::string:
            return "string " + quoted(value);
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case Json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

void CallArgs::fail(std::string_view key, const std::string& cause) const {
    throw ArgumentError("invalid args `" + std::string(key) + "` for command `" + call_.command +
                        "`: " + cause);
}

const Json& CallArgs::required(std::string_view key) const {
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

std::string CallArgs::text(std::string_view key) const {
    const Json& v = required(key);
    if (!v.is_string()) {
        fail(key, "invalid type: " + describe(v) + ", expected a string");
    }
    return v.get<std::string>();
}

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
    if (v.is_number_unsigned()) {
        return v.get<std::uint64_t>();
    }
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
    bool in_range = v.is_number_unsigned()
                        ? v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                        : v.get<std::int64_t>() >= 0 &&
                              v.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
    if (!in_range) {
        fail(key, "invalid value: " + describe(v) + ", expected u32");
    }
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

double CallArgs::f64(std::string_view key) const {
    const Json& v = required(key);
    if (!v.is_number()) {
        fail(key, "invalid type: " + describe(v) + ", expected f64");
    }
    return v.get<double>();
}

float CallArgs::f32(std::string_view key) const {
    const Json& v = required(key);
    if (!v.is_number()) {
        fail(key, "invalid type: " + describe(v) + ", expected f32");
    }
    return static_cast<float>(v.get<double>());
}

std::shared_ptr<shell::Channel> CallArgs::channel(std::string_view key) const {
    const Json& v = required(key);
    auto channel = app_.channel_from(call_.window, v);
    if (!channel) {
        fail(key, "invalid type: " + describe(v) + ", expected a channel");
    }
    return channel;
}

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

const std::vector<Command>& commands() {
    static const std::vector<Command> table = [] {
        using enum Mode;
        std::vector<Command> t = {
            {"audio_ducking_restore", Async, {}, audio_ducking::command_restore},
            {"audio_ducking_apply", Async, {{"percent", Arg::F32}}, audio_ducking::command_apply},
            {"window_set_dock_icon_visible",
             Async,
             {{"visible", Arg::Bool}},
             window::command_set_dock_icon_visible},
            {"tray_set_capture_menu",
             Sync,
             {{"active", Arg::Bool}, {"muted", Arg::Bool}},
             tray::command_set_capture_menu},
            {"tray_set_title", Sync, {{"title", Arg::Text}}, tray::command_set_title},
            {"tray_set_recording", Sync, {{"recording", Arg::Bool}}, tray::command_set_recording},
            {"app_icon_set", Async, {{"variant", Arg::AppIconVariant}}, app_icon::command_set},
            {"app_icon_get", Async, {}, app_icon::command_get},
            {"secrets_delete", Async, {{"provider", Arg::Text}}, secrets::command_delete},
            {"secrets_set",
             Async,
             {{"provider", Arg::Text}, {"value", Arg::Text}},
             secrets::command_set},
            {"secrets_get", Async, {{"provider", Arg::Text}}, secrets::command_get},
            {"fingerprint_get", Sync, {}, fingerprint::command_get},
            {"launch_set", Sync, {{"enabled", Arg::Bool}}, launch::command_set},
            {"launch_is_enabled", Sync, {}, launch::command_is_enabled},
            {"island_pin_to_screen_top",
             Async,
             {{"topOffset", Arg::F64}},
             island::command_pin_to_screen_top},
            {"island_metrics", Async, {}, island::command_metrics},
            {"insertion_simulate_paste", Async, {}, insertion::command_simulate_paste},
            {"insertion_insert_at_cursor",
             Async,
             {{"text", Arg::Text}, {"timeoutMs", Arg::OptionalU64}},
             insertion::command_insert_at_cursor},
            {"hold_listener_disarm", Sync, {}, hold_listener::command_disarm},
            {"hold_listener_arm", Sync, {{"combo", Arg::Text}}, hold_listener::command_arm},
            {"hold_listener_stop_capture", Sync, {}, hold_listener::command_stop_capture},
            {"hold_listener_start_capture", Sync, {}, hold_listener::command_start_capture},
            {"mic_watcher_set_enabled", Sync, {{"enabled", Arg::Bool}}, {}},
            {"audio_mix_stop", Sync, {}, {}},
            {"audio_mix_start",
             Sync,
             {{"microphoneOnly", Arg::Bool}, {"channel", Arg::Channel}},
             {}},
            {"system_audio_open_settings", Sync, {}, {}},
            {"system_audio_request_permission", Sync, {}, {}},
            {"system_audio_check_permission", Sync, {}, {}},
            {"system_audio_stop", Sync, {}, {}},
            {"system_audio_start", Sync, {}, {}},
            {"microphone_subscribe_level",
             Sync,
             {{"channel", Arg::Channel}},
             microphone::commands::command_subscribe_level},
            {"microphone_request_permission",
             Async,
             {},
             microphone::commands::command_request_permission},
            {"microphone_check_permission",
             Sync,
             {},
             microphone::commands::command_check_permission},
            {"microphone_set_muted",
             Sync,
             {{"muted", Arg::Bool}},
             microphone::commands::command_set_muted},
            {"microphone_stop",
             Async,
             {{"keepWarm", Arg::Bool}},
             microphone::commands::command_stop},
            {"microphone_start",
             Async,
             {{"sampleRate", Arg::U32},
              {"deviceLabel", Arg::OptionalText},
              {"channel", Arg::Channel}},
             microphone::commands::command_start},
            {"platform_request_accessibility", Sync, {}, platform::command_request_accessibility},
            {"platform_check_accessibility", Sync, {}, platform::command_check_accessibility},
            {"platform_is_secure_field", Sync, {}, platform::command_is_secure_field},
            {"platform_get_focused_app", Sync, {}, platform::command_get_focused_app},
        };
        for (auto& command : t) {
            if (!command.body) {
                command.body = not_built(command.name);
            }
        }
        return t;
    }();
    return table;
}

void check_args(const Command& command, const CallArgs& args) {
    for (const auto& spec : command.args) {
        switch (spec.type) {
            case Arg::Bool:
                args.boolean(spec.key);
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
                args.channel(spec.key);
                break;
        }
    }
}

namespace {

void run_body(shell::App& app, const Command& command, shell::Invocation& call) {
    try {
        CallArgs args(app, call);
        check_args(command, args);
        call.responder->resolve(command.body(app, args));
    } catch (const ArgumentError& e) {
        call.responder->reject(e.what());
    } catch (const CommandError& e) {
        call.responder->reject(e.what());
    } catch (const std::exception& e) {
        call.responder->reject(std::string(command.name) + ": " + e.what());
    }
}

}  // namespace

bool dispatch(shell::App& app, shell::Invocation& call) {
    const auto& table = commands();
    auto found = std::find_if(table.begin(), table.end(),
                              [&](const Command& c) { return c.name == call.command; });
    if (found == table.end()) {
        return false;
    }
    if (found->mode == Mode::Sync) {
        run_body(app, *found, call);
    } else {
        app.pool().submit([&app, command = &*found, call = std::move(call)]() mutable {
            run_body(app, *command, call);
        });
    }
    return true;
}

}  // namespace orvane::dispatcher
