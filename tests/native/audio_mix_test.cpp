// The meeting mix with in-memory sources: frames, the microphone-only mix,
// the mix's own muted flag, every way a start can fail, and sources that
// fail while the mix runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>

#include "audio_mix/audio_mix.h"
#include "microphone/commands.h"
#include "support/fake_audio_input.h"
#include "support/fake_system_audio.h"

namespace mix = orvane::audio_mix;
namespace mic = orvane::microphone;
using orvane::AudioMixState;
using orvane::MicrophoneState;
using orvane::testing::eventually;
using orvane::testing::FakeAudioInput;
using orvane::testing::FakeSystemAudio;

namespace {

// Collects what a mix delivers. The sinks may be called on another thread while the test reads, so
// every method takes the mutex. Both sinks capture `this`, so the object has to stay in place for
// as long as a mix can still call them.
struct Frames {
    std::mutex mutex;
    std::vector<mix::PcmChunk> frames;
    std::vector<std::string> errors;
    mix::FrameSink sink() {
        return [this](const mix::PcmChunk& frame) {
            std::lock_guard lock(mutex);
            frames.push_back(frame);
        };
    }
    mic::worker::ErrorSink error_sink() {
        return [this](const std::string& text) {
            std::lock_guard lock(mutex);
            errors.push_back(text);
        };
    }
    // Returns a copy and removes nothing: a later call gives the same frames again plus any new
    // ones.
    std::vector<mix::PcmChunk> taken() {
        std::lock_guard lock(mutex);
        return frames;
    }
};

// Samples are little-endian 16-bit pairs: the bytes 0x4C, 0x04 give 0x044C = 1100. The cast brings
// the sign back, so 0x44, 0xFD reads as -700. `i` counts samples and must stay below half the
// frame's size in bytes.
std::int16_t sample_at(const mix::PcmChunk& frame, std::size_t i) {
    return static_cast<std::int16_t>(frame[2 * i] | (frame[2 * i + 1] << 8));
}

// One mix with its fakes. `input` and `system` are shared with the states under test, so a test
// can feed, fail or inspect the very objects the mix is using.
struct Mix {
    std::shared_ptr<FakeAudioInput> input = std::make_shared<FakeAudioInput>();
    std::shared_ptr<FakeSystemAudio> system = std::make_shared<FakeSystemAudio>();
    std::unique_ptr<MicrophoneState> microphone;
    std::unique_ptr<AudioMixState> state;
    Frames out;

