/*
 * Reads minisign keys and signatures and verifies them with libsodium in two steps.
 * check_signature proves the trusted comment, which needs no file, and keeps the file's signature
 * in a Signature. The file's bytes go through a Prehash, whose result verify_file checks against
 * that Signature. Keys and signatures share the same line reader, and failures come back as texts.
 */
#include "updater/minisign.h"

#include <cstring>
#include <vector>

namespace orvane::updater {
namespace {

// 42 bytes in all, so a key line has 56 base64 characters.
constexpr std::size_t kKeyBlob = 2 + 8 + 32;        // algorithm, key id, key
constexpr std::size_t kSignatureBlob = 2 + 8 + 64;  // algorithm, key id, signature
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The static runs sodium_init once, even when several threads arrive together, and keeps the
// outcome for later calls.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    // Slightly more room than needed: 56 characters reserve 45 bytes for the 42 they decode to.
    std::vector<std::uint8_t> out(text.size() * 3 / 4 + 3);
    std::size_t length = 0;
    // Spaces and line breaks are skipped. As no end pointer is passed, text that cannot be
    // consumed to its end is an error, so trailing junk is refused.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n", &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

std::string trimmed(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.remove_suffix(1);
    }
    return std::string(line);
}

// Empty lines inside the text are kept, because check_signature goes by position, while a final
// newline adds no line: three lines ending in a newline give three entries, not four.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        lines.push_back(trimmed(text.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

// The configured text may be the base64 of the whole file or the file itself.
std::vector<std::string> file_lines(std::string_view configured) {
    if (configured.find("untrusted comment:") == std::string_view::npos) {
        // A bare key line is valid base64 too, but decodes to bytes without the marker, so it
        // falls through and is read as plain text.
        if (auto decoded = from_base64(configured)) {
            std::string text(decoded->begin(), decoded->end());
            if (text.find("untrusted comment:") != std::string::npos) {
                return lines_of(text);
            }
        }
    }
    return lines_of(configured);
}

}  // namespace

std::variant<PublicKey, std::string> parse_public_key(std::string_view configured) {
    if (!sodium_ready()) {
        return std::string("libsodium could not start");
    }
    auto lines = file_lines(configured);
    std::string key_line;
    // The key is the first line that is neither empty nor a comment, which covers both the
    // two-line file and the bare line. When there is none, the size check below refuses the empty
    // text.
    for (const auto& line : lines) {
        if (!line.empty() && line.rfind("untrusted comment:", 0) != 0) {
            key_line = line;
            break;
        }
    }
    auto blob = from_base64(key_line);
    if (!blob || blob->size() != kKeyBlob || (*blob)[0] != 'E' || (*blob)[1] != 'd') {
        return std::string("invalid update public key");
    }
    PublicKey key;
    std::memcpy(key.key_id.data(), blob->data() + 2, 8);
    std::memcpy(key.key.data(), blob->data() + 10, 32);
    return key;
}

// An unkeyed hash with 64 bytes of output; finish must ask for the same length.
Prehash::Prehash() {
    sodium_ready();
    crypto_generichash_init(&state_, nullptr, 0, 64);
}

void Prehash::update(std::span<const std::uint8_t> bytes) {
    crypto_generichash_update(&state_, bytes.data(), bytes.size());
}

// Ends the hash: call it once, after the last update, since the state cannot be continued
// afterwards.
std::array<std::uint8_t, 64> Prehash::finish() {
    std::array<std::uint8_t, 64> out{};
    crypto_generichash_final(&state_, out.data(), out.size());
    return out;
}

std::variant<Signature, std::string> check_signature(const PublicKey& key,
                                                     std::string_view signature) {
    if (!sodium_ready()) {
        return std::string("libsodium could not start");
    }
    // Four lines count, by position: untrusted comment, signature blob, trusted comment, and the
    // signature over that comment.
    auto lines = file_lines(signature);
    if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 ||
        lines[2].rfind(kTrustedPrefix, 0) != 0) {
        return std::string("malformed signature");
    }
    auto blob = from_base64(lines[1]);
    auto global = from_base64(lines[3]);
    if (!blob || blob->size() != kSignatureBlob || !global || global->size() != crypto_sign_BYTES) {
        return std::string("malformed signature");
    }
    // The case matters: a key blob starts with "Ed", a prehashed signature with "ED".
    if ((*blob)[0] != 'E' || (*blob)[1] != 'D') {
        return std::string(
            "unsupported signature algorithm (only prehashed signatures are accepted)");
    }
    // Comparing ids only gives a clearer error for a wrong key; the proof is the verification
    // below.
    if (std::memcmp(blob->data() + 2, key.key_id.data(), 8) != 0) {
        return std::string("the signature was made with another key");
    }
    Signature out;
    std::memcpy(out.file_signature.data(), blob->data() + 10, crypto_sign_BYTES);
    out.trusted_comment = lines[2].substr(kTrustedPrefix.size());
    // The signed message is the 64 signature bytes followed by the comment without its prefix, so
    // "file:orvane" makes 75 bytes. This ties the comment to this one file signature, and it
    // cannot be moved to another.
    std::vector<std::uint8_t> signed_comment(out.file_signature.begin(), out.file_signature.end());
    signed_comment.insert(signed_comment.end(), out.trusted_comment.begin(),
                          out.trusted_comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                    key.key.data()) != 0) {
        return std::string("trusted comment verification failed");
    }
    return out;
}

// The signed message is the hash itself, so `prehash` must come from a Prehash fed the whole file
// in order.
std::optional<std::string> verify_file(const PublicKey& key, const Signature& signature,
                                       const std::array<std::uint8_t, 64>& prehash) {
    if (crypto_sign_verify_detached(signature.file_signature.data(), prehash.data(), prehash.size(),
                                    key.key.data()) != 0) {
        return "signature verification failed";
    }
    return std::nullopt;
}

// The first matching field wins. For the name "file", "file:orvane" gives "orvane", "filename:x"
// does not match because its fifth character is no colon, and "file:" gives an empty value rather
// than nothing. Doubled separators only produce empty fields, which never match.
std::optional<std::string> comment_field(std::string_view comment, std::string_view name) {
    std::size_t at = 0;
    while (at < comment.size()) {
        std::size_t end = comment.find_first_of(" \t", at);
        if (end == std::string_view::npos) {
            end = comment.size();
        }
        std::string_view field = comment.substr(at, end - at);
        if (field.size() > name.size() && field.substr(0, name.size()) == name &&
            field[name.size()] == ':') {
            return std::string(field.substr(name.size() + 1));
        }
        at = end + 1;
    }
    return std::nullopt;
}

}  // namespace orvane::updater
