// Joining the shell's monitors with the native screens for the island page.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "island/metrics.h"

namespace {

using namespace orvane::island;

// The record's fields come in another order than these parameters: the notch flag stands before
// built_in, and both are bool, so a swap would compile silently. The notch width stays 200 unless
// given, even without a notch.
NativeScreenMetrics native(std::string name, double menu_bar, bool built_in = false,
                           bool has_notch = false, double notch = 200.0) {
    return {std::move(name), notch, menu_bar, has_notch, built_in};
}

// The top is 0 and the height 1080 for all monitors made here, as the join cases vary only names
// and order.
ShellMonitor monitor(std::optional<std::string> name, int x, std::uint32_t width = 1920,
                     double scale = 1.0) {
    return {std::move(name), x, 0, width, 1080, scale};
}

// What a joined record carries, compactly: name, notch, menu bar, built in.
struct Picked {
    // Empty for a monitor that has no name, which is distinct from an empty string.
    std::optional<std::string> name;
    bool has_notch;
    double notch_width;
    double menu_bar;
    bool built_in;
    bool operator==(const Picked&) const = default;
};

// Keeps the order of the list, so the comparison also checks that records follow the monitors. The
// active flag is checked here because Picked leaves it out: a join must not mark any screen
// active.
std::vector<Picked> picked(const std::vector<IslandScreenMetrics>& list) {
    std::vector<Picked> out;
    for (const auto& m : list) {
        EXPECT_FALSE(m.is_active);
        out.push_back({m.name, m.has_notch, m.notch_width, m.menu_bar_height, m.is_built_in});
    }
    return out;
}

TEST(IslandMetrics, JoinsByNameThenByPositionThenDefaults) {
    struct Case {
        const char* name;
        std::vector<ShellMonitor> monitors;
        std::vector<NativeScreenMetrics> natives;
        std::vector<Picked> expected;
    };
    // What a monitor gets when neither its name nor its position finds a screen.
    const Picked kDefaultA{"A", false, 200.0, 0.0, false};
    // Position means the index in the list, since native records carry no coordinates. A name
    // match wins over it: HDMI-1 at index 0 takes 24 from the second screen, not 32 from the
    // first. One screen can serve two monitors: with W as the sole screen, Z takes its 5 by index
    // 0 and W takes the same 5 by name. Two monitors called Same both get 11, the first match,
    // although the second has a screen at its own index.
    const std::vector<Case> cases = {
        {"by name, whatever the order",
         {monitor("HDMI-1", 0), monitor("eDP-1", 1920)},
         {native("eDP-1", 32, true, true, 180), native("HDMI-1", 24)},
         {{"HDMI-1", false, 200.0, 24, false}, {"eDP-1", true, 180, 32, true}}},
        {"names that match nothing go by position",
         {monitor("X", 0), monitor("Y", 1920)},
         {native("a", 10), native("b", 20)},
         {{"X", false, 200.0, 10, false}, {"Y", false, 200.0, 20, false}}},
        {"more monitors than screens: the extra one gets the defaults",
         {monitor("Q", 0), monitor("A", 1920)},
         {native("P", 25)},
         {{"Q", false, 200.0, 25, false}, kDefaultA}},
        {"two screens of one name: the first of them",
         {monitor("Same", 0), monitor("Same", 1920)},
         {native("Same", 11), native("Same", 22)},
         {{"Same", false, 200.0, 11, false}, {"Same", false, 200.0, 11, false}}},
        {"a monitor without a name goes by position",
         {monitor("B", 0), monitor(std::nullopt, 1920)},
         {native("B", 1), native("C", 2)},
         {{"B", false, 200.0, 1, false}, {std::nullopt, false, 200.0, 2, false}}},
        {"a name match is not taken from the position",
         {monitor("Z", 0), monitor("W", 1920)},
         {native("W", 5)},
         {{"Z", false, 200.0, 5, false}, {"W", false, 200.0, 5, false}}},
        {"no screens at all", {monitor("A", 0)}, {}, {kDefaultA}},
        {"no monitors at all", {}, {native("A", 3)}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(picked(join_metrics(c.monitors, c.natives)), c.expected) << c.name;
    }
}

TEST(IslandMetrics, FrameAndScaleComeFromTheShellMonitor) {
    // The names differ, so the screen is joined by position and still must not affect the frame or
    // the scale. The negative x is that of a monitor left of the origin.
    auto list = join_metrics({{"DP-2", -2880, 120, 5120, 2880, 2.0}}, {native("other", 0)});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].frame.x, -2880);
    EXPECT_EQ(list[0].frame.y, 120);
    EXPECT_EQ(list[0].frame.width, 5120u);
    EXPECT_EQ(list[0].frame.height, 2880u);
    EXPECT_EQ(list[0].scale_factor, 2.0);
}