    explicit Mix(
        std::chrono::milliseconds ack_limit = orvane::system_audio::kAckLimit,
        orvane::shell::Spawn spawn = orvane::shell::spawn_detached,
        std::chrono::milliseconds reconnect_window = orvane::system_audio::kReconnectWindow) {
        // The device already delivers 16 kHz mono 16-bit, so 1600 fed samples are 100 ms and fill
        // one frame of 3200 bytes.
        input->device_list = {{"Built-in", {16000, 1, mic::SampleFormat::I16}}};
        input->default_device = 0;
        microphone = std::make_unique<MicrophoneState>(input);
        state =
            std::make_unique<AudioMixState>(system, ack_limit, std::move(spawn), reconnect_window);
    }
    std::vector<std::string> errors() {
        std::lock_guard lock(out.mutex);
        return out.errors;
    }
    std::optional<std::string> start(bool microphone_only) {
        return mix::start(*state, *microphone, microphone_only, out.sink(), out.error_sink());
    }
    // Feeds the mix's microphone stream.
    void speak(std::size_t samples, std::int16_t value) {
        // Needs exactly one open stream. A failed assertion here returns from this helper only;
        // the calling test carries on.
        auto live = input->live();
        ASSERT_EQ(live.size(), 1u);
        live.front()->feed(std::vector<std::int16_t>(samples, value));
    }
    // The mix counts as running while `control` holds a value, which is read under the state's own
    // lock.
    bool running() {
        std::lock_guard lock(state->mutex);
        return state->control.has_value();
    }
};

TEST(AudioMix, FramesCarryBothSidesAndStopEndsEverything) {
    Mix m;
    ASSERT_EQ(m.start(false), std::nullopt);
    // The second start is turned down and must not disturb the first, whose frames are checked
    // below.
    EXPECT_EQ(m.start(false), "already running");
    m.speak(1600, 1000);
    // 100/32767 as a float is 100 in 16-bit terms, so each mixed sample should be 1000 + 100 =
    // 1100.
    m.system->play(std::vector<float>(1600, 100.0F / 32767));
    ASSERT_TRUE(eventually([&] { return !m.out.taken().empty(); }));
    // Copies the frame, since the vector that `taken` returns is gone at the end of this
    // statement.
    auto frame = m.out.taken().front();
    ASSERT_EQ(frame.size(), 3200u);
    EXPECT_EQ(sample_at(frame, 0), 1100);
    EXPECT_EQ(sample_at(frame, 1599), 1100);
    mix::stop(*m.state);
    EXPECT_FALSE(m.running());
    // Polled, because the streams may still be closing on their own threads when `stop` returns.
    EXPECT_TRUE(eventually([&] { return m.input->live().empty() && m.system->running() == 0; }));
    mix::stop(*m.state);  // nothing running
}

TEST(AudioMix, MicrophoneOnlyFramesAreTheMicrophoneAlone) {
    Mix m;
    ASSERT_EQ(m.start(true), std::nullopt);
    EXPECT_EQ(m.system->started(), 0u);
    m.speak(3200, -700);
    // 3200 samples at 1600 a frame make two frames.
    ASSERT_TRUE(eventually([&] { return m.out.taken().size() == 2; }));
    for (const auto& frame : m.out.taken()) {
        ASSERT_EQ(frame.size(), 3200u);
        EXPECT_EQ(sample_at(frame, 0), -700);
        EXPECT_EQ(sample_at(frame, 1599), -700);
    }
    mix::stop(*m.state);
}

TEST(AudioMix, TheMixAndTheDictationEachHaveTheirOwnMutedFlag) {
    Mix m;
    mic::commands::set_muted(*m.microphone, true);
    mix::set_muted(*m.state, true);
    ASSERT_EQ(m.start(true), std::nullopt);
    // Starting the mix unmutes the mix only.
    EXPECT_FALSE(m.state->muted->load());
    EXPECT_TRUE(m.microphone->muted->load());
    // Now the other way round: the dictation is unmuted while the mix is muted, so a shared flag
    // would show up in either half of the test.
    mic::commands::set_muted(*m.microphone, false);
    mix::set_muted(*m.state, true);
    EXPECT_FALSE(m.microphone->muted->load());
    m.speak(1600, 1234);
    ASSERT_TRUE(eventually([&] { return !m.out.taken().empty(); }));
    // Muting keeps the frames coming but zeroes them: 1234 went in, 0 comes out.
    EXPECT_EQ(sample_at(m.out.taken().front(), 0), 0);  // the meeting is muted
    mix::stop(*m.state);
}

TEST(AudioMix, FailedStartsLeaveNothingRunning) {
    std::promise<void> release;
    // A shared future can be copied into several setup functions, and one `set_value` then wakes
    // every worker blocked on it.
    std::shared_future<void> released = release.get_future().share();
    struct Row {
        const char* name;
        std::function<void(Mix&)> setup;
        std::string expected;
        // The worker (1: the microphone's, 2: the system audio's) from whose
        // start on the starter waits 0.05 s; every answer before it is
        // waited for as long as a loaded machine needs.
        int late_worker = 0;
    };
    std::vector<Row> rows = {
        {"microphone fails", [](Mix& m) { m.input->default_device.reset(); },
         "microphone start failed: no input device"},
        {"microphone worker dies",
         [](Mix& m) { m.input->opening = [] { throw std::runtime_error("broken"); }; },
         "microphone worker died before ack"},
        {"microphone never answers",
         [released](Mix& m) { m.input->opening = [released] { released.wait(); }; },
         "microphone worker gave no acknowledgement within 0.05 s", 1},
        {"system fails after the microphone started",
         [](Mix& m) {
             m.system->start_error =
                 "shareable content failed (screen recording permission?): Access denied";
         },
         "system audio start failed: shareable content failed (screen recording permission?): "
         "Access denied"},
        {"system worker dies",
         [](Mix& m) { m.system->opening = [] { throw std::runtime_error("broken"); }; },
         "system audio worker died before ack"},
        {"system never answers",
         [released](Mix& m) { m.system->opening = [released] { released.wait(); }; },
         "system audio worker gave no acknowledgement within 0.05 s", 2},
    };
    // Keeps each mix alive past its row: a worker blocked in `opening` still needs its fakes until
    // it is released.
    std::vector<std::unique_ptr<Mix>> mixes;
    for (auto& row : rows) {
        // The starter spawns each worker just before it waits for it, on its
        // own thread: the limit it then reads is the one set here.
        auto spawned = std::make_shared<int>(0);
        // The spawn function is needed before the state exists, so it gets a slot that is filled
        // after construction and before `start`.
        auto state = std::make_shared<AudioMixState*>(nullptr);
        auto spawn = [spawned, state, late = row.late_worker](std::function<void()> body) {
            // Counts from 1. For row value 2 the microphone's worker keeps the five minutes and
            // only the second spawn cuts the limit to 50 ms; 0 never matches.
            if (++*spawned == late) {
                (*state)->ack_limit = std::chrono::milliseconds(50);
            }
            orvane::shell::spawn_detached(std::move(body));
        };
        auto m = std::make_unique<Mix>(std::chrono::minutes(5), spawn);
        *state = m->state.get();
        row.setup(*m);
        EXPECT_EQ(m->start(false), row.expected) << row.name;
        EXPECT_FALSE(m->running()) << row.name;
        // A microphone that had started is shut down again.
        EXPECT_TRUE(eventually([&] { return m->input->live().empty(); })) << row.name;
        mixes.push_back(std::move(m));
    }
    // The workers that were waited for too long end once they get going.
    release.set_value();
    for (auto& m : mixes) {
        EXPECT_TRUE(eventually([&] { return m->input->live().empty(); }));
        EXPECT_TRUE(eventually([&] { return m->system->running() == 0; }));
    }
}

constexpr const char* kTerminated = "A backend-specific error has occurred: Connection terminated";

TEST(AudioMix, AMicrophoneWhoseStreamFailsIsOpenedAgainAndTheMixGoesOn) {
    Mix m;
    ASSERT_EQ(m.start(true), std::nullopt);
    m.input->live().front()->fail(kTerminated);
    // Two openings in all but one live stream: the failed one has been replaced, not joined.
    ASSERT_TRUE(eventually([&] { return m.input->opened() == 2 && m.input->live().size() == 1; }));
    m.speak(1600, 321);
    // Searches all frames, since silent ones from the wait for the microphone may come first.
    ASSERT_TRUE(eventually([&] {
        auto frames = m.out.taken();
        return std::any_of(frames.begin(), frames.end(),
                           [](const mix::PcmChunk& frame) { return sample_at(frame, 0) == 321; });
    }));
    EXPECT_EQ(m.errors(), std::vector<std::string>{});
    mix::stop(*m.state);
    EXPECT_TRUE(eventually([&] { return m.input->live().empty(); }));
}

TEST(AudioMix, AMicrophoneThatStaysAwayIsReportedAndSilenceFillsTheWait) {
    Mix m(orvane::system_audio::kAckLimit, orvane::shell::spawn_detached,
          std::chrono::milliseconds(600));
    ASSERT_EQ(m.start(true), std::nullopt);
    std::atomic<int> attempts = 0;
    // Set after the start, so only attempts to reopen are counted. This and the build error must
    // be in place before the stream fails, or a retry could succeed.
    m.input->opening = [&attempts] { ++attempts; };
    m.input->build_error = "A backend-specific error has occurred: Connection refused";
    m.input->live().front()->fail(kTerminated);
    ASSERT_TRUE(eventually([&] { return !m.errors().empty(); }));
    // The report names the failure that ended the stream, not the "Connection refused" of the
    // retries.
    EXPECT_EQ(m.errors(), std::vector<std::string>{std::string("stream error: ") + kTerminated});
    // Meanwhile the microphone-only mix went on with silence, a frame every
    // 100 ms.
    auto frames = m.out.taken();
    // A window of 600 ms has room for about six frames; asking for four leaves slack for a slow
    // machine.
    EXPECT_GE(frames.size(), 4u);
    for (const auto& frame : frames) {
        ASSERT_EQ(frame.size(), 3200u);
        EXPECT_EQ(frame, mix::PcmChunk(3200, 0));
    }
    EXPECT_GE(attempts.load(), 2);  // it tried again, every 250 ms
    mix::stop(*m.state);
}

TEST(AudioMix, ASystemAudioCaptureThatCannotGoOnIsReported) {
    Mix m;
    ASSERT_EQ(m.start(false), std::nullopt);
    m.system->fail("Connection terminated");
    // Checked without polling: the error must have been reported by the time `fail` returns.
    EXPECT_EQ(m.errors(),
              std::vector<std::string>{"system audio stream error: Connection terminated"});
    mix::stop(*m.state);
}

TEST(AudioMix, AThreadThatCannotBeCreatedLeavesTheStateUsable) {
    // Refuses the first, second and third thread of a start in turn, so whatever was started
    // before the refusal has to be wound down again.
    for (int refused = 0; refused < 3; ++refused) {
        int calls = 0;
        Mix m(orvane::system_audio::kAckLimit, [&calls, refused](std::function<void()> body) {
            // The counter runs on after the refusal, so the second start below gets all its
            // threads.
            if (calls++ == refused) {
                orvane::testing::refuse_thread(body);
            }
            orvane::shell::spawn_detached(std::move(body));
        });
        auto failure = m.start(false);
        ASSERT_TRUE(failure.has_value()) << refused;
        EXPECT_NE(failure->find("Resource temporarily unavailable"), std::string::npos);
        EXPECT_FALSE(m.running());
        EXPECT_TRUE(eventually([&] { return m.input->live().empty(); })) << refused;
        EXPECT_TRUE(eventually([&] { return m.system->running() == 0; })) << refused;
        // Would answer "already running" if the failed start had left its control behind.
        EXPECT_EQ(m.start(false), std::nullopt) << refused;
        mix::stop(*m.state);
    }
}

}  // namespace
