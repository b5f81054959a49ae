// A user's meeting on the real desktop, end to end: a call application (a
// recorder named like one) takes the microphone, the island proposes a
// capture, the user presses Start, the microphone and the speaker sink are
// mixed and streamed to the speech service with speaker labels, final tokens
// reach the back-end as segments, the user mutes and unmutes, the speech
// connection drops and comes back, and when the call ends the capture stops
// after the configured delay and is finalised. The speech service and the
// back-end are the loopback fakes.
#include <gtest/gtest.h>

#include <set>

#include "support/journey.h"

namespace {

using namespace orvane::testing::journey;
using namespace std::chrono_literals;

// The delay between the call releasing the microphone and the capture's stop.
constexpr int kReleaseStopMs = 3000;

// Where the island's buttons are, from the middle of the island window (the bar is centred).
constexpr int kButtonY = 17;
constexpr int kRecOffset = 119;
constexpr int kMuteOffset = 111;
constexpr int kUnmuteOffset = 100;

// A copy of the PulseAudio recorder under a call application's name, recording
// the virtual microphone until it goes away.
class CallRecorder {
  public:
    CallRecorder(const fs::path& dir, const std::string& name) {
        fs::path binary = dir / name;
        if (!fs::exists(binary)) {
            fs::copy_file(fs::canonical("/usr/bin/pacat"), binary);
        }
        child_ =
            Child::spawn({binary.string(), "-r", "--raw", "--device=orvane_mic"}, {}, "/dev/null");
    }
    void hang_up() { child_.stop(SIGTERM); }

  private:
    Child child_;
};

// The window's position and size on the screen.
struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

Box box_of(X& x, Window w) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(x.display(), w, &attributes);
    int left = 0;
    int top = 0;
    Window child = 0;
    XTranslateCoordinates(x.display(), w, DefaultRootWindow(x.display()), 0, 0, &left, &top,
                          &child);
    return {left, top, attributes.width, attributes.height};
}

