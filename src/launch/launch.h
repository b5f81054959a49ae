// Launch at login, kept as an XDG autostart entry: the file
// "orvane.desktop" in the user's autostart directory is the only record, and
// it is read afresh on every query.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "dispatcher.h"
#include "shell/app.h"

namespace orvane::launch {

// What the autostart entry starts: the running executable.
struct Descriptor {
    std::string path;  // UTF-8 text; invalid bytes replaced by U+FFFD
};

// The running executable's path, or the system's description of why it is
// unknown. A file replaced while the program runs reads as the new file.
std::variant<std::filesystem::path, std::string> current_exe();

// The descriptor for an executable path.
Descriptor describe(const std::filesystem::path& exe);
// The descriptor for the running executable, or "current_exe: <cause>".
std::variant<Descriptor, std::string> build();

// One argument of an Exec line, quoted by the Desktop Entry rules (double
// quotes when it holds a reserved character, with `"`, `` ` ``, `$` and `\`
// escaped inside them, and `%` doubled). Nullopt when it holds a control
// character, which no Exec line can carry.
std::optional<std::string> quote_exec_arg(std::string_view arg);

// $XDG_CONFIG_HOME/autostart/orvane.desktop (default ~/.config/...).
std::filesystem::path autostart_file();

// The login-item service on the autostart file. Each answers an error text
// without the command's prefix, or success.
// add_entry: checks the path (exists, absolute, no control character, no
// percent sign) and writes
// the entry atomically, replacing any earlier one.
std::optional<std::string> add_entry(const Descriptor& item, std::string_view name,
                                     const std::filesystem::path& file);
// remove_entry: deletes the entry; a missing entry is success.
std::optional<std::string> remove_entry(const std::filesystem::path& file);
// query_entry: whether an enabled entry exists (a file that parses as a desktop
// entry and is not marked Hidden). Anything else reads as false.
bool query_entry(const std::filesystem::path& file);

// Commands.
dispatcher::Json command_set(shell::App& app, const dispatcher::CallArgs& args);
dispatcher::Json command_is_enabled(shell::App& app, const dispatcher::CallArgs& args);

}  // namespace orvane::launch
