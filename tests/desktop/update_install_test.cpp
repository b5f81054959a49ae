// Updating the program as a user does, through its main window: a copy of the
// built program in a folder of its own is the installed one; the loopback
// update feed serves the next release (the same build, version 0.9.1), signed
// with a key made when the feed starts. A manual check from the about screen,
// the update card, the installation with its progress, "ready", and the
// restart, after which the program that runs is the new release. A feed that
// sends its headers slowly fails the check at its deadline. A genuine release
// that cannot run on this machine is refused, and the program stays.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "support/accessibility.h"
#include "support/display_shot.h"
#include "support/journey.h"

namespace {

using namespace orvane::testing::journey;
using namespace std::chrono_literals;

// The feed, paced so that the download's progress can be seen.
struct Feed {
    Child child;
    std::string url;
    std::string pubkey;

    explicit Feed(const std::string& start_mode = "none",
                  const std::string& artefact = ORVANE_NEXT_BINARY,
                  const std::string& version = "0.9.1") {
        child =
            Child::spawn({"node", source_path("tests/fakes/update-feed/server.mjs"), "--artefact",
                          artefact, "--version", version, "--mode", start_mode, "--pace", "25"},
                         {});
        Json hello = Json::parse(child.first_line(), nullptr, false);
        if (!hello.is_object()) {
            throw std::runtime_error("the fake update feed did not start");
        }
        url = hello["url"];
        pubkey = hello["pubkey"];
    }
    void mode(const std::string& m) { http_json("POST", url + "/__fake/mode", {{"mode", m}}); }
    bool asked_as(const std::string& version) { return asked_for("/linux/x86_64/" + version); }
    bool asked_for(const std::string& path) {
        for (const auto& request : http_json("GET", url + "/__fake/requests")) {
            if (request.value("path", "") == path) {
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

// A copy of the build's program in a folder of its own under a fresh home,
// asking `feed` for updates.
struct Installed {
    orvane::testing::TempDir home;
    Fakes fakes{source_path("tests/fixtures/journey-seed.json")};
    X x;
    fs::path installed = install_copy(home.path() / "install");
    Program program;

    explicit Installed(const Feed& feed)
        : program{home.path(),
                  fakes,
                  installed,
                  {"ORVANE_UPDATE_URL=" + feed.url, "ORVANE_UPDATE_PUBKEY=" + feed.pubkey}} {}

    // Starts the program and signs in; answers "" or what went wrong.
    std::string start_signed_in() {
        program.start();
        return sign_in(fakes, program, x);
    }
};

TEST(UpdateInstall, ManualCheckCardProgressReadyAndRestartIntoTheNewRelease) {
    // The feed answers with the running release itself, as a feed that always serves the
    // latest one does: that is nothing new, not a failure.
    Feed feed("same");
    Installed copy(feed);
    const fs::path& installed = copy.installed;
    Program& program = copy.program;
    orvane::testing::Accessibility a11y;
    ASSERT_EQ(copy.start_signed_in(), "") << program.errors();
    // The automatic check at start found nothing new.
    ASSERT_TRUE(spin_until([&] { return feed.asked_as("0.9.0"); })) << program.errors();
    const pid_t pid = program.pid();
    auto shows = [&](const char* role, const char* name) {
        return spin_until([&] { return a11y.has(pid, role, name); }, 30s);
    };

    // 1. A manual check from the about screen.
    ASSERT_TRUE(spin_until([&] { return a11y.press(pid, "link", "About"); }, 30s));
    // The automatic check's outcome stays the status: the latest release runs.
    ASSERT_TRUE(shows("push button", "Check again")) << program.errors();
    feed.mode("update");
    ASSERT_TRUE(a11y.press(pid, "push button", "Check again"));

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

    // 4. Ready: the installed file is the new release; the running one is
    // kept beside it until the new one has started.
    ASSERT_TRUE(shows("push button", "Restart to finish")) << program.errors();
    EXPECT_TRUE(orvane::testing::read_file(installed) ==
                orvane::testing::read_file(ORVANE_NEXT_BINARY));
    EXPECT_EQ(fs::status(installed).permissions(), fs::status(ORVANE_BINARY).permissions());
    const fs::path previous = installed.parent_path() / ".orvane.previous";
    EXPECT_TRUE(orvane::testing::read_file(previous) == before);

    // 5. The restart runs the new release in place of this one, which then
    // needs the previous one no more.
    ASSERT_TRUE(a11y.press(pid, "push button", "Restart to finish"));
    EXPECT_TRUE(spin_until([&] { return feed.asked_as("0.9.1"); }, 60s)) << program.errors();
    EXPECT_TRUE(program.running());
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), installed);
    EXPECT_TRUE(spin_until([&] { return !fs::exists(previous); }, 30s)) << program.errors();
    program.stop();
}

// The feed sends its headers one byte every 5 s: the check is given up 60 s
// after it started and shows as failed, and the next check runs.
TEST(UpdateInstall, ACheckOfAFeedSendingItsHeadersSlowlyFailsAtItsDeadline) {
    Feed feed("same");
    Installed copy(feed);
    Program& program = copy.program;
    orvane::testing::Accessibility a11y;
    ASSERT_EQ(copy.start_signed_in(), "") << program.errors();
    ASSERT_TRUE(spin_until([&] { return feed.asked_as("0.9.0"); })) << program.errors();
    const pid_t pid = program.pid();
    ASSERT_TRUE(spin_until([&] { return a11y.press(pid, "link", "About"); }, 30s));
    ASSERT_TRUE(spin_until([&] { return a11y.has(pid, "push button", "Check again"); }, 30s))
        << program.errors();

    feed.mode("slow-headers");
    ASSERT_TRUE(a11y.press(pid, "push button", "Check again"));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(spin_until([&] { return a11y.has(pid, "push button", "Retry"); }, 90s))
        << "still checking after 90 s\n"
        << program.errors();
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_GE(took, 55s);
    EXPECT_LT(took, 70s);

    feed.mode("update");
    ASSERT_TRUE(a11y.press(pid, "push button", "Retry"));
    EXPECT_TRUE(spin_until([&] { return a11y.has(pid, "push button", "Install & restart"); }, 30s))
        << program.errors();
    program.stop();
}

// Names in the folder of the installed program.
std::vector<std::string> folder_of(const fs::path& installed) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(installed.parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Whether an element of the program is named `wanted` or holds it in its text.
bool shows_text(orvane::testing::Accessibility& a11y, pid_t pid, const std::string& wanted) {
    return a11y.find(pid, [&](AtspiAccessible* element, const std::string&,
                              const std::string& name) {
        if (name == wanted) {
            return true;
        }
        AtspiText* text = atspi_accessible_get_text_iface(element);
        if (text == nullptr) {
            return false;
        }
        gchar* chars = atspi_text_get_text(text, 0, -1, nullptr);
        const bool found = chars != nullptr && std::string(chars).find(wanted) != std::string::npos;
        g_free(chars);
        g_object_unref(text);
        return found;
    });
}

// A genuinely signed release that this machine cannot run: a program for
// another architecture, or the next release cut short at 2 MB. Installing it
// fails with the error shown, and the program stays as it was and keeps
// running rather than restarting into a file it cannot run. The automatic
// check at start offers the release, so the update card may come up while the
// user signs in.
TEST(UpdateInstall, AReleaseThisMachineCannotRunIsNotInstalled) {
    std::string next = orvane::testing::read_file(ORVANE_NEXT_BINARY);
    std::string aarch64 = next;
    aarch64[18] = static_cast<char>(183);  // e_machine: AArch64
    aarch64[19] = 0;
    ASSERT_GT(next.size(), 2u * 1024 * 1024);
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"aarch64", aarch64},
        {"cut at 2 MB", next.substr(0, 2 * 1024 * 1024)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orvane::testing::TempDir release;
        fs::path file = release.path() / "orvane-release";
        std::ofstream(file, std::ios::binary) << c.bytes;
        Feed feed("update", file.string());
        Installed copy(feed);
        const fs::path& installed = copy.installed;
        Program& program = copy.program;
        orvane::testing::Accessibility a11y;
        const std::string before = orvane::testing::read_file(installed);
        ASSERT_EQ(copy.start_signed_in(), "") << program.errors();
        const pid_t pid = program.pid();
        ASSERT_TRUE(spin_until([&] { return a11y.press(pid, "link", "About"); }, 30s));
        ASSERT_TRUE(
            spin_until([&] { return a11y.press(pid, "push button", "Install update"); }, 60s))
            << program.errors();
        EXPECT_TRUE(spin_until([&] { return a11y.has(pid, "push button", "Retry"); }, 60s))
            << program.errors();
        EXPECT_TRUE(shows_text(a11y, pid, "Could not check for updates")) << program.errors();
        orvane::testing::save_display_shot(std::string("update-refused-") + c.name);
        EXPECT_TRUE(feed.asked_for("/download/orvane"));
        EXPECT_FALSE(a11y.has(pid, "push button", "Restart to finish"));
        EXPECT_TRUE(orvane::testing::read_file(installed) == before) << "the executable changed";
        EXPECT_EQ(folder_of(installed), std::vector<std::string>{"orvane"});
        EXPECT_TRUE(program.running());
        program.stop();
    }
}

// Each attack or stall of the feed, with the program quit (SIGTERM) in the middle of it.
// Another platform's file is refused at the check, before anything is fetched. The replay runs the
// next release (0.9.1) and is offered the genuine 0.9.0 file and signature as "9.9.9"; the other
// cases run 0.9.0 and are offered 0.9.1.
TEST(UpdateInstall, WhateverTheFeedDoesTheProgramStaysAsItWasAndQuitsAtOnce) {
    struct Case {
        const char* mode;
        bool press_install;  // the update card offers something to install
        const char* install_button;
    } cases[] = {
        {"replay", false, ""},
        {"other-platform", false, ""},
        {"redirect", false, ""},
        {"huge-feed", false, ""},
        {"slow-feed", false, ""},
        {"slow-headers", false, ""},
        {"endless", true, "Install & restart"},
        {"critical-slow", true, "Install 0.9.1 & restart"},
    };
    Fakes fakes{source_path("tests/fixtures/journey-seed.json")};
    orvane::testing::Accessibility a11y;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        orvane::testing::TempDir home;
        const bool replay = std::string(c.mode) == "replay";
        // The replay's feed serves the genuine 0.9.0 file, signed as 0.9.0.
        Feed feed(c.mode, replay ? ORVANE_BINARY : ORVANE_NEXT_BINARY, replay ? "0.9.0" : "0.9.1");
        fs::path installed = home.path() / "install" / "orvane";
        fs::create_directories(installed.parent_path());
        fs::copy_file(replay ? ORVANE_NEXT_BINARY : ORVANE_BINARY, installed);
        const std::string before = orvane::testing::read_file(installed);
        Program program{home.path(),
                        fakes,
                        installed,
                        {"ORVANE_UPDATE_URL=" + feed.url, "ORVANE_UPDATE_PUBKEY=" + feed.pubkey}};
        program.start();
        // The automatic check at start asks the feed.
        ASSERT_TRUE(spin_until([&] { return feed.asked_as(replay ? "0.9.1" : "0.9.0"); }, 60s))
            << program.errors();
        if (c.press_install) {
            ASSERT_TRUE(spin_until(
                [&] { return a11y.press(program.pid(), "push button", c.install_button); }, 60s))
                << program.errors();
            ASSERT_TRUE(spin_until([&] { return feed.asked_for("/download/orvane"); }, 30s));
        }
        // In the middle of it.
        spin_for(1500ms);
        EXPECT_FALSE(feed.asked_for("/download/orvane") && !c.press_install)
            << "fetched a file that should have been refused";
        ASSERT_TRUE(program.running()) << program.errors();
        auto asked = std::chrono::steady_clock::now();
        kill(program.pid(), SIGTERM);
        EXPECT_TRUE(spin_until([&] { return !program.running(); }, 5s))
            << "still running after SIGTERM\n"
            << program.errors();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
        program.stop(SIGKILL);
        EXPECT_TRUE(orvane::testing::read_file(installed) == before) << "the executable changed";
        EXPECT_EQ(folder_of(installed), std::vector<std::string>{"orvane"});
    }
}

// A download killed in the middle leaves its file beside the executable; the
// next start removes it.
TEST(UpdateInstall, AnUnfinishedDownloadLeftByAKilledRunIsRemovedAtTheNextStart) {
    orvane::testing::TempDir home;
    Fakes fakes{source_path("tests/fixtures/journey-seed.json")};
    Feed feed("none");
    fs::path installed = install_copy(home.path() / "install");
    fs::path leftover = installed.parent_path() / ".orvane.update-Q1w2E3";
    std::ofstream(leftover) << "half a download";
    Program program{home.path(),
                    fakes,
                    installed,
                    {"ORVANE_UPDATE_URL=" + feed.url, "ORVANE_UPDATE_PUBKEY=" + feed.pubkey}};
    program.start();
    EXPECT_TRUE(spin_until([&] { return !fs::exists(leftover); }, 30s)) << program.errors();
    EXPECT_EQ(folder_of(installed), std::vector<std::string>{"orvane"});
    program.stop();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    gtk_init(&argc, &argv);
    return RUN_ALL_TESTS();
}
