/*
 * Answers questions about the operating system. All answers but the locale are settled once at
 * install time and stored in their handlers; the locale is looked up on each call.
 */
#include "shell/os_info.h"

#include <glib.h>
#include <sys/utsname.h>

#include "shell/services.h"

namespace orvane::shell {

std::optional<std::string> bcp47_from_posix_locale(std::string_view name) {
    // The cut comes before the comparison, so "C.UTF-8" becomes "C" and yields nothing, while
    // "pt_BR@euro" ends as "pt-BR".
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") {
        return std::nullopt;
    }
    std::string tag(name);
    for (char& c : tag) {
        if (c == '_') {
            c = '-';
        }
    }
    return tag;
}

void install_os(App& app) {
    struct utsname names {};
    uname(&names);
    const std::string arch = names.machine;
    const std::string version = names.release;
    auto fixed = [&app](const char* op, Json value) {
        app.add_operation(
            std::string("os|") + op,
            [value = std::move(value)](App&, Invocation& call) { call.responder->resolve(value); });
    };
    fixed("platform", "linux");
    fixed("os_type", "linux");
    fixed("family", "unix");
    fixed("arch", arch);
    fixed("version", version);
    fixed("exe_extension", "");
    app.add_operation("os|locale", [](App&, Invocation& call) {
        // The user's preferred language, as the environment says it now.
        const gchar* const* names = g_get_language_names();
        // GLib lists names by preference, so only the first is used; "de_DE.UTF-8" resolves as
        // "de-DE", and "C" as an empty Json.
        auto tag = names && names[0] ? bcp47_from_posix_locale(names[0]) : std::nullopt;
        call.responder->resolve(tag ? Json(*tag) : Json());
    });
}

}  // namespace orvane::shell
