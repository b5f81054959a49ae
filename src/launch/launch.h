// Launch at login, kept as an XDG autostart entry: the file
// "orvane.desktop" in the user's autostart directory is the only record, and
// it is read afresh on every query. Only an entry the program wrote itself
// (marked by a key of its own) is read, rewritten or removed; a file of the
// user's under that name is left exactly as it is.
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

// The key that marks the entries the program writes.
inline constexpr const char* kOwnKey = "X-Orvane-Autostart";

// What stands at the entry's path.
enum class Entry {
    Absent,
    // The program's own entry, which the desktop starts at login.
    Enabled,
    // The program's own entry, switched off by the desktop's keys (Hidden,
    // X-GNOME-Autostart-enabled).
    Disabled,
    // Anything else: the user's own file (or folder), never touched.
    Users,
};

// The failure text for a path that holds the user's own entry.
std::string users_entry_text(const std::filesystem::path& file);

// The login-item service on the autostart file. Each answers an error text
// without the command's prefix, or success.
// add_entry: checks the path (exists, absolute, no control character, no
// percent sign) and writes the program's entry atomically, replacing any
// earlier entry of its own; a file of the user's is refused.
std::optional<std::string> add_entry(const Descriptor& item, std::string_view name,
                                     const std::filesystem::path& file);
// remove_entry: deletes the program's entry; a missing entry is success, a
// file of the user's is refused.
std::optional<std::string> remove_entry(const Descriptor& item, std::string_view name,
                                        const std::filesystem::path& file);
// query_entry: what stands at `file`. An entry of earlier versions, which
// carried no mark, is recognised by being exactly what they wrote for
// `item` and `name`.
Entry query_entry(const Descriptor& item, std::string_view name, const std::filesystem::path& file);

// Commands.
dispatcher::Json command_set(shell::App& app, const dispatcher::CallArgs& args);
dispatcher::Json command_is_enabled(shell::App& app, const dispatcher::CallArgs& args);

}  // namespace orvane::launch
