// Address scopes of shell operations, such as "https://api.example/*".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::shell {

// True when `url` parses, has no user information, and its scheme, host and
// port equal those of one of `patterns` ("<origin>/*"), with its path under
// the pattern's. The comparison is made on parsed addresses, never on text
// prefixes, so "https://api.example.evil/" is outside "https://api.example/*".
bool url_in_scope(std::string_view url, const std::vector<std::string>& patterns);

}  // namespace orvane::shell
