/*
 * Classifies addresses by their text and hands outside ones to the desktop. The two parsing
 * functions have no side effects. open_external asks open_url_refusal first and launches only when
 * that returns nothing; an empty result means the launch succeeded, and a text says why it did
 * not.
 */
#include "shell/url.h"

#include "shell/opener.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>

namespace orvane::shell {

bool is_own_page(std::string_view uri) {
    return uri.starts_with(kPageOrigin) &&
           (uri.size() == kPageOrigin.size() || uri[kPageOrigin.size()] == '/');
}

std::optional<std::string> uri_scheme(std::string_view uri) {
    auto colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return std::nullopt;
    }
    std::string scheme(uri.substr(0, colon));
    if (!std::isalpha(static_cast<unsigned char>(scheme[0])) ||
        !std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
            return std::isalnum(c) || c == '+' || c == '-' || c == '.';
        })) {
        return std::nullopt;
    }
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return scheme;
}

std::optional<std::string> open_external(const std::string& uri) {
    if (auto refusal = open_url_refusal(uri)) {
        return refusal;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        // Copied here because the error owns its message and is freed below.
        std::string text = error ? error->message : "unknown error";
        // No application handles the link's scheme (no web browser set up, for a web link):
        // the page words this one for the user.
        bool no_handler =
            error != nullptr && (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED) ||
                                 g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
        g_clear_error(&error);
        return no_handler ? std::string(kNoHandlerPrefix) + text : "open url: " + text;
    }
    return std::nullopt;
}

}  // namespace orvane::shell
