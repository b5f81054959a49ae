// The panel item's menu as data, and what each choice leads to.
#include <gtest/gtest.h>

#include "tray/menu_model.h"

using namespace orvane::tray;

namespace {

// Compares the menu and its actions with tables of plain values, so no panel or window is needed.
// Rows go through expected() to become the MenuItem lists that build_menu must return for each
// pair of active and muted flags. action_for is then checked by id alone, and the language test
// holds the French menu against the English one, position by position.
struct Row {
    ItemKind kind;
    const char* id;
    const char* label;
    bool checked;
};

// The fourth field is set to true for every row, so an item that build_menu returns with false
// there fails the comparison.
std::vector<MenuItem> expected(std::initializer_list<Row> rows) {
    std::vector<MenuItem> items;
    for (const auto& r : rows) {
        items.push_back({r.kind, r.id, r.label, true, r.checked});
    }
    return items;
}

// Order counts, because the menus are compared as vectors. The list sits at namespace scope, so
// the array behind it lives as long as the list and each test can read it.
const std::initializer_list<Row> kCommon = {
    {ItemKind::Plain, "open", "Open Orvane", false},
    {ItemKind::Separator, "", "", false},
    {ItemKind::Plain, "nav:/account", "Account", false},
    {ItemKind::Plain, "nav:/profiles", "Profiles", false},
    {ItemKind::Plain, "nav:/dictionary", "Dictionary", false},
    {ItemKind::Plain, "nav:/snippets", "Snippets", false},
    {ItemKind::Plain, "nav:/history", "History", false},
    {ItemKind::Plain, "nav:/shortcuts", "Shortcuts", false},
    {ItemKind::Separator, "", "", false},
    {ItemKind::Plain, "nav:/changelog", "Changelog", false},
    {ItemKind::Plain, "nav:/about", "About", false},
    {ItemKind::Separator, "", "", false},
    {ItemKind::Plain, "check-update", "Check for updates", false},
    {ItemKind::Plain, "quit", "Quit Orvane", false},
};

// Puts three capture rows ahead of the 14 common ones, 17 in all; muted changes only the check
// mark, not the label.
std::vector<MenuItem> with_capture(bool muted) {
    auto items = expected({{ItemKind::Plain, "capture-stop", "Stop recording", false},
                           {ItemKind::Check, "capture-mute", "Mute microphone", muted},
                           {ItemKind::Separator, "", "", false}});
    // Kept in a variable because both iterators of the insert must come from the same vector.
    auto rest = expected(kCommon);
    items.insert(items.end(), rest.begin(), rest.end());
    return items;
}

TEST(TrayMenu, LayoutTable) {
    struct Case {
        bool active, muted;
        std::vector<MenuItem> menu;
    } cases[] = {
        {false, false, expected(kCommon)},
        {false, true, expected(kCommon)},  // mute has no effect without a capture
        {true, false, with_capture(false)},
        {true, true, with_capture(true)},
    };
    for (const auto& c : cases) {
        // Prints the flags as digits: "10" is an active capture that is not muted.
        SCOPED_TRACE(std::to_string(c.active) + std::to_string(c.muted));
        EXPECT_EQ(build_menu(c.active, c.muted), c.menu);
    }
}

// Ids match whole and by case, so "quitx" and "Quit" lead to nothing. Only "nav:" works as a
// prefix: what follows it becomes the route, as "nav:/history" gives "/history".
TEST(TrayMenu, ActionTable) {
    struct Case {
        const char* id;
        bool show_main;
        std::optional<std::string> event;
        orvane::shell::Json payload;
    } cases[] = {
        {"capture-stop", false, "app:capture-stop", nullptr},
        {"capture-mute", false, "app:capture-mute", nullptr},
        {"check-update", false, "app:check-update", nullptr},
        {"quit", false, "app:quit-requested", nullptr},
        {"open", true, std::nullopt, nullptr},
        {"nav:/history", true, "app:navigate", {{"route", "/history"}}},
        {"nav:", true, "app:navigate", {{"route", ""}}},
        {"quitx", false, std::nullopt, nullptr},
        {"openx", false, std::nullopt, nullptr},
        {"Quit", false, std::nullopt, nullptr},
        {"app:quit", false, std::nullopt, nullptr},
        {"", false, std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto action = action_for(c.id);
        EXPECT_EQ(action.show_main, c.show_main);
        EXPECT_EQ(action.event, c.event);
        EXPECT_EQ(action.payload, c.payload);
    }
}

}  // namespace

// A region after "-" or "_" doesn't matter, and a language without its own menu, such as "de-DE",
// gets English.
TEST(TrayMenu, FollowsTheInterfaceLanguage) {
    struct Case {
        const char* tag;
        MenuLanguage language;
    } tags[] = {{"fr", MenuLanguage::Fr}, {"fr-CA", MenuLanguage::Fr}, {"fr_FR", MenuLanguage::Fr},
                {"en", MenuLanguage::En}, {"de-DE", MenuLanguage::En}, {"", MenuLanguage::En}};
    for (const auto& c : tags) {
        EXPECT_EQ(menu_language(c.tag), c.language) << c.tag;
    }
    auto french = build_menu(true, false, MenuLanguage::Fr);
    auto english = build_menu(true, false, MenuLanguage::En);
    // Stops the test here on a mismatch, since the loop uses one index for both menus.
    ASSERT_EQ(french.size(), english.size());
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < french.size(); ++i) {
        // Same items and actions, other words.
        EXPECT_EQ(french[i].id, english[i].id);
        EXPECT_EQ(french[i].kind, english[i].kind);
        labels.push_back(french[i].label);
    }
    // Separators add empty labels, so the list also fixes their places.
    EXPECT_EQ(labels,
              (std::vector<std::string>{
                  "Arrêter l'enregistrement", "Couper le micro", "", "Ouvrir Orvane", "", "Compte",
                  "Profils", "Dictionnaire", "Snippets", "Dictées", "Raccourcis", "", "Changelog",
                  "À propos", "", "Rechercher des mises à jour", "Quitter Orvane"}));
}
