// Which launch arguments are links of the program's own scheme.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/deep_link.h"

using orvane::shell::deep_link_urls;

namespace {

struct Case {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must differ from row to row.
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> expected;
};

// Carries no state of its own; it exists to hand each table row to the parameterized test.
class DeepLinkArgs : public ::testing::TestWithParam<Case> {};

TEST_P(DeepLinkArgs, KeepsOnlyLinksOfTheSchemeInOrder) {
    // Whole vectors are compared, so a missing, extra, reordered or altered link fails.
    EXPECT_EQ(deep_link_urls(GetParam().args, {"orvane"}), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeepLinkArgs,
    ::testing::Values(
        Case{"no_arguments", {"orvane"}, {}},
        Case{"program_name_is_never_a_link", {"orvane://settings/api-keys"}, {}},
        Case{"one_link", {"orvane", "orvane://settings/api-keys"}, {"orvane://settings/api-keys"}},
        Case{"scheme_case_ignored", {"orvane", "ORVANE://meetings/a"}, {"ORVANE://meetings/a"}},
        Case{"options_and_files_ignored",
             {"orvane", "--verbose", "/tmp/file", "orvane:x", "-x"},
             {"orvane:x"}},
        Case{"other_schemes_ignored",
             {"orvane", "https://example.test", "file:///etc/passwd", "orvanex://a", "xorvane://a"},
             {}},
        Case{"no_scheme", {"orvane", ":orvane", "orvane", "settings/api-keys"}, {}},
        Case{"control_characters_refused", {"orvane", "orvane://a\nb", "orvane://a\tb"}, {}},
        Case{"several_in_order",
             {"orvane", "orvane://meetings/b", "x", "orvane://meetings/a"},
             {"orvane://meetings/b", "orvane://meetings/a"}},
        Case{"overlong_refused", {"orvane", "orvane://" + std::string(9000, 'a')}, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(DeepLinkArgs, NoSchemesConfiguredMeansNoLinks) {
    EXPECT_TRUE(deep_link_urls({"orvane", "orvane://a"}, {}).empty());
}

}  // namespace
