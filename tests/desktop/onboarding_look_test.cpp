// The onboarding walk on the test desktop, as a new user sees it: leaving a step must leave
// nothing of it on the screen. The microphone step's button, translucent while it waits for a
// voice, is the last thing of its page and casts its offset shadow below the page's box; on the
// next steps that strip must show the window's background again, in both themes. Each screen is
// also saved as a screenshot of the display, in $ORVANE_TEST_SHOTS when it is set.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/app_main.h"
#include "support/display_shot.h"
#include "support/webview.h"

namespace fs = std::filesystem;
using orvane::testing::backend_url;
using orvane::testing::js_text;
using orvane::testing::main_view;
using orvane::testing::page_holds;
using orvane::testing::run_js;
using orvane::testing::save_display_shot;
using orvane::testing::spin_until;
using orvane::testing::wait_loaded;

namespace {

void pause_for(std::chrono::milliseconds time) {
    spin_until([] { return false; }, time);
}

struct Strip {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// The band under the step's last button that only its offset shadow paints, in page pixels.
Strip shadow_strip_under(const std::string& label) {
    std::string found = run_js(main_view(), "const label = " + js_text(label) + R"(;
        const button = [...document.querySelectorAll('section button')]
          .find((b) => b.textContent.trim() === label);
        if (!button) return 'no button';
        const box = button.getBoundingClientRect();
        const shadow = /(\d+)px (\d+)px 0px 0px\s*$/.exec(getComputedStyle(button).boxShadow);
        if (!shadow) return 'no offset shadow';
        const dy = Number(shadow[2]);
        return [Math.round(box.left) + 12, Math.round(box.bottom) + 1, Math.round(box.width) - 12, dy - 2].join(',');)");
    Strip strip;
    if (std::sscanf(found.c_str(), "\"%d,%d,%d,%d\"", &strip.left, &strip.top, &strip.width,
                    &strip.height) != 4) {
        ADD_FAILURE() << "the step's button: " << found;
    }
    return strip;
}

// What the page paints over the strip now: empty when only the bare layout lies there.
std::string page_over(const Strip& strip) {
    return run_js(main_view(), "const s = [" + std::to_string(strip.left) + "," +
                                   std::to_string(strip.top) + "," + std::to_string(strip.width) +
                                   "," + std::to_string(strip.height) + "];" + R"(
        const section = document.querySelector('section');
        const painted = new Set();
        for (let x = s[0]; x < s[0] + s[2]; x += 8) {
          for (const el of document.elementsFromPoint(x, s[1] + s[3] / 2)) {
            if (el === section || !section.contains(el)) break;
            if (el.children.length > 0 && getComputedStyle(el).backgroundColor === 'rgba(0, 0, 0, 0)') continue;
            painted.add(el.tagName.toLowerCase() + ' ' + (el.textContent || '').trim().slice(0, 30));
          }
        }
        return [...painted].join(' | ');)");
}

// The pixels of the strip on the display that differ from the window's background, which the
// same rows show at the window's left edge.
int stray_pixels(const Strip& strip) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(main_view()));
    int width = gdk_window_get_width(window);
    int height = gdk_window_get_height(window);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, width, height);
    if (shot == nullptr) {
        ADD_FAILURE() << "no pixels of the window";
        return -1;
    }
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    int stride = gdk_pixbuf_get_rowstride(shot);
    int channels = gdk_pixbuf_get_n_channels(shot);
    auto at = [&](int x, int y) { return pixels + y * stride + x * channels; };
    int stray = 0;
    for (int y = strip.top; y < strip.top + strip.height && y < height; ++y) {
        const guchar* bare = at(8, y);
        for (int x = strip.left; x < strip.left + strip.width && x < width; ++x) {
            const guchar* p = at(x, y);
            if (std::abs(p[0] - bare[0]) + std::abs(p[1] - bare[1]) + std::abs(p[2] - bare[2]) >
                12) {
                ++stray;
            }
        }
    }
    g_object_unref(shot);
    return stray;
}

void open(const std::string& path, const std::string& text) {
    run_js(main_view(), "location.hash = " + js_text("#" + path) + "; return 'ok';");
    ASSERT_TRUE(spin_until([&] { return page_holds(text); }, std::chrono::seconds(30))) << path;
    // The step has entered and the display has been painted.
    pause_for(std::chrono::milliseconds(1500));
}

class OnboardingLook : public ::testing::TestWithParam<const char*> {};

TEST_P(OnboardingLook, AStepLeavesNothingOfItsButtonOnTheNextSteps) {
    const std::string theme = GetParam();
    run_js(main_view(),
           "localStorage.setItem('orvane:lang', 'en'); localStorage.setItem('orvane:theme:mode', " +
               js_text(theme) +
               "); location.hash = '#/onboarding/welcome'; setTimeout(() => location.reload(), 0); "
               "return 'ok';");
    ASSERT_TRUE(spin_until([] { return page_holds("Get started"); }, std::chrono::seconds(30)));

    open("/onboarding/microphone", "Step 1 of 6");
    ASSERT_TRUE(spin_until([] { return page_holds("Say something to continue"); },
                           std::chrono::seconds(30)));
    pause_for(std::chrono::milliseconds(1000));
    Strip strip = shadow_strip_under("Say something to continue…");
    ASSERT_GT(strip.width, 0);
    save_display_shot(theme + "-microphone");
    ASSERT_GT(stray_pixels(strip), strip.width * strip.height / 2)
        << "the shadow is not where it was looked for";

    const struct {
        const char* path;
        const char* text;
    } next_steps[] = {
        {"/onboarding/screen-recording", "Step 2 of 6"},
        {"/onboarding/accessibility", "Step 3 of 6"},
        {"/onboarding/hotkey", "Step 4 of 6"},
    };
    for (const auto& step : next_steps) {
        open(step.path, step.text);
        ASSERT_EQ(page_over(strip), "\"\"") << step.path << ": the step itself paints there";
        save_display_shot(theme + "-" + fs::path(step.path).filename().string());
        EXPECT_EQ(stray_pixels(strip), 0) << step.path << " (" << theme << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Themes, OnboardingLook, ::testing::Values("light", "dark"));

// A new user, signed up before the tests start.
class NewUser : public ::testing::Environment {
    void SetUp() override {
        ASSERT_TRUE(wait_loaded(main_view()));
        std::string status = run_js(main_view(), "const backend = " + js_text(backend_url()) + R"(;
            const answer = await window.__ORVANE_INTERNALS__.invoke('plugin:http|fetch', {
              url: backend + '/api/auth/sign-up/email', method: 'POST',
              headers: [['content-type', 'application/json']],
              body: JSON.stringify({email: 'newcomer@example.test', password: 'correct horse battery', name: 'New'}),
            });
            return answer.status;)");
        ASSERT_EQ(status, "200");
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    orvane::testing::AppWithBackend app;
    ::testing::AddGlobalTestEnvironment(new NewUser);
    return app.run(argv);
}
