/*
 * Converts the stored window look between JSON, a file and a page script. parse_window_look is the
 * gate: read_window_look passes the file's content through it, so a look that comes from disk has
 * its four fields checked. Writing and the script take a WindowLook as it is and do not check it
 * again.
 */
#include "shell/window_look.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include "shell/paths.h"
#include "shell/store.h"

namespace orvane::shell {
namespace {

constexpr std::array<std::string_view, 7> kAccents = {"terracotta", "aegean",   "olive", "gold",
                                                      "crimson",    "hyacinth", "patina"};

// Exactly '#' and six hex digits in either case: "#1a2B3c" passes, "#fff" and "#1a2b3c80" do not.
bool is_colour(const std::string& text) {
    return text.size() == 7 && text[0] == '#' &&
           std::all_of(text.begin() + 1, text.end(), [](unsigned char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// A missing key and a value that is not a string both give nothing, so the caller reports them
// alike.
std::optional<std::string> text_of(const Json& value, const char* key) {
    auto found = value.find(key);
    if (found == value.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

}  // namespace

// Fields are checked in a fixed order and the first bad one decides the reason. On success the
// reason is left untouched, so the returned optional is what tells the outcome.
std::optional<WindowLook> parse_window_look(const Json& value, std::string* reason) {
    auto fail = [reason](const char* why) -> std::optional<WindowLook> {
        if (reason != nullptr) {
            *reason = why;
        }
        return std::nullopt;
    };
    if (!value.is_object()) {
        return fail("a look must be an object");
    }
    WindowLook look;
    auto background = text_of(value, "background");
    if (!background || !is_colour(*background)) {
        return fail("background must be a colour #rrggbb");
    }
    look.background = *background;
    auto theme = text_of(value, "theme");
    if (!theme || (*theme != "light" && *theme != "dark")) {
        return fail("theme must be light or dark");
    }
    look.theme = *theme;
    auto accent = text_of(value, "accent");
    if (!accent || std::find(kAccents.begin(), kAccents.end(), *accent) == kAccents.end()) {
        return fail("accent must be one of the accent names");
    }
    look.accent = *accent;
    auto language = text_of(value, "language");
    if (!language || (*language != "fr" && *language != "en")) {
        return fail("language must be fr or en");
    }
    look.language = *language;
    return look;
}

Json window_look_json(const WindowLook& look) {
    return Json{{"background", look.background},
                {"theme", look.theme},
                {"accent", look.accent},
                {"language", look.language}};
}

std::filesystem::path window_look_path(std::string_view identifier) {
    return config_dir(identifier) / "window-look.json";
}

// An absent file, broken JSON and a bad field all give the same empty result; the reason from the
// parser is not asked for.
std::optional<WindowLook> read_window_look(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) {
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    // The false turns parse exceptions off: malformed text, an empty file included, yields a
    // discarded value instead of a throw.
    Json value = Json::parse(text.str(), nullptr, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return parse_window_look(value);
}

void write_window_look(const std::filesystem::path& file, const WindowLook& look) {
    // The directory has to exist before the file can be written into it.
    make_private_dir(file.parent_path());
    write_file_atomically(file, window_look_json(look).dump(2) + "\n");
}

// dump() adds the quotes and escapes, so the theme dark enters the script as the literal "dark".
std::string window_look_script(const WindowLook& look) {
    return "document.documentElement.setAttribute(\"data-theme\", " + Json(look.theme).dump() +
           ");\ndocument.documentElement.setAttribute(\"data-accent\", " +
           Json(look.accent).dump() + ");\n";
}

}  // namespace orvane::shell
