// Updating the program as a user does, through its main window: a copy of the
// built program in a folder of its own is the installed one; the loopback
// update feed serves the next release (the same build, version 0.9.1), signed
// with a key made when the feed starts. A manual check from the about screen,
// the update card, the installation with its progress, "ready", and the
// restart, after which the program that runs is the new release.
#include <gtest/gtest.h>

#include "support/accessibility.h"
#include "support/journey.h"

namespace {

using namespace orvane::testing::journey;
using namespace std::chrono_literals;

// The feed, paced so that the download's progress can be seen.
struct Feed {
    Child child;
    std::string url;
    std::string pubkey;

    Feed() {
        child = Child::spawn(
            {"node", source_path("tests/fakes/update-feed/server.mjs"), "--artefact",
             ORVANE_NEXT_BINARY, "--version", "0.9.1", "--mode", "none", "--pace", "25"},
            {});
        Json hello = Json::parse(child.first_line(), nullptr, false);
        if (!hello.is_object()) {
            throw std::runtime_error("the fake update feed did not start");
        }
        url = hello["url"];
        pubkey = hello["pubkey"];
    }
    void mode(const std::string& m) { http_json("POST", url + "/__fake/mode", {{"mode", m}}); }
    bool asked_as(const std::string& version) {
        for (const auto& request : http_json("GET", url + "/__fake/requests")) {
            if (request.value("path", "") == "/linux/x86_64/" + version) {
                return true;
            }
        }
        return false;
    }
};

// The build's program, copied alone to `dir`: the interface and the icons are
// packed into it, so the one file is the whole program.
fs::path install_copy(const fs::path& dir) {
    fs::create_directories(dir);
    fs::copy_file(ORVANE_BINARY, dir / "orvane");
    return dir / "orvane";
}

TEST(UpdateInstall, ManualCheckCardProgressReadyAndRestartIntoTheNewRelease) {
    orvane::testing::TempDir home;
    Fakes fakes{source_path("tests/fixtures/journey-seed.json")};
    Feed feed;
    X x;
    orvane::testing::Accessibility a11y;
    fs::path installed = install_copy(home.path() / "install");
    Program program{home.path(),
                    fakes,
                    installed,
                    {"ORVANE_UPDATE_URL=" + feed.url, "ORVANE_UPDATE_PUBKEY=" + feed.pubkey}};
    program.start();
    ASSERT_EQ(sign_in(fakes, program, x), "") << program.errors();
    // The automatic check at start found nothing.
    ASSERT_TRUE(spin_until([&] { return feed.asked_as("0.9.0"); })) << program.errors();
    const pid_t pid = program.pid();
    auto shows = [&](const char* role, const char* name) {
        return spin_until([&] { return a11y.has(pid, role, name); }, 30s);
    };

    // 1. A manual check from the about screen.
    ASSERT_TRUE(spin_until([&] { return a11y.press(pid, "link", "About"); }, 30s));
    ASSERT_TRUE(shows("push button", "Check for updates")) << program.errors();
    feed.mode("update");
    ASSERT_TRUE(a11y.press(pid, "push button", "Check for updates"));

    // 2. The update card offers the new release.
    ASSERT_TRUE(shows("push button", "Install & restart")) << program.errors();
    EXPECT_TRUE(a11y.has(pid, "push button", "Install update"));
    const std::string before = orvane::testing::read_file(installed);

    // 3. Installing shows the progress bar while the file comes in.
    ASSERT_TRUE(a11y.press(pid, "push button", "Install & restart"));
    EXPECT_TRUE(spin_until(
        [&] {
            return a11y.find(pid, [](AtspiAccessible*, const std::string& role,
                                     const std::string&) { return role == "progress bar"; });
        },
        30s));
    EXPECT_EQ(orvane::testing::read_file(installed), before) << "replaced before verification";

    // 4. Ready: the installed file is the new release.
    ASSERT_TRUE(shows("push button", "Restart to finish")) << program.errors();
    EXPECT_TRUE(orvane::testing::read_file(installed) ==
                orvane::testing::read_file(ORVANE_NEXT_BINARY));
    EXPECT_EQ(fs::status(installed).permissions(), fs::status(ORVANE_BINARY).permissions());

    // 5. The restart runs the new release in place of this one.
    ASSERT_TRUE(a11y.press(pid, "push button", "Restart to finish"));
    EXPECT_TRUE(spin_until([&] { return feed.asked_as("0.9.1"); }, 60s)) << program.errors();
    EXPECT_TRUE(program.running());
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), installed);
    program.stop();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    gtk_init(&argc, &argv);
    return RUN_ALL_TESTS();
}
