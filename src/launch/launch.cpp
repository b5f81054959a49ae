/*
 * Switches launch at login on and off by writing, classifying and deleting one desktop entry file.
 * Both commands first turn the running executable into a descriptor, because an unmarked entry can
 * only be recognised by the path it starts. query_entry then sorts what lies at the entry's path
 * into four states, and adding and removing both consult it before they change the file. The lower
 * functions hand back bare error texts; the commands turn these into exceptions.
 */
#include "launch/launch.h"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "shell/paths.h"

namespace orvane::launch {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kEntryFile = "orvane.desktop";
constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;

// Lets unique_ptr release a key file through GLib, so the early returns in query_entry and
// add_entry need no cleanup of their own.
struct KeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

// Takes over the error: the text is copied out before the GError is freed, so the caller must not
// touch the pointer afterwards. It must not be null.
std::string take_message(GError* error) {
    std::string message = error->message;
    g_error_free(error);
    return message;
}

// A boolean key of the entry; `fallback` when it is missing or no boolean.
bool boolean_key(GKeyFile* entry, const char* key, bool fallback) {
    // GLib returns FALSE for a stored false and for a failure alike; only the error tells them
    // apart. That is what lets a missing key fall back to true.
    GError* error = nullptr;
    bool value = g_key_file_get_boolean(entry, kGroup, key, &error);
    if (error != nullptr) {
        g_error_free(error);
        return fallback;
    }
    return value;
}

// Gives the value as it stands in the file, without undoing escapes; a missing key reads as empty
// text.
std::string string_key(GKeyFile* entry, const char* key) {
    char* value = g_key_file_get_value(entry, kGroup, key, nullptr);
    std::string text = value ? value : "";
    g_free(value);
    return text;
}

// Earlier versions wrote exactly these keys, in this order, and no mark.
bool written_by_an_earlier_version(GKeyFile* entry, const std::string& exec,
                                   std::string_view name) {
    gsize groups = 0;
    // Only the number of groups is wanted, so the list itself is freed at once.
    g_strfreev(g_key_file_get_groups(entry, &groups));
    gsize count = 0;
    char** keys = g_key_file_get_keys(entry, kGroup, &count, nullptr);
    std::vector<std::string> found(keys, keys + count);
    g_strfreev(keys);
    const std::vector<std::string> written = {
        G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_KEY_NAME, G_KEY_FILE_DESKTOP_KEY_EXEC,
        G_KEY_FILE_DESKTOP_KEY_TERMINAL, G_KEY_FILE_DESKTOP_KEY_HIDDEN};
    // The vectors compare order as well as content. One extra group, an added or moved key, or a
    // changed value such as Hidden=true makes this false, and an unmarked file then counts as the
    // user's.
    return groups == 1 && found == written &&
           string_key(entry, G_KEY_FILE_DESKTOP_KEY_TYPE) == G_KEY_FILE_DESKTOP_TYPE_APPLICATION &&
           string_key(entry, G_KEY_FILE_DESKTOP_KEY_NAME) == name &&
           string_key(entry, G_KEY_FILE_DESKTOP_KEY_EXEC) == exec &&
           string_key(entry, G_KEY_FILE_DESKTOP_KEY_TERMINAL) == "false" &&
           string_key(entry, G_KEY_FILE_DESKTOP_KEY_HIDDEN) == "false";
}

bool has_control_character(std::string_view text) {
    // The unsigned type matters: as signed chars, UTF-8 bytes from 0x80 up would be negative and
    // pass for control characters.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

}  // namespace

Descriptor describe(const fs::path& exe) {
    const std::string& bytes = exe.native();
    // GLib returns a new string that must be freed here. When bytes were replaced, the text
    // differs from the real path, and add_entry's existence check looks at the altered text.
    char* text = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    Descriptor item{text};
    g_free(text);
    return item;
}

std::variant<fs::path, std::string> current_exe() {
    std::error_code ec;
    // Reading the link yields its target as text even if that file is gone, which the suffix
    // handling below depends on.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return ec.message();
    }
    // /proc names a file that was replaced since the start "<path> (deleted)".
    constexpr std::string_view kDeleted = " (deleted)";
    // "/opt/orvane (deleted)" becomes "/opt/orvane", the path where a replacement would stand.
    if (std::string text = exe.native(); text.ends_with(kDeleted)) {
        exe = text.substr(0, text.size() - kDeleted.size());
    }
    return exe;
}

