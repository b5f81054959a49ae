// The dictation session with an in-memory input layer: start, warm stop,
// resume on a new channel, cold stop, failures, and the end marker.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "microphone/commands.h"
#include "microphone/permissions.h"
#include "support/fake_audio_input.h"

namespace mic = orvane::microphone;
using orvane::MicrophoneState;
using orvane::testing::eventually;
using orvane::testing::FakeAudioInput;
using orvane::testing::FakeDevice;

namespace {

// What each channel and the error event received: "c" per chunk, "E" per
// end marker; errors as their texts.
struct Recorder {
    // Guards both containers, because the callbacks can run on a worker's thread while the test
    // reads. The callbacks hold a plain `this`, so the recorder has to outlive their use.
    std::mutex mutex;
    std::map<int, std::string> channels;
    std::vector<std::string> errors;

    mic::chunk_stream::ChannelSend channel(int id) {
        return [this, id](const mic::chunk_stream::PcmChunk& chunk) {
            std::lock_guard lock(mutex);
            // An empty chunk is the end marker. Appending one letter per call keeps the order, so
            // "cE" says that the audio came before the marker.
            channels[id] += chunk.empty() ? "E" : "c";
        };
    }
    mic::worker::ErrorSink error_sink() {
        return [this](const std::string& text) {
            std::lock_guard lock(mutex);
            errors.push_back(text);
        };
    }
    // Looking up an unknown id inserts an empty string, so a channel that received nothing
    // compares equal to "". The result is a copy and stays valid after the lock is released.
    std::string of(int id) {
        std::lock_guard lock(mutex);
        return channels[id];
    }
    std::size_t error_count() {
        std::lock_guard lock(mutex);
        return errors.size();
    }
};

// One fake input layer, one state and one recorder per test. The third device has an empty name so
// that an empty label can be matched, which a missing label must not be confused with.
struct Session {
    std::shared_ptr<FakeAudioInput> input = std::make_shared<FakeAudioInput>();
    std::unique_ptr<MicrophoneState> state;
    Recorder recorder;

