// The meeting mixer's pure frame cutting and its thread's loop.
#include <gtest/gtest.h>

#include <mutex>

#include "audio_mix/mixer.h"

namespace mix = orvane::audio_mix;
using mix::PcmChunk;

namespace {

// Builds a PCM chunk of count equal samples, low byte first: -300 is 0xFED4 and becomes D4 FE. A
// count of 0 gives an empty chunk, which the rows with a silent side rely on.
PcmChunk samples(std::size_t count, std::int16_t value) {
    PcmChunk bytes;
    for (std::size_t i = 0; i < count; ++i) {
        // Going through the unsigned type makes the shift below yield the plain high byte for
        // negative values too.
        auto bits = static_cast<std::uint16_t>(value);
        bytes.push_back(static_cast<std::uint8_t>(bits & 0xff));
        bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
    }
    return bytes;
}

// Reverses samples() for one position. The index counts samples, not bytes, so 2 * i + 1 must lie
// inside the frame; nothing here checks it.
std::int16_t sample_at(const PcmChunk& frame, std::size_t i) {
    return static_cast<std::int16_t>(frame[2 * i] | (frame[2 * i + 1] << 8));
}

TEST(MeetingMixer, SumsSaturate) {
    struct Row {
        std::int16_t mic, sys, out;
    };
    // 30000 + 10000 is 40000 and is held at 32767. The last row is the tightest case: -32768 - 1
    // must stay at -32768, where a 16-bit wrap would give 32767.
    for (auto row : {Row{30000, 10000, 32767}, Row{-30000, -10000, -32768}, Row{100, -300, -200},
                     Row{32767, 0, 32767}, Row{-32768, -1, -32768}}) {
        EXPECT_EQ(mix::mix_sample(row.mic, row.sys), row.out) << row.mic << " + " << row.sys;
    }
}

TEST(MeetingMixer, CutsFramesByTheFillOfBothSides) {
    struct Row {
        const char* name;
        // The two values differ so that a mixed sample tells its sources: 1010 is both, 1000 the
        // microphone alone, 10 the system alone.
        std::size_t mic, sys;  // samples appended, values 1000 and 10
        bool microphone_only;
        std::size_t frames;
        std::size_t mic_left, sys_left;
        std::int16_t first, last;  // first and last sample of the first frame
    };
    // A frame is 1600 samples. With one side empty the other waits until it holds 4800, three
    // frames, and then gives up just one: 4800 leaves 3200, which is below the limit again. With
    // 5000 against 1000, the frame takes 1600 and 1000, so samples 0 to 999 are 1010 and the rest
    // 1000, leaving 3400 and 0.
    const Row rows[] = {
        {"both sides full", 1600, 1600, false, 1, 0, 0, 1010, 1010},
        {"one side short of a frame waits", 1600, 1599, false, 0, 1600, 1599, 0, 0},
        {"silent system side waits below 4800", 4799, 0, false, 0, 4799, 0, 0, 0},
        {"silent system side: mic alone from 4800 on", 4800, 0, false, 1, 3200, 0, 1000, 1000},
        {"silent mic side: system alone from 4800 on", 0, 4800, false, 1, 0, 3200, 10, 10},
        {"short side mixes where it has samples", 5000, 1000, false, 1, 3400, 0, 1010, 1000},
        {"microphone only takes whole frames", 3300, 0, true, 2, 100, 0, 1000, 1000},
    };
    for (const auto& row : rows) {
        // Each row needs its own buffers, as cut() leaves the remainder in them.
        mix::MixBuffers buffers;
        buffers.append(mix::SourceChunk{mix::SourceChunk::Side::Mic, samples(row.mic, 1000)});
        buffers.append(mix::SourceChunk{mix::SourceChunk::Side::Sys, samples(row.sys, 10)});
        auto frames = buffers.cut(row.microphone_only);
        ASSERT_EQ(frames.size(), row.frames) << row.name;
        EXPECT_EQ(buffers.mic_size(), row.mic_left) << row.name;
        EXPECT_EQ(buffers.sys_size(), row.sys_left) << row.name;
        for (const auto& frame : frames) {
            // 1600 samples of two bytes each; a frame is full-sized even when one side ran short.
            EXPECT_EQ(frame.size(), 3200u) << row.name;
        }
        if (!frames.empty()) {
            EXPECT_EQ(sample_at(frames[0], 0), row.first) << row.name;
            // The last sample differs from the first just where the short side ended within the
            // frame.
            EXPECT_EQ(sample_at(frames[0], 1599), row.last) << row.name;
        }
    }
}

// The chunk has 7 bytes, three samples and a stray one. mic_size() counts samples, so the stray
// byte must not show as a fourth.
TEST(MeetingMixer, OddChunksGiveWholeSamplesOnly) {
    mix::MixBuffers buffers;
    PcmChunk odd = samples(3, 7);
    odd.push_back(0x55);
    buffers.append(mix::SourceChunk{mix::SourceChunk::Side::Mic, odd});
    EXPECT_EQ(buffers.mic_size(), 3u);
}

// Collects the mixer's output. The sink captures this, so the object must stay in place for as
// long as the sink can be called. The tests read frames without the lock, after run_mixer has
// returned.
struct Frames {
    std::mutex mutex;
    std::vector<PcmChunk> frames;
    mix::FrameSink sink() {
        return [this](const PcmChunk& frame) {
            std::lock_guard lock(mutex);
            frames.push_back(frame);
        };
    }
};

TEST(MeetingMixer, LoopEndsWhenEverySourceIsGoneAndDropsTheRest) {
    auto [sender, receiver] = orvane::shell::make_queue<mix::SourceChunk>();
    sender.send(mix::SourceChunk{mix::SourceChunk::Side::Mic, samples(1700, 5)});
    sender.send(mix::SourceChunk{mix::SourceChunk::Side::Sys, samples(1600, 6)});
    // Dropping the sender closes the queue, while the two chunks already sent are still delivered.
    // run_mixer runs on the test's own thread, so with a live sender and a stop flag that stays
    // false it would not return.
    sender.reset();
    Frames out;
    mix::run_mixer(std::move(receiver), std::make_shared<std::atomic<bool>>(false), false,
                   out.sink());
    // 1700 and 1600 samples make one frame of 5 + 6 = 11. The 100 microphone samples left over are
    // less than a frame and are dropped, not padded.
    ASSERT_EQ(out.frames.size(), 1u);
    EXPECT_EQ(sample_at(out.frames[0], 0), 11);
}

// The queue holds a whole frame and the mixer runs for the microphone only, so there is enough to
// cut. The sender also stays alive, which leaves the flag, set from the start, as the reason for
// the loop's end.
TEST(MeetingMixer, LoopEndsOnTheStopFlagWithoutAnyFrame) {
    auto [sender, receiver] = orvane::shell::make_queue<mix::SourceChunk>();
    sender.send(mix::SourceChunk{mix::SourceChunk::Side::Mic, samples(1600, 5)});
    Frames out;
    mix::run_mixer(std::move(receiver), std::make_shared<std::atomic<bool>>(true), true,
                   out.sink());
    EXPECT_TRUE(out.frames.empty());
}

}  // namespace
