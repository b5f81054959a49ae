// The whole program, quit with SIGTERM while the keyring's unlock prompt,
// opened by a key read from the page, waits for the user: the run ends at
// once, and the prompt stays the user's.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "config.h"
#include "run.h"
#include "secrets/secrets.h"
#include "shell/app.h"
#include "shell/main_thread.h"
#include "support/eventually.h"
#include "support/app_harness.h"
#include "support/keyring.h"
#include "support/webview.h"

namespace {

using namespace orvane::testing;
using Clock = std::chrono::steady_clock;

TEST(KeyringQuit, SigtermWithAnOpenUnlockPromptEndsTheRunAtOnce) {
    const std::string provider = "quit-test-" + std::to_string(getpid());
    orvane::secrets::set("app.orvane.desktop", provider, "kept-key");
    lock_keyring();

    auto app = orvane::run::assemble().build(orvane::run::inner());
    std::atomic<bool> ended{false};
    Clock::time_point quit_at{};
    // The user leaves the prompt open; the session asks the program to end.
    std::thread session([&] {
        if (!eventually([] { return open_prompts() == 1; }, std::chrono::seconds(60))) {
            ADD_FAILURE() << "no unlock prompt";
            kill(getpid(), SIGTERM);
            return;
        }
        quit_at = Clock::now();
        kill(getpid(), SIGTERM);
        // A run that waits for the prompt would never end: the user answers
        // it after a while, so that the test can report.
        if (!eventually([&] { return ended.load(); }, std::chrono::seconds(20))) {
            cancel_unlock_prompt();
        }
    });
    char name[] = "orvane";
    char* args[] = {name, nullptr};
    app->run(
        [&](orvane::shell::App& running, orvane::shell::RunEvent event) {
            orvane::run::on_run_event(running, event);
            if (event != orvane::shell::RunEvent::Ready) {
                return;
            }
            orvane::shell::post_main([&running, &provider] {
                auto* view = view_of(running, "main");
                ASSERT_TRUE(view != nullptr && wait_loaded(view));
                // The page asks for a key and is left waiting: the prompt opens.
                run_js(view, "window.__ORVANE_INTERNALS__.invoke('secrets_get', { provider: '" +
                                 provider + "' }).catch(() => {}); return 1;");
            });
        },
        1, args);
    ended = true;
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - quit_at);
    session.join();
    std::printf("the run ended %lld ms after SIGTERM\n", static_cast<long long>(took.count()));
    EXPECT_LT(took, std::chrono::seconds(5));
    app.reset();

    // The prompt is still the user's to answer; then the key is there as it was.
    if (open_prompts() > 0) {
        cancel_unlock_prompt();
    }
    unlock_keyring();
    EXPECT_EQ(orvane::secrets::get("app.orvane.desktop", provider), "kept-key");
    orvane::secrets::remove("app.orvane.desktop", provider);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
