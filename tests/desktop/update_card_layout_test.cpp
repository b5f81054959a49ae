// The update card on the test desktop: the loopback update feed offers a release, the card
// shows at the bottom-left corner, and on the screens where it once hid controls (the
// onboarding's hotkey step with its tip line, About, General, the profile editor) nothing of
// the page lies under it: at every point of the card, what is beneath it is the window's
// bare strip, never the page. Each screen is also saved as a screenshot of the display, in
// $ORVANE_TEST_SHOTS when it is set.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/app_main.h"
#include "support/display_shot.h"
#include "support/temp_dir.h"
#include "support/webview.h"

using orvane::testing::backend_url;
using orvane::testing::js_text;
using orvane::testing::main_view;
using orvane::testing::page_holds;
using orvane::testing::run_js;
using orvane::testing::run_to_completion;
using orvane::testing::save_display_shot;
using orvane::testing::spin_until;
using orvane::testing::wait_loaded;

namespace {

// Signs in (or up, for a new account) through the shell's HTTP service, then opens `hash`.
std::string enter(const std::string& endpoint, const std::string& body, const std::string& hash) {
    return run_js(main_view(), "const backend = " + js_text(backend_url()) + ";" +
                                   R"(
        const answer = await window.__ORVANE_INTERNALS__.invoke('plugin:http|fetch', {
          url: backend + '/api/auth/)" +
                                   endpoint +
                                   R"(', method: 'POST',
          headers: [['content-type', 'application/json']], body: )" +
                                   js_text(body) + R"(,
        });
        localStorage.setItem('orvane:lang', 'en');
        location.hash = )" + js_text(hash) +
                                   R"(;
        setTimeout(() => location.reload(), 0);
        return answer.status;
    )");
}

// What lies under the update card: every page element found beneath a grid of points over
// the card, other than the window's bare strip (html, body and the root). Empty when nothing.
const char* kUnderTheCard = R"(
    const card = document.querySelector('[data-slot=updater-widget]');
    if (!card) return 'no update card';
    const box = card.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) return 'the update card has no size';
    const bare = new Set([document.documentElement, document.body, document.getElementById('root')]);
    const under = new Set();
    for (let x = box.left + 1; x < box.right; x += 6) {
      for (let y = box.top + 1; y < box.bottom; y += 6) {
        const beneath = document.elementsFromPoint(x, y).find((el) => !card.contains(el));
        if (beneath && !bare.has(beneath)) {
          const text = (beneath.textContent || '').trim().slice(0, 40);
          under.add(`${beneath.tagName.toLowerCase()}[${beneath.getAttribute('data-slot') ?? ''}] ${text}`);
        }
      }
    }
    return [...under].join(' | ');
)";

// Scrolls every scrolling area of the page to its end, where the last controls are.
const char* kScrollToEnd = R"(
    for (const el of document.querySelectorAll('*')) {
      if (el.scrollHeight > el.clientHeight + 1) el.scrollTop = el.scrollHeight;
    }
    await new Promise((r) => setTimeout(r, 300));
    return 'ok';
)";

bool card_shown() {
    return run_js(main_view(),
                  "return document.querySelector('[data-slot=update-card]') !== null") == "true";
}

// Waits for `text` and the card, then checks both ends of the page's scrolling.
void check_screen(const std::string& name, const std::string& text) {
    ASSERT_TRUE(spin_until([&] { return page_holds(text); }, std::chrono::seconds(60))) << name;
    ASSERT_TRUE(spin_until(card_shown, std::chrono::seconds(60))) << name << ": no update card";
    // The layout settles once the card has been measured.
    spin_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(run_js(main_view(), kUnderTheCard), "\"\"") << name;
    save_display_shot(name);
    ASSERT_EQ(run_js(main_view(), kScrollToEnd), "\"ok\"");
    EXPECT_EQ(run_js(main_view(), kUnderTheCard), "\"\"") << name << ", scrolled to the end";
    save_display_shot(name + "-end");
}

TEST(UpdateCardLayout, TheCardNeverLiesOverTheOnboardingTipLine) {
    ASSERT_TRUE(wait_loaded(main_view()));
    ASSERT_EQ(
        enter(
            "sign-up/email",
            R"({"email":"newcomer@example.test","password":"correct horse battery","name":"New"})",
            "#/onboarding/hotkey"),
        "200");
    check_screen("onboarding-hotkey", "Tip: in the real app");
    run_js(main_view(), "location.hash = '#/onboarding/screen-recording'; return 'ok';");
    check_screen("onboarding-screen-recording", "Step 2 of 6");
    run_js(main_view(), "location.hash = '#/onboarding/accessibility'; return 'ok';");
    check_screen("onboarding-accessibility", "Step 3 of 6");
}

TEST(UpdateCardLayout, TheCardNeverLiesOverAboutGeneralOrTheProfileEditor) {
    run_js(main_view(), "await window.__ORVANE_INTERNALS__.invoke('plugin:http|fetch', { url: " +
                            js_text(backend_url() + "/api/auth/sign-out") +
                            ", method: 'POST', headers: [['content-type', 'application/json']], "
                            "body: '{}' }); return 'ok';");
    ASSERT_EQ(
        enter("sign-in/email", R"({"email":"ada@example.test","password":"correct horse battery"})",
              "#/about"),
        "200");
    check_screen("about", "Reset all data");

    run_js(main_view(), "location.hash = '#/general'; return 'ok';");
    check_screen("general", "Always show the island");

    run_js(main_view(), "location.hash = '#/profiles'; return 'ok';");
    ASSERT_TRUE(spin_until(
        [] {
            return run_js(main_view(), R"(
                const edit = document.querySelector('[data-slot=profile-card] button');
                if (!edit) return false;
                edit.click();
                return true;)") == "true";
        },
        std::chrono::seconds(60)));
    check_screen("profile-editor", "AI Polish");
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    orvane::testing::AppWithBackend app("../../fixtures/meetings-seed.json");
    if (!app.started()) {
        return 1;
    }
    // The feed offers the next release (the file itself is never fetched here).
    std::string feed_line;
    GPid feed = 0;
    {
        gchar* feed_argv[] = {
            const_cast<gchar*>("node"),
            const_cast<gchar*>(ORVANE_SOURCE_DIR "/tests/fakes/update-feed/server.mjs"),
            const_cast<gchar*>("--artefact"),
            const_cast<gchar*>(ORVANE_BINARY),
            const_cast<gchar*>("--mode"),
            const_cast<gchar*>("update"),
            nullptr};
        gint out = -1;
        if (!g_spawn_async_with_pipes(nullptr, feed_argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                      nullptr, &feed, nullptr, &out, nullptr, nullptr)) {
            std::fprintf(stderr, "the fake update feed did not start\n");
            return 1;
        }
        char c = 0;
        while (read(out, &c, 1) == 1 && c != '\n') {
            feed_line += c;
        }
        close(out);
    }
    auto hello = orvane::shell::Json::parse(feed_line, nullptr, false);
    if (!hello.is_object()) {
        std::fprintf(stderr, "the fake update feed said: %s\n", feed_line.c_str());
        return 1;
    }
    setenv("ORVANE_UPDATE_URL", hello["url"].get<std::string>().c_str(), 1);
    setenv("ORVANE_UPDATE_PUBKEY", hello["pubkey"].get<std::string>().c_str(), 1);
    int status = app.run(argv);
    kill(feed, SIGTERM);
    waitpid(feed, nullptr, 0);
    return status;
}
