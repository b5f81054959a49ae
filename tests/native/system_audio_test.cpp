// The stand-alone system-audio capture with an in-memory source: buffer
// conversion, start and stop, and every way a start can fail; the sum of the
// applications' streams into one paced feed, and which sink inputs are
// recorded.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <system_error>

#include "support/fake_audio_input.h"
#include "support/fake_system_audio.h"
#include "system_audio/capture.h"
#include "system_audio/playback_sum.h"
#include "system_audio/pulse_monitor.h"

namespace sa = orvane::system_audio;
using orvane::SystemAudioState;
using orvane::testing::eventually;
using orvane::testing::FakeSystemAudio;

namespace {

std::vector<std::uint8_t> float_bytes(std::vector<float> samples, std::size_t extra = 0) {
    std::vector<std::uint8_t> bytes(samples.size() * 4);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    bytes.resize(bytes.size() + extra, 0x7f);
    return bytes;
}

TEST(SystemAudio, BuffersBecomeSixteenBitChunks) {
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
        sa::PcmChunk chunk;
    };
    const Row rows[] = {
        {"empty", {}, {}},
        {"shorter than a sample", {1, 2, 3}, {}},
        {"trailing bytes ignored", float_bytes({0.5F}, 3), {0xff, 0x3f}},
        {"clamped", float_bytes({2.0F, -2.0F}), {0xff, 0x7f, 0x01, 0x80}},
        {"samples 1/32767 and -2/32767",
         float_bytes({1.0F / 32767, -2.0F / 32767}),
         {1, 0, 254, 255}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(sa::convert_buffer(row.bytes), row.chunk) << row.name;
    }
}

struct Chunks {
    std::mutex mutex;
    std::vector<sa::PcmChunk> chunks;
    sa::ChunkSink sink() {
        return [this](sa::PcmChunk chunk) {
            std::lock_guard lock(mutex);
            chunks.push_back(std::move(chunk));
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return chunks.size();
    }
};

TEST(SystemAudio, StartsOnceStopsWithoutWaitingAndForgetsEmptyBuffers) {
    auto source = std::make_shared<FakeSystemAudio>();
    SystemAudioState state(source);
    Chunks out;
    EXPECT_EQ(sa::start(state, out.sink()), std::nullopt);
    EXPECT_EQ(sa::start(state, out.sink()), "already running");
    EXPECT_EQ(source->started(), 1u);
    source->play({0.25F, -0.25F});
    source->play({});
    EXPECT_EQ(out.count(), 1u);
    sa::stop(state);
    EXPECT_TRUE(eventually([&] { return source->running() == 0; }));
    sa::stop(state);  // nothing running: nothing happens
    EXPECT_EQ(sa::start(state, out.sink()), std::nullopt);
    sa::stop(state);
}

TEST(SystemAudio, FailedStartsAnswerTheirTextsAndLeaveTheStateUsable) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Only the worker that never answers meets the short limit: every other
    // answer is waited for as long as a loaded machine needs.
    constexpr std::chrono::milliseconds kPatient = std::chrono::minutes(5);
    struct Row {
        const char* name;
        std::function<void(FakeSystemAudio&)> setup;
        orvane::shell::Spawn spawn;
        std::string expected;
        std::chrono::milliseconds ack_limit = kPatient;
    };
    std::vector<Row> rows = {
        {"source refuses",
         [](FakeSystemAudio& s) {
             s.start_error =
                 "shareable content failed (screen recording permission?): Access denied";
         },
         orvane::shell::spawn_detached,
         "shareable content failed (screen recording permission?): Access denied"},
        {"worker dies",
         [](FakeSystemAudio& s) { s.opening = [] { throw std::runtime_error("broken"); }; },
         orvane::shell::spawn_detached, "worker thread died before ack"},
        {"worker never answers",
         [released](FakeSystemAudio& s) { s.opening = [released] { released.wait(); }; },
         orvane::shell::spawn_detached, "system audio worker gave no acknowledgement within 0.05 s",
         std::chrono::milliseconds(50)},
        {"no thread", [](FakeSystemAudio&) {}, orvane::testing::refuse_thread,
         "spawn system audio worker: Resource temporarily unavailable"},
    };
    for (auto& row : rows) {
        auto source = std::make_shared<FakeSystemAudio>();
        row.setup(*source);
        SystemAudioState state(source, row.ack_limit, row.spawn);
        Chunks out;
        EXPECT_EQ(sa::start(state, out.sink()), row.expected) << row.name;
        // The worker that answered too late stops by itself once it gets going.
        if (row.ack_limit != kPatient) {
            release.set_value();
        }
        // Nothing was stored: with a working source the state starts again.
        state.source = std::make_shared<FakeSystemAudio>();
        state.spawn = orvane::shell::spawn_detached;
        state.ack_limit = kPatient;
        EXPECT_EQ(sa::start(state, out.sink()), std::nullopt) << row.name;
        sa::stop(state);
    }
}

std::vector<float> take(sa::PlaybackSum& sum, std::size_t n) {
    std::vector<float> out(n, 9.0F);
    sum.take(out);
    return out;
}

TEST(PlaybackSum, StreamsAddUpAndNothingPlayingIsSilence) {
    sa::PlaybackSum sum(2, 8);
    EXPECT_EQ(take(sum, 3), (std::vector<float>{0, 0, 0}));
    sum.open(1);
    sum.open(2);
    sum.push(1, std::vector<float>{0.25F, 0.25F, 0.25F});
    sum.push(2, std::vector<float>{0.5F, 0.5F});
    EXPECT_EQ(take(sum, 3), (std::vector<float>{0.75F, 0.75F, 0.25F}));
    sum.push(7, std::vector<float>{1, 1});  // no such stream
    EXPECT_EQ(take(sum, 2), (std::vector<float>{0, 0}));
}

TEST(PlaybackSum, AStreamKeepsAReserveThatGrowsWhenItRunsDryAndRunsAheadNoFurther) {
    sa::PlaybackSum sum(2, 4, 8);  // a reserve of 2 at first, of 8 at most
    sum.open(1);
    sum.push(1, std::vector<float>{1});
    EXPECT_EQ(take(sum, 1), (std::vector<float>{0}));  // below the reserve
    sum.push(1, std::vector<float>{2});
    EXPECT_EQ(take(sum, 1), (std::vector<float>{1}));
    // Running dry, it waits for a reserve twice as large.
    EXPECT_EQ(take(sum, 2), (std::vector<float>{2, 0}));
    sum.push(1, std::vector<float>{3, 4, 5});
    EXPECT_EQ(take(sum, 1), (std::vector<float>{0}));
    sum.push(1, std::vector<float>{6});
    EXPECT_EQ(take(sum, 1), (std::vector<float>{3}));
    // More than the reserve and 4 ahead: cut back to the newest 4.
    sum.push(1, std::vector<float>{7, 8, 9, 10, 11, 12});
    EXPECT_EQ(take(sum, 5), (std::vector<float>{9, 10, 11, 12, 0}));
    // Dry again: the reserve is 8, and stays 8 after the next time.
    sum.push(1, std::vector<float>(8, 1));
    auto out = take(sum, 9);
    EXPECT_EQ(out, (std::vector<float>{1, 1, 1, 1, 1, 1, 1, 1, 0}));
    sum.push(1, std::vector<float>(7, 2));
    EXPECT_EQ(take(sum, 1), (std::vector<float>{0}));
    sum.push(1, std::vector<float>{2});
    EXPECT_EQ(take(sum, 1), (std::vector<float>{2}));
}

TEST(PlaybackSum, AClosedStreamPlaysOutWhatItHolds) {
    sa::PlaybackSum sum(4, 8);
    sum.open(1);
    sum.push(1, std::vector<float>{0.1F, 0.2F});
    sum.close(1);  // a short sound that ended before the reserve filled
    sum.push(1, std::vector<float>{0.9F});
    EXPECT_EQ(sum.streams(), 1u);
    EXPECT_EQ(take(sum, 3), (std::vector<float>{0.1F, 0.2F, 0}));
    EXPECT_EQ(sum.streams(), 0u);
}

TEST(PlaybackSum, TheFeedIsDueAtSixteenSamplesAMillisecondAndAtMostASecondAtOnce) {
    using std::chrono::milliseconds;
    std::uint64_t emitted = 0;
    EXPECT_EQ(sa::due_samples(milliseconds(20), emitted), 320u);
    EXPECT_EQ(sa::due_samples(milliseconds(20), emitted), 0u);
    EXPECT_EQ(sa::due_samples(milliseconds(45), emitted), 400u);
    // Held up for a minute: one second now, the rest skipped.
    EXPECT_EQ(sa::due_samples(milliseconds(60045), emitted), 16000u);
    EXPECT_EQ(sa::due_samples(milliseconds(60065), emitted), 320u);
}

TEST(SystemAudioPlan, EveryPlayingSinkInputOfAnotherApplicationOnItsOwnSink) {
    namespace pulse = orvane::pulse;
    std::vector<pulse::SinkInfo> sinks = {
        {0, "speaker", "speaker.monitor"}, {3, "headset", "headset.monitor"}, {5, "odd", ""}};
    auto input = [](std::uint32_t index, std::uint32_t sink, bool corked,
                    std::optional<pid_t> pid) {
        pulse::StreamInfo info;
        info.index = index;
        info.device = sink;
        info.corked = corked;
        info.pid = pid;
        return info;
    };
    std::vector<pulse::StreamInfo> inputs = {
        input(10, 0, false, 100),           // music on the speaker
        input(11, 3, false, 200),           // a call on the headset
        input(12, 0, true, 300),            // paused: corked
        input(13, 0, false, 42),            // our own sound
        input(14, 3, false, std::nullopt),  // a player that gives no process
        input(15, 9, false, 400),           // on a sink that is not listed
        input(16, 5, false, 500),           // on a sink without a monitor
    };
    auto plan = sa::plan_recordings(sinks, inputs, [](pid_t pid) { return pid == 42; });
    EXPECT_EQ(plan, (std::vector<sa::RecordTarget>{{10, 0, "speaker.monitor"},
                                                   {11, 3, "headset.monitor"},
                                                   {14, 3, "headset.monitor"}}));
}

TEST(SystemAudio, ACaptureThatCannotGoOnSaysSo) {
    auto source = std::make_shared<FakeSystemAudio>();
    auto [ack, acks] = orvane::shell::make_queue<sa::StartReply>();
    auto [commands, receiver] = orvane::shell::make_queue<sa::SystemAudioCommand>();
    std::mutex mutex;
    std::vector<std::string> failures;
    std::thread worker([&, ack = std::move(ack), receiver = std::move(receiver)]() mutable {
        sa::run_worker(
            source, [](sa::PcmChunk) {}, std::move(ack), std::move(receiver),
            [&](const std::string& text) {
                std::lock_guard lock(mutex);
                failures.push_back(text);
            });
    });
    EXPECT_EQ(sa::await_ack(acks, sa::kAckLimit, "worker", "died"), std::nullopt);
    source->fail("Connection terminated");
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(failures,
                  std::vector<std::string>{"system audio stream error: Connection terminated"});
    }
    commands.send(sa::SystemAudioCommand::Stop);
    worker.join();
}

TEST(SystemAudio, PermissionFollowsTheSource) {
    FakeSystemAudio source;
    EXPECT_EQ(sa::permission(source), "granted");
    source.access = false;
    EXPECT_EQ(sa::permission(source), "denied");
}

}  // namespace
