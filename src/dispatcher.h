// The single handler through which the pages reach the program's own commands.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace orvane::dispatcher {

using shell::Json;

// A failure of a command body; `what()` is the text the page receives.
struct CommandError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads the sent arguments of one call. Every getter throws an
// ArgumentError worded as the shell words argument errors.
class CallArgs {
  public:
    CallArgs(shell::App& app, const shell::Invocation& call) : app_(&app), call_(call) {}
    // A reader that only checks the arguments (it cannot open channels).
    explicit CallArgs(const shell::Invocation& call) : call_(call) {}

    bool boolean(std::string_view key) const;
    std::optional<bool> optional_boolean(std::string_view key) const;
    std::string text(std::string_view key) const;
    std::optional<std::string> optional_text(std::string_view key) const;
    std::uint32_t u32(std::string_view key) const;
    std::uint64_t u64(std::string_view key) const;
    std::optional<std::uint64_t> optional_u64(std::string_view key) const;
    float f32(std::string_view key) const;
    double f64(std::string_view key) const;
    // The channel object's callback id; `channel` opens its sending end.
    std::int64_t channel_id(std::string_view key) const;
    std::shared_ptr<shell::Channel> channel(std::string_view key) const;
    // A string argument that must be one of `allowed`.
    std::string one_of(std::string_view key, std::initializer_list<std::string_view> allowed) const;

    const std::string& window() const { return call_.window; }

  private:
    const Json& required(std::string_view key) const;
    [[noreturn]] void fail(std::string_view key, const std::string& cause) const;

    shell::App* app_ = nullptr;
    const shell::Invocation& call_;
};

struct ArgumentError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Sync: on the main thread, in the dispatcher. Async: a task on the command
// pool. Sound: a task on the sound lane, one thread that runs the sound
// server's commands in the order they came, so that a server that does not
// answer never holds the main thread. Deferred: the arguments are read on the
// main thread and the body hands the call on; it answers later from a lane
// of its own (the keyring's), never occupying the pool.
enum class Mode { Sync, Async, Sound, Deferred };

// How a sent argument is read from the call's JSON object.
enum class Arg {
    Bool,
    OptionalBool,
    Text,
    OptionalText,
    U32,
    OptionalU64,
    F32,
    F64,
    AppIconVariant,
    Channel
};

struct ArgSpec {
    std::string_view key;
    Arg type;
};

using Body = std::function<Json(shell::App&, const CallArgs&)>;
// Must not block; answers through the responder, from any thread.
using DeferredBody =
    std::function<void(shell::App&, const CallArgs&, std::shared_ptr<shell::Responder>)>;

struct Command {
    std::string_view name;
    Mode mode;
    std::vector<ArgSpec> args;  // in the order they are read
    Body body;                  // every mode but Deferred
    DeferredBody deferred = nullptr;
};

// Reads every sent argument of `command` in order; the first that fails
// throws its ArgumentError.
void check_args(const Command& command, const CallArgs& args);

// The command table, in the order of the command list.
const std::vector<Command>& commands();

// The shell's command handler: false when `call` names no command.
bool dispatch(shell::App& app, shell::Invocation& call);

// Human-readable JSON type of a value, as argument errors name it.
std::string describe(const Json& value);

}  // namespace orvane::dispatcher
