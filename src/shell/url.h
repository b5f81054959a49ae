// Addresses: the origin the pages are served from, and handing other
// addresses to the desktop's default handler.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::shell {

inline constexpr std::string_view kPageScheme = "orvane-app";
inline constexpr std::string_view kPageOrigin = "orvane-app://localhost";

// True for addresses of the program's own pages.
bool is_own_page(std::string_view uri);

// The scheme of `uri` in lower case, or nothing when it has none.
std::optional<std::string> uri_scheme(std::string_view uri);

// The start of open_external's failure when no application handles the address.
inline constexpr std::string_view kNoHandlerPrefix = "open url: no_handler: ";

// Opens an address the opener allows (see open_url_refusal) with the desktop's
// default handler, never through a shell; anything else is refused.
std::optional<std::string> open_external(const std::string& uri);

}  // namespace orvane::shell
