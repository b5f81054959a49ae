/*
 * Checks how the focused application is described, when a field counts as secure and when input
 * access counts as trusted, without touching the real desktop. Each test fills in a FakeDesktop
 * and passes it to the function under test, which gets its facts by calling back through the
 * Desktop interface. The fake also counts role queries, so a test can tell an answer of no from a
 * question that was not asked. Each table row gets a fresh fake, so neither facts nor counts carry
 * over between rows.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace orvane::platform;

namespace {

struct FakeDesktop : Desktop {
    bool extensions = true;
    std::optional<WindowIdentity> window;
    std::map<pid_t, std::string> exes;
    std::vector<DesktopEntry> entries;
    std::optional<std::uint32_t> role;
    // When no role is set: why the application gave none.
    RoleAnswer without_role = RoleAnswer::Unknown;
    // Goes up on each call of focused_has_role, whatever the answer.
    int role_queries = 0;

    bool has_input_extensions() override { return extensions; }
    std::optional<WindowIdentity> active_window() override { return window; }
    // The contains check comes first because operator[] alone would add an empty entry for an
    // unknown pid.
    std::string executable(pid_t pid) override { return exes.contains(pid) ? exes[pid] : ""; }
    std::vector<DesktopEntry> desktop_entries() override { return entries; }
    // The focused element's role, as the application would say it.
    RoleAnswer focused_has_role(pid_t, std::uint32_t asked) override {
        ++role_queries;
        if (!role) {
            return without_role;
        }
        return *role == asked ? RoleAnswer::Has : RoleAnswer::HasNot;
    }
};

TEST(FocusedApp, NoActiveWindowIsNull) {
    FakeDesktop d;
    EXPECT_EQ(get_focused_app(d), std::nullopt);
    EXPECT_EQ(to_json(get_focused_app(d)).dump(), "null");
}

TEST(FocusedApp, FieldsComeFromTheDesktopEntryElseTheWindowClass) {
    struct Case {
        const char* name;
        WindowIdentity window;
        FocusedApp expected;
    };
    // Each entry can be reached by one route only: the first by application id, the second by file
    // name, the third by its window class, since mail.desktop alone has the third field filled.
    const std::vector<DesktopEntry> entries = {
        {"org.example.Editor.desktop", "Example Editor", ""},
        {"firefox-esr.desktop", "Firefox ESR", ""},
        {"mail.desktop", "Mail", "MailClient"},
    };
    for (const auto& c : std::vector<Case>{
             {"gtk_application_id",
              {100, "editor", "Editor", "org.example.Editor"},
              {"org.example.Editor.desktop", "/usr/bin/editor", "Example Editor", std::nullopt}},
             {"startup_wm_class",
              {100, "mail", "MailClient", ""},
              {"mail.desktop", "/usr/bin/editor", "Mail", std::nullopt}},
             {"instance_names_the_file",
              {100, "firefox-esr", "Firefox-esr", ""},
              {"firefox-esr.desktop", "/usr/bin/editor", "Firefox ESR", std::nullopt}},
             {"no_entry_uses_wm_class",
              {100, "xterm", "XTerm", ""},
              {"XTerm", "/usr/bin/editor", "XTerm", std::nullopt}},
             {"no_pid_uses_the_name_as_executable",
              {std::nullopt, "xterm", "XTerm", ""},
              {"XTerm", "XTerm", "XTerm", std::nullopt}},
             {"nothing_known", {std::nullopt, "", "", ""}, {"", "", "", std::nullopt}},
         }) {
        FakeDesktop d;
        d.window = c.window;
        d.entries = entries;
        // Only pid 100 has an executable. The rows without a pid cannot reach it, so their exeName
        // falls back to the window class, as XTerm does.
        d.exes[100] = "/usr/bin/editor";
        EXPECT_EQ(get_focused_app(d), c.expected) << c.name;
    }
}

TEST(FocusedApp, JsonHasFourKeysWithNullUrl) {
    auto json = to_json(FocusedApp{"a.desktop", "/bin/a", "A", std::nullopt});
    EXPECT_EQ(json.size(), 4u);
    EXPECT_TRUE(json.at("focusedUrl").is_null());
    EXPECT_EQ(json.at("bundleId"), "a.desktop");
    EXPECT_EQ(json.at("exeName"), "/bin/a");
    EXPECT_EQ(json.at("windowTitle"), "A");
}

TEST(SecureField, APasswordRoleOrNoAnswerInTimeCounts) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> role;
        RoleAnswer without_role;
        bool secure;
    };
    // Adding 1 to the password role gives a role that is certainly different. The last two rows
    // differ only in why there is no role: Unknown counts as not secure, Unanswered as secure.
    for (const auto& c : std::vector<Case>{
             {"password_role", password_role(), RoleAnswer::Unknown, true},
             {"other_role", password_role() + 1, RoleAnswer::Unknown, false},
             {"no_bus_or_not_on_it", std::nullopt, RoleAnswer::Unknown, false},
             {"on_the_bus_but_silent", std::nullopt, RoleAnswer::Unanswered, true},
         }) {
        FakeDesktop d;
        d.window = WindowIdentity{4242, "t", "T", ""};
        d.role = c.role;
        d.without_role = c.without_role;
        EXPECT_EQ(is_secure_field(d), c.secure) << c.name;
    }
}

TEST(SecureField, OwnWindowsAndUnknownProcessesAreNeverAsked) {
    FakeDesktop d;
    d.role = password_role();
    // The test's own pid stands for the program's own window. The role is a password role, so
    // asking would have given true.
    d.window = WindowIdentity{getpid(), "orvane", "Orvane", ""};
    EXPECT_FALSE(is_secure_field(d));
    d.window = WindowIdentity{std::nullopt, "x", "X", ""};
    EXPECT_FALSE(is_secure_field(d));
    d.window = std::nullopt;
    EXPECT_FALSE(is_secure_field(d));
    // Shows that the three refusals came before any query, not from its answer.
    EXPECT_EQ(d.role_queries, 0);
}

// The result follows the input extensions alone, whichever value the second argument has.
TEST(Accessibility, TrustedWhenTheInputExtensionsAreThere) {
    FakeDesktop d;
    EXPECT_TRUE(is_trusted(d, false));
    EXPECT_TRUE(is_trusted(d, true));
    d.extensions = false;
    EXPECT_FALSE(is_trusted(d, false));
    EXPECT_FALSE(is_trusted(d, true));
}

}  // namespace
