// The URL opener: hands web and mail addresses to the desktop's default
// handler through GIO, never through a shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::shell {

// Nothing when `url` may be opened: https with a host, mailto, or plain
// http to a loopback host. Otherwise the text that refuses it.
std::optional<std::string> open_url_refusal(std::string_view url);

}  // namespace orvane::shell
