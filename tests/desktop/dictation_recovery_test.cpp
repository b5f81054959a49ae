// Dictations that meet trouble on the real desktop, through the program as
// built and signed in: the speech service's connection dropping in the middle
// of a dictation, and the shortcut pressed again while the previous dictation
// still listens to its last words. The speech service, the back-end and the
// language model are the loopback fakes.
#include <gtest/gtest.h>

#include "support/journey_main.h"
#include "support/pulse.h"

namespace {

using namespace orvane::testing::journey;
using namespace std::chrono_literals;

struct World {
    orvane::testing::TempDir home;
    Fakes fakes{source_path("tests/fixtures/journey-seed.json")};
    X x;
    orvane::testing::XKeys keys;
    Program program{home.path(), fakes};
    fs::path wav;
};
World* g_world = nullptr;

void speech_mode(const Json& mode) {
    http_json("POST", g_world->fakes.speech_url + "/__fake/mode", mode);
}

// Puts the fake speech service back as the next test expects it.
struct SpeechReset {
    ~SpeechReset() {
        speech_mode({{"mode", "normal"},
                     {"dropAfterMs", nullptr},
                     {"dropOnEnd", false},
                     {"dropWith", nullptr},
                     {"afterDrop", nullptr}});
    }
};

// The records the back-end received from the `from`-th request on whose final text is `text`.
std::vector<Json> records_with_text(const std::string& text, std::size_t from) {
    std::vector<Json> found;
    for (const auto& record : g_world->fakes.end_sessions(from)) {
        if (record.value("finalText", "") == text) {
            found.push_back(record);
        }
    }
    return found;
}

TEST(DictationRecovery, ADropMidDictationReconnectsAndLosesNoWord) {
    World& w = *g_world;
    ASSERT_TRUE(w.program.running()) << w.program.errors();
    SpeechReset reset;
    // The words come at the end of the audio; the connection drops after one second of it.
    w.fakes.script_speech({"nothing", " was", " lost"});
    speech_mode({{"dropAfterMs", 1000}});
    std::size_t sessions_before = w.fakes.speech_sessions().size();
    std::size_t requests_before = w.fakes.backend_requests().size();
    Target target("journey-notes");
    ASSERT_TRUE(target.focus(w.x));

    dictate(w.keys, w.wav, [] {});
    EXPECT_TRUE(spin_until([&] { return target.text() == "nothing was lost"; }, 20s))
        << target.text() << "\n"
        << w.program.errors();

    // A second connection heard the dictation again from its start: no final word had come
    // before the drop.
    Json sessions = w.fakes.speech_sessions();
    ASSERT_EQ(sessions.size(), sessions_before + 2) << sessions.dump();
    const Json& first = sessions[sessions_before];
    const Json& second = sessions[sessions_before + 1];
    EXPECT_FALSE(first["endMarker"].get<bool>()) << first.dump();
    EXPECT_TRUE(second["endMarker"].get<bool>()) << second.dump();
    EXPECT_GE(second["audio"]["durationMs"].get<double>(),
              first["audio"]["durationMs"].get<double>())
        << sessions.dump();
    EXPECT_GT(second["audio"]["durationMs"].get<double>(), 2000.0) << second.dump();

    ASSERT_TRUE(spin_until(
        [&] { return !records_with_text("nothing was lost", requests_before).empty(); }, 20s));
    Json record = records_with_text("nothing was lost", requests_before).front();
    EXPECT_EQ(record["status"], "done") << record.dump();
    EXPECT_FALSE(record.contains("failureReason")) << record.dump();
}

// A speech session that ends early types the words final before the end, once, and
// its record keeps them and says the end may be missing.
struct EarlyEnd {
    const char* name;
    // How the fake speech service ends the session, 1.2 s into the audio.
    Json mode;
    const char* first;
    const char* second;
};

void expect_words_final_so_far_typed(const EarlyEnd& end) {
    World& w = *g_world;
    ASSERT_TRUE(w.program.running()) << w.program.errors();
    SpeechReset reset;
    // A final word every half second of audio.
    http_json("POST", w.fakes.speech_url + "/__fake/script",
              {{"stream",
                {{"everyMs", 500},
                 {"tokens", Json::array({{{"text", end.first}, {"language", "en"}},
                                         {{"text", end.second}, {"language", "en"}}})}}}});
    speech_mode(end.mode);
    const std::string words = std::string(end.first) + end.second;
    std::size_t requests_before = w.fakes.backend_requests().size();
    Target target("journey-notes");
    ASSERT_TRUE(target.focus(w.x));

    dictate(w.keys, w.wav, [] {});
    EXPECT_TRUE(spin_until([&] { return target.text() == words; }, 20s))
        << end.name << ": " << target.text() << "\n"
        << w.program.errors();

    ASSERT_TRUE(spin_until([&] { return !records_with_text(words, requests_before).empty(); }, 20s))
        << end.name << "\n"
        << w.program.errors();
    Json record = records_with_text(words, requests_before).front();
    EXPECT_EQ(record["status"], "done") << end.name << ": " << record.dump();
    EXPECT_EQ(record["failureReason"], "audio_lost") << end.name << ": " << record.dump();
}

// The connection drops and every connection that comes back is refused.
TEST(DictationRecovery, WhenNoConnectionComesBackTheWordsFinalSoFarAreTyped) {
    expect_words_final_so_far_typed(
        {"refused after a drop", {{"dropAfterMs", 1200}, {"afterDrop", "drop"}}, "kept", " words"});
}

// The service answers with an error frame and closes the connection, with no drop before.
TEST(DictationRecovery, AnErrorAnswerMidDictationTypesTheWordsFinalSoFar) {
    expect_words_final_so_far_typed(
        {"an error frame", {{"dropAfterMs", 1200}, {"dropWith", "error"}}, "said", " before"});
}

TEST(DictationRecovery, APressInTheTailOfAReleasedDictationStartsTheNextOne) {
    World& w = *g_world;
    ASSERT_TRUE(w.program.running()) << w.program.errors();
    w.fakes.script_speech({" again"});
    std::size_t sessions_before = w.fakes.speech_sessions().size();
    std::size_t requests_before = w.fakes.backend_requests().size();
    Target target("journey-notes");
    ASSERT_TRUE(target.focus(w.x));

    dictate(w.keys, w.wav, [] {});
    // Pressed again 100 ms after the release, inside the 300 ms the microphone keeps listening.
    spin_for(100ms);
    dictate(w.keys, w.wav, [] {});
    EXPECT_TRUE(spin_until([&] { return target.text() == " again again"; }, 20s))
        << target.text() << "\n"
        << w.program.errors();

    // Two dictations, each with its whole speech.
    Json sessions = w.fakes.speech_sessions();
    ASSERT_EQ(sessions.size(), sessions_before + 2) << sessions.dump();
    for (std::size_t i = sessions_before; i < sessions.size(); ++i) {
        EXPECT_TRUE(sessions[i]["audio"]["hasSound"].get<bool>()) << sessions[i].dump();
        EXPECT_GT(sessions[i]["audio"]["durationMs"].get<double>(), 2000.0) << sessions[i].dump();
    }
    EXPECT_TRUE(
        spin_until([&] { return records_with_text(" again", requests_before).size() == 2; }, 20s))
        << w.fakes.end_sessions(requests_before).size();
}

// The speech service answers `words` as soon as the first audio arrives, and nothing at the
// end: a dictation that sends no audio hears no word.
void answer_on_audio(const std::string& words) {
    Json batch = Json::array({{{"text", words}, {"is_final", true}, {"language", "en"}}});
    http_json("POST", g_world->fakes.speech_url + "/__fake/script",
              {{"onAudio", Json::array({batch})}, {"onEnd", Json::array()}});
}

TEST(DictationRecovery, AHungSoundServerFailsTheWarmMicrophonesDictationAndTheNextOpensItAfresh) {
    World& w = *g_world;
    ASSERT_TRUE(w.program.running()) << w.program.errors();
    answer_on_audio("heard");
    std::size_t requests_before = w.fakes.backend_requests().size();
    Target target("journey-notes");
    ASSERT_TRUE(target.focus(w.x));

    // After this dictation the microphone stays open for the next one.
    dictate(w.keys, w.wav, [] {});
    ASSERT_TRUE(spin_until([&] { return target.text() == "heard"; }, 20s)) << target.text() << "\n"
                                                                           << w.program.errors();

    // The page's sounds wait for the server while they play: the stop sound has ended first.
    ASSERT_TRUE(spin_until(
        [] {
            return orvane::testing::output_of("pactl list sink-inputs").find("Corked: no") ==
                   std::string::npos;
        },
        20s));
    std::size_t sessions_before = w.fakes.speech_sessions().size();
    {
        orvane::testing::FrozenSoundServer frozen;
        ASSERT_TRUE(frozen.frozen());
        w.keys.press("LALT");
        w.keys.press("AC03");
        spin_for(600ms);
        w.keys.release("AC03");
        w.keys.release("LALT");
        // The server stays stopped until the dictation is done with the microphone: it has
        // told the speech service that its audio ended.
        ASSERT_TRUE(spin_until(
            [&] {
                Json sessions = w.fakes.speech_sessions();
                return sessions.size() > sessions_before &&
                       sessions[sessions_before]["endMarker"].get<bool>();
            },
            30s))
            << w.fakes.speech_sessions().dump() << "\n"
            << w.program.errors();
        EXPECT_EQ(w.fakes.speech_sessions()[sessions_before]["audio"]["durationMs"], 0.0);
    }

    // The server is back: the next dictation opens the microphone again and is heard.
    dictate(w.keys, w.wav, [] {});
    EXPECT_TRUE(spin_until([&] { return target.text() == "heardheard"; }, 20s))
        << target.text() << "\n"
        << w.program.errors();
    EXPECT_TRUE(
        spin_until([&] { return records_with_text("heard", requests_before).size() == 2; }, 20s))
        << w.fakes.end_sessions(requests_before).size();
    Json last = w.fakes.speech_sessions().back();
    EXPECT_TRUE(last["audio"]["hasSound"].get<bool>()) << last.dump();

    // The dictation that had no audio was no success: nothing typed, no empty record.
    Json records = w.fakes.end_sessions(requests_before);
    EXPECT_EQ(records.size(), 2u) << records.dump();
    EXPECT_TRUE(records_with_text("", requests_before).empty()) << records.dump();
}

}  // namespace

int main(int argc, char** argv) {
    return run_signed_in(argc, argv, "dictation recovery", g_world,
                         "Send it to Orvane at my address, as we agreed this morning.");
}
