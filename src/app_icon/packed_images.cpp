/*
 * Finds an image by its exact file name in a fixed table and returns a view of the bytes inside
 * the executable, so nothing is copied or freed.
 */
#include "app_icon/packed_images.h"

#include <array>

// Bounds of the images that the build packs into the executable
// (src/app_icon/CMakeLists.txt).
#define ORVANE_PACKED(id)                      \
    extern "C" const char orvane_image_##id[]; \
    extern "C" const char orvane_image_##id##_end[];
ORVANE_PACKED(dark_png)
ORVANE_PACKED(light_png)
ORVANE_PACKED(tray_idle_symbolic_svg)
ORVANE_PACKED(tray_recording_png)
#undef ORVANE_PACKED

namespace orvane::app_icon {
namespace {

struct Packed {
    std::string_view file;
    const char* begin;
    const char* end;
};

#define ORVANE_ENTRY(file, id)                           \
    Packed {                                             \
        file, orvane_image_##id, orvane_image_##id##_end \
    }
// Each entry needs its ORVANE_PACKED line above, and the build must define both symbols or linking
// fails.
const std::array kPacked = {
    ORVANE_ENTRY("dark.png", dark_png),
    ORVANE_ENTRY("light.png", light_png),
    ORVANE_ENTRY("tray-idle-symbolic.svg", tray_idle_symbolic_svg),
    ORVANE_ENTRY("tray-recording.png", tray_recording_png),
};
#undef ORVANE_ENTRY

}  // namespace

std::optional<std::string_view> packed_image(std::string_view file) {
    for (const auto& image : kPacked) {
        if (image.file == file) {
            // The arrays are declared without a size, so the length comes from the two bounds:
            // begin at 1000 and end at 1600 give 600 bytes.
            return std::string_view(image.begin, static_cast<std::size_t>(image.end - image.begin));
        }
    }
    return std::nullopt;
}

}  // namespace orvane::app_icon