    // Tests that need the warm period to run out pass zero here and so avoid waiting for the real
    // timeout.
    explicit Session(std::chrono::nanoseconds keep_warm = mic::worker::kKeepWarmTimeout) {
        input->device_list = {{"Built-in", {16000, 1, mic::SampleFormat::I16}},
                              {"USB", {16000, 1, mic::SampleFormat::I16}},
                              {"", {16000, 1, mic::SampleFormat::I16}}};
        input->default_device = 0;
        state = std::make_unique<MicrophoneState>(input, keep_warm);
    }
    // An empty optional means the start succeeded; otherwise it holds the error text. A missing
    // label selects the default device, and the default rate equals the devices' own 16000.
    std::optional<std::string> start(int channel, std::optional<std::string> label = std::nullopt,
                                     std::uint32_t rate = 16000) {
        return mic::commands::start(*state, rate, std::move(label), recorder.channel(channel),
                                    recorder.error_sink());
    }
    void stop(bool warm) { mic::commands::stop(*state, warm); }
    // Feeds one buffer to the one open stream.
    void feed() {
        auto live = input->live();
        // Doubles as a check that a replaced or ended worker has already closed its stream when
        // the next one is fed. A failed assertion leaves only this helper, and the calling test
        // goes on.
        ASSERT_EQ(live.size(), 1u);
        // 160 frames at 16000 are 10 ms of a constant, non-zero level, so a muted buffer can be
        // told from an unmuted one.
        live.front()->feed(std::vector<std::int16_t>(160, 1000));
    }
};

enum class Op { Start, StartUsb, StartEmptyLabel, Start48k, StopWarm, StopCold, Feed, Mute };

// `expect` is compared only by the start operations. Its default means that the start must
// succeed.
struct Step {
    Op op;
    int channel = 0;
    std::optional<std::string> expect = std::nullopt;  // result of a start
};

// `channels` maps a channel to the exact letters it must have received, and `opened` counts
// streams opened over the whole case, so a resume that reuses the warm device leaves it at 1.
struct Case {
    const char* name;
    std::vector<Step> steps;
    std::map<int, std::string> channels;
    std::size_t opened;
    bool muted_after = false;
};

class SessionTable : public ::testing::TestWithParam<Case> {};

// Each case runs on a new session, so no worker, mute flag or recorded letter carries over from
// another case.
TEST_P(SessionTable, RunsAsSpecified) {
    const Case& c = GetParam();
    Session s;
    for (const Step& step : c.steps) {
        switch (step.op) {
            case Op::Start:
                EXPECT_EQ(s.start(step.channel), step.expect);
                break;
            case Op::StartUsb:
                EXPECT_EQ(s.start(step.channel, "USB"), step.expect);
                break;
            case Op::StartEmptyLabel:
                EXPECT_EQ(s.start(step.channel, ""), step.expect);
                break;
            case Op::Start48k:
                EXPECT_EQ(s.start(step.channel, std::nullopt, 48000), step.expect);
                break;
            case Op::StopWarm:
                s.stop(true);
                break;
            case Op::StopCold:
                s.stop(false);
                break;
            case Op::Feed:
                s.feed();
                break;
            case Op::Mute:
                mic::commands::set_muted(*s.state, true);
                break;
        }
    }
    // Nothing waits here: a chunk or marker has to be delivered by the time the feed or stop that
    // causes it returns.
    for (const auto& [id, expected] : c.channels) {
        EXPECT_EQ(s.recorder.of(id), expected) << "channel " << id;
    }
    // The count separates a resume from a replacement, which can look the same on the channels.
    EXPECT_EQ(s.input->opened(), c.opened);
    EXPECT_EQ(s.state->muted->load(), c.muted_after);
}

// Answer to a start that matches the running capture. The second channel then stays empty and
// audio keeps going to the first.
const std::string kAlready = "already running";

// In the warm resume case channel 0 gets "c", then "E" from the warm stop, and the buffer fed
// while paused goes nowhere. Channel 1 gets "c" although muted, then "E" from the cold stop, all
// on one opened stream. In the 48000 case channel 1 stays empty after one feed, because 160 frames
// are fewer than the 512-frame input section of a 16000 to 48000 resampler.
INSTANTIATE_TEST_SUITE_P(
    Microphone, SessionTable,
    ::testing::Values(
        Case{"start_feed_cold_stop",
             {{Op::Start, 0}, {Op::Feed}, {Op::Feed}, {Op::StopCold}},
             {{0, "ccE"}},
             1},
        Case{"second_start_is_already_running",
             {{Op::Start, 0}, {Op::Start, 1, kAlready}, {Op::Feed}},
             {{0, "c"}, {1, ""}},
             1},
        Case{"warm_stop_then_resume_on_new_channel_keeps_device_and_mute",
             {{Op::Start, 0},
              {Op::Feed},
              {Op::Mute},
              {Op::StopWarm},
              {Op::Feed},
              {Op::Start, 1},
              {Op::Feed},
              {Op::StopCold}},
             {{0, "cE"}, {1, "cE"}},
             1,
             true},
        Case{"two_warm_stops_send_one_marker",
             {{Op::Start, 0}, {Op::Feed}, {Op::StopWarm}, {Op::StopWarm}},
             {{0, "cE"}},
             1},
        Case{"warm_then_cold_sends_the_marker_twice",
             {{Op::Start, 0}, {Op::StopWarm}, {Op::StopCold}},
             {{0, "EE"}},
             1},
        Case{"other_rate_replaces_the_worker_without_marker_and_clears_mute",
             {{Op::Start, 0}, {Op::Feed}, {Op::Mute}, {Op::Start48k, 1}, {Op::Feed}},
             {{0, "c"}, {1, ""}},
             2},
        Case{"other_label_replaces_a_paused_worker",
             {{Op::Start, 0}, {Op::StopWarm}, {Op::StartUsb, 1}, {Op::Feed}, {Op::StopCold}},
             {{0, "E"}, {1, "cE"}},
             2},
        Case{"null_and_empty_labels_differ",
             {{Op::Start, 0}, {Op::StartEmptyLabel, 1}, {Op::Feed}},
             {{0, ""}, {1, "c"}},
             2},
        Case{"mute_while_idle_is_cleared_by_a_new_worker",
             {{Op::Mute}, {Op::Start, 0}},
             {{0, ""}},
             1},
        Case{"stop_while_idle_sends_nothing", {{Op::StopCold}, {Op::StopWarm}}, {{0, ""}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The prefix of each text tells how far the start got: finding the device, building the stream or
// playing it. Whatever the stage, the caller gets an answer and no worker remains registered.
TEST(MicrophoneSession, StartFailuresAreTheWorkersTextsAndLeaveNothing) {
    struct Row {
        const char* name;
        std::function<void(FakeAudioInput&)> setup;
        std::optional<std::string> label;
        std::string expected;
    };
    std::vector<Row> rows = {
        {"unknown label", [](FakeAudioInput&) {}, "Nope", "device not found: Nope"},
        {"build",
         [](FakeAudioInput& f) {
             f.build_error =
                 "The requested device does not support this capability (invalid argument)";
         },
         std::nullopt,
         "build_input_stream failed: The requested device does not support this capability "
         "(invalid argument)"},
        {"play",
         [](FakeAudioInput& f) { f.play_error = "A backend-specific error has occurred: x"; },
         std::nullopt, "stream play failed: A backend-specific error has occurred: x"},
        {"no default", [](FakeAudioInput& f) { f.default_device.reset(); }, std::nullopt,
         "no input device"},
        // The input layer fails in a way the worker does not expect: its
        // thread ends without a reply, and the start must still answer.
        {"worker dies",
         [](FakeAudioInput& f) { f.opening = [] { throw std::runtime_error("layer broke"); }; },
         std::nullopt, "worker thread died before ack"},
    };
    for (const auto& row : rows) {
        Session s;
        // The fault is installed before the start, since the worker meets it while opening the
        // device.
        row.setup(*s.input);
        EXPECT_EQ(s.start(0, row.label), row.expected) << row.name;
        EXPECT_FALSE(mic::commands::has_worker(*s.state)) << row.name;
        // A stream that failed to play is dropped right after the answer.
        EXPECT_TRUE(eventually([&] { return s.input->live().empty(); })) << row.name;
        // A stop after a failed start has no capture to end, so channel 0 must not receive an end
        // marker.
        s.stop(false);
        EXPECT_EQ(s.recorder.of(0), "") << row.name;
    }
}

TEST(MicrophoneSession, StreamFailureWhileActiveIsReportedOnceAndEndsTheWorker) {
    Session s;
    ASSERT_EQ(s.start(0), std::nullopt);
    s.feed();
    auto stream = s.input->live().front();
    stream->fail(std::string(mic::kDeviceNotAvailable));
    stream->fail(std::string(mic::kDeviceNotAvailable));  // queued behind: produces nothing
    // The worker handles the failure on its own thread, so the test polls. The checks that follow
    // do not, which requires the stream to be closed and the error reported before the worker
    // counts as gone.
    ASSERT_TRUE(eventually([&] { return !mic::commands::has_worker(*s.state); }));
    EXPECT_FALSE(stream->alive());
    // This has to be an assertion that stops the test, because the next line indexes the first
    // element.
    ASSERT_EQ(s.recorder.error_count(), 1u);
    EXPECT_EQ(s.recorder.errors[0], "stream error: " + std::string(mic::kDeviceNotAvailable));
    s.stop(false);
    EXPECT_EQ(s.recorder.of(0), "c");  // no end marker after a failure
    // The next start opens the device again.
    ASSERT_EQ(s.start(1), std::nullopt);
    EXPECT_EQ(s.input->opened(), 2u);
}

// While paused nobody is listening to the capture, so the failure ends the worker without reaching
// the error sink. The user notices nothing, and the next start simply opens the device again.
TEST(MicrophoneSession, StreamFailureWhilePausedEndsSilently) {
    Session s;
    ASSERT_EQ(s.start(0), std::nullopt);
    s.stop(true);
    auto stream = s.input->live().front();
    stream->fail("A backend-specific error has occurred: gone");
    ASSERT_TRUE(eventually([&] { return !mic::commands::has_worker(*s.state); }));
    EXPECT_EQ(s.recorder.error_count(), 0u);
    ASSERT_EQ(s.start(1), std::nullopt);  // a new worker
    EXPECT_EQ(s.input->opened(), 2u);
}

// With a keep-warm time of zero the pause expires at once. The stream must already be closed when
// the worker is reported gone, since the live list is read without polling.
TEST(MicrophoneSession, KeepWarmExpiryEndsTheWorkerAndTheNextStartOpensAgain) {
    Session s(std::chrono::nanoseconds(0));
    ASSERT_EQ(s.start(0), std::nullopt);
    s.stop(true);
    ASSERT_TRUE(eventually([&] { return !mic::commands::has_worker(*s.state); }));
    EXPECT_TRUE(s.input->live().empty());
    ASSERT_EQ(s.start(1), std::nullopt);
    EXPECT_EQ(s.input->opened(), 2u);
    s.feed();
    s.stop(false);
    EXPECT_EQ(s.recorder.of(1), "cE");
}

// A resume that meets the keep-warm expiry is either read by the worker or
// refused, in which case a new worker starts: the new channel always gets
// its audio and its end marker.
TEST(MicrophoneSession, ResumeRacingTheKeepWarmExpiryNeverGoesSilent) {
    Session s(std::chrono::nanoseconds(0));
    // Every round after the first starts while the previous round's worker is expiring, and the
    // repetition gives both outcomes a chance to occur.
    constexpr int kRounds = 300;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(s.start(round), std::nullopt) << round;
        // Needs exactly one live stream, so it also fails if an expired worker's stream is still
        // open beside its replacement.
        s.feed();
        s.stop(true);
        // The expected letters are the same whether the warm worker took the resume or a new one
        // was started. The number of opened streams is left unchecked because it depends on who
        // wins.
        ASSERT_EQ(s.recorder.of(round), "cE") << round;
    }
    s.stop(false);
}

// The failure and the resume run on two threads with no ordering between them. Either order is
// acceptable, as long as the caller ends up with working audio or an error.
TEST(MicrophoneSession, ResumeRacingAStreamFailureIsReportedNotSilent) {
    for (int round = 0; round < 100; ++round) {
        Session s;
        ASSERT_EQ(s.start(0), std::nullopt);
        s.stop(true);
        auto stream = s.input->live().front();
        std::thread failer([&] { stream->fail("A backend-specific error has occurred: gone"); });
        auto result = s.start(1);
        // Joined before any assertion, because an assertion that returned early with the thread
        // still joinable would terminate the program.
        failer.join();
        ASSERT_EQ(result, std::nullopt);
        // Either the resumed capture reports the failure, or the worker had
        // already ended and a new one was opened.
        ASSERT_TRUE(eventually([&] {
            return s.recorder.error_count() == 1 || s.input->opened() == 2;
        })) << round;
        // No error means the old worker ended silently, so a new stream must be live. An error
        // means the resumed capture owned the failure, and then the device must not have been
        // opened a second time.
        if (s.recorder.error_count() == 0) {
            EXPECT_EQ(s.input->live().size(), 1u);
            EXPECT_TRUE(mic::commands::has_worker(*s.state));
        } else {
            EXPECT_EQ(s.input->opened(), 1u);
        }
    }
}

const std::string kServerHung =
    "A backend-specific error has occurred: the sound server did not answer in time (Timeout)";

// A paused capture whose sound server stopped answering: the resume fails
// with the server's words, not a capture that never delivers, and the next
// start opens the device afresh.
TEST(MicrophoneSession, AResumeTheServerDoesNotAnswerFailsAndTheNextStartOpensAfresh) {
    Session s;
    ASSERT_EQ(s.start(0), std::nullopt);
    s.feed();
    s.stop(true);
    auto warm = s.input->live().front();
    // Installed after the first start, so that only the resume runs into it. The text thrown here
    // comes back behind the "stream play failed" prefix.
    s.input->playing = [] { throw mic::AudioError(kServerHung); };
    EXPECT_EQ(s.start(1), "stream play failed: " + kServerHung);
    EXPECT_FALSE(mic::commands::has_worker(*s.state));
    EXPECT_FALSE(warm->alive());              // closed before the start answered
    EXPECT_EQ(s.recorder.error_count(), 0u);  // the start's answer is the one report

    // Clearing the hook lets the server answer again, so the third start can show that nothing of
    // the failed resume was kept.
    s.input->playing = {};
    ASSERT_EQ(s.start(2), std::nullopt);
    EXPECT_EQ(s.input->opened(), 2u);
    s.feed();
    s.stop(false);
    // Channel 0 got its marker from the warm stop, before the failure. Channel 1 belongs to the
    // refused resume and receives neither audio nor a marker.
    EXPECT_EQ(s.recorder.of(0), "cE");
    EXPECT_EQ(s.recorder.of(1), "");
    EXPECT_EQ(s.recorder.of(2), "cE");
}

// A stream failure that arrives while a resume waits for the server is
// reported once: by the start when the server never answers, else as the
// resumed capture's error.
TEST(MicrophoneSession, AStreamFailureDuringTheResumesCheckIsReportedOnce) {
    // Both runs inject the same stream failure at the same point and differ only in how the
    // held-up check ends, which decides who reports it.
    for (bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the server answers" : "the server never answers");
        Session s;
        ASSERT_EQ(s.start(0), std::nullopt);
        s.stop(true);
        auto warm = s.input->live().front();
        // Guards the flags and the result shared by the hook, the starter thread and the test. The
        // condition variable announces each change to them.
        std::mutex mutex;
        std::condition_variable cv;
        bool checking = false, released = false;
        // Holds the resume inside its check until the test releases it. This makes the overlap
        // with the stream failure certain instead of a matter of timing.
        s.input->playing = [&] {
            std::unique_lock lock(mutex);
            checking = true;
            cv.notify_all();
            cv.wait(lock, [&] { return released; });
            if (!answers) {
                throw mic::AudioError(kServerHung);
            }
        };
        std::optional<std::string> result;
        bool answered = false;
        // The start blocks until the hook is released, so it needs its own thread; called from the
        // test thread it would wait for a release that could not come.
        std::thread starter([&] {
            // Called without the lock, because the hook takes the same mutex and would otherwise
            // deadlock with this thread.
            auto answer = s.start(1);
            std::lock_guard lock(mutex);
            result = std::move(answer);
            answered = true;
            cv.notify_all();
        });
        bool reached = false;
        {
            std::unique_lock lock(mutex);
            // Waking on `answered` too lets the test fail promptly if the start returns without
            // asking the server. The 20 seconds only limit a hang.
            cv.wait_for(lock, std::chrono::seconds(20), [&] { return checking || answered; });
            reached = checking;
        }
        if (reached) {
            // Sent while the hook still waits, so the failure is queued before the resume knows
            // whether the server answered.
            warm->fail("A backend-specific error has occurred: gone");
        }
        {
            // Released even when the hook was not reached in time, so that a late hook cannot
            // block the join below.
            std::lock_guard lock(mutex);
            released = true;
        }
        cv.notify_all();
        // After the join `result` can be read without the lock. Joining also has to come before
        // the assertions, which may return from the test.
        starter.join();
        ASSERT_TRUE(reached) << "the resume did not ask the server";
        ASSERT_TRUE(eventually([&] { return !mic::commands::has_worker(*s.state); }));
        // When the server answers, the resume succeeds and the queued failure then reaches the
        // error sink. When it does not, the start's text is the whole report and the sink stays
        // empty.
        if (answers) {
            EXPECT_EQ(result, std::nullopt);
            EXPECT_TRUE(eventually([&] { return s.recorder.error_count() == 1; }));
        } else {
            EXPECT_EQ(result, "stream play failed: " + kServerHung);
            EXPECT_EQ(s.recorder.error_count(), 0u);
        }
        // The hook refers to locals of this iteration that are destroyed before the session, so it
        // is removed while they still exist.
        s.input->playing = {};
    }
}

// The first buffer reaches the first subscriber. Subscribing again replaces it, so after the
// second buffer the first still has one message and the second has exactly one of its own.
TEST(MicrophoneSession, LevelsGoToTheLatestSubscriptionOnly) {
    Session s;
    std::vector<std::string> first, second;
    std::mutex mutex;
    mic::commands::subscribe_level(*s.state, [&](const nlohmann::ordered_json& m) {
        std::lock_guard lock(mutex);
        first.push_back(m.dump());
    });
    ASSERT_EQ(s.start(0), std::nullopt);
    s.feed();
    mic::commands::subscribe_level(*s.state, [&](const nlohmann::ordered_json& m) {
        std::lock_guard lock(mutex);
        second.push_back(m.dump());
    });
    // Muting silences the meter as well: samples of 1000 are reported as zero rms and zero peak,
    // yet a message is still sent.
    mic::commands::set_muted(*s.state, true);
    s.feed();
    // The capture is stopped before the vectors are read, which is why they are read without the
    // lock.
    s.stop(false);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(second, std::vector<std::string>{R"({"rms":0.0,"peak":0.0})"});
}

// A missing `access` value makes the fake fail the query. That must surface as an exception and
// not be taken for a denial, and its prefix tells a check from a request.
TEST(MicrophoneSession, PermissionFollowsTheSoundServersAnswer) {
    struct Row {
        std::optional<mic::Access> access;
        std::string check, request;
    } rows[] = {
        {mic::Access::Granted, "granted", "granted"},
        {mic::Access::Denied, "denied", "denied"},
        {std::nullopt,
         "error: permission check: A backend-specific error has occurred: Connection refused",
         "error: permission request: A backend-specific error has occurred: Connection refused"},
    };
    for (const auto& row : rows) {
        FakeAudioInput input;
        input.access = row.access;
        // Turns an exception into text, so that an answer and a failure can be compared with the
        // same kind of expected string.
        auto run = [&](auto fn) {
            try {
                return fn(input);
            } catch (const std::exception& e) {
                return "error: " + std::string(e.what());
            }
        };
        EXPECT_EQ(run(mic::permissions::check_audio_access), row.check);
        EXPECT_EQ(run(mic::permissions::request_audio_access), row.request);
    }
}

}  // namespace

namespace {

using mic::worker::MicCommand;

// The names are indexed by the variant's position, so their order has to follow the order of the
// alternatives in `MicCommand`; index 2, for example, must be the resume. "none" stands for both
// an expired wait and a queue whose senders are gone.
std::string kind(const std::optional<MicCommand>& command) {
    if (!command) {
        return "none";
    }
    static const char* names[] = {"Shutdown", "Pause", "Resume", "StreamFailed"};
    return names[command->index()];
}

// The queue closes in the same step in which the worker decides to end, so a
// command is either refused or read, never accepted and then dropped.
TEST(MicrophoneCommandQueue, AcceptedCommandsAreReadAndLaterOnesRefused) {
    // A deadline that has already passed makes `receive` return at once, so the rows need no
    // second thread and no waiting.
    const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    struct Row {
        const char* name;
        std::vector<MicCommand> before;  // sent before the worker reads
        std::vector<std::string> reads;  // what successive receives return
        bool later_send_accepted;
    } rows[] = {
        {"expiry with nothing queued", {}, {"none"}, false},
        {"resume queued before the expiry", {mic::worker::Resume{}}, {"Resume"}, true},
        {"pause then resume",
         {mic::worker::Pause{}, mic::worker::Resume{}},
         {"Pause", "Resume"},
         true},
        {"shutdown", {mic::worker::Shutdown{}}, {"Shutdown"}, false},
        {"stream failure", {mic::worker::StreamFailed{"stream error: x"}}, {"StreamFailed"}, false},
    };
    for (const auto& row : rows) {
        auto [sender, receiver] = mic::worker::command_channel();
        for (const auto& command : row.before) {
            // The queue is still open here, since it closes only through a read.
            ASSERT_TRUE(sender.send(command)) << row.name;
        }
        for (const auto& expected : row.reads) {
            // A queued command wins over the expired deadline: with a resume waiting, the first
            // read gives "Resume" and the queue stays open. With nothing queued the same read
            // gives "none" and closes it.
            EXPECT_EQ(kind(receiver.receive(past)), expected) << row.name;
        }
        // The hook must run for an accepted send and stay unused for a refused one. Callers can
        // therefore change shared state in it without having to undo that after a refusal.
        bool accepted_hook = false;
        EXPECT_EQ(sender.send(mic::worker::Resume{}, [&] { accepted_hook = true; }),
                  row.later_send_accepted)
            << row.name;
        EXPECT_EQ(accepted_hook, row.later_send_accepted) << row.name;
    }
}

TEST(MicrophoneCommandQueue, EndsWhenEverySenderIsGoneAndRefusesAfterTheReceiver) {
    {
        auto channel = mic::worker::command_channel();
        mic::worker::CommandReceiver receiver = std::move(channel.receiver);
        { auto gone = std::move(channel.sender); }
        // `channel.sender` was moved from; the only sender is gone.
        EXPECT_EQ(kind(receiver.receive(std::nullopt)), "none");
    }
    auto channel = mic::worker::command_channel();
    { auto dropped = std::move(channel.receiver); }
    // With no receiver left the command could not be read, so the send reports a refusal instead
    // of queueing it.
    EXPECT_FALSE(channel.sender.send(mic::worker::Resume{}));
}

// A resume accepted after a pause that the worker had not read yet: the
// worker must not undo the resume's flag when it reads the pause, so a stream
// failure behind them is reported to the resumed capture.
TEST(MicrophoneCommandLoop, ALatePauseDoesNotUndoAnAcceptedResume) {
    // Traced through: the flag starts false, the accepted resume sets it to true, and only then
    // does the loop read the pause. If reading the pause cleared the flag, the failure would count
    // as one during a pause and be swallowed.
    auto active = std::make_shared<std::atomic<bool>>(false);  // cleared by the warm stop
    auto reset = std::make_shared<std::atomic<bool>>(true);
    auto [sender, receiver] = mic::worker::command_channel();
    ASSERT_TRUE(sender.send(mic::worker::Pause{}));
    ASSERT_TRUE(sender.send(mic::worker::Resume{}, [&] { active->store(true); }));
    ASSERT_TRUE(sender.send(mic::worker::StreamFailed{"stream error: gone"}));
    std::vector<std::string> errors;
    // Runs on the test's own thread. All three commands are queued beforehand and the failure ends
    // the loop, so the 15 seconds are not waited out.
    mic::worker::run_command_loop(
        active, reset, [&](const std::string& text) { errors.push_back(text); },
        std::move(receiver), std::chrono::seconds(15));
    EXPECT_EQ(errors, std::vector<std::string>{"stream error: gone"});
    // The loop clears the flag when a failure ends it, and its queue refuses later commands, so a
    // following start knows it must open a new worker.
    EXPECT_FALSE(active->load());
    EXPECT_FALSE(sender.send(mic::worker::Resume{}));
}

// The flag is false from the start and no resume sets it, so neither block may report anything.
TEST(MicrophoneCommandLoop, PausedFailureIsSilentAndExpiryEndsTheLoop) {
    auto active = std::make_shared<std::atomic<bool>>(false);
    auto reset = std::make_shared<std::atomic<bool>>(true);
    std::vector<std::string> errors;
    auto sink = [&](const std::string& text) { errors.push_back(text); };
    {
        auto [sender, receiver] = mic::worker::command_channel();
        ASSERT_TRUE(sender.send(mic::worker::Pause{}));
        ASSERT_TRUE(sender.send(mic::worker::StreamFailed{"stream error: gone"}));
        // Accepted because the loop has not read anything yet, then left unread, since the first
        // failure ends the loop.
        ASSERT_TRUE(sender.send(mic::worker::StreamFailed{"stream error: again"}));
        mic::worker::run_command_loop(active, reset, sink, std::move(receiver),
                                      std::chrono::seconds(15));
    }
    {
        auto [sender, receiver] = mic::worker::command_channel();
        ASSERT_TRUE(sender.send(mic::worker::Pause{}));
        // A zero keep-warm time expires right after the pause is read. The loop returns by itself,
        // and the resume sent afterwards is refused.
        mic::worker::run_command_loop(active, reset, sink, std::move(receiver),
                                      std::chrono::nanoseconds(0));
        EXPECT_FALSE(sender.send(mic::worker::Resume{}));
    }
    EXPECT_TRUE(errors.empty());
    // Pins the default that a session uses when no other time is passed, as the tests above
    // replace it with their own values.
    EXPECT_EQ(mic::worker::kKeepWarmTimeout, std::chrono::seconds(15));
}

}  // namespace
