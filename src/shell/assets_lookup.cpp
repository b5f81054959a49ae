/*
 * Binary-searches the packed table for the path, then decompresses the match in one call into a
 * string sized from its entry.
 */
#include "shell/assets_lookup.h"

#include <brotli/decode.h>

#include <algorithm>

#include "shell/assets.h"

namespace orvane::shell {

std::optional<UnpackedAsset> unpack_asset(std::string_view path) {
    if (path.empty() || path == "/") {
        path = "/index.html";
    }
    auto assets = embedded_assets();
    // Needs the table sorted by byte order of path; an absent path lands on the next greater entry
    // or the end, hence the equality check below.
    auto it =
        std::lower_bound(assets.begin(), assets.end(), path,
                         [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
    if (it == assets.end() || it->path != path) {
        return std::nullopt;
    }
    UnpackedAsset out{std::string(it->mime), std::string(it->size, '\0')};
    // Passed in as the buffer's capacity and set to the bytes written, so data shorter than the
    // recorded size is also refused.
    std::size_t decoded = out.body.size();
    auto result = BrotliDecoderDecompress(it->brotli.size(),
                                          reinterpret_cast<const uint8_t*>(it->brotli.data()),
                                          &decoded, reinterpret_cast<uint8_t*>(out.body.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != it->size) {
        return std::nullopt;
    }
    return out;
}

}  // namespace orvane::shell