TEST(IslandMetrics, MonitorFrameIsInPhysicalPixels) {
    struct Case {
        int x, y, width, height, scale;
        ShellMonitor expected;
    };
    // Position and size are both multiplied by the scale: 1440x900 at x 1440 with scale 2 becomes
    // 2880x1800 at x 2880. Negative origins scale the same way, -1280 to -2560.
    const std::vector<Case> cases = {
        {0, 0, 1920, 1080, 1, {"M", 0, 0, 1920, 1080, 1.0}},
        {1440, 0, 1440, 900, 2, {"M", 2880, 0, 2880, 1800, 2.0}},
        {-1280, -200, 1280, 1024, 2, {"M", -2560, -400, 2560, 2048, 2.0}},
    };
    for (const auto& c : cases) {
        auto got = shell_monitor("M", c.x, c.y, c.width, c.height, c.scale);
        EXPECT_EQ(got.x, c.expected.x);
        EXPECT_EQ(got.y, c.expected.y);
        EXPECT_EQ(got.width, c.expected.width);
        EXPECT_EQ(got.height, c.expected.height);
        EXPECT_EQ(got.scale_factor, c.expected.scale_factor);
        EXPECT_EQ(got.name, "M");
    }
}

TEST(IslandMetrics, NativeRecordOfAScreen) {
    struct Case {
        const char* name;
        ScreenGeometry screen;
        double menu_bar;
        bool has_notch;
        bool built_in;
    };
    // Comparisons with a NaN are false, so the outcome of a plain maximum would depend on the
    // order of its arguments. The row using it requires the inset of 12 to win.
    const double nan = std::nan("");
    // The numbers are the screen's top, the work area's top and the top inset. The menu bar is the
    // larger of the inset and the band between the two tops, never below zero: 1107 - 1080 gives
    // 27, 40 - 100 gives 0, and a band of 24 with an inset of 37 gives 37. An inset above zero
    // means a notch. Built in follows from the output's name, where eDP, LVDS and DSI count and an
    // empty one does not.
    const std::vector<Case> cases = {
        {"no panel at the top", {"screen", "screen", 0, 0, 0}, 0, false, false},
        {"a 30 px top panel", {"HDMI-1", "HDMI-1", 0, 30, 0}, 30, false, false},
        {"screen below another", {"DP-1", "DP-1", 1080, 1107, 0}, 27, false, false},
        {"work area above the top counts as none", {"DP-1", "DP-1", 100, 40, 0}, 0, false, false},
        {"a top inset larger than the band", {"eDP-1", "eDP-1", 0, 24, 37}, 37, true, true},
        {"a band that is not a number is ignored", {"eDP-1", "eDP-1", 0, nan, 12}, 12, true, true},
        {"LVDS output", {"LVDS1", "LVDS1", 0, 0, 0}, 0, false, true},
        {"DSI output", {"DSI-1", "DSI-1", 0, 0, 0}, 0, false, true},
        {"external output", {"DP-3", "DP-3", 0, 0, 0}, 0, false, false},
        {"no output", {"virtual", "", 0, 0, 0}, 0, false, false},
    };
    for (const auto& c : cases) {
        NativeScreenMetrics got = native_metrics(c.screen);
        EXPECT_EQ(got.name, c.screen.name) << c.name;
        EXPECT_EQ(got.menu_bar_height, c.menu_bar) << c.name;
        EXPECT_EQ(got.has_notch, c.has_notch) << c.name;
        EXPECT_EQ(got.built_in, c.built_in) << c.name;
        // The width is the fixed 200 for all rows, with a notch or without, as the geometry holds
        // no width.
        EXPECT_EQ(got.notch_width, 200.0) << c.name;
    }
}

TEST(IslandMetrics, SerialisedRecord) {
    // The active flag, the notch flag and the notch width are left unset, so the expected text
    // also pins their defaults.
    IslandScreenMetrics m;
    m.name = "eDP-1";
    m.menu_bar_height = 27;
    m.is_built_in = true;
    m.scale_factor = 2;
    m.frame = {-10, 20, 2880, 1800};
    EXPECT_EQ(to_json(m),
              orvane::shell::Json::parse(R"({"name":"eDP-1","isActive":false,"hasNotch":false,
                  "notchWidth":200.0,"menuBarHeight":27.0,"isBuiltIn":true,"scaleFactor":2.0,
                  "frame":{"x":-10,"y":20,"width":2880,"height":1800}})"));
    // A missing name is written as null, not as an empty string.
    m.name.reset();
    EXPECT_TRUE(to_json(m)["name"].is_null());
}

TEST(IslandMetrics, ScreensAreReadOnlyOnTheMainThread) {
    // No thread of this test process runs the main loop.
    auto result = read_screen_metrics();
    // The result holds either the metrics or an error text. This must be an assertion that stops
    // the test, since std::get throws when the other alternative is held.
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), "NSScreen read must run on the main thread");
}

}  // namespace
