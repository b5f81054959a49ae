/*
 * Reads version texts and decides which of two versions is newer. Parsing peels the text from the
 * outside in: a leading "v", then build metadata, then the pre-release; what remains must be
 * exactly three numbers. Malformed text gives nothing, not a half-filled version. Ordering looks
 * at the pre-release identifiers only when the three numbers are equal.
 */
#include "updater/version.h"

#include <charconv>

namespace orvane::updater {
namespace {

bool is_number(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

std::optional<std::uint64_t> number(std::string_view s) {
    // Semantic versions forbid leading zeros in numeric parts.
    if (!is_number(s) || (s.size() > 1 && s[0] == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    // A number above 2^64 - 1 makes from_chars report an error, so it is refused, not wrapped.
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

// Keeps empty parts: "1..2" gives "1", "" and "2", which lets the callers refuse them. The parts
// are views into `s`, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = s.find(separator, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? s.npos : at - start));
        if (at == std::string_view::npos) {
            return parts;
        }
        start = at + 1;
    }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool a_number = is_number(a);
    bool b_number = is_number(b);
    if (a_number && b_number) {
        // Compared without converting, so long digit strings cannot overflow: the longer ranks
        // higher ("10" above "9"), and at equal length text order is number order.
        if (a.size() != b.size()) {
            return a.size() <=> b.size();
        }
        return a.compare(b) <=> 0;
    }
    if (a_number != b_number) {
        return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& other) const {
    if (auto c = major <=> other.major; c != 0) {
        return c;
    }
    if (auto c = minor <=> other.minor; c != 0) {
        return c;
    }
    if (auto c = patch <=> other.patch; c != 0) {
        return c;
    }
    // A release ranks above its pre-releases.
    if (pre.empty() || other.pre.empty()) {
        // false orders before true, so "1.0.0-rc.1" (not empty) ranks below "1.0.0" (empty).
        return pre.empty() <=> other.pre.empty();
    }
    for (std::size_t i = 0; i < pre.size() && i < other.pre.size(); ++i) {
        if (auto c = compare_identifier(pre[i], other.pre[i]); c != 0) {
            return c;
        }
    }
    // With all shared identifiers equal the longer list ranks higher: "rc" is below "rc.1".
    return pre.size() <=> other.pre.size();
}

std::optional<Version> parse_version(std::string_view text) {
    if (!text.empty() && text[0] == 'v') {
        text.remove_prefix(1);
    }
    // Cut before the search for a dash, since build metadata may hold one: "1.2.3+a-b" is a plain
    // release.
    text = text.substr(0, text.find('+'));
    std::string_view pre;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        text = text.substr(0, dash);
        // An empty `pre` stands for a release further down, so "1.2.3-" has to be refused here.
        if (pre.empty()) {
            return std::nullopt;
        }
    }
    auto core = split(text, '.');
    if (core.size() != 3) {
        return std::nullopt;
    }
    Version version;
    auto major = number(core[0]);
    auto minor = number(core[1]);
    auto patch = number(core[2]);
    if (!major || !minor || !patch) {
        return std::nullopt;
    }
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    if (!pre.empty()) {
        for (auto part : split(pre, '.')) {
            if (part.empty()) {
                return std::nullopt;
            }
            version.pre.emplace_back(part);
        }
    }
    return version;
}

}  // namespace orvane::updater
