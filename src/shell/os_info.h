// Facts about the operating system for the "os" service.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::shell {

// A POSIX locale name ("en_US.UTF-8", "pt_BR@euro") as a BCP-47 tag
// ("en-US"); nothing for "C", "POSIX" or an empty name.
std::optional<std::string> bcp47_from_posix_locale(std::string_view name);

}  // namespace orvane::shell
