// One input of the bridge fuzz test: everything a page may send goes through
// the bridge's message reader and the dispatcher's argument reader. Nothing
// may escape as anything but a rejection text or an argument error.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
