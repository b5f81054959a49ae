// Whether a downloaded update is a program this machine can run: an ELF
// executable of the same class, byte order and architecture as the running
// program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orvane::updater {

// The bytes of a file's start that the check reads.
inline constexpr std::size_t kElfHeadBytes = 64;

// Nothing when `head` (the first bytes of a file, at least kElfHeadBytes when
// the file has them) starts a program this machine can run, else why not.
std::optional<std::string> not_runnable_here(std::span<const std::uint8_t> head);

}  // namespace orvane::updater
