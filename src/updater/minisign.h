// Checks minisign signatures: Ed25519 over the BLAKE2b-512 hash of the file
// ("ED", the prehashed form), with a trusted comment signed in turn.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace orvane::updater {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Reads a public key given as the base64 text of its two-line key file (the
// configured form), or as the bare key line. Answers the key or an error text.
std::variant<PublicKey, std::string> parse_public_key(std::string_view configured);

// BLAKE2b-512 of a file fed piece by piece, as the prehashed form signs it.
class Prehash {
  public:
    Prehash();
    void update(std::span<const std::uint8_t> bytes);
    std::array<std::uint8_t, 64> finish();

  private:
    crypto_generichash_state state_;
};

// A signature file read and checked as far as it can be without the file: the
// algorithm, the key id and the trusted comment's own signature.
struct Signature {
    std::array<std::uint8_t, 64> file_signature{};
    std::string trusted_comment;
};

// Reads `signature` (the base64 text of a signature file, as the update feed
// carries it) and checks everything but the file itself. Answers the
// signature, or what is wrong with it.
std::variant<Signature, std::string> check_signature(const PublicKey& key,
                                                     std::string_view signature);

// Checks a signature (from check_signature) against the file's prehash.
// Answers nothing when the file is genuine, else what is wrong.
std::optional<std::string> verify_file(const PublicKey& key, const Signature& signature,
                                       const std::array<std::uint8_t, 64>& prehash);

// The value of `name` in a trusted comment made of "name:value" fields
// separated by tabs or spaces ("timestamp:1700000000\tfile:orvane\tversion:1.2.3");
// nothing when the comment has no such field.
std::optional<std::string> comment_field(std::string_view comment, std::string_view name);

}  // namespace orvane::updater
