// A stable, opaque identifier of the computer: the SHA-256 digest of the
// machine id, as 64 lowercase hexadecimal digits.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "dispatcher.h"
#include "shell/app.h"

namespace orvane::fingerprint {

inline constexpr const char* kMachineIdFile = "/etc/machine-id";

// A value when `ok`, otherwise the description of a failure.
struct Answer {
    bool ok = false;
    std::string text;
};

// The machine id in `content` (32 lowercase hexadecimal digits, surrounding
// white space trimmed), or a description of why there is none.
Answer parse_machine_id(std::string_view content, std::string_view source);
// Reads the machine id from `file` on every call; the description of the
// failure when it cannot.
Answer read_machine_id(const std::filesystem::path& file = kMachineIdFile);

// SHA-256 of the bytes of `text`, lowercase hexadecimal.
std::string sha256_hex(std::string_view text);

// The fingerprint, or "machine id: <cause>".
Answer compute(const std::filesystem::path& file = kMachineIdFile);

dispatcher::Json command_get(shell::App& app, const dispatcher::CallArgs& args);

}  // namespace orvane::fingerprint
