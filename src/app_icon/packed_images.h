// The images of resources/app-icons, packed into the executable by the build.
#pragma once

#include <optional>
#include <string_view>

namespace orvane::app_icon {

// The bytes of the packed image `file` ("dark.png", "tray-recording.png", ...);
// nothing when no image of that name is packed.
std::optional<std::string_view> packed_image(std::string_view file);

}  // namespace orvane::app_icon
