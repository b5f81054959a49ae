// The main page in the real shell against the loopback fake back-end: a wrong password shows
// the back-end's message, an onboarded user lands on the history, a new account on onboarding.
#include <gtest/gtest.h>

#include <string>

#include "support/app_main.h"
#include "support/webview.h"

using orvane::testing::backend_url;
using orvane::testing::main_view;
using orvane::testing::run_js;
using orvane::testing::spin_until;
using orvane::testing::wait_loaded;

namespace {

// Waits until the page's path is `path`; returns the last path seen.
std::string wait_path(const std::string& path) {
    std::string seen;
    spin_until([&] {
        seen = run_js(main_view(), "return location.hash.slice(1) || '/'");
        return seen == "\"" + path + "\"";
    });
    return seen;
}

const char* kFill = R"(
    const set = (el, v) => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, v);
      el.dispatchEvent(new Event('input', { bubbles: true }));
    };
    for (let i = 0; i < 400 && !document.querySelector('form'); i++) {
      await new Promise((r) => setTimeout(r, 25));
    }
    const button = (text) => [...document.querySelectorAll('button')].filter((b) => b.textContent === text);
    if (mode === 'signin') button('Sign in')[0].click();
    await new Promise((r) => setTimeout(r, 50));
    set(document.querySelector('input[type=email]'), email);
    set(document.querySelector('input[type=password]'), password);
    await new Promise((r) => setTimeout(r, 50));
    document.querySelector('form').requestSubmit();
    return true;
)";

std::string submit(const std::string& mode, const std::string& email, const std::string& password) {
    return run_js(main_view(), "const mode = '" + mode + "', email = '" + email +
                                   "', password = '" + password + "';" + kFill);
}

void sign_out_and_reload() {
    run_js(main_view(), "await window.__ORVANE_INTERNALS__.invoke('plugin:http|fetch', {url: '" +
                            backend_url() +
                            "/api/auth/sign-out', method: 'POST', headers: [['content-type', "
                            "'application/json']], body: '{}'}); window.__leftPage = true; "
                            "location.reload(); return true;");
    // The old page, still there until the reload begins, would take the next
    // call and drop it as it goes: wait for the new one.
    ASSERT_TRUE(spin_until(
        [] { return run_js(main_view(), "return window.__leftPage === true") == "false"; },
        std::chrono::seconds(30)));
    ASSERT_TRUE(wait_loaded(main_view()));
    ASSERT_EQ(wait_path("/"), "\"/\"");
}

TEST(MainPage, SignedOutLandsOnSignInAndAWrongPasswordShowsTheBackEndsMessage) {
    ASSERT_TRUE(wait_loaded(main_view()));
    ASSERT_EQ(wait_path("/"), "\"/\"");
    ASSERT_TRUE(spin_until(
        [] { return run_js(main_view(), "return !!document.querySelector('form')") == "true"; }));
    ASSERT_EQ(submit("signin", "ada@example.test", "wrong password!"), "true");
    EXPECT_TRUE(spin_until([] {
        return run_js(main_view(),
                      "return document.body.textContent.includes('Invalid email or "
                      "password')") == "true";
    }));
    EXPECT_EQ(run_js(main_view(), "return location.hash.slice(1) || '/'"), "\"/\"");
}

TEST(MainPage, OnboardedUserLandsOnTheHistory) {
    sign_out_and_reload();
    ASSERT_EQ(submit("signin", "ada@example.test", "correct horse battery"), "true");
    EXPECT_EQ(wait_path("/history"), "\"/history\"");
    // The sidebar layout comes with the history screen itself, once its code has loaded.
    EXPECT_TRUE(spin_until(
        [] { return run_js(main_view(), "return !!document.querySelector('nav')") == "true"; }));
    EXPECT_EQ(run_js(main_view(), "return !!document.querySelector('form')"), "false");
}

TEST(MainPage, NewAccountLandsOnOnboarding) {
    sign_out_and_reload();
    ASSERT_EQ(submit("signup", "new-user@example.test", "a long enough secret"), "true");
    EXPECT_EQ(wait_path("/onboarding/welcome"), "\"/onboarding/welcome\"");
}

TEST(MainPage, TheScreenRecordingStepIsGrantedWhenTheSpeakerMonitorOpens) {
    run_js(main_view(), "location.hash = '#/onboarding/screen-recording'; return true;");
    ASSERT_EQ(wait_path("/onboarding/screen-recording"), "\"/onboarding/screen-recording\"");
    EXPECT_TRUE(spin_until([] {
        return run_js(main_view(),
                      "return document.body.textContent.includes('System audio unlocked.')") ==
               "true";
    }));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return orvane::testing::AppWithBackend().run(argv);
}
