// The bridge's message reader: limits on size and nesting, and every malformed
// message turned into the text the page receives.
#include "shell/message.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using orvane::shell::BridgeCall;
using orvane::shell::Json;
using orvane::shell::read_call;

// Gives well-formed JSON at whatever depth is asked for, so that depth alone can be the ground for
// refusal: arrays(3) is "[[[]]]".
std::string arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Both parameters are pasted in as raw JSON, without quoting or escaping. That is what lets a case
// pass "\"true\"" for top and get a text where the reader wants a boolean.
std::string message(const std::string& args, const std::string& top = "true") {
    return "{\"cmd\":\"tray_set_title\",\"args\":" + args + ",\"top\":" + top + "}";
}

struct Refused {
    const char* name;
    std::string text;
    // Only the beginning of the answer is compared, so a case can stop before a part that varies,
    // as the size case does after "larger than".
    std::string starts_with;
};

TEST(BridgeMessage, MalformedMessagesBecomeTheCallsErrorAnswer) {
    // The title of 64u << 20 is 67,108,864 characters, so the braces and keys around it push the
    // whole message past 64 MiB. The deep cases would cost a reader that recurses once per level a
    // stack frame for each of up to a million brackets.
    const Refused cases[] = {
        {"nested 100,000 deep", message("{\"title\":" + arrays(100'000) + "}"),
         "malformed call: nested deeper than 64 levels"},
        {"nested 1,000,000 deep", message(arrays(1'000'000)),
         "malformed call: nested deeper than 64 levels"},
        {"a 64 MiB title", message("{\"title\":\"" + std::string(64u << 20, 'x') + "\"}"),
         "malformed call: message larger than"},
        {"the top-level flag as a text", message("{\"title\":\"t\"}", "\"true\""),
         "call refused: not from the program's own page"},
        {"no top-level flag", "{\"cmd\":\"tray_set_title\",\"args\":{}}",
         "call refused: not from the program's own page"},
        {"a command name that is not a text", "{\"cmd\":7,\"top\":true}",
         "malformed call: no command name"},
        {"not JSON", "{\"cmd\":\"x\",", "malformed call: not JSON"},
        {"not an object", "[1,2]", "malformed call: not an object"},
    };
    for (const auto& c : cases) {
        auto read = read_call(c.text);
        // A refusal is the string alternative of the result. The check has to stop the test,
        // because std::get on the other alternative throws.
        ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.name;
        EXPECT_TRUE(std::get<std::string>(read).starts_with(c.starts_with))
            << c.name << ": " << std::get<std::string>(read);
    }
}

TEST(BridgeMessage, NestingUpToTheLimitIsAccepted) {
    // The call's object and its arguments take two of the 64 levels.
    auto read = read_call(message("{\"title\":" + arrays(62) + "}"));
    // The streamed std::get is evaluated only when the assertion fails, which is when the string
    // alternative is the one held.
    ASSERT_TRUE(std::holds_alternative<BridgeCall>(read)) << std::get<std::string>(read);
    EXPECT_EQ(std::get<BridgeCall>(read).command, "tray_set_title");
    // One array more makes 63 + 2 = 65 levels, the first depth that is refused.
    EXPECT_FALSE(
        std::holds_alternative<BridgeCall>(read_call(message("{\"title\":" + arrays(63) + "}"))));
}

TEST(BridgeMessage, ChannelObjectsGiveTheirCallbackId) {
    EXPECT_EQ(orvane::shell::channel_callback(Json{{"__ORVANE_CHANNEL__", 7}}), 7);
    EXPECT_EQ(orvane::shell::channel_callback(Json{{"__ORVANE_CHANNEL__", "7"}}), std::nullopt);
    // This is 2^64 - 1, the largest unsigned 64-bit number. It must give no id rather than wrap:
    // converted to a signed 64-bit integer it would become -1.
    EXPECT_EQ(orvane::shell::channel_callback(
                  Json::parse("{\"__ORVANE_CHANNEL__\":18446744073709551615}")),
              std::nullopt);
    EXPECT_EQ(orvane::shell::channel_callback(Json(5)), std::nullopt);
}

}  // namespace
