// Choosing the screen the island overlaps most, and where pinning puts it.
#include <gtest/gtest.h>

#include <glib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "config.h"
#include "island/placement.h"
#include "run.h"
#include "shell/main_thread.h"

namespace {

using orvane::island::choose_screen;
using orvane::island::overlap_area;
using orvane::island::pinned_frame;
using orvane::shell::Rect;

// kLeft and kRight meet at x = 1920, and kBelow starts at y = 1080 where kLeft ends. With no gap
// between neighbours, a panel that crosses a shared edge splits its area between them, which makes
// the exact ties below possible.
const Rect kLeft{0, 0, 1920, 1080};
const Rect kRight{1920, 0, 1280, 800};
const Rect kBelow{0, 1080, 1920, 1080};

// expected is an index into screens, and it is empty only for the row that has no screens.
struct ChooserCase {
    const char* name;
    Rect panel;
    std::vector<Rect> screens;
    std::optional<std::size_t> expected;
};

// Equal areas go to the later index. The panel at x = 1600 has 320 of its 640 units on each side
// of 1920, so both screens get 320 x 220 and index 1 wins. In the three-screen tie the areas are
// 500 x 100, 100 x 100 and 500 x 100, so index 2 wins. A panel that overlaps nothing, or has no
// size, ties every screen at zero and falls to the last by the same rule.
TEST(IslandPlacement, ChoosesTheScreenOverlappedMostAndTheLaterOneOnATie) {
    const std::vector<ChooserCase> cases = {
        {"inside the first screen", {100, 200, 640, 220}, {kLeft, kRight}, 0},
        {"inside the second screen", {2000, 50, 640, 220}, {kLeft, kRight}, 1},
        {"straddling, more on the first", {1500, 0, 640, 220}, {kLeft, kRight}, 0},
        {"straddling, more on the second", {1700, 0, 640, 220}, {kLeft, kRight}, 1},
        {"straddling, exactly equal", {1600, 0, 640, 220}, {kLeft, kRight}, 1},
        // First and third screens overlapped equally, the middle one less.
        {"tie between the first and the third",
         {500, 900, 600, 200},
         {{0, 0, 1000, 1000}, {1000, 0, 1000, 1000}, {0, 1000, 1000, 1000}},
         2},
        {"the first stays when later ones overlap less",
         {100, 850, 600, 200},
         {{0, 0, 1000, 1000}, {1000, 0, 1000, 1000}, {0, 1000, 1000, 1000}},
         0},
        {"overlapping no screen goes to the last",
         {-5000, -5000, 640, 220},
         {kLeft, kRight, kBelow},
         2},
        {"a panel of no size goes to the last", {100, 100, 0, 0}, {kLeft, kRight}, 1},
        {"a single screen, panel far away", {9000, 9000, 640, 220}, {kLeft}, 0},
        {"a single screen, panel half off it", {-320, -110, 640, 220}, {kLeft}, 0},
        {"no screen at all", {0, 0, 640, 220}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_screen(c.panel, c.screens), c.expected) << c.name;
    }
}

TEST(IslandPlacement, OverlapAreaIsTheIntersection) {
    EXPECT_DOUBLE_EQ(overlap_area({1600, 0, 640, 220}, kLeft), 320.0 * 220);
    EXPECT_DOUBLE_EQ(overlap_area({1600, 0, 640, 220}, kRight), 320.0 * 220);
    // The panel spans x 1900 to 2000 and y 1070 to 1170; clipped at 1920 and 1080, it leaves 20 by
    // 10.
    EXPECT_DOUBLE_EQ(overlap_area({1900, 1070, 100, 100}, kLeft), 20.0 * 10);
    EXPECT_DOUBLE_EQ(overlap_area({3200, 0, 10, 10}, kRight), 0.0);  // touching edges
    // The panel lies off the screen on both axes, so the raw extents would be -50 and -50.
    // Multiplied without a floor at zero they would give a false area of 2500.
    EXPECT_DOUBLE_EQ(overlap_area({-100, -100, 50, 50}, kLeft), 0.0);
}

// Only y is computed, as the screen's y plus the offset; x, width and height come from the panel.
// With the screen at y = 380 and an offset of 8, the top edge lands at 388, whatever y the panel
// had before.
TEST(IslandPlacement, PinnedTopEdgeLiesTheOffsetBelowTheScreenTop) {
    struct Case {
        const char* name;
        Rect panel;
        Rect screen;
        // May be zero, negative or fractional. The rows expect no clamping and no rounding: -10
        // gives y = -10 and 2.5 stays 2.5.
        double offset;
        Rect expected;
    };
    const std::vector<Case> cases = {
        {"offset 0: over the top bar", {300, 500, 640, 220}, kLeft, 0, {300, 0, 640, 220}},
        {"offset 24", {300, 500, 640, 220}, kLeft, 24, {300, 24, 640, 220}},
        {"negative offset: above the screen",
         {300, 500, 640, 220},
         kLeft,
         -10,
         {300, -10, 640, 220}},
        {"screen not at the desktop top",
         {1000, 0, 640, 220},
         {960, 380, 960, 700},
         8,
         {1000, 388, 640, 220}},
        {"x is kept even off the screen", {-50, 900, 640, 220}, kBelow, 0, {-50, 1080, 640, 220}},
        {"fractional offset", {10, 10, 640, 220}, kLeft, 2.5, {10, 2.5, 640, 220}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pinned_frame(c.panel, c.screen, c.offset), c.expected) << c.name;
    }
}

// A panel that records where it was moved.
struct FakePanel : orvane::shell::Panel {
    Rect at{100, 100, 640, 220};
    // Counted apart from the position, because a move to the place where the panel already stands
    // would leave the frame unchanged.
    int moves = 0;
    void set_keep_above(bool) override {}
    void set_non_activating() override {}
    void set_sticky(bool) override {}
    void set_skip_taskbar_and_pager(bool) override {}
    void set_transparent() override {}
    void set_ignores_mouse_events(bool) override {}
    void hide() override {}
    Rect frame() const override { return at; }
    // Changes the position only, so the size in at stays as it was set.
    void move_to(double x, double y) override {
        at.x = x;
        at.y = y;
        ++moves;
    }
    GtkWidget* widget() const override { return nullptr; }
};

// The failures are reached in the order of the checks: first the thread, then the panel, then the
// screen. Each step below removes one cause so that the next text can show.
TEST(IslandPlacement, PinningFailsWithItsTextsAndLeavesThePanelWhereItWas) {
    auto app = orvane::run::assemble().build(orvane::run::inner());
    using orvane::island::pin_panel_to_screen_top;

    // This test's thread is not the main thread yet.
    EXPECT_EQ(pin_panel_to_screen_top(*app, 0), "island positioning must run on the main thread");

    // Has to follow the expectation above, which needs this thread unmarked. From here on, calls
    // made on it get past the thread check.
    orvane::shell::mark_main_thread();
    EXPECT_EQ(pin_panel_to_screen_top(*app, 0), "island panel not found");

    // No display is open in this process, so the system lists no screen.
    auto panel = std::make_shared<FakePanel>();
    // The test keeps its own reference to the panel, so it can read the position and the move
    // count after the failed pin.
    orvane::shell::floating_panels(*app)->insert("island", panel);
    EXPECT_EQ(pin_panel_to_screen_top(*app, 0), "no screen available for island");
    EXPECT_EQ(panel->moves, 0);
    EXPECT_EQ(panel->at, (Rect{100, 100, 640, 220}));
}

// Calls a command the way a page does and waits for its one answer.
std::pair<bool, std::string> call(orvane::shell::App& app, const std::string& command,
                                  orvane::shell::Json args) {
    // The responder captures these locals by reference. That holds because the function returns
    // only once an answer has been stored.
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<std::pair<bool, std::string>> answer;
    orvane::shell::Invocation invocation;
    invocation.command = command;
    invocation.args = std::move(args);
    invocation.window = "island";
    invocation.responder =
        std::make_shared<orvane::shell::Responder>([&](bool ok, std::string text) {
            // The lock is held through the notify, so the waiter cannot return and destroy the
            // condition variable while notify_all is still using it.
            std::lock_guard lock(mutex);
            answer.emplace(ok, std::move(text));
            answered.notify_all();
        });
    app.invoke(std::move(invocation));
    // Taken only after invoke returns. A command that answers on this same thread, inside invoke,
    // would otherwise block on the mutex.
    std::unique_lock lock(mutex);
    // The predicate covers an answer that arrived before the wait began. There is no time limit,
    // so a command that never answers hangs the test.
    answered.wait(lock, [&] { return answer.has_value(); });
    return *answer;
}

// Nothing runs the default main context here, so work meant for the main thread has nobody to
// carry it out. The commands must still answer with a failure, or call would wait forever.
TEST(IslandCommands, WithoutAMainLoopTheHopIsDropped) {
    auto app = orvane::run::assemble().build(orvane::run::inner());
    EXPECT_EQ(call(*app, "island_pin_to_screen_top", {{"topOffset", 0}}),
              std::pair(false, std::string("island position task dropped")));
    EXPECT_EQ(call(*app, "island_metrics", orvane::shell::Json::object()).first, false);
}

TEST(IslandCommands, PlacementFailuresReachThePageUnchanged) {
    auto app = orvane::run::assemble().build(orvane::run::inner());
    // A main loop of our own on its own thread stands in for the program's.
    GMainContext* context = g_main_context_default();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    // The thread marks itself before it enters the loop, so work that the loop runs there passes
    // the main thread check.
    std::thread main_thread([loop] {
        orvane::shell::mark_main_thread();
        g_main_loop_run(loop);
    });
    // A quit sent before g_main_loop_run has started would be lost, because the run sets the
    // running flag again. Seeing the flag set also means that the mark, made before it, is in
    // place.
    while (!g_main_loop_is_running(loop)) {
        std::this_thread::yield();
    }

    EXPECT_EQ(call(*app, "island_pin_to_screen_top", {{"topOffset", 12.5}}),
              std::pair(false, std::string("island panel not found")));
    auto panel = std::make_shared<FakePanel>();
    orvane::shell::floating_panels(*app)->insert("island", panel);
    EXPECT_EQ(call(*app, "island_pin_to_screen_top", {{"topOffset", -3}}),
              std::pair(false, std::string("no screen available for island")));
    EXPECT_EQ(panel->moves, 0);
    // No display: no monitors, and an empty list is no failure.
    EXPECT_EQ(call(*app, "island_metrics", orvane::shell::Json::object()),
              std::pair(true, std::string("[]")));

    // The order matters: quit lets the run return, join waits until the thread is done with the
    // loop, and only then is the loop's reference dropped. Destroying a std::thread that was not
    // joined would end the process.
    g_main_loop_quit(loop);
    main_thread.join();
    g_main_loop_unref(loop);
}

TEST(FloatingPanels, InsertReplacesAndReleasesTheOldHandle) {
    orvane::shell::FloatingPanels registry;
    auto first = std::make_shared<FakePanel>();
    auto second = std::make_shared<FakePanel>();
    std::weak_ptr<FakePanel> first_weak = first;
    // Moving hands the registry the only strong reference. The weak pointer can then show whether
    // the replacement below really released the old panel.
    registry.insert("island", std::move(first));
    EXPECT_EQ(registry.find("island").get(), first_weak.lock().get());
    registry.insert("island", second);
    EXPECT_TRUE(first_weak.expired());
    EXPECT_EQ(registry.find("island"), second);
    EXPECT_EQ(registry.find("main"), nullptr);
}

}  // namespace