std::variant<Descriptor, std::string> build() {
    auto exe = current_exe();
    if (auto* error = std::get_if<std::string>(&exe)) {
        return "current_exe: " + *error;
    }
    return describe(std::get<fs::path>(exe));
}

std::optional<std::string> quote_exec_arg(std::string_view arg) {
    if (has_control_character(arg)) {
        return std::nullopt;
    }
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    // An empty argument must be quoted, or it would vanish from the line. "/opt/orvane" stays
    // bare, while a path with a space gains quotes at both ends.
    bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
    std::string out = quote ? "\"" : "";
    for (char c : arg) {
        // Inside the quotes, /opt/a$b is written as "/opt/a\$b". These four characters are all in
        // the reserved set, so their presence has already switched quoting on.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            out += '\\';
        }
        out += c;
        // A percent sign starts a field code whether quoted or not, so the doubling does not
        // depend on `quote`: a%b becomes a%%b.
        if (c == '%') {
            out += '%';
        }
    }
    if (quote) {
        out += '"';
    }
    return out;
}

fs::path autostart_file() {
    // The XDG configuration base joined with "autostart".
    return shell::config_dir("autostart") / kEntryFile;
}

std::string users_entry_text(const fs::path& file) {
    return "the user's own autostart entry is left as it is: " + file.string();
}

Entry query_entry(const Descriptor& item, std::string_view name, const fs::path& file) {
    std::error_code ec;
    // The link itself is examined, not its target, so even a dangling link is seen as a link. The
    // not_found test comes before the test of `ec`, since a missing file may set the error code
    // too.
    auto status = fs::symlink_status(file, ec);
    if (status.type() == fs::file_type::not_found) {
        return Entry::Absent;
    }
    // A link, a folder, or a path that cannot be looked at: not ours to touch.
    if (ec || status.type() != fs::file_type::regular) {
        return Entry::Users;
    }
    KeyFile entry(g_key_file_new());
    GError* error = nullptr;
    // Text that GLib cannot parse counts as the user's, so a damaged file is never overwritten or
    // deleted.
    if (!g_key_file_load_from_file(entry.get(), file.c_str(), G_KEY_FILE_NONE, &error)) {
        g_error_free(error);
        return Entry::Users;
    }
    if (!g_key_file_has_group(entry.get(), kGroup)) {
        return Entry::Users;
    }
    auto exec = quote_exec_arg(item.path);
    // The mark alone is enough, whatever path the entry starts, so an entry stays the program's
    // after the executable has moved. Without the mark, a path that cannot be quoted can never
    // match.
    bool ours = boolean_key(entry.get(), kOwnKey, false) ||
                (exec && written_by_an_earlier_version(entry.get(), *exec, name));
    if (!ours) {
        return Entry::Users;
    }
    // The desktop starts neither a hidden entry nor one it was told not to.
    bool starts = !boolean_key(entry.get(), G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) &&
                  boolean_key(entry.get(), "X-GNOME-Autostart-enabled", true);
    return starts ? Entry::Enabled : Entry::Disabled;
}

