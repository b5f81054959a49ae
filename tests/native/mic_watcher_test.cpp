// The microphone-usage watcher: the call table, the choice of the capturing
// application, the events of a change, and the watcher's thread.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "mic_watcher/call_apps.h"
#include "mic_watcher/watcher.h"
#include "support/fake_audio_input.h"
#include "support/fake_system_audio.h"

namespace mw = orvane::mic_watcher;
using orvane::MicWatcherState;
using orvane::testing::eventually;

namespace {

TEST(MicWatcher, TheCallTableKeepsItsRowsAndNames) {
    auto table = mw::call_apps();
    ASSERT_EQ(table.size(), 13u);
    EXPECT_EQ(mw::app_for_bundle("com.microsoft.teams2"), "Teams");
    EXPECT_EQ(mw::app_for_bundle("com.microsoft.teams"), "Teams");
    // Bundle ids are compared with their letter case, so an upper-case spelling finds nothing.
    EXPECT_EQ(mw::app_for_bundle("US.ZOOM.XOS"), std::nullopt);
    for (const char* none :
         {"com.apple.FaceTime", "com.apple.Safari", "company.thebrowser.Browser"}) {
        for (const auto& row : table) {
            if (row.bundle_id == none) {
                // A row with one of these bundle ids must carry neither binaries nor desktop ids.
                EXPECT_TRUE(row.binaries.empty() && row.desktop_ids.empty()) << none;
            }
        }
    }
}

TEST(MicWatcher, ProcessesMapByBinaryThenByApplicationIdOrName) {
    struct Row {
        const char* binary;
        const char* app_id;
        const char* app_name;
        std::optional<std::string_view> app;
    };
    // The rows follow the order of decision: binary, then application id, then name. In the bwrap
    // row the binary is unknown and both other fields name an application; the id gives Discord
    // and the name zoom is not reached. Matching covers the whole string, so Zoom2 is not Zoom,
    // and empty fields match nothing.
    const Row rows[] = {
        {"zoom", "", "", "Zoom"},
        {"teams-for-linux", "", "", "Teams"},
        {"teams", "", "", "Teams"},
        {"Discord", "", "", "Discord"},
        {"slack", "", "", "Slack"},
        {"chrome", "", "Chromium input", "Chrome"},
        {"firefox-esr", "", "", "Firefox"},
        {"msedge", "", "", "Edge"},
        {"brave", "", "", "Brave"},
        {"whatsapp-for-linux", "", "", "WhatsApp"},
        // The binary decides before the identifiers.
        {"firefox", "com.slack.Slack", "", "Firefox"},
        // No known binary: the application id, then the name.
        {"python3", "com.slack.Slack", "", "Slack"},
        {"python3", "", "org.mozilla.firefox", "Firefox"},
        {"bwrap", "com.discordapp.Discord", "zoom", "Discord"},
        // Whole and case-sensitive.
        {"Zoom2", "", "", std::nullopt},
        {"FIREFOX", "", "", std::nullopt},
        {"parecord", "", "parecord", std::nullopt},
        {"", "", "", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(mw::app_for_process(row.binary, row.app_id, row.app_name), row.app)
            << row.binary << " " << row.app_id << " " << row.app_name;
    }
}

TEST(MicWatcher, TheFirstCallApplicationThatIsNotOursDecides) {
    // Leaves application id and name empty, so the binary alone decides in these rows.
    auto capture = [](const char* binary, bool ours = false) {
        return mw::Capture{ours, binary, "", ""};
    };
    struct Row {
        const char* name;
        std::optional<mw::UsageSnapshot> snapshot;
        std::optional<std::string> app;
    };
    // The flag in front of the list says whether the default input is running; when it is false,
    // even a capturing zoom gives no application. Otherwise the list is walked in order, passing
    // over our own captures and unknown binaries, so slack before zoom gives Slack. An unreadable
    // snapshot counts as no application.
    const Row rows[] = {
        {"unreadable", std::nullopt, std::nullopt},
        {"default input idle", mw::UsageSnapshot{false, {capture("zoom")}}, std::nullopt},
        {"one", mw::UsageSnapshot{true, {capture("zoom")}}, "Zoom"},
        {"two: the system's order", mw::UsageSnapshot{true, {capture("slack"), capture("zoom")}},
         "Slack"},
        {"unknown ones are skipped",
         mw::UsageSnapshot{true, {capture("arecord"), capture("parecord"), capture("zoom")}},
         "Zoom"},
        {"our own capture never counts",
         mw::UsageSnapshot{true, {capture("firefox", true), capture("discord")}}, "Discord"},
        {"only ours", mw::UsageSnapshot{true, {capture("zoom", true)}}, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(mw::current_app(row.snapshot), row.app) << row.name;
    }
}

// Writes changes as one string in their order, + for a start and - for an end. Every entry ends in
// a space, so the expected strings do too.
std::string text(const std::vector<mw::MicUsageChange>& changes) {
    std::string out;
    for (const auto& c : changes) {
        out += c.app + (c.active ? "+ " : "- ");
    }
    return out;
}

TEST(MicWatcher, ChangesAreReportedAsEndThenStart) {
    using O = std::optional<std::string>;
    struct Row {
        O last, current;
        const char* events;
    };
    // A swap closes the old application before it opens the new one. Equal values on both sides,
    // including none and none, give no event.
    const Row rows[] = {
        {O{}, O{}, ""},
        {O{}, "Zoom", "Zoom+ "},
        {"Zoom", O{}, "Zoom- "},
        {"Teams", "Teams", ""},
        {"Zoom", "Slack", "Zoom- Slack+ "},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(text(mw::changes(row.last, row.current)), row.events);
    }
}

// Answers the polls from a script; the last answer repeats.
class ScriptedProbe : public mw::UsageProbe {
  public:
    // The script must hold at least one answer, since poll() reads its front without a check.
    explicit ScriptedProbe(std::deque<std::optional<mw::UsageSnapshot>> script)
        : script_(std::move(script)) {}
    // Runs on the watcher's thread while the test reads polls(), so both take the mutex.
    std::optional<mw::UsageSnapshot> poll() override {
        std::lock_guard lock(mutex_);
        ++polls_;
        auto answer = script_.front();
        // The last answer is never removed; this keeps front() valid however often the watcher
        // polls.
        if (script_.size() > 1) {
            script_.pop_front();
        }
        return answer;
    }
    int polls() {
        std::lock_guard lock(mutex_);
        return polls_;
    }

  private:
    std::mutex mutex_;
    std::deque<std::optional<mw::UsageSnapshot>> script_;
    int polls_ = 0;
};

// Gathers events from the watcher's thread. The callback captures this, so the object has to
// outlive every call of it.
struct Events {
    std::mutex mutex;
    std::vector<mw::MicUsageChange> seen;
    mw::Emit emit() {
        return [this](const mw::MicUsageChange& change) {
            std::lock_guard lock(mutex);
            seen.push_back(change);
        };
    }
    std::string all() {
        std::lock_guard lock(mutex);
        return text(seen);
    }
};

// A snapshot with the default input running and one capture that is not ours, known by its binary
// alone.
mw::UsageSnapshot using_app(const char* binary) {
    return {true, {{false, binary, "", ""}}};
}

// The script traced: teams gives Teams+, teams-for-linux is Teams again and gives nothing, zoom
// gives Teams- Zoom+, slack ahead of zoom gives Zoom- Slack+, and the unreadable answer gives
// Slack-.
TEST(MicWatcher, TheTeamsPairIsNoChangeAndASwapIsTwoEvents) {
    auto probe = std::make_shared<ScriptedProbe>(std::deque<std::optional<mw::UsageSnapshot>>{
        using_app("teams"), using_app("teams-for-linux"), using_app("zoom"),
        mw::UsageSnapshot{true, {{false, "slack", "", ""}, {false, "zoom", "", ""}}},
        std::nullopt});
    MicWatcherState state(probe, std::chrono::milliseconds(1));
    Events events;
    ASSERT_EQ(mw::set_enabled(state, true, events.emit()), std::nullopt);
    // There are five answers, but the count rises inside poll(), before the watcher has dealt with
    // the answer. The sixth poll shows that the fifth answer has been handled.
    ASSERT_TRUE(eventually([&] { return probe->polls() >= 6; }));
    // Slack has already ended by the fifth answer, so disabling must not add a second Slack- to
    // the expected text.
    ASSERT_EQ(mw::set_enabled(state, false, events.emit()), std::nullopt);
    EXPECT_EQ(events.all(), "Teams+ Teams- Zoom+ Zoom- Slack+ Slack- ");
}

TEST(MicWatcher, EnablingTwiceStartsOneThreadAndDisablingTwiceIsHarmless) {
    auto probe =
        std::make_shared<ScriptedProbe>(std::deque<std::optional<mw::UsageSnapshot>>{std::nullopt});
    int spawned = 0;
    // Wraps the real spawn function to count starts. The counter is a plain int, so this relies on
    // set_enabled calling the function on the test's thread.
    MicWatcherState state(probe, std::chrono::milliseconds(1),
                          [&spawned](std::function<void()> body) {
                              ++spawned;
                              orvane::shell::spawn_detached(std::move(body));
                          });
    Events events;
    EXPECT_EQ(mw::set_enabled(state, true, events.emit()), std::nullopt);
    // Enabling again reports success but must leave the running thread alone, so the count stays
    // at 1.
    EXPECT_EQ(mw::set_enabled(state, true, events.emit()), std::nullopt);
    EXPECT_EQ(spawned, 1);
    EXPECT_EQ(mw::set_enabled(state, false, events.emit()), std::nullopt);
    EXPECT_EQ(mw::set_enabled(state, false, events.emit()), std::nullopt);
    // After a disable the next enable needs a new thread, which brings the count to 2.
    EXPECT_EQ(mw::set_enabled(state, true, events.emit()), std::nullopt);
    EXPECT_EQ(spawned, 2);
    mw::set_enabled(state, false, events.emit());
}

TEST(MicWatcher, AThreadThatCannotBeCreatedLeavesTheStateEmptyAndUsable) {
    auto probe =
        std::make_shared<ScriptedProbe>(std::deque<std::optional<mw::UsageSnapshot>>{std::nullopt});
    MicWatcherState state(probe, std::chrono::milliseconds(1), orvane::testing::refuse_thread);
    Events events;
    // The refusal comes back as text, not as an exception: what was attempted, then the system's
    // wording.
    EXPECT_EQ(mw::set_enabled(state, true, events.emit()),
              "spawn mic watcher: Resource temporarily unavailable");
    // The failed start must not leave a sender behind, so that the next enable begins from an
    // empty state.
    EXPECT_FALSE(state.sender.has_value());
    // The same state object gets a working spawn function, which proves that the failure did not
    // spoil it.
    state.spawn = orvane::shell::spawn_detached;
    EXPECT_EQ(mw::set_enabled(state, true, events.emit()), std::nullopt);
    // Success from set_enabled alone would not prove a running thread; a poll does.
    EXPECT_TRUE(eventually([&] { return probe->polls() > 0; }));
    mw::set_enabled(state, false, events.emit());
}

}  // namespace
