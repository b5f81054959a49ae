// The update feed: its address for this program, and the release it offers.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace orvane::updater {

// Fills "{{target}}", "{{arch}}" and "{{current_version}}" of the endpoint template.
std::string feed_address(std::string_view endpoint, std::string_view target, std::string_view arch,
                         std::string_view current_version);

// The name of this platform's release file, which the release's signature
// must carry as its trusted comment's `file:` field: "orvane-linux-x86_64".
std::string artefact_name(std::string_view target, std::string_view arch);

struct Release {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::string url;
    std::string signature;  // base64 text of the minisign signature file
};

// Reads a feed answer: `version`, `notes`, `pub_date`, and `url` and
// `signature` either at the top level or under `platforms` → `platform`
// ("linux-x86_64"). Answers the release or what is wrong with the answer.
std::variant<Release, std::string> parse_feed(std::string_view body, std::string_view platform);

}  // namespace orvane::updater
