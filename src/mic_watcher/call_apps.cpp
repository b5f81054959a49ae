/*
 * Maps the identifiers of a capturing process, or a macOS bundle identifier, to the name of a call
 * application. The lookups are linear scans over one constant table, and they differ only in the
 * predicate they hand to first_row. Results are views into static storage, so they stay valid for
 * the whole run.
 */
#include "mic_watcher/call_apps.h"

#include <algorithm>
#include <array>

namespace orvane::mic_watcher {
namespace {

using Ids = std::string_view;

// An array cannot have zero length, so this one holds a placeholder that none() cuts off again.
constexpr Ids kNone[] = {""};
constexpr Ids kZoomBin[] = {"zoom", "zoom.real"};
constexpr Ids kZoomIds[] = {"Zoom", "zoom", "us.zoom.Zoom"};
constexpr Ids kWhatsAppBin[] = {"whatsapp-for-linux"};
constexpr Ids kWhatsAppIds[] = {"whatsapp-for-linux", "com.github.eneshecan.WhatsAppForLinux"};
constexpr Ids kTeams2Bin[] = {"teams-for-linux"};
constexpr Ids kTeams2Ids[] = {"teams-for-linux", "com.github.IsmaelMartinez.teams_for_linux"};
constexpr Ids kTeamsBin[] = {"teams", "teams-insiders"};
constexpr Ids kTeamsIds[] = {"teams", "teams-insiders"};
constexpr Ids kDiscordBin[] = {"Discord", "discord", "DiscordPTB", "DiscordCanary"};
constexpr Ids kDiscordIds[] = {"discord", "com.discordapp.Discord"};
constexpr Ids kSlackBin[] = {"slack"};
constexpr Ids kSlackIds[] = {"slack", "com.slack.Slack"};
constexpr Ids kChromeBin[] = {"chrome", "google-chrome", "chromium", "chromium-browser"};
constexpr Ids kChromeIds[] = {"google-chrome", "chromium", "chromium-browser",
                              "org.chromium.Chromium"};
constexpr Ids kFirefoxBin[] = {"firefox", "firefox-esr", "firefox-bin"};
constexpr Ids kFirefoxIds[] = {"firefox", "firefox-esr"};
constexpr Ids kEdgeBin[] = {"msedge", "microsoft-edge"};
constexpr Ids kEdgeIds[] = {"microsoft-edge", "com.microsoft.Edge"};
constexpr Ids kBraveBin[] = {"brave", "brave-browser"};
constexpr Ids kBraveIds[] = {"brave-browser"};

// An empty list, for applications without Linux identifiers. Such rows can still match by bundle
// identifier.
constexpr std::span<const Ids> none() {
    return std::span<const Ids>(kNone).first(0);
}

// The size must equal the number of rows: too small does not compile, while too large appends rows
// with empty names and identifiers. Two rows report "Teams", one for each client, so a reported
// name does not identify a row.
constexpr std::array<CallApp, 13> kTable{{
    {"us.zoom.xos", "Zoom", kZoomBin, kZoomIds},
    {"com.apple.FaceTime", "FaceTime", none(), none()},
    {"net.whatsapp.WhatsApp", "WhatsApp", kWhatsAppBin, kWhatsAppIds},
    {"com.microsoft.teams2", "Teams", kTeams2Bin, kTeams2Ids},
    {"com.microsoft.teams", "Teams", kTeamsBin, kTeamsIds},
    {"com.hnc.Discord", "Discord", kDiscordBin, kDiscordIds},
    {"com.tinyspeck.slackmacgap", "Slack", kSlackBin, kSlackIds},
    {"com.google.Chrome", "Chrome", kChromeBin, kChromeIds},
    {"com.apple.Safari", "Safari", none(), none()},
    {"company.thebrowser.Browser", "Arc", none(), none()},
    {"org.mozilla.firefox", "Firefox", kFirefoxBin, kFirefoxIds},
    {"com.microsoft.edgemac", "Edge", kEdgeBin, kEdgeIds},
    {"com.brave.Browser", "Brave", kBraveBin, kBraveIds},
}};

bool holds(std::span<const Ids> ids, std::string_view value) {
    return std::find(ids.begin(), ids.end(), value) != ids.end();
}

// Runs the predicate over the rows in table order and stops at the first hit, so a row placed
// earlier wins if two ever share an identifier.
template <class Match>
std::optional<std::string_view> first_row(Match match) {
    for (const auto& row : kTable) {
        if (match(row)) {
            return row.app;
        }
    }
    return std::nullopt;
}

}  // namespace

std::span<const CallApp> call_apps() {
    return kTable;
}

std::optional<std::string_view> app_for_bundle(std::string_view bundle_id) {
    return first_row([&](const CallApp& row) { return row.bundle_id == bundle_id; });
}

std::optional<std::string_view> app_for_process(std::string_view binary, std::string_view app_id,
                                                std::string_view app_name) {
    if (!binary.empty()) {
        // The binary is tried against the whole table first, so a known binary outranks whatever
        // id or name the client gave.
        if (auto app = first_row([&](const CallApp& row) { return holds(row.binaries, binary); })) {
            return app;
        }
    }
    // The id goes through all rows before the name is tried. With binary "electron", id
    // "com.slack.Slack" and name "Firefox", the binary matches nothing and the id then gives
    // "Slack"; the name is not looked at.
    for (std::string_view id : {app_id, app_name}) {
        if (id.empty()) {
            continue;
        }
        if (auto app = first_row([&](const CallApp& row) {
                return row.bundle_id == id || holds(row.desktop_ids, id);
            })) {
            return app;
        }
    }
    return std::nullopt;
}

}  // namespace orvane::mic_watcher
