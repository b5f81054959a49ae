// The dictation benchmark's reading of the stages the program logs.

#include "support/logged_stages.h"

#include <gtest/gtest.h>

namespace {

using orvane::testing::logged_stages;
using orvane::testing::Stages;

// Lines as a run of the program prints them: the page's console and the host.
constexpr const char* kOutput =
    "orvane-app://localhost/assets/runtime-DBVsRrJu.js:45:7444: CONSOLE INFO [dictation] timings "
    "{\"sessionId\":\"bBvjW0x4TJcaH31TfE1m6\",\"outcome\":\"completed\",\"readyMs\":954,"
    "\"firstTextMs\":4306,\"heldMs\":3968,\"finalizeMs\":350,\"refineMs\":null,\"insertMs\":271,"
    "\"releaseToEndMs\":621,\"stages\":{\"tailMs\":310,\"speechFinalMs\":17,\"rewriteMs\":10,"
    "\"recordMs\":5,\"secureFieldMs\":null,\"typingMs\":218}}\n"
    "[insertion] stages: secure-field question 3.1 ms, caret before 0.0 ms, main-thread hop "
    "10.4 ms, keymap plan 1.2 ms, typing 8.6 ms, confirmation 41.5 ms, whole 98.2 ms\n"
    "orvane-app://localhost/assets/runtime-DBVsRrJu.js:45:7444: CONSOLE INFO [dictation] timings "
    "{\"sessionId\":\"x2\",\"outcome\":\"cancelled\",\"insertMs\":1,\"stages\":{\"tailMs\":1}}\n"
    "orvane-app://localhost/assets/runtime-DBVsRrJu.js:45:7444: CONSOLE INFO [dictation] timings "
    "{\"sessionId\":\"x3\",\"outcome\":\"completed\",\"insertMs\":30,\"stages\":{\"tailMs\":303,"
    "\"typingMs\":25}} (runtime.js:45)\n"
    "[dictation] timings {not json\n";

// Of the four page messages in the sample, two are completed, one is cancelled and one breaks off
// after its opening brace. The expected lists hold the completed ones alone, so the cancelled
// run's tailMs and insertMs of 1 must stay out, and the broken line must not stop the reading.
TEST(LoggedStages, ReadsThePagesAndTheHostsStagesOfCompletedDictations) {
    Stages stages = logged_stages(kOutput);
    // Values follow the order of the output. The 303 comes from x3, whose JSON has the text
    // (runtime.js:45) behind it, so trailing text must not spoil the parse.
    EXPECT_EQ(stages["page tailMs"], (std::vector<double>{310, 303}));
    EXPECT_EQ(stages["page typingMs"], (std::vector<double>{218, 25}));
    // In the message insertMs stands beside the stages object, not in it, yet it is filed under
    // the same "page " prefix.
    EXPECT_EQ(stages["page insertMs"], (std::vector<double>{271, 30}));
    // x3 does not name this stage, so the list has one entry. Lists of different stages therefore
    // cannot be matched up by index.
    EXPECT_EQ(stages["page speechFinalMs"], (std::vector<double>{17}));
    EXPECT_EQ(stages.count("page secureFieldMs"), 0u);  // null: not asked
    // Host names keep their spaces and hyphens as printed before the number.
    EXPECT_EQ(stages["host secure-field question"], (std::vector<double>{3.1}));
    EXPECT_EQ(stages["host main-thread hop"], (std::vector<double>{10.4}));
    EXPECT_EQ(stages["host confirmation"], (std::vector<double>{41.5}));
    EXPECT_EQ(stages["host whole"], (std::vector<double>{98.2}));
}

}  // namespace
