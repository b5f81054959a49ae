// The look the interface last showed (its background colour, theme, accent and
// language), kept so that the next start paints the windows in it before any
// page has loaded: no grey, white or dark frames before the stored theme.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/message.h"

namespace orvane::shell {

struct WindowLook {
    std::string background;  // "#rrggbb"
    std::string theme;       // "light" or "dark"
    std::string accent;      // one of the accent names
    std::string language;    // "fr" or "en"

    bool operator==(const WindowLook&) const = default;
};

// The look in `value` when every field is well formed, else the reason.
std::optional<WindowLook> parse_window_look(const Json& value, std::string* reason = nullptr);
Json window_look_json(const WindowLook& look);

// $XDG_CONFIG_HOME/<identifier>/window-look.json
std::filesystem::path window_look_path(std::string_view identifier);
// Nothing when the file is missing or not a well-formed look.
std::optional<WindowLook> read_window_look(const std::filesystem::path& file);
// Atomic, 0600.
void write_window_look(const std::filesystem::path& file, const WindowLook& look);

// A document-start script that puts the theme and accent on the page's root
// element before its style sheet first paints. The values are checked ones,
// passed as JSON.
std::string window_look_script(const WindowLook& look);

}  // namespace orvane::shell
