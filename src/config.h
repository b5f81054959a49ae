// The compiled-in configuration of the application.
#pragma once

#include <string>
#include <string_view>

#include "shell/config.h"

namespace orvane::run {

// Builds the configuration context from the compiled-in values, the service
// settings (replaced by environment variables where set) and the packed
// interface. Throws when a setting is not a valid address.
shell::AppConfig inner();

// Checks one service setting: an origin ("scheme://host[:port]") with one of
// the secure schemes, or its plain form on a loopback host. Returns the origin
// without a trailing slash, or throws std::invalid_argument naming `name`.
std::string checked_origin(std::string_view name, std::string_view value, std::string_view secure,
                           std::string_view plain);

// Checks a duration setting in milliseconds: a whole number from 1 to one day. Returns it, or
// throws std::invalid_argument naming `name`.
long long checked_duration_ms(std::string_view name, std::string_view value);

// The content-security policy of both pages for these settings.
std::string content_security_policy(const shell::ServiceSettings& services);

}  // namespace orvane::run
