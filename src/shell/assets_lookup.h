// Finding and unpacking a file of the packed interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::shell {

struct UnpackedAsset {
    std::string mime;
    std::string body;
};

// The packed file at `path` ("/" means "/index.html"), decompressed; nothing
// when there is no such file or its data is damaged.
std::optional<UnpackedAsset> unpack_asset(std::string_view path);

}  // namespace orvane::shell
