// The panel item on a desktop without a tray host (Xvfb + openbox): it is
// created all the same with a glyph the panel recolours, its updates reach
// the real indicator in the order of the calls, and its menu items report
// their ids. The application menu refuses a missing application.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <string>
#include <vector>

#include <libayatana-appindicator/app-indicator.h>

#include "app_icon/packed_images.h"
#include "menu/menu.h"
#include "support/temp_dir.h"
#include "support/text_io.h"
#include "tray/tray.h"

using namespace orvane;

namespace {

orvane::testing::TempDir g_images;

std::unique_ptr<tray::Tray> make_tray(std::vector<std::string>* chosen) {
    if (auto error = tray::write_images(g_images.path())) {
        ADD_FAILURE() << *error;
        return nullptr;
    }
    auto created = tray::Tray::create([chosen](std::string_view id) { chosen->emplace_back(id); },
                                      g_images.path());
    if (auto* error = std::get_if<std::string>(&created)) {
        ADD_FAILURE() << *error;
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<tray::Tray>>(created));
}

// The menu the indicator really carries, in the model's terms.
std::vector<tray::MenuItem> shown_menu(const tray::Tray& item) {
    std::vector<tray::MenuItem> shown;
    GList* children = gtk_container_get_children(GTK_CONTAINER(item.menu()));
    for (GList* node = children; node; node = node->next) {
        GtkWidget* widget = GTK_WIDGET(node->data);
        if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
            shown.push_back(tray::MenuItem{tray::ItemKind::Separator});
            continue;
        }
        tray::MenuItem entry;
        entry.kind = GTK_IS_CHECK_MENU_ITEM(widget) ? tray::ItemKind::Check : tray::ItemKind::Plain;
        const char* id =
            static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "orvane-tray-id"));
        entry.id = id ? id : "";
        entry.label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
        entry.enabled = gtk_widget_get_sensitive(widget);
        entry.checked = entry.kind == tray::ItemKind::Check &&
                        gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget));
        shown.push_back(entry);
    }
    g_list_free(children);
    return shown;
}

std::string shown_label(const tray::Tray& item) {
    const char* label = app_indicator_get_label(item.indicator());
    return label ? label : "";
}

std::string shown_icon(const tray::Tray& item) {
    return app_indicator_get_icon(item.indicator());
}

// The file a panel host finds for the indicator's icon name.
std::string icon_file_bytes(const tray::Tray& item, const char* extension) {
    return orvane::testing::read_file(
        std::filesystem::path(app_indicator_get_icon_theme_path(item.indicator())) /
        (shown_icon(item) + extension));
}

TEST(Tray, CreatedWithoutATrayHostWithASymbolicGlyph) {
    std::vector<std::string> chosen;
    auto item = make_tray(&chosen);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->look().menu, tray::build_menu(false, false));
    EXPECT_EQ(shown_menu(*item), tray::build_menu(false, false));
    EXPECT_EQ(shown_label(*item), "");
    EXPECT_FALSE(item->look().recording);
    // A "-symbolic" icon name: the panel draws the glyph in its own colour,
    // so it shows on dark panels and light ones. The file is the packed SVG.
    EXPECT_EQ(shown_icon(*item), "orvane-tray-idle-symbolic");
    EXPECT_EQ(icon_file_bytes(*item, ".svg"),
              *orvane::app_icon::packed_image("tray-idle-symbolic.svg"));
    EXPECT_EQ(app_indicator_get_status(item->indicator()), APP_INDICATOR_STATUS_ACTIVE);
}

TEST(Tray, UpdatesApplyInCallOrder) {
    std::vector<std::string> chosen;
    auto item = make_tray(&chosen);
    ASSERT_TRUE(item);
    struct Step {
        const char* what;
        std::function<std::optional<std::string>(tray::Tray&)> call;
        std::string title;
        bool recording;
        bool active;
        bool muted;
    } steps[] = {
        {"record", [](auto& t) { return t.set_recording(true); }, "", true, false, false},
        {"title", [](auto& t) { return t.set_title("0:01"); }, "0:01", true, false, false},
        {"title 2", [](auto& t) { return t.set_title("0:02"); }, "0:02", true, false, false},
        {"spaces", [](auto& t) { return t.set_title("  "); }, "  ", true, false, false},
        {"capture", [](auto& t) { return t.set_menu(true, true); }, "  ", true, true, true},
        {"unmute", [](auto& t) { return t.set_menu(true, false); }, "  ", true, true, false},
        {"clear", [](auto& t) { return t.set_title(""); }, "", true, true, false},
        {"idle", [](auto& t) { return t.set_recording(false); }, "", false, true, false},
        {"idle again", [](auto& t) { return t.set_recording(false); }, "", false, true, false},
        {"end capture", [](auto& t) { return t.set_menu(false, true); }, "", false, false, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(step.call(*item), std::nullopt);
        EXPECT_EQ(item->look().title, step.title);
        EXPECT_EQ(item->look().recording, step.recording);
        EXPECT_EQ(item->look().menu, tray::build_menu(step.active, step.muted));
        // What the indicator really shows.
        EXPECT_EQ(shown_label(*item), step.title);
        EXPECT_EQ(shown_menu(*item), tray::build_menu(step.active, step.muted));
        // Back to idle after a recording, the glyph is the symbolic one again, which the
        // panel draws in its own colour (a plain black image vanishes on a dark panel).
        EXPECT_EQ(shown_icon(*item),
                  step.recording ? "orvane-tray-recording" : "orvane-tray-idle-symbolic");
        EXPECT_EQ(icon_file_bytes(*item, step.recording ? ".png" : ".svg"),
                  *orvane::app_icon::packed_image(step.recording ? "tray-recording.png"
                                                                 : "tray-idle-symbolic.svg"));
    }
}

TEST(Tray, TheShownMenuFollowsTheInterfacesLanguageAndKeepsTheCapture) {
    std::vector<std::string> chosen;
    auto item = make_tray(&chosen);
    ASSERT_TRUE(item);
    ASSERT_EQ(item->set_menu(true, true), std::nullopt);
    ASSERT_EQ(item->set_language(tray::MenuLanguage::Fr), std::nullopt);
    EXPECT_EQ(shown_menu(*item), tray::build_menu(true, true, tray::MenuLanguage::Fr));
    ASSERT_EQ(item->set_menu(false, false), std::nullopt);
    EXPECT_EQ(shown_menu(*item), tray::build_menu(false, false, tray::MenuLanguage::Fr));
    ASSERT_EQ(item->set_language(tray::MenuLanguage::En), std::nullopt);
    EXPECT_EQ(shown_menu(*item), tray::build_menu(false, false));
}

TEST(Tray, MenuItemsReportTheirIds) {
    std::vector<std::string> chosen;
    auto item = make_tray(&chosen);
    ASSERT_TRUE(item);
    ASSERT_EQ(item->set_menu(true, false), std::nullopt);
    for (const char* id : {"capture-stop", "capture-mute", "open", "nav:/about", "quit"}) {
        EXPECT_TRUE(item->activate(id)) << id;
    }
    EXPECT_FALSE(item->activate("missing"));
    EXPECT_EQ(chosen, (std::vector<std::string>{"capture-stop", "capture-mute", "open",
                                                "nav:/about", "quit"}));
}

TEST(AppMenu, RefusesAMissingApplication) {
    EXPECT_EQ(menu::install(nullptr, [] {}), "app menu: no application");
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
