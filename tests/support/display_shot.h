// Screenshots of the whole test display, kept for a person to look at after a desktop test.
#pragma once

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvane::testing {

// Saves the display as `name`.png in $ORVANE_TEST_SHOTS; does nothing when it is not set.
inline void save_display_shot(const std::string& name) {
    const char* dir = std::getenv("ORVANE_TEST_SHOTS");
    if (dir == nullptr) {
        return;
    }
    std::filesystem::create_directories(dir);
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                 gdk_window_get_height(root));
    if (shot != nullptr) {
        gdk_pixbuf_save(shot, (std::filesystem::path(dir) / (name + ".png")).c_str(), "png",
                        nullptr, nullptr);
        g_object_unref(shot);
    }
}

}  // namespace orvane::testing
