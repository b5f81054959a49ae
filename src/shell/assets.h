// The interface files packed into the executable. The build generates the
// definitions (scripts/pack-assets.mjs) from the Vite output; every file is
// stored Brotli-compressed and decompressed when the page asks for it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace orvane::shell {

struct EmbeddedAsset {
    std::string_view path;    // absolute path inside the page origin, e.g. "/index.html"
    std::string_view mime;    // content type sent with the file, e.g. "text/html; charset=utf-8"
    std::string_view brotli;  // the Brotli-compressed bytes
    std::size_t size;         // the size once decompressed
};

// Every packed file, sorted by path.
std::span<const EmbeddedAsset> embedded_assets();

// Content-security sources ("'sha256-…'") of the inline scripts found in the
// packed pages; the policy's script-src lists them after 'self'.
std::span<const std::string_view> embedded_script_hashes();

}  // namespace orvane::shell
