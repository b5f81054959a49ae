// The compiled-in configuration and its service settings.
#include "config.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Config, WindowsAndIdentityAreTheCompiledInValues) {
    auto config = orvane::run::inner();
    EXPECT_EQ(config.identifier, "app.orvane.desktop");
    EXPECT_EQ(config.version, "0.9.0");
    // Stops the test on a wrong count, since the two elements are indexed right after. The order
    // matters too: main comes first, island second.
    ASSERT_EQ(config.windows.size(), 2u);
    const auto& main = config.windows[0];
    const auto& island = config.windows[1];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.page, "index.html");
    EXPECT_TRUE(main.visible);
    // Dereferencing an empty optional is undefined, so the size is read only once it is known to
    // be there.
    ASSERT_TRUE(main.min_size.has_value());
    EXPECT_EQ(main.min_size->width, 800);
    EXPECT_EQ(main.min_size->height, 560);
    EXPECT_EQ(island.label, "island");
    EXPECT_EQ(island.page, "island.html");
    EXPECT_FALSE(island.visible);
    EXPECT_FALSE(island.accept_focus);
    EXPECT_TRUE(island.transparent);
    EXPECT_TRUE(island.always_on_top);
    EXPECT_EQ(config.deep_link_schemes, std::vector<std::string>{"orvane"});
    EXPECT_EQ(config.updater_pubkey.size(), 152u);
}

TEST(Config, GrantListsTheSharedOperationsForBothWindows) {
    auto config = orvane::run::inner();
    // 157 shell operations plus the service settings read.
    EXPECT_EQ(config.grant.operations.size(), 158u);
    // Both windows get the same answers, for granted and refused operations alike. Operations are
    // matched in full: store|save being granted says nothing about other names, and window|close
    // stays refused although another window operation is allowed.
    for (const char* window : {"main", "island"}) {
        EXPECT_TRUE(config.grant.allows(window, "window|set_ignore_cursor_events"));
        EXPECT_TRUE(config.grant.allows(window, "store|save"));
        EXPECT_TRUE(config.grant.allows(window, "store|journal_append"));
        EXPECT_FALSE(config.grant.allows(window, "window|close"));
        EXPECT_FALSE(config.grant.allows(window, "window|start_dragging"));
        EXPECT_FALSE(config.grant.allows(window, "fs|read_text_file"));
    }
    // A grant belongs to window labels, so a label outside the configuration is refused.
    EXPECT_FALSE(config.grant.allows("other", "event|emit"));
    // The fetch scope is derived from the backend setting, so this expects ORVANE_BACKEND_URL to
    // be unset in the environment of the test run.
    EXPECT_EQ(config.grant.scopes.at("http|fetch"),
              std::vector<std::string>{"https://api.orvane.app/*"});
}

TEST(Config, PolicyFollowsTheServiceSettings) {
    // The environment is read while inner() runs, so the variables must be set before the call.
    // They belong to the whole process, and are removed straight afterwards so that other tests in
    // it see the defaults again.
    setenv("ORVANE_BACKEND_URL", "http://127.0.0.1:8123/", 1);
    setenv("ORVANE_STT_WS_URL", "ws://localhost:9000", 1);
    auto config = orvane::run::inner();
    unsetenv("ORVANE_BACKEND_URL");
    unsetenv("ORVANE_STT_WS_URL");
    EXPECT_EQ(config.services.backend, "http://127.0.0.1:8123");
    // The policy is compared as one exact string, so changing the order of sources or directives
    // fails here as well. Both overridden origins have to appear in connect-src, or the page could
    // not reach the services it is configured for.
    EXPECT_EQ(config.content_security_policy,
              "default-src 'self'; connect-src 'self' http://127.0.0.1:8123 ws://localhost:9000 "
              "https://api.soniox.com https://api.anthropic.com ipc: http://ipc.localhost; img-src "
              "'self' data: asset: http://asset.localhost; style-src 'self' 'unsafe-inline'; "
              "font-src 'self' data:; media-src 'self' blob: asset: http://asset.localhost; script-src "
              "'self'");
    EXPECT_EQ(config.grant.scopes.at("http|fetch"),
              std::vector<std::string>{"http://127.0.0.1:8123/*"});
    // The update address does not follow the service settings, and its placeholders in double
    // braces are still unfilled at this point.
    EXPECT_EQ(config.updater_endpoint,
              "https://releases.orvane.app/{{target}}/{{arch}}/{{current_version}}");
}

TEST(Config, CallReleaseDelayIsAWholeNumberOfMilliseconds) {
    using orvane::run::checked_duration_ms;
    // Without an override the delay is 120,000 ms, which is two minutes.
    EXPECT_EQ(orvane::run::inner().services.call_release_stop_ms, 120000);
    EXPECT_EQ(checked_duration_ms("X", "1500"), 1500);
    // A day has 24 * 60 * 60 * 1000 = 86,400,000 ms, and 86400001 is one more than that.
    // Fractions, units, zero, negative numbers and an empty text are refused by an exception, not
    // replaced by a default.
    for (const char* value : {"", "0", "-5", "1.5", "2m", "86400001", "9999999999999"}) {
        EXPECT_THROW(checked_duration_ms("X", value), std::invalid_argument) << value;
    }
}

TEST(Config, SettingsMustBeSafeOrigins) {
    using orvane::run::checked_origin;
    // The last two arguments are the encrypted scheme and its plain counterpart. An explicit port
    // is kept and a trailing slash removed.
    EXPECT_EQ(checked_origin("X", "https://a.example:8443/", "https", "http"),
              "https://a.example:8443");
    // Plain http passes here because [::1] is the IPv6 loopback address; the first bad value below
    // has the same scheme with another host. The port stays in the result even though 80 is the
    // default for http.
    EXPECT_EQ(checked_origin("X", "http://[::1]:80", "https", "http"), "http://[::1]:80");
    const char* bad[] = {
        "http://api.example",               // plain http off loopback
        "ftp://127.0.0.1",                  // wrong scheme
        "https://a.example/path",           // not an origin
        "https://a.example; script-src *",  // would widen the policy
        "https://user@a.example",           // credentials
        "a.example",                        // no scheme
    };
    for (const char* value : bad) {
        EXPECT_THROW(checked_origin("X", value, "https", "http"), std::invalid_argument) << value;
    }
}

}  // namespace
