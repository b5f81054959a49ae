// The panel item on a desktop without a tray host (Xvfb + openbox): it is
// created all the same, its updates apply in the order of the calls, and its
// menu items report their ids. The application's quit action answers Ctrl+Q.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <string>
#include <vector>

#include "menu/menu.h"
#include "tray/tray.h"

using namespace orvane;

namespace {

std::filesystem::path image(const char* name) {
    return std::filesystem::path(ORVANE_SOURCE_DIR) / "resources" / "app-icons" / name;
}

std::unique_ptr<tray::Tray> make_tray(std::vector<std::string>* chosen) {
    auto created = tray::Tray::create([chosen](std::string_view id) { chosen->emplace_back(id); },
                                      image("tray-idle.png"), image("tray-recording.png"));
    if (auto* error = std::get_if<std::string>(&created)) {
        ADD_FAILURE() << *error;
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<tray::Tray>>(created));
}

TEST(Tray, CreatedWithoutATrayHostWithTheIdleLook) {
    std::vector<std::string> chosen;
    auto item = make_tray(&chosen);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->look().menu, tray::build_menu(false, false));
    EXPECT_EQ(item->look().title, "");
    EXPECT_FALSE(item->look().recording);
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
    }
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

TEST(AppMenu, QuitActionHasCtrlQAndAsksOnce) {
    GtkApplication* app = gtk_application_new("app.orvane.menutest", G_APPLICATION_NON_UNIQUE);
    GError* error = nullptr;
    ASSERT_TRUE(g_application_register(G_APPLICATION(app), nullptr, &error))
        << (error ? error->message : "");
    int asked = 0;
    ASSERT_EQ(menu::install(G_APPLICATION(app), [&] { ++asked; }), std::nullopt);
    gchar** accels = gtk_application_get_accels_for_action(app, "app.quit");
    ASSERT_NE(accels, nullptr);
    ASSERT_NE(accels[0], nullptr);
    EXPECT_STREQ(accels[0], "<Primary>q");
    EXPECT_EQ(accels[1], nullptr);
    g_strfreev(accels);
    g_action_group_activate_action(G_ACTION_GROUP(app), "quit", nullptr);
    EXPECT_EQ(asked, 1);
    g_object_unref(app);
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
