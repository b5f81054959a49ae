// Pure rules of the shell services: which addresses the opener accepts, and
// how a POSIX locale becomes a language tag.
#include <gtest/gtest.h>

#include "shell/opener.h"
#include "shell/os_info.h"
#include "shell/url.h"
#include "shell/window_look.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using orvane::shell::bcp47_from_posix_locale;
using orvane::shell::open_url_refusal;

// open_url_refusal returns nothing for an accepted address and the reason as text for a refused
// one.
TEST(Opener, AcceptsHttpsMailtoAndLoopbackHttpOnly) {
    // The scheme is matched without regard to case, and plain http passes for loopback given as an
    // IPv4 address, a name or a bracketed IPv6 address, with or without a port.
    for (const char* url :
         {"https://orvane.app/pricing", "HTTPS://example.com", "mailto:help@orvane.app?subject=Hi",
          "http://127.0.0.1:5173/cb", "http://localhost/x", "http://[::1]:8080/"}) {
        EXPECT_EQ(open_url_refusal(url), std::nullopt) << url;
    }
    // The says field is a fragment the refusal must contain, so a row fails if its address is
    // refused for a different reason than the one meant.
    struct Case {
        const char* url;
        const char* says;
    } refused[] = {
        {"x-apple.systempreferences:com.apple.preference.security", "x-apple.systempreferences:"},
        {"http://example.com/", "plain http to example.com"},
        {"http://127.0.0.1.evil.test/", "plain http to 127.0.0.1.evil.test"},
        {"file:///etc/passwd", "file:"},
        {"javascript:alert(1)", "javascript:"},
        {"tel:+3312345678", "tel:"},
        {"ftp://example.com", "ftp:"},
        {"orvane-app://localhost/index.html", "orvane-app:"},
        {"no scheme at all", "white space"},
        {"relative/path", "no scheme"},
        {"https:///nohost", "without a host"},
        {"https://user:pw@example.com/", "user information"},
        {"https://example.com/\n$(reboot)", "white space"},
    };
    // The host is compared whole: 127.0.0.1.evil.test begins like the loopback address but is
    // refused as an ordinary host.
    for (const auto& c : refused) {
        auto refusal = open_url_refusal(c.url);
        ASSERT_TRUE(refusal.has_value()) << c.url;
        EXPECT_TRUE(refusal->starts_with("url not allowed: ")) << *refusal;
        EXPECT_NE(refusal->find(c.says), std::string::npos) << *refusal;
    }
}

// The encoding after a dot and the modifier after an at sign are dropped, and the underscore
// becomes a hyphen, so "de_DE@euro" gives "de-DE". C and POSIX name no language and give no tag,
// with or without an encoding.
TEST(OsInfo, PosixLocaleNamesBecomeLanguageTags) {
    struct Case {
        const char* name;
        std::optional<std::string> tag;
    } cases[] = {
        {"en_US.UTF-8", "en-US"}, {"fr_FR", "fr-FR"},
        {"de_DE@euro", "de-DE"},  {"pt", "pt"},
        {"C", std::nullopt},      {"C.UTF-8", std::nullopt},
        {"POSIX", std::nullopt},  {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bcp47_from_posix_locale(c.name), c.tag) << c.name;
    }
}

TEST(Opener, NoApplicationForTheLinkIsItsOwnFailure) {
    // A desktop with no applications at all: no web browser is set up.
    auto empty =
        std::filesystem::temp_directory_path() / ("orvane-no-apps-" + std::to_string(::getpid()));
    // The process id in the name keeps test runs going on at the same time out of each other's
    // folder.
    std::filesystem::create_directories(empty);
    ::setenv("XDG_DATA_HOME", empty.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", empty.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", empty.c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", empty.c_str(), 1);
    // The address itself passes the rules above, so the failure can only come from the search for
    // an application.
    auto failure = orvane::shell::open_external("https://example.test/connect");
    ASSERT_TRUE(failure.has_value());
    // The fixed prefix is what lets a caller tell this case from other failures to open a link.
    EXPECT_TRUE(failure->starts_with(orvane::shell::kNoHandlerPrefix)) << *failure;
    std::filesystem::remove_all(empty);
}

TEST(WindowLook, KeepsAWellFormedLookAndRefusesTheRest) {
    using orvane::shell::Json;
    using orvane::shell::parse_window_look;
    // The base for the bad rows: each changes one key of it, so the reason given must be about
    // that key.
    Json good = {
        {"background", "#f6f1e7"}, {"theme", "light"}, {"accent", "olive"}, {"language", "fr"}};
    auto look = parse_window_look(good);
    ASSERT_TRUE(look.has_value());
    EXPECT_EQ(look->background, "#f6f1e7");
    struct Case {
        const char* key;
        Json value;
        const char* reason;
    } bad[] = {
        {"background", "red", "background must be a colour #rrggbb"},
        {"background", "#12345g", "background must be a colour #rrggbb"},
        {"theme", "blue", "theme must be light or dark"},
        {"accent", "pink", "accent must be one of the accent names"},
        {"language", "de", "language must be fr or en"},
        {"language", 3, "language must be fr or en"},
    };
    for (const auto& c : bad) {
        Json value = good;
        value[c.key] = c.value;
        std::string reason;
        // The reason is an optional output; the first call above leaves it out.
        EXPECT_FALSE(parse_window_look(value, &reason).has_value()) << c.key;
        EXPECT_EQ(reason, c.reason);
    }

    // Kept across a restart in a file of the user's alone; a damaged file is no look.
    auto dir =
        std::filesystem::temp_directory_path() / ("orvane-look-" + std::to_string(::getpid()));
    auto file = dir / "app.orvane.desktop" / "window-look.json";
    // Neither dir nor the folder under it has been made, so the write has to create both.
    orvane::shell::write_window_look(file, *look);
    EXPECT_EQ(orvane::shell::read_window_look(file), look);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Reopening truncates the file, and the text lacks its closing brace, so it no longer parses
    // as JSON.
    std::ofstream(file) << "{\"background\": \"#000000\"";
    EXPECT_EQ(orvane::shell::read_window_look(file), std::nullopt);
    std::filesystem::remove_all(dir);

    // Only theme and accent go into the script; background and language are part of the look but
    // do not appear here.
    EXPECT_EQ(orvane::shell::window_look_script(*look),
              "document.documentElement.setAttribute(\"data-theme\", \"light\");\n"
              "document.documentElement.setAttribute(\"data-accent\", \"olive\");\n");
}
