// Deep links in the real shell: the links of the first launch are there for the page to ask
// for, and a later launch of the program hands its links to the running instance's page.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config.h"
#include "run.h"
#include "shell/app.h"
#include "shell/main_thread.h"
#include "support/webview.h"

using orvane::testing::run_js;
using orvane::testing::spin_until;
using orvane::testing::wait_loaded;

namespace {

// Points into the app that main() owns and is set before the run loop starts, so the tests use it
// without a null check.
orvane::shell::App* g_app = nullptr;

WebKitWebView* main_view() {
    auto* window = g_app->window("main");
    return window ? window->view : nullptr;
}

// The arguments come from main() below: the option is left out of the answer, and the link keeps
// its %2F undecoded.
TEST(DeepLink, FirstLaunchLinksAreTheCurrentOnes) {
    ASSERT_TRUE(wait_loaded(main_view()));
    EXPECT_EQ(
        run_js(
            main_view(),
            "return await window.__ORVANE_INTERNALS__.invoke('plugin:deep_link|get_current', {})"),
        "[\"orvane://meetings/a%2Fb\"]");
}

// Replaces the links the first test reads and leaves the ones the next test expects, so the three
// tests depend on running in the order written.
TEST(DeepLink, LaterLaunchReachesTheRunningPage) {
    auto* view = main_view();
    ASSERT_TRUE(wait_loaded(view));
    // The page listens to the event through the bridge and keeps every delivery.
    ASSERT_EQ(run_js(view, R"(
        const host = window.__ORVANE_INTERNALS__;
        window.__links = [];
        const handler = host.transformCallback((e) => window.__links.push(e.payload));
        await host.invoke('plugin:event|listen', { event: 'deep-link://new-url', handler });
        return true;)"),
              "true");

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(ORVANE_BINARY, ORVANE_BINARY, "--ignored-option", "orvane://settings/api-keys",
              "https://example.test", nullptr);
        // _exit skips the exit handlers and the buffered output that fork copied from the parent;
        // 127 makes a failed exec fail the status check below.
        _exit(127);
    }
    int status = -1;
    // Polls with WNOHANG because the tests run on the app's main thread, which a blocking wait
    // would hold.
    ASSERT_TRUE(spin_until([&] { return waitpid(child, &status, WNOHANG) == child; }));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::string links;
    ASSERT_TRUE(spin_until([&] {
        links = run_js(view, "return window.__links");
        return links != "[]";
    })) << links;
    // The outer array is the deliveries, the inner one the links of a delivery: one of each,
    // without the option or the https address.
    EXPECT_EQ(links, "[[\"orvane://settings/api-keys\"]]");
    EXPECT_EQ(
        run_js(
            view,
            "return await window.__ORVANE_INTERNALS__.invoke('plugin:deep_link|get_current', {})"),
        "[\"orvane://settings/api-keys\"]");
}

TEST(DeepLink, AReloadedPageIsNotSentTheLinksAgain) {
    auto* view = main_view();
    ASSERT_TRUE(wait_loaded(view));
    const std::string ask =
        "return await window.__ORVANE_INTERNALS__.invoke('plugin:deep_link|get_current', {})";
    // The page that was handed the links may ask again (each of its readers asks on its own).
    EXPECT_EQ(run_js(view, ask), "[\"orvane://settings/api-keys\"]");
    // The mark goes away with the old document's window. Loading state alone would not do, as it
    // may still read false just after the reload call.
    run_js(view, "window.__oldDocument = true; return true");
    webkit_web_view_reload(view);
    ASSERT_TRUE(spin_until([&] {
        return !webkit_web_view_is_loading(view) &&
               run_js(view, "return window.__oldDocument === true") == "false";
    }));
    EXPECT_EQ(run_js(view, ask), "[]");
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    auto app = orvane::run::assemble().build(orvane::run::inner());
    g_app = app.get();
    // Stays 1 if the app ends before Ready has led to a test run, so that case counts as a
    // failure.
    int status = 1;
    char program[] = "orvane";
    char link[] = "orvane://meetings/a%2Fb";
    char other[] = "--not-a-link";
    char* launch[] = {program, other, link, nullptr};
    return app->run(
               [&status](orvane::shell::App& app, orvane::shell::RunEvent event) {
                   orvane::run::on_run_event(app, event);
                   if (event == orvane::shell::RunEvent::Ready) {
                       // Posted, so the Ready callback returns before the tests start. The
                       // captured status stays valid because main() is still inside run().
                       orvane::shell::post_main([&status, &app] {
                           status = RUN_ALL_TESTS();
                           app.exit(status);
                       });
                   }
               },
               3, launch) == 0
               ? status
               : 1;
}
