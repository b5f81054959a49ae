// The icon on a real X display: the default icon of every window, set from
// the images packed into the program, on the main thread only.
#include "app_icon/app_icon.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <fstream>
#include <thread>

#include "config.h"
#include "shell/main_thread.h"
#include "support/temp_dir.h"
#include "support/webview.h"

namespace {

namespace fs = std::filesystem;
using orvane::app_icon::Variant;

// Throws std::bad_variant_access, failing the test, when the image's name does not resolve to
// packed bytes.
std::string_view image(Variant variant) {
    return std::get<std::string_view>(
        orvane::app_icon::resolve_resource(orvane::app_icon::image_file(variant)));
}

// Sets the icon from the calling thread and answers nothing on success, or the reason for the
// failure. Tests also call it from a worker to see it refused.
std::optional<std::string> apply(Variant variant) {
    return orvane::app_icon::apply_gtk(orvane::app_icon::image_file(variant), image(variant));
}

// Red channel of a pixel in the icon's background, or -1 without an icon.
int background_red(GdkPixbuf* icon) {
    if (icon == nullptr) {
        return -1;
    }
    const guchar* pixels = gdk_pixbuf_read_pixels(icon);
    int x = gdk_pixbuf_get_width(icon) / 10, y = gdk_pixbuf_get_height(icon) / 2;
    // Rows may be padded, so the row offset uses the rowstride, not width times channels. Red is
    // the first byte of a pixel. A 100 x 100 icon is read at x = 10, y = 50.
    return pixels[y * gdk_pixbuf_get_rowstride(icon) + x * gdk_pixbuf_get_n_channels(icon)];
}

int default_icon_red() {
    GList* list = gtk_window_get_default_icon_list();
    int red = list ? background_red(GDK_PIXBUF(list->data)) : -1;
    // Frees only the list; the icons in it still belong to GTK.
    g_list_free(list);
    return red;
}

// Red channel of the same pixel in the icon the window manager sees on
// `window` (_NET_WM_ICON: width, height, then ARGB pixels).
int window_icon_red(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    GdkAtom type;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    if (!gdk_property_get(gdk, gdk_atom_intern_static_string("_NET_WM_ICON"), GDK_NONE, 0, 1 << 24,
                          FALSE, &type, &format, &length, &data)) {
        return -1;
    }
    // Format 32 arrives as C longs.
    const long* values = reinterpret_cast<const long*>(data);
    // `length` counts bytes, so with 8-byte longs 80 bytes are 10 values.
    std::size_t count = static_cast<std::size_t>(length) / sizeof(long);
    int red = -1;
    if (format == 32 && count >= 2) {
        std::size_t width = values[0], height = values[1];
        // Reads the first image in the property, past its two size values: for 10 x 10 the index
        // is 2 + 5 * 10 + 1 = 53.
        std::size_t at = 2 + (height / 2) * width + width / 10;
        // The size comes from the property itself, so the index is checked against what was really
        // received.
        if (at < count) {
            // Red is bits 16 to 23 of an ARGB value: 0xFFF0E0D0 gives 0xF0, or 240.
            red = static_cast<int>((values[at] >> 16) & 0xFF);
        }
    }
    g_free(data);
    return red;
}

class AppIconApply : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set before the app is built, so that its saved variant lands in this test's own folder,
        // where the start-up test looks for it.
        setenv("XDG_CONFIG_HOME", home_.path().c_str(), 1);
        app_ = orvane::shell::Builder().build(orvane::run::inner());
    }
    orvane::testing::TempDir home_;
    // Declared after `home_`, so the app is destroyed first, while its folder object still exists.
    std::unique_ptr<orvane::shell::App> app_;
};

TEST_F(AppIconApply, SetsTheDefaultIconOfEveryWindowIncludingOpenOnes) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window);
    ASSERT_EQ(apply(Variant::Light), std::nullopt);
    EXPECT_GT(default_icon_red(), 200);
    // The window's own property is polled, as it may follow the default icon with a delay. Above
    // 200 means the light image, below 60 the dark one.
    EXPECT_TRUE(orvane::testing::spin_until([&] { return window_icon_red(window) > 200; }));

    ASSERT_EQ(apply(Variant::Dark), std::nullopt);
    EXPECT_LT(default_icon_red(), 60);
    EXPECT_TRUE(orvane::testing::spin_until([&] {
        int red = window_icon_red(window);
        // A window without an icon answers -1, which is also below 60, so it has to be ruled out
        // for the dark image.
        return red >= 0 && red < 60;
    }));
    // A window opened later takes the default.
    GtkWidget* later = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(later);
    EXPECT_TRUE(orvane::testing::spin_until([&] {
        int red = window_icon_red(later);
        return red >= 0 && red < 60;
    }));
    gtk_widget_destroy(later);
    gtk_widget_destroy(window);
}

// Starts from the dark icon and attempts only light ones, so an attempt that took effect would
// show as a high red value.
TEST_F(AppIconApply, FailuresLeaveTheIconUnchanged) {
    ASSERT_EQ(apply(Variant::Dark), std::nullopt);
    EXPECT_EQ(orvane::app_icon::apply_gtk("light.png", "not a picture"),
              "failed to load image from light.png");
    std::optional<std::string> off_main;
    // Joined at once, so `off_main` is written before it is read and the two threads never use GTK
    // together.
    std::thread([&] { off_main = apply(Variant::Light); }).join();
    EXPECT_EQ(off_main, "not on main thread");
    EXPECT_LT(default_icon_red(), 60);
}

TEST_F(AppIconApply, SetFromAWorkerIsAppliedByTheMainLoop) {
    ASSERT_EQ(apply(Variant::Dark), std::nullopt);
    orvane::dispatcher::Json answer;
    std::thread([&] {
        orvane::shell::Invocation invocation;
        invocation.args = {{"variant", "light"}};
        answer =
            orvane::app_icon::command_set(*app_, orvane::dispatcher::CallArgs(*app_, invocation));
    }).join();
    EXPECT_EQ(answer, nullptr);
    // Handed over, not yet applied: the main loop runs the job.
    EXPECT_LT(default_icon_red(), 60);
    EXPECT_TRUE(orvane::testing::spin_until([] { return default_icon_red() > 200; }));
    // The command also saves the variant, so the next start would find it.
    EXPECT_EQ(orvane::app_icon::load_state(*app_), Variant::Light);
}

TEST_F(AppIconApply, StartUpAppliesTheSavedVariantAtOnce) {
    ASSERT_EQ(orvane::app_icon::save_state(*app_, Variant::Light), std::nullopt);
    // Checked without running the main loop: the icon must be set by the time this call returns.
    orvane::app_icon::apply_persisted(*app_);
    EXPECT_GT(default_icon_red(), 200);

    // Without a saved variant the dark icon is the default, and applying it must not create the
    // file.
    fs::remove(home_.path() / "app.orvane.desktop" / "app-icon.json");
    orvane::app_icon::apply_persisted(*app_);
    EXPECT_LT(default_icon_red(), 60);
    EXPECT_FALSE(fs::exists(home_.path() / "app.orvane.desktop" / "app-icon.json"));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Unlike gtk_init, this returns false without a display instead of ending the program, which
    // leaves room for the hint below.
    if (!gtk_init_check(nullptr, nullptr)) {
        fprintf(stderr,
                "app_icon_apply_test needs the test display; run it through "
                "scripts/with-test-env.sh\n");
        return 1;
    }
    // The tests run on this thread and need it to count as the main one, since the icon is refused
    // elsewhere.
    orvane::shell::mark_main_thread();
    return RUN_ALL_TESTS();
}
