// The call applications whose use of the microphone is reported, with the
// identifiers each is known by on macOS and on Linux.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace orvane::mic_watcher {

struct CallApp {
    std::string_view bundle_id;                     // macOS bundle identifier
    std::string_view app;                           // the name reported
    std::span<const std::string_view> binaries;     // Linux process binaries
    std::span<const std::string_view> desktop_ids;  // Linux desktop-file and Flatpak ids
};

// The table, in its order.
std::span<const CallApp> call_apps();

// The reported name for a bundle identifier (exact, case-sensitive).
std::optional<std::string_view> app_for_bundle(std::string_view bundle_id);

// The reported name for a capturing process: its binary first, then its
// application id or name, each compared whole and case-sensitively with the
// desktop ids and bundle identifiers. The first matching row decides.
std::optional<std::string_view> app_for_process(std::string_view binary, std::string_view app_id,
                                                std::string_view app_name);

}  // namespace orvane::mic_watcher
