// The island's page starts after the main page: it waits for the main page's
// first call to the host, and loads on its own once its wait runs out when
// the main page never calls. Here the main window shows a page that does not
// exist, so it calls only when a test makes it.
//
//   page_order_test --latest-ms=N   (how long the island may wait)
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config.h"
#include "run.h"
#include "shell/app.h"
#include "support/app_harness.h"
#include "support/webview.h"

namespace t = orvane::testing;

namespace {

orvane::shell::App* g_app = nullptr;

bool island_loaded() {
    WebKitWebView* island = t::view_of(*g_app, "island");
    return island != nullptr && webkit_web_view_get_uri(island) != nullptr &&
           !webkit_web_view_is_loading(island) &&
           t::run_js(island, "return document.title") == "\"Orvane Island\"";
}

// Run with a wait far longer than the test.
TEST(PageOrder, IslandWaitsForTheMainPagesFirstCall) {
    WebKitWebView* main = t::view_of(*g_app, "main");
    ASSERT_NE(main, nullptr);
    t::wait_loaded(main);
    // The main page has loaded and not called: the island has not started.
    t::spin_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(webkit_web_view_get_uri(t::view_of(*g_app, "island")), nullptr);

    EXPECT_EQ(t::run_js(main,
                        "await window.__ORVANE_INTERNALS__.invoke('plugin:app|version', {});"
                        "return 'called';"),
              "\"called\"");
    EXPECT_TRUE(t::spin_until(island_loaded, std::chrono::seconds(20)));
}

// Run with a short wait: a main page that never calls does not keep the
// island from starting.
TEST(PageOrder, IslandStartsAloneWhenTheMainPageNeverCalls) {
    EXPECT_TRUE(t::spin_until(island_loaded, std::chrono::seconds(20)));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int latest_ms = 3000;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--latest-ms=", 12) == 0) {
            latest_ms = std::atoi(argv[i] + 12);
        }
    }
    auto config = orvane::run::inner();
    for (auto& window : config.windows) {
        if (window.label == "main") {
            window.page = "no-such-page.html";
        } else if (window.label == "island") {
            window.wait_for_first_page_ms = latest_ms;
        }
    }
    auto app = orvane::run::assemble().build(std::move(config));
    g_app = app.get();
    return orvane::testing::run_tests_in_app(*app, argv);
}