std::optional<std::string> add_entry(const Descriptor& item, std::string_view name,
                                     const fs::path& file) {
    std::error_code ec;
    fs::path path(item.path);
    // With the error code passed in, a lookup that fails counts as a missing path instead of
    // throwing.
    if (!fs::exists(path, ec)) {
        return "app path doesn't exist: " + item.path;
    }
    // The check above resolves a relative path against this process's working directory, which
    // says nothing about where a login session starts.
    if (!path.is_absolute()) {
        return "app path is not absolute: " + item.path;
    }
    auto exec = quote_exec_arg(item.path);
    if (!exec) {
        return "app path contains a control character";
    }
    // A doubled "%" is the standard form, but GLib looks for the program
    // before it undoes the doubling and then ignores the whole entry, so no
    // form of such a path starts in every session.
    if (item.path.find('%') != std::string::npos) {
        return "app path contains a percent sign";
    }
    if (query_entry(item, name, file) == Entry::Users) {
        return users_entry_text(file);
    }
    // Starting from an empty key file drops whatever the old entry held. Enabling a Disabled entry
    // therefore clears its X-GNOME-Autostart-enabled key and resets Hidden to false.
    KeyFile entry(g_key_file_new());
    g_key_file_set_string(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE,
                          G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
    g_key_file_set_string(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_NAME,
                          std::string(name).c_str());
    // GLib escapes backslashes once more for the key file format, on top of the Exec quoting:
    // "/opt/a\$b" is stored as "/opt/a\\$b".
    g_key_file_set_string(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, exec->c_str());
    g_key_file_set_boolean(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
    g_key_file_set_boolean(entry.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_HIDDEN, FALSE);
    g_key_file_set_boolean(entry.get(), kGroup, kOwnKey, TRUE);
    gsize length = 0;
    std::unique_ptr<char, decltype(&g_free)> data(g_key_file_to_data(entry.get(), &length, nullptr),
                                                  &g_free);

    // A directory that already exists is no error here, so only a real failure ends the call.
    fs::create_directories(file.parent_path(), ec);
    if (ec) {
        return "create " + file.parent_path().string() + ": " + ec.message();
    }
    GError* error = nullptr;
    // The flags ask that a crash leave either the old text or the new one whole, and that the data
    // reach the disk. A newly created file is readable and writable by its owner only.
    if (!g_file_set_contents_full(file.c_str(), data.get(), static_cast<gssize>(length),
                                  static_cast<GFileSetContentsFlags>(
                                      G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE),
                                  0600, &error)) {
        return take_message(error);
    }
    return std::nullopt;
}

std::optional<std::string> remove_entry(const Descriptor& item, std::string_view name,
                                        const fs::path& file) {
    switch (query_entry(item, name, file)) {
        case Entry::Absent:
            return std::nullopt;
        case Entry::Users:
            return users_entry_text(file);
        case Entry::Enabled:
        case Entry::Disabled:
            break;
    }
    // The file may disappear between the query and this call; ENOENT then means the wanted state
    // is already reached.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        return std::string(std::strerror(errno));
    }
    return std::nullopt;
}

dispatcher::Json command_set(shell::App& app, const dispatcher::CallArgs& args) {
    bool enabled = args.boolean("enabled");
    // This runs before the flag is acted on, so an executable path that cannot be read makes
    // switching off fail as well.
    auto item = build();
    if (auto* error = std::get_if<std::string>(&item)) {
        throw dispatcher::CommandError(*error);
    }
    const auto& descriptor = std::get<Descriptor>(item);
    const auto& name = app.config().product_name;
    if (enabled) {
        if (auto error = add_entry(descriptor, name, autostart_file())) {
            throw dispatcher::CommandError("enable: " + *error);
        }
    } else if (auto error = remove_entry(descriptor, name, autostart_file())) {
        throw dispatcher::CommandError("disable: " + *error);
    }
    return nullptr;
}

dispatcher::Json command_is_enabled(shell::App& app, const dispatcher::CallArgs&) {
    auto item = build();
    if (auto* error = std::get_if<std::string>(&item)) {
        throw dispatcher::CommandError(*error);
    }
    auto file = autostart_file();
    switch (query_entry(std::get<Descriptor>(item), app.config().product_name, file)) {
        case Entry::Enabled:
            return true;
        case Entry::Users:
            // The switch cannot change it, so it does not claim a state.
            throw dispatcher::CommandError("is_enabled: " + users_entry_text(file));
        case Entry::Absent:
        case Entry::Disabled:
            break;
    }
    return false;
}

}  // namespace orvane::launch
