// A user's day on the real desktop, end to end: the program as built, signed
// in through its sign-in screen, dictating with Alt+D into a window of another
// application while speech plays into the virtual microphone. The speech
// service, the back-end and the language model are the loopback fakes.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "secrets/secrets.h"
#include "support/clipboard_client.h"
#include "support/display_shot.h"
#include "support/journey_main.h"
#include "support/text_io.h"
#include "support/typing_target.h"

#include <signal.h>

#include <cstdint>
#include <cstdlib>

namespace {

using namespace orvane::testing::journey;
using namespace std::chrono_literals;

constexpr const char* kIdentifier = "app.orvane.desktop";

// Everything the journey shares: the fakes, the program, the keyboard.
struct World {
    orvane::testing::TempDir home;
    Fakes fakes{source_path("tests/fixtures/journey-seed.json")};
    X x;
    orvane::testing::XKeys keys;
    Program program{home.path(), fakes};
    fs::path wav;
};
World* g_world = nullptr;

// Watches the desktop while a dictation runs: whether the target lost the
// focus at any moment and whether the island came on screen.
struct Watch {
    Window target = 0;
    bool focus_lost = false;
    bool island_shown = false;
    void operator()() {
        World& w = *g_world;
        if (w.x.active() != target) {
            focus_lost = true;
        }
        if (auto island = w.program.island(w.x); island && w.x.viewable(*island)) {
            island_shown = true;
        }
    }
};

// Dictates into `target` and waits until it shows `expected` (or the time runs out).
Watch dictate_into(Target& target, const std::string& expected) {
    World& w = *g_world;
    Watch watch{target.xid()};
    EXPECT_TRUE(target.focus(w.x));
    dictate(w.keys, w.wav, [&] { watch(); });
    spin_until(
        [&] {
            watch();
            return target.text() == expected;
        },
        20s);
    return watch;
}

// The record the back-end received for the dictation whose final text is `text`.
std::optional<Json> record_with_text(const std::string& text, std::size_t from = 0) {
    for (const auto& record : g_world->fakes.end_sessions(from)) {
        if (record.value("finalText", "") == text) {
            return record;
        }
    }
    return std::nullopt;
}

// The loud stretches of a mono 16-bit recording at `rate`: a stretch ends
// after `gap` of quiet.
std::vector<std::pair<double, double>> loud_stretches(const std::string& samples, int rate,
                                                      double threshold, double gap) {
    std::vector<std::pair<double, double>> stretches;
    const auto* data = reinterpret_cast<const std::int16_t*>(samples.data());
    std::size_t count = samples.size() / 2;
    for (std::size_t i = 0; i < count; ++i) {
        if (std::abs(data[i] / 32768.0) < threshold) {
            continue;
        }
        double at = static_cast<double>(i) / rate;
        if (stretches.empty() || at - stretches.back().second > gap) {
            stretches.emplace_back(at, at);
        } else {
            stretches.back().second = at;
        }
    }
    return stretches;
}

// The speaker's monitor is recorded through the first two dictations after
// start-up: each start sound is heard while the keys are held and each stop
// sound soon after the release, every one whole. (First in this file, so that
// its first dictation is the program's first.)
TEST(Journey, TheStartAndStopSoundsAreHeard) {
    World& w = *g_world;
    ASSERT_TRUE(w.program.running()) << w.program.errors();
    const fs::path recording = w.home.path() / "speaker.raw";
    fs::remove(recording);
    constexpr int kRate = 16000;
    Child recorder =
        Child::spawn({"parec", "--device=orvane_speaker.monitor", "--raw", "--format=s16le",
                      "--rate=16000", "--channels=1", "--latency-msec=20"},
                     {}, recording);
    // The recording runs before the keys go down. Its start is reckoned from what it holds, so
    // the moments below are early by no more than the little the recorder has not written yet.
    ASSERT_TRUE(spin_until(
        [&] { return fs::exists(recording) && fs::file_size(recording) >= kRate / 5; }, 10s));
    const auto origin =
        Clock::now() - std::chrono::milliseconds(fs::file_size(recording) * 1000 / 2 / kRate);
    auto since_origin = [&](Clock::time_point at) {
        return std::chrono::duration<double>(at - origin).count();
    };
    // The user takes a while before the first dictation, as users do: the sounds have waited
    // loaded that long.
    spin_for(10s);
    // The press and the release of each dictation, where its two sounds belong.
    std::vector<double> moments;
    for (int dictation = 0; dictation < 2; ++dictation) {
        w.fakes.script_speech({"Send", " it", " to", " or", " vane"});
        const std::string expected = "Send it to Orvane";
        Target target("journey-notes");
        ASSERT_TRUE(target.focus(w.x));
        moments.push_back(since_origin(Clock::now()));
        moments.push_back(since_origin(dictate(w.keys, w.wav, [] {})));
        spin_until([&] { return target.text() == expected; }, 20s);
        EXPECT_EQ(target.text(), expected) << w.program.errors();
    }
    // Long enough for a stop sound that comes late to be heard, and so seen to be late.
    spin_for(3000ms);
    recorder.stop();
    auto stretches = loud_stretches(orvane::testing::read_file(recording), kRate, 0.05, 0.3);
    std::string heard = "pressed and released about";
    for (double moment : moments) {
        heard += " " + std::to_string(moment) + "s";
    }
    heard += "; heard";
    for (const auto& [from, to] : stretches) {
        heard += " " + std::to_string(from) + "-" + std::to_string(to) + "s";
    }
    std::printf("%s\n", heard.c_str());
    ASSERT_EQ(stretches.size(), moments.size()) << heard << "\n" << w.program.errors();
    for (std::size_t i = 0; i < moments.size(); ++i) {
        const auto [from, to] = stretches[i];
        // The start sound while the keys are held, the stop sound within 3 s of the release.
        // Recording begins during the hold (4 s here), once the microphone gave its first audio
        // and the speech key is in hand; the release ends it at once. Beside a parallel test
        // run (load 20-27 on 8 cores) the start sound came 0.3-2.6 s after the press and the
        // stop sound 0.1-0.9 s after the release, each from a fresh load of its element (up to
        // 1.4 s of that at the heaviest); at load 33 the program itself fell behind and they
        // came 2-4 s late. Played from an element that had waited since loading, the first
        // sound came as late as that wait (over 10 s here) and the others not at all or cut.
        const double before = i % 2 == 0 ? moments[i + 1] : moments[i] + 3.0;
        EXPECT_GT(from, moments[i]) << i << ": " << heard;
        EXPECT_LT(from, before) << i << ": " << heard;
        // Whole: each sound is 45 ms and stays above the threshold for its first 42 ms; a play
        // that lost its start left 6-20 ms.
        EXPECT_GT(to - from, 0.035) << i << ": " << heard;
        EXPECT_LT(to - from, 0.060) << i << ": " << heard;
    }
}

TEST(Journey, DictationLandsRewrittenInTheFocusedWindowWithOneRecord) {
    World& w = *g_world;
    ASSERT_TRUE(w.program.running()) << w.program.errors();
    // The speech service hears a dictionary variant and a snippet trigger.
    w.fakes.script_speech({"Send", " it", " to", " or", " vane", " at", " my", " address"});
    const std::string expected = "Send it to Orvane at 1 Main Street";
    std::size_t sessions_before = w.fakes.speech_sessions().size();
    Target target("journey-notes");

    Watch watch = dictate_into(target, expected);
    EXPECT_EQ(target.text(), expected) << w.program.errors();
    EXPECT_FALSE(watch.focus_lost) << "the target lost the keyboard focus";
    EXPECT_TRUE(watch.island_shown) << "the island never showed the dictation";

    // The service received the spoken audio, at 16 kHz.
    Json sessions = w.fakes.speech_sessions();
    ASSERT_EQ(sessions.size(), sessions_before + 1) << sessions.dump();
    const Json& session = sessions.back();
    EXPECT_EQ(session["config"]["sample_rate"], 16000) << session.dump();
    EXPECT_EQ(session["config"]["audio_format"], "pcm_s16le") << session.dump();
    EXPECT_TRUE(session["audio"]["hasSound"].get<bool>()) << session.dump();
    EXPECT_GT(session["audio"]["durationMs"].get<double>(), 1500.0) << session.dump();

    // One record reaches the back-end, and only one.
    ASSERT_TRUE(spin_until([&] { return record_with_text(expected).has_value(); }, 20s));
    spin_for(1500ms);
    std::size_t copies = 0;
    for (const auto& record : w.fakes.end_sessions()) {
        copies += record.value("finalText", "") == expected ? 1 : 0;
    }
    EXPECT_EQ(copies, 1u);
    Json record = *record_with_text(expected);
    EXPECT_EQ(record["status"], "done") << record.dump();
    EXPECT_EQ(record["profileId"], "profile-default") << record.dump();
    EXPECT_EQ(record["insertMethod"], "typed") << record.dump();
    // Made with a key the back-end minted: the record names that session.
    EXPECT_EQ(record["sttSource"], "discovery") << record.dump();
    EXPECT_FALSE(record.value("sessionId", "").empty()) << record.dump();
    EXPECT_EQ(record["targetApp"]["bundleId"], "journey-notes") << record.dump();
    EXPECT_EQ(record["llmTokens"], 0) << record.dump();
    // ISO 8601 times of one format compare as text.
    EXPECT_LT(record.value("startedAt", ""), record.value("endedAt", "")) << record.dump();
}

TEST(Journey, CleanupOnLandsTheModelsAnswerAskedWithTheProfilesInstruction) {
    World& w = *g_world;
    ASSERT_TRUE(w.program.running()) << w.program.errors();
    orvane::secrets::set(kIdentifier, "anthropic", Fakes::kLlmKey);
    w.fakes.script_speech({"see", " you", " soon", " at", " my", " address"});
    w.fakes.script_llm({"See you soon", " at 1 Main Street!"});
    std::size_t llm_before = w.fakes.llm_requests().size();
    // A chat application: the user's "Chat" profile cleans up with the model.
    Target chat("slack", "Chat");

    Watch watch = dictate_into(chat, "See you soon at 1 Main Street!");
    EXPECT_EQ(chat.text(), "See you soon at 1 Main Street!") << w.program.errors();
    EXPECT_FALSE(watch.focus_lost);

    Json requests = w.fakes.llm_requests();
    ASSERT_EQ(requests.size(), llm_before + 1) << requests.dump();
    const Json& request = requests.back();
    EXPECT_EQ(request["headers"]["apiKey"], Fakes::kLlmKey);
    EXPECT_NE(request["body"].dump().find("Answer in a friendly tone and keep it short."),
              std::string::npos)
        << request["body"].dump();
    // The model cleans the rewritten text, not the raw transcript.
    EXPECT_NE(request["body"]["messages"].dump().find("see you soon at 1 Main Street"),
              std::string::npos)
        << request["body"]["messages"].dump();

    ASSERT_TRUE(spin_until(
        [&] { return record_with_text("See you soon at 1 Main Street!").has_value(); }, 20s));
    Json record = *record_with_text("See you soon at 1 Main Street!");
    EXPECT_EQ(record["profileId"], "profile-chat") << record.dump();
    EXPECT_GT(record["llmTokens"].get<int>(), 0) << record.dump();
}

TEST(Journey, ARecordWaitingInTheOutboxSurvivesAKillAndIsDeliveredAfterRestart) {
    World& w = *g_world;
    ASSERT_TRUE(w.program.running()) << w.program.errors();
    // The back-end refuses records: the finished dictation stays in the outbox.
    w.fakes.backend_fault({{"path", "/trpc/dictation.endSession"}, {"status", 503}});
    w.fakes.script_speech({"kept", " for", " later"});
    Target target("journey-notes");
    dictate_into(target, "kept for later");
    ASSERT_EQ(target.text(), "kept for later");
    fs::path outbox = w.program.data_file("dictation-outbox.json");
    ASSERT_TRUE(spin_until(
        [&] {
            return orvane::testing::read_file(outbox).find("kept for later") != std::string::npos;
        },
        20s));

    // The back-end goes down altogether, and the program is killed outright.
    w.fakes.backend_fault({{"path", "/"}, {"close", true}});
    w.program.stop(SIGKILL);
    EXPECT_NE(orvane::testing::read_file(outbox).find("kept for later"), std::string::npos);

    // Back up: the restarted program, still signed in, delivers the record.
    w.fakes.backend_clear_faults();
    std::size_t from = w.fakes.backend_requests().size();
    w.program.start();
    ASSERT_TRUE(
        spin_until([&] { return record_with_text("kept for later", from).has_value(); }, 60s))
        << w.program.errors();
    EXPECT_TRUE(spin_until(
        [&] {
            return orvane::testing::read_file(outbox).find("kept for later") == std::string::npos;
        },
        20s))
        << "the delivered record is still in the outbox";
    EXPECT_FALSE(g_world->fakes.saw("POST", "/api/auth/sign-in/email", from))
        << "the restarted program had to sign in again";
}

using orvane::testing::accessibility_bus_present;

// The focus moves from a text view to a password entry of the same window
// while the released dictation is finalized: the text is pasted into the
// password entry, never typed there as keys.
TEST(Journey, FocusMovedToAPasswordEntryAfterTheReleaseGetsThePaste) {
    World& w = *g_world;
    ASSERT_TRUE(w.program.running()) << w.program.errors();
    if (!accessibility_bus_present()) {
        GTEST_SKIP() << "no accessibility bus in this environment";
    }
    orvane::testing::TargetProcess target("journey-form", "JourneyForm");
    // The target registers with the accessibility registry shortly after its start.
    ASSERT_TRUE(target.focus("password"));
    ASSERT_TRUE(spin_until(
        [] { return orvane::platform::is_secure_field(orvane::platform::system_desktop()); }, 10s));
    ASSERT_TRUE(target.focus("text"));
    w.fakes.script_speech({"open", " sesame"});

    auto released = dictate(w.keys, w.wav, [] {});
    spin_until([&] { return Clock::now() >= released + 150ms; });
    target.ask("focus password");
    EXPECT_EQ(target.wait_text("password", "open sesame"), "open sesame") << w.program.errors();
    EXPECT_EQ(target.ask("get")["text"], "");
    ASSERT_TRUE(spin_until([&] { return record_with_text("open sesame").has_value(); }, 20s));
    EXPECT_EQ((*record_with_text("open sesame"))["insertMethod"], "clipboard");
}

// Whether the process `pid` is stopped (by a signal).
bool stopped(pid_t pid) {
    std::string stat = orvane::testing::read_file("/proc/" + std::to_string(pid) + "/stat");
    auto end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'T';
}

// Dictates into the password entry of `target` (so the text is pasted), with
// the target stopping itself as the text goes on the clipboard, before it
// handles the paste shortcut. Answers once it is stopped.
bool dictate_into_stopping_window(orvane::testing::TargetProcess& target) {
    World& w = *g_world;
    if (!target.focus("password") ||
        !spin_until(
            [] { return orvane::platform::is_secure_field(orvane::platform::system_desktop()); },
            10s) ||
        target.ask("stop-at-clipboard-change")["ok"] != true) {
        return false;
    }
    dictate(w.keys, w.wav, [] {});
    return spin_until([&] { return stopped(target.pid()); }, 30s);
}

// The window stops for 12 s before it reads the pasted text, past any time
// the paste might be given: the text lands once, and the record says done,
// never failed.
TEST(Journey, AWindowBusyPastTenSecondsGetsThePasteOnceAndItIsRecordedDone) {
    World& w = *g_world;
    ASSERT_TRUE(w.program.running()) << w.program.errors();
    if (!accessibility_bus_present()) {
        GTEST_SKIP() << "no accessibility bus in this environment";
    }
    orvane::testing::TargetProcess target("journey-busy", "JourneyBusy");
    w.fakes.script_speech({"busy", " window"});
    std::size_t from = w.fakes.backend_requests().size();
    ASSERT_TRUE(dictate_into_stopping_window(target)) << w.program.errors();
    spin_for(12s);
    kill(target.pid(), SIGCONT);
    EXPECT_EQ(target.wait_text("password", "busy window"), "busy window") << w.program.errors();
    ASSERT_TRUE(spin_until([&] { return record_with_text("busy window", from).has_value(); }, 20s));
    Json record = *record_with_text("busy window", from);
    EXPECT_EQ(record["status"], "done") << record.dump();
    EXPECT_FALSE(record.contains("failureReason")) << record.dump();
    spin_for(500ms);
    EXPECT_EQ(target.ask("get")["password"], "busy window");
}

// The clipboard's text as its owner answers it now; empty when there is none.
std::string clipboard_text() {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
}

// Ctrl+V means something else in the window: the text it never read is not
// told inserted; the record says it was left on the clipboard, and it is
// there, ready to paste.
TEST(Journey, APasteTheWindowNeverReadsIsToldOnTheClipboardNotInserted) {
    World& w = *g_world;
    ASSERT_TRUE(w.program.running()) << w.program.errors();
    if (!accessibility_bus_present()) {
        GTEST_SKIP() << "no accessibility bus in this environment";
    }
    orvane::testing::TargetProcess target("journey-deaf", "JourneyDeaf");
    ASSERT_EQ(target.ask("ignore-paste")["ok"], true);
    ASSERT_TRUE(target.focus("password"));
    ASSERT_TRUE(spin_until(
        [] { return orvane::platform::is_secure_field(orvane::platform::system_desktop()); }, 10s));
    w.fakes.script_speech({"kept", " aside"});
    std::size_t from = w.fakes.backend_requests().size();
    dictate(w.keys, w.wav, [] {});
    EXPECT_TRUE(spin_until([] { return clipboard_text() == "kept aside"; }, 20s));
    spin_for(300ms);
    orvane::testing::save_display_shot("journey-paste-left-on-clipboard");
    ASSERT_TRUE(spin_until([&] { return record_with_text("kept aside", from).has_value(); }, 20s));
    Json record = *record_with_text("kept aside", from);
    EXPECT_EQ(record["status"], "done") << record.dump();
    EXPECT_EQ(record["insertMethod"], "clipboard") << record.dump();
    EXPECT_EQ(record.value("failureReason", ""), "left_on_clipboard") << record.dump();
    EXPECT_EQ(target.ask("get")["password"], "");
    EXPECT_EQ(clipboard_text(), "kept aside");
}

// The program ends while a pasted text waits for its stopped window: a
// running clipboard manager is handed the text, so the window still gets it
// when it runs again, and the next start offers it again.
TEST(Journey, QuittingWhileAPasteWaitsLeavesTheTextOnTheClipboard) {
    World& w = *g_world;
    ASSERT_TRUE(w.program.running()) << w.program.errors();
    if (!accessibility_bus_present()) {
        GTEST_SKIP() << "no accessibility bus in this environment";
    }
    orvane::testing::TargetProcess target("journey-quit", "JourneyQuit");
    w.fakes.script_speech({"left", " behind"});
    {
        orvane::testing::ClipboardClient manager(orvane::testing::ClipboardClient::Mode::Manager);
        ASSERT_TRUE(dictate_into_stopping_window(target)) << w.program.errors();
        w.program.stop(SIGTERM);
        kill(target.pid(), SIGCONT);
        EXPECT_EQ(target.wait_text("password", "left behind"), "left behind") << w.program.errors();
        EXPECT_EQ(manager.taken(), std::vector<std::string>{"left behind"});
    }
    // The manager is gone, and the clipboard with it.
    std::size_t from = w.fakes.backend_requests().size();
    const std::size_t registered = w.program.shortcut_registrations();
    w.program.start();
    ASSERT_TRUE(wait_engine_ready(w.fakes, w.program, from, registered)) << w.program.errors();
    std::string offered;
    spin_until(
        [&] {
            offered = clipboard_text();
            return offered == "left behind";
        },
        10s);
    EXPECT_EQ(offered, "left behind");
}

// The focus is in a password entry of a window that stops answering (busy,
// or stopped as here) from the hold on: the question whether a password field
// is in front goes unanswered, and the text is pasted there once the window
// runs again, never typed into it as keys.
TEST(Journey, APasswordEntryOfAStoppedWindowGetsThePaste) {
    World& w = *g_world;
    ASSERT_TRUE(w.program.running()) << w.program.errors();
    if (!accessibility_bus_present()) {
        GTEST_SKIP() << "no accessibility bus in this environment";
    }
    orvane::testing::TargetProcess target("journey-stopped-form", "JourneyStoppedForm");
    ASSERT_TRUE(target.focus("password"));
    ASSERT_TRUE(spin_until(
        [] { return orvane::platform::is_secure_field(orvane::platform::system_desktop()); }, 10s));
    w.fakes.script_speech({"sword", "fish"});
    auto questions = [&] {
        std::string errors = w.program.errors();
        std::size_t count = 0;
        for (auto at = errors.find("secure-field question"); at != std::string::npos;
             at = errors.find("secure-field question", at + 1)) {
            ++count;
        }
        return count;
    };
    const std::size_t asked_before = questions();
    bool halted = false;
    dictate(w.keys, w.wav, [&] {
        if (!halted) {
            halted = kill(target.pid(), SIGSTOP) == 0;
        }
    });
    ASSERT_TRUE(halted);
    // The window runs again once the program has asked it.
    const bool asked = spin_until([&] { return questions() > asked_before; }, 30s);
    kill(target.pid(), SIGCONT);
    ASSERT_TRUE(asked) << w.program.errors();
    EXPECT_EQ(target.wait_text("password", "swordfish"), "swordfish") << w.program.errors();
    ASSERT_TRUE(spin_until([&] { return record_with_text("swordfish").has_value(); }, 20s));
    EXPECT_EQ((*record_with_text("swordfish"))["insertMethod"], "clipboard");
}

// Killed the moment the first key of its text lands in the target, the
// program has the dictation's record on file, and delivers it after restart.
TEST(Journey, KilledAtTheFirstKeyOfATextItsRecordIsDeliveredAfterRestart) {
    World& w = *g_world;
    ASSERT_TRUE(w.program.running()) << w.program.errors();
    orvane::testing::TargetProcess target("journey-kill", "JourneyKill");
    ASSERT_TRUE(target.focus("text"));
    w.fakes.script_speech({"typed", " as", " it", " died"});
    target.ask("kill-on-change " + std::to_string(w.program.pid()));

    dictate(w.keys, w.wav, [] {});
    ASSERT_TRUE(spin_until([&] { return !w.program.running(); }, 20s)) << w.program.errors();
    EXPECT_NE(target.ask("get")["text"], "");
    fs::path outbox = w.program.data_file("dictation-outbox.json");
    EXPECT_NE(orvane::testing::read_file(outbox).find("typed as it died"), std::string::npos)
        << "the record was not on file when the first key landed";

    std::size_t from = w.fakes.backend_requests().size();
    w.program.start();
    EXPECT_TRUE(
        spin_until([&] { return record_with_text("typed as it died", from).has_value(); }, 60s))
        << w.program.errors();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--target") {
        return orvane::testing::run_target(argv[2], argv[3]);
    }
    return run_signed_in(argc, argv, "journey", g_world,
                         "Send it to Orvane at my address, as we agreed this morning.");
}
