/*
 * Builds the address to ask from an endpoint template and reads the feed's JSON answer into a
 * Release, with no network access of its own. A bad answer comes back as an error text in the
 * variant, not as an exception. The url and signature are only checked for being present.
 */
#include "updater/feed.h"

#include <nlohmann/json.hpp>

namespace orvane::updater {
namespace {

// Searching resumes after the inserted text, so a `with` that contains `what` is not expanded
// again. `what` must not be empty, as it would match at every position.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

// A missing field and one of another type, such as the number 7, both read as empty, which
// parse_feed refuses only for version, url and signature.
std::string text_field(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::string artefact_name(std::string_view target, std::string_view arch) {
    return "orvane-" + std::string(target) + "-" + std::string(arch);
}

std::string feed_address(std::string_view endpoint, std::string_view target, std::string_view arch,
                         std::string_view current_version) {
    std::string address(endpoint);
    replace_all(address, "{{target}}", target);
    replace_all(address, "{{arch}}", arch);
    replace_all(address, "{{current_version}}", current_version);
    return address;
}

std::variant<Release, std::string> parse_feed(std::string_view body, std::string_view platform) {
    // With exceptions off, broken JSON gives a discarded value, which fails the object test too.
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object()) {
        return std::string("the update feed's answer is not a JSON object");
    }
    Release release;
    release.version = text_field(json, "version");
    release.notes = text_field(json, "notes");
    release.pub_date = text_field(json, "pub_date");
    const nlohmann::json* source = &json;
    // Once `platforms` is there, a url or signature at the top level is ignored, even when the
    // entry lacks its own.
    if (auto platforms = json.find("platforms"); platforms != json.end()) {
        auto entry =
            platforms->is_object() ? platforms->find(std::string(platform)) : platforms->end();
        if (!platforms->is_object() || entry == platforms->end() || !entry->is_object()) {
            return "the update feed has no release for " + std::string(platform);
        }
        source = &*entry;
    }
    release.url = text_field(*source, "url");
    release.signature = text_field(*source, "signature");
    if (release.version.empty() || release.url.empty() || release.signature.empty()) {
        return std::string("the update feed's answer lacks a version, url or signature");
    }
    return release;
}

}  // namespace orvane::updater
