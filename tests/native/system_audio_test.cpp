// The stand-alone system-audio capture with an in-memory source: buffer
// conversion, start and stop, and every way a start can fail.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <system_error>

#include "support/fake_audio_input.h"
#include "support/fake_system_audio.h"
#include "system_audio/capture.h"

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
    struct Row {
        const char* name;
        std::function<void(FakeSystemAudio&)> setup;
        orvane::shell::Spawn spawn;
        std::string expected;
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
         orvane::shell::spawn_detached,
         "system audio worker gave no acknowledgement within 0.05 s"},
        {"no thread", [](FakeSystemAudio&) {}, orvane::testing::refuse_thread,
         "spawn system audio worker: Resource temporarily unavailable"},
    };
    for (auto& row : rows) {
        auto source = std::make_shared<FakeSystemAudio>();
        row.setup(*source);
        SystemAudioState state(source, std::chrono::milliseconds(50), row.spawn);
        Chunks out;
        EXPECT_EQ(sa::start(state, out.sink()), row.expected) << row.name;
        // Nothing was stored: with a working source the state starts again.
        state.source = std::make_shared<FakeSystemAudio>();
        state.spawn = orvane::shell::spawn_detached;
        EXPECT_EQ(sa::start(state, out.sink()), std::nullopt) << row.name;
        sa::stop(state);
    }
    // The worker that answered too late stops by itself.
    release.set_value();
}

TEST(SystemAudio, PermissionFollowsTheSource) {
    FakeSystemAudio source;
    EXPECT_EQ(sa::permission(source), "granted");
    source.access = false;
    EXPECT_EQ(sa::permission(source), "denied");
}

}  // namespace