// Points at a spot of the island's bar, lets the island take the pointer (it lets clicks
// through until the pointer is over its bar), then clicks.
void click_at(int x, int y) {
    run_command({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    spin_for(std::chrono::milliseconds(600));
    run_command({"xdotool", "click", "1"});
}

// Plays a sound file into a sink in the background.
Child play(const fs::path& wav, const std::string& sink) {
    return Child::spawn({"paplay", "--device=" + sink, wav.string()}, {}, "/dev/null");
}

struct MeetingWorld {
    orvane::testing::TempDir home;
    Fakes fakes{source_path("tests/fixtures/journey-seed.json")};
    X x;
    Program program{home.path(), fakes};
};

// The journey user's captures as the back-end keeps them.
Json captures(Fakes& fakes) {
    for (const auto& user : http_json("GET", fakes.backend_url + "/__fake/captures")) {
        if (user.value("email", "") == kJourneyEmail) {
            return user["captures"];
        }
    }
    return Json::array();
}

std::vector<Json> segments_of(const Json& capture, const std::string& type) {
    std::vector<Json> out;
    for (const auto& segment : capture["segments"]) {
        if (segment.value("type", "") == type) {
            out.push_back(segment);
        }
    }
    return out;
}

TEST(MeetingJourney, ACallIsProposedCapturedWithSpeakersMutedAndFinalisedWhenItEnds) {
    MeetingWorld w;
    w.program.add_env("ORVANE_CALL_RELEASE_STOP_MS=" + std::to_string(kReleaseStopMs));
    // Two people speak in turn: one labelled token every 400 ms of audio.
    http_json(
        "POST", w.fakes.speech_url + "/__fake/script",
        {{"stream",
          {{"everyMs", 400},
           {"tokens", Json::array({{{"text", " hello"}, {"speaker", "1"}, {"language", "en"}},
                                   {{"text", " there"}, {"speaker", "1"}, {"language", "en"}},
                                   {{"text", " hi"}, {"speaker", "2"}, {"language", "en"}}})}}}});
    w.program.start();
    ASSERT_EQ(sign_in(w.fakes, w.program, w.x), "") << w.program.errors();
    fs::path wav = speech_wav(w.home.path(), "we are meeting today to talk about the plan");

    // A call application takes the microphone: the island offers the capture.
    CallRecorder zoom(w.home.path(), "zoom");
    std::optional<Window> island;
    ASSERT_TRUE(spin_until(
        [&] {
            island = w.program.island(w.x);
            return island && w.x.viewable(*island);
        },
        30s))
        << "the island never proposed the call\n"
        << w.fakes.backend_requests().dump() << w.program.errors();
    // The bar shows the proposal once the calendar check is done.
    spin_for(3000ms);
    Box island_box = box_of(w.x, *island);
    const int centre = island_box.x + island_box.width / 2;
    std::size_t speech_before = w.fakes.speech_sessions().size();
    click_at(centre + kRecOffset, island_box.y + kButtonY);

    // The capture opens on the back-end and streams to the speech service with speaker labels.
    ASSERT_TRUE(spin_until([&] { return captures(w.fakes).size() == 1; }, 20s))
        << "Start on the island opened no capture\n"
        << w.program.errors();
    Json capture = captures(w.fakes)[0];
    EXPECT_EQ(capture["trigger"], "mic_detected") << capture.dump();
    EXPECT_EQ(capture["detectedApp"], "Zoom") << capture.dump();
    EXPECT_EQ(capture["microphoneOnly"], false) << capture.dump();
    Json session;
    ASSERT_TRUE(spin_until(
        [&] {
            Json sessions = w.fakes.speech_sessions();
            if (sessions.size() <= speech_before) {
                return false;
            }
            session = sessions.back();
            return session["config"].is_object();
        },
        20s))
        << "the capture never configured a speech session\n"
        << w.program.errors();
    EXPECT_EQ(session["config"]["enable_speaker_diarization"], true) << session.dump();

    // Both sides of the call: speech into the microphone, a voice from the speakers.
    Child voice = play(wav, "orvane_mic_feed");
    Child far_end = play(wav, "orvane_speaker");

    // Final tokens become segments, uploaded when the speaker changes.
    auto tokens_with_speakers = [&] {
        Json c = captures(w.fakes)[0];
        std::set<std::string> speakers;
        for (const auto& segment : segments_of(c, "token")) {
            speakers.insert(segment.value("speakerLabel", ""));
        }
        return speakers.count("1") == 1 && speakers.count("2") == 1;
    };
    ASSERT_TRUE(spin_until(tokens_with_speakers, 30s))
        << captures(w.fakes).dump() << w.program.errors();

    // Mute, then unmute, on the island.
    click_at(centre + kMuteOffset, island_box.y + kButtonY);
    spin_for(1500ms);
    click_at(centre + kUnmuteOffset, island_box.y + kButtonY);
    spin_for(1500ms);

    // The speech connection drops; the session reconnects and the tokens go on.
    std::size_t sessions_before_drop = w.fakes.speech_sessions().size();
    http_json("POST", w.fakes.speech_url + "/__fake/drop", Json::object());
    ASSERT_TRUE(
        spin_until([&] { return w.fakes.speech_sessions().size() > sessions_before_drop; }, 30s))
        << "the speech session never reconnected\n"
        << w.program.errors();
    std::size_t tokens_at_reconnect = segments_of(captures(w.fakes)[0], "token").size();
    spin_for(4000ms);

    // The call ends: the capture stops after the configured delay and is finalised.
    auto hung_up = Clock::now();
    zoom.hang_up();
    ASSERT_TRUE(spin_until([&] { return captures(w.fakes)[0].value("status", "") == "done"; }, 40s))
        << captures(w.fakes).dump() << w.program.errors();
    EXPECT_GE(Clock::now() - hung_up, std::chrono::milliseconds(kReleaseStopMs));
    capture = captures(w.fakes)[0];
    EXPECT_EQ(capture["stopReason"], "mic_released") << capture.dump();

    std::vector<Json> tokens = segments_of(capture, "token");
    EXPECT_GT(tokens.size(), tokens_at_reconnect) << capture.dump();

    // Stored once each, in the order spoken: the final tokens the service sent on the
    // capture's connections, one after another, are the token segments kept.
    std::vector<std::string> spoken;
    Json sessions = w.fakes.speech_sessions();
    for (std::size_t i = speech_before; i < sessions.size(); ++i) {
        for (const auto& sent : sessions[i].value("sentTokens", Json::array())) {
            if (sent.value("is_final", false)) {
                spoken.push_back(sent.value("speaker", "") + ":" + sent.value("text", ""));
            }
        }
    }
    std::vector<std::string> stored;
    for (const auto& token : tokens) {
        stored.push_back(token.value("speakerLabel", "") + ":" + token.value("text", ""));
    }
    EXPECT_EQ(stored, spoken) << capture.dump();
    double last_start = -1;
    for (const auto& token : tokens) {
        double start = token["startMs"].get<double>();
        EXPECT_GT(start, last_start) << capture.dump();
        EXPECT_GE(token.value("endMs", start), start) << token.dump();
        last_start = start;
    }
    std::vector<std::string> markers;
    for (const auto& meta : segments_of(capture, "meta")) {
        markers.push_back(meta.value("text", ""));
    }
    EXPECT_EQ(markers, (std::vector<std::string>{"mute_start", "mute_end"})) << capture.dump();

    // What the service heard was the mix of both sides.
    bool heard = false;
    for (const auto& s : w.fakes.speech_sessions()) {
        heard = heard || s["audio"]["hasSound"].get<bool>();
    }
    EXPECT_TRUE(heard);

    // Everything reached the back-end: the running capture's entry leaves the pending file
    // once the finalisation is answered.
    Json pending;
    EXPECT_TRUE(spin_until(
        [&] {
            pending = Json::parse(
                orvane::testing::read_file(w.program.data_file("meetings-pending-sync.json")),
                nullptr, false);
            return pending.is_discarded() || pending.value("entries", Json::array()).empty();
        },
        10s))
        << pending.dump();
    voice.stop();
    far_end.stop();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    gtk_init(&argc, &argv);
    return RUN_ALL_TESTS();
}
