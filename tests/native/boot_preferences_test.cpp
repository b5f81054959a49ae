// The start-up preferences count only a JSON true.
#include <gtest/gtest.h>

#include "run.h"

using orvane::shell::Json;

// Each row is parsed and both flags are judged separately: {"hideDockIcon": true} gives true for
// the named flag and false for the absent one. The text "true", the number 1, null and [true] read
// as false, and a document that is not an object at all, such as 5, yields two false flags instead
// of an exception.
TEST(BootPreferences, OnlyJsonTrueActs) {
    struct Case {
        const char* behavior;
        bool hide_dock_icon;
        bool start_in_menu_bar;
    } cases[] = {
        {R"({"hideDockIcon": true, "startInMenuBar": true})", true, true},
        {R"({"hideDockIcon": true})", true, false},
        {R"({"startInMenuBar": true, "hideDockIcon": false})", false, true},
        {R"({"hideDockIcon": "true", "startInMenuBar": 1})", false, false},
        {R"({"hideDockIcon": null, "startInMenuBar": [true]})", false, false},
        {R"({})", false, false},
        {R"(5)", false, false},
        {R"("hideDockIcon")", false, false},
        {R"(null)", false, false},
    };
    for (const auto& c : cases) {
        auto prefs = orvane::run::read_boot_preferences(Json::parse(c.behavior));
        EXPECT_EQ(prefs.hide_dock_icon, c.hide_dock_icon) << c.behavior;
        EXPECT_EQ(prefs.start_in_menu_bar, c.start_in_menu_bar) << c.behavior;
    }
}
