#include "shell/sent_keys.h"

#include <gtest/gtest.h>

#include <vector>

using orvane::shell::SentKeyLog;
using namespace std::chrono_literals;

namespace {

struct Event {
    unsigned keycode;
    bool pressed;
    bool synthetic;
};

struct Case {
    const char* name;
    std::vector<Event> sent;  // keycode and direction only
    std::vector<Event> read;
    std::vector<bool> ours;
};

class SentKeys : public ::testing::TestWithParam<Case> {};

TEST_P(SentKeys, ASyntheticEventIsOursOnlyWhenWeSentIt) {
    const auto& c = GetParam();
    auto now = SentKeyLog::Clock::now();
    SentKeyLog::Reader reader;
    for (const auto& e : c.sent) {
        SentKeyLog::record(e.keycode, e.pressed, now);
    }
    std::vector<bool> got;
    for (const auto& e : c.read) {
        got.push_back(reader.ours(e.keycode, e.pressed, e.synthetic, now));
    }
    EXPECT_EQ(got, c.ours);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SentKeys,
    ::testing::Values(Case{"our_typing",
                           {{50, 1, 1}, {38, 1, 1}, {38, 0, 1}, {50, 0, 1}},
                           {{50, 1, 1}, {38, 1, 1}, {38, 0, 1}, {50, 0, 1}},
                           {true, true, true, true}},
                      // Another program's synthetic shortcut while we type nothing.
                      Case{"another_programs_keys",
                           {},
                           {{64, 1, 1}, {40, 1, 1}, {40, 0, 1}, {64, 0, 1}},
                           {false, false, false, false}},
                      // The user's keyboard is never ours, even when it presses our key.
                      Case{"keyboard_event", {{38, 1, 1}}, {{38, 1, 0}, {38, 1, 1}}, {false, true}},
                      // Another program's key between ours: ours still match in order.
                      Case{"interleaved",
                           {{38, 1, 1}, {38, 0, 1}, {39, 1, 1}, {39, 0, 1}},
                           {{38, 1, 1}, {64, 1, 1}, {38, 0, 1}, {39, 1, 1}, {64, 0, 1}, {39, 0, 1}},
                           {true, false, true, true, false, true}},
                      // The server drops the release of a key that is not down.
                      Case{"dropped_releases",
                           {{64, 0, 1}, {37, 0, 1}, {38, 1, 1}, {38, 0, 1}},
                           {{38, 1, 1}, {38, 0, 1}},
                           {true, true}},
                      // Each sent event matches once: a second copy is somebody else's.
                      Case{"matched_once", {{38, 1, 1}}, {{38, 1, 1}, {38, 1, 1}}, {true, false}}),
    [](const auto& info) { return info.param.name; });

TEST(SentKeyLog, EventsSentBeforeAListenerBeganAreNotExpected) {
    auto now = SentKeyLog::Clock::now();
    SentKeyLog::record(38, true, now);
    SentKeyLog::Reader reader;
    EXPECT_FALSE(reader.ours(38, true, true, now));
}

TEST(SentKeyLog, AnEventUnreadForTooLongIsForgotten) {
    auto now = SentKeyLog::Clock::now();
    SentKeyLog::Reader reader;
    SentKeyLog::record(38, true, now);
    EXPECT_FALSE(reader.ours(38, true, true, now + SentKeyLog::kMaxAge + 1s));
}

}  // namespace
