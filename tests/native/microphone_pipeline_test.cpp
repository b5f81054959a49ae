// The capture pipeline, the level meter and stream construction, with an
// in-memory input layer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "microphone/pipeline.h"
#include "microphone/worker.h"
#include "support/fake_audio_input.h"

namespace mic = orvane::microphone;
using mic::level::Clock;
using mic::level::LevelMeter;
using mic::level::MicLevel;
using orvane::testing::FakeAudioInput;
using orvane::testing::FakeDevice;
using std::chrono::microseconds;
using std::chrono::nanoseconds;

namespace {

// Decodes low byte first. Testing i + 1 against the size copes with an empty chunk and leaves out
// an odd last byte.
std::vector<std::int16_t> samples_of(const mic::chunk_stream::PcmChunk& chunk) {
    std::vector<std::int16_t> out;
    for (std::size_t i = 0; i + 1 < chunk.size(); i += 2) {
        out.push_back(static_cast<std::int16_t>(chunk[i] | (chunk[i + 1] << 8)));
    }
    return out;
}

// Holds the flags, the collected output and a hand-driven clock for one pipeline. The callbacks
// from make() capture this, so the harness must outlive its pipeline and must not be moved. It
// starts active, unmuted and without a reset request.
struct Harness {
    mic::worker::Flags flags{std::make_shared<std::atomic<bool>>(false),
                             std::make_shared<std::atomic<bool>>(true),
                             std::make_shared<std::atomic<bool>>(false)};
    std::vector<mic::chunk_stream::PcmChunk> chunks;
    std::vector<MicLevel> levels;
    std::vector<std::string> errors;
    Clock::time_point now{};

    // Without a resampler each buffer fed in these tests comes out as one chunk at once; with one,
    // output waits for a whole block.
    mic::worker::Pipeline make(std::uint16_t channels,
                               std::optional<mic::Resampler> resampler = {}) {
        return mic::worker::Pipeline(
            std::move(resampler), flags, [this](const auto& c) { chunks.push_back(c); },
            [this](const MicLevel& l) { levels.push_back(l); },
            [this](const std::string& e) { errors.push_back(e); }, channels,
            [this] { return now += std::chrono::milliseconds(10); });
    }
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(MicrophonePipeline, ConvertsEachFormatAndDownMixes) {
    struct Row {
        const char* name;
        std::uint16_t channels;
        std::function<void(mic::worker::Pipeline&)> feed;
        std::vector<std::int16_t> expected;
    } rows[] = {
        {"mono i16 is unchanged except -32768",
         1,
         [](auto& p) {
             // The temporary vector lives until the end of the full call, so the span stays valid
             // inside on_buffer. The output range is symmetric, which is why -32768 comes out as
             // -32767.
             p.on_buffer(std::span<const std::int16_t>(
                 std::vector<std::int16_t>{0, 1, -1, 12345, 32767, -32767, -32768}));
         },
         {0, 1, -1, 12345, 32767, -32767, -32767}},
        {"mono f32 clamps, truncates and zeroes NaN",
         1,
         [](auto& p) {
             // 0.5 * 32767 is 16383.5 and is cut towards zero on both sides, giving 16383 and
             // -16383. NaN becomes 0, because it has no place in the clamped range.
             p.on_buffer(std::span<const float>(
                 std::vector<float>{2.0f, -2.0f, kNaN, 0.5f, -0.5f, 1.0f, -1.0f}));
         },
         {32767, -32767, 0, 16383, -16383, 32767, -32767}},
        {"mono u16 is centred",
         1,
         [](auto& p) {
             // The middle of 0 to 65535 is 32767.5. Both neighbours lie half a step from it and
             // are cut to 0, while the ends reach -32767 and 32767.
             p.on_buffer(std::span<const std::uint16_t>(
                 std::vector<std::uint16_t>{0, 65535, 32767, 32768}));
         },
         {-32767, 32767, 0, 0}},
        {"stereo of opposite channels is silence",
         2,
         [](auto& p) {
             // Each frame is averaged over its channels: 1 and -1 give 0, and two halves give 0.5,
             // hence 16383.
             p.on_buffer(std::span<const float>(std::vector<float>{1.0f, -1.0f, 0.5f, 0.5f}));
         },
         {0, 16383}},
        {"an incomplete last frame is dropped", 2,
         [](auto& p) { p.on_buffer(std::span<const float>(std::vector<float>(1023, 0.25f))); },
         std::vector<std::int16_t>(511, 8191)},
    };
    // In the last row 1023 values in stereo are 511 frames and one value over, which is dropped;
    // 0.25 * 32767 = 8191.75 is cut to 8191.
    for (const auto& row : rows) {
        Harness h;
        auto pipeline = h.make(row.channels);
        row.feed(pipeline);
        // Stops the test here if there is no chunk, since the next line indexes the first one.
        ASSERT_EQ(h.chunks.size(), 1u) << row.name;
        EXPECT_EQ(samples_of(h.chunks[0]), row.expected) << row.name;
    }
}

TEST(MicrophonePipeline, MutedChunksAreSilentAndTheMeterReportsOneZero) {
    Harness h;
    auto pipeline = h.make(1);
    std::vector<float> loud(160, 0.5f);
    pipeline.on_buffer(std::span<const float>(loud));
    // The flag is shared with the pipeline, so it takes effect from the next buffer without
    // rebuilding anything.
    h.flags.muted->store(true);
    for (int i = 0; i < 5; ++i) {
        pipeline.on_buffer(std::span<const float>(loud));
    }
    ASSERT_EQ(h.chunks.size(), 6u);
    // Starts at 1 because the first chunk came before muting. Muted chunks keep their 160 samples,
    // so the receiver gets silence of the same length, not a gap.
    for (std::size_t i = 1; i < 6; ++i) {
        EXPECT_EQ(samples_of(h.chunks[i]), std::vector<std::int16_t>(160, 0));
    }
    // Six buffers give two levels: 0.5 from the first, and a single zero for all five muted ones.
    ASSERT_EQ(h.levels.size(), 2u);
    EXPECT_FLOAT_EQ(h.levels[0].rms, 0.5f);
    EXPECT_EQ(h.levels[1].rms, 0.0f);
    EXPECT_EQ(h.levels[1].peak, 0.0f);
}

TEST(MicrophonePipeline, ResamplesInWholeBlocksAndResetsWhileInactive) {
    Harness h;
    auto pipeline = h.make(1, mic::Resampler(48000, 16000));
    // Half of the resampler's input block of 1024 frames, so one buffer is held back and the
    // second completes the block.
    std::vector<float> half(512, 0.1f);
    pipeline.on_buffer(std::span<const float>(half));
    EXPECT_TRUE(h.chunks.empty());
    pipeline.on_buffer(std::span<const float>(half));
    ASSERT_EQ(h.chunks.size(), 1u);
    // The size is in bytes at two per sample, so the first block yields 171 samples.
    EXPECT_EQ(h.chunks[0].size(), 2u * 171);

    // A reset request while inactive empties the buffer and produces nothing.
    pipeline.on_buffer(std::span<const float>(half));
    // At this point 512 frames are waiting in the resampler's buffer. Capture is switched off
    // before the reset is requested, so the next buffer meets both flags together.
    h.flags.active->store(false);
    h.flags.reset->store(true);
    pipeline.on_buffer(std::span<const float>(half));
    // The pipeline clears the request itself while handling a buffer, so one request causes one
    // reset. Until a buffer arrives the flag stays set.
    EXPECT_FALSE(h.flags.reset->load());
    h.flags.active->store(true);
    pipeline.on_buffer(std::span<const float>(half));
    EXPECT_EQ(h.chunks.size(), 1u);  // 512 fresh frames, not 1024
    // Completes a block from frames fed after the reset alone, which shows that resampling goes on
    // normally afterwards.
    pipeline.on_buffer(std::span<const float>(half));
    EXPECT_EQ(h.chunks.size(), 2u);
    EXPECT_TRUE(h.errors.empty());
}

TEST(MicrophoneChunkStream, ForwardsOnlyNonEmptyChunksWhileActive) {
    std::atomic<bool> active{true};
    mic::chunk_stream::SinkHolder holder;
    std::vector<std::string> sent;
    // Records the JSON that a receiver would get, an array of byte values.
    holder.send = [&](const auto& chunk) {
        sent.push_back(mic::chunk_stream::to_json(chunk).dump());
    };
    // An empty chunk is dropped even while active, so the receiver sees no empty array.
    mic::chunk_stream::dispatch_chunk(active, holder, {});
    // The inputs are chosen to become the samples 1 and -2. Low byte first, that is 1, 0 and then
    // 254, 255, as -2 is 0xFFFE.
    mic::chunk_stream::dispatch_chunk(
        active, holder,
        mic::chunk_stream::f32_to_i16_bytes(std::vector<float>{1.0f / 32767, -2.0f / 32767}));
    active = false;
    // Here the chunk has content, so the inactive flag alone is what holds it back.
    mic::chunk_stream::dispatch_chunk(active, holder, {1, 0});
    mic::chunk_stream::dispatch_chunk(active, holder, {});
    EXPECT_EQ(sent, std::vector<std::string>{"[1,0,254,255]"});
}

TEST(MicrophoneLevel, SmoothsOverThreeBlocksAndGatesAt33334Microseconds) {
    // The steps are offsets from this point. Starting well after the clock's zero leaves room for
    // the row whose time goes backwards.
    const auto t0 = Clock::time_point{} + std::chrono::seconds(100);
    struct Obs {
        std::vector<float> block;
        bool muted;
        // Nanoseconds, so that a step can fall just short of the gate: 33'333'999 ns must still be
        // held back, and 33'334'000 ns must pass.
        nanoseconds at;                                 // after t0
        // No value means that no message may come out for this block; the block still counts
        // towards the next average.
        std::optional<std::pair<float, float>> expect;  // rms, peak
    };
    struct Row {
        const char* name;
        // The steps of a row share one meter, so their order matters. In the gate row 0.3 is sent
        // at once and 0.6, 0.9 and 0.0 are held back. When 0.3 arrives at the gate, the last three
        // blocks give (0.9 + 0.0 + 0.3) / 3 = 0.4, and 0.6 has already left the history. Peak is
        // averaged in the same way, not taken as the maximum.
        std::vector<Obs> steps;
    } rows[] = {
        {"first block emits its own level",
         {{std::vector<float>(100, 0.5f), false, nanoseconds(0), std::pair{0.5f, 0.5f}}}},
        {"blocks inside the gate count towards the next message",
         {{std::vector<float>(10, 0.3f), false, nanoseconds(0), std::pair{0.3f, 0.3f}},
          {std::vector<float>(10, 0.6f), false, microseconds(10'000), std::nullopt},
          {std::vector<float>(10, 0.9f), false, microseconds(20'000), std::nullopt},
          {std::vector<float>(10, 0.0f), false, nanoseconds(33'333'999), std::nullopt},
          {std::vector<float>(10, 0.3f), false, nanoseconds(33'334'000),
           std::pair{(0.9f + 0.0f + 0.3f) / 3, (0.9f + 0.0f + 0.3f) / 3}}}},
        {"a clock that goes back counts as no time",
         {{std::vector<float>(10, 0.3f), false, microseconds(50'000), std::pair{0.3f, 0.3f}},
          {std::vector<float>(10, 0.3f), false, microseconds(0), std::nullopt}}},
        {"muted from the start gives one zero, then nothing",
         {{std::vector<float>(10, 0.3f), true, nanoseconds(0), std::pair{0.0f, 0.0f}},
          {std::vector<float>(10, 0.3f), true, microseconds(100'000), std::nullopt}}},
        {"unmuting emits the next block alone",
         {{std::vector<float>(10, 0.9f), false, nanoseconds(0), std::pair{0.9f, 0.9f}},
          {std::vector<float>(10, 0.9f), true, microseconds(1'000), std::pair{0.0f, 0.0f}},
          {std::vector<float>(10, 0.2f), false, microseconds(2'000), std::pair{0.2f, 0.2f}}}},
        {"overloads and NaN count as full scale",
         {{std::vector<float>(4, 2.0f), false, nanoseconds(0), std::pair{1.0f, 1.0f}},
          {std::vector<float>(4, kNaN), false, microseconds(40'000), std::pair{1.0f, 1.0f}}}},
        {"an empty block enters the history as zero",
         {{std::vector<float>(4, 0.6f), false, nanoseconds(0), std::pair{0.6f, 0.6f}},
          {std::vector<float>{}, false, microseconds(40'000), std::pair{0.3f, 0.3f}}}},
    };
    // Both changes of the muted state pass the gate, at 1 ms and 2 ms, and old blocks are
    // forgotten: 0.2 after 0.9 is sent as 0.2, not as an average. A short history is divided by
    // the blocks it has, so 0.6 and an empty block give 0.3. Samples of 2.0 or NaN count as 1.0.
    for (const auto& row : rows) {
        LevelMeter meter;
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            const auto& step = row.steps[i];
            auto level = meter.observe(step.block, step.muted, t0 + step.at);
            // Must agree before the values are compared, because the block below reads step.expect
            // whenever a level came out.
            ASSERT_EQ(level.has_value(), step.expect.has_value()) << row.name << " step " << i;
            if (level) {
                // Averaging floats rounds a little, so exact equality would be too strict.
                EXPECT_NEAR(level->rms, step.expect->first, 1e-6) << row.name << " step " << i;
                EXPECT_NEAR(level->peak, step.expect->second, 1e-6) << row.name << " step " << i;
            }
        }
    }
}

TEST(MicrophoneLevel, ResetKeepsTheMutedStateAndSinkNeedsASubscription) {
    LevelMeter meter;
    const auto t0 = Clock::time_point{} + std::chrono::seconds(1);
    // The first muted block sends its one zero and makes the meter remember that it is muted.
    ASSERT_TRUE(meter.observe(std::vector<float>{0.1f}, true, t0));
    meter.reset();
    // A full second has passed, so the gate cannot be what keeps this silent. Had reset()
    // forgotten the muted state, a second zero would come out here.
    EXPECT_FALSE(meter.observe(std::vector<float>{0.1f}, true, t0 + std::chrono::seconds(1)));

    auto channel = std::make_shared<mic::level::LevelChannel>();
    auto sink = mic::level::mic_level_sink(channel);
    // The level is not stored for later either: the list checked at the end holds the second level
    // only.
    sink(MicLevel{0.5f, 1.0f});  // nobody subscribed: dropped
    std::vector<std::string> sent;
    mic::level::subscribe(*channel,
                          [&](const nlohmann::ordered_json& m) { sent.push_back(m.dump()); });
    sink(MicLevel{0.5f, 0.25f});
    // The ordered JSON type keeps rms ahead of peak. Both values are exact in binary, so the text
    // has no rounding digits.
    EXPECT_EQ(sent, std::vector<std::string>{R"({"rms":0.5,"peak":0.25})"});
}

// build_stream's choice of device and its failure texts, in step order.
TEST(MicrophoneStream, ChoosesTheDeviceAndWordsItsFailures) {
    using F = mic::SampleFormat;
    struct Row {
        const char* name;
        // After the name a device gives its configuration (rate, channels, format), whether it
        // takes input, whether its name is unreadable, and the text with which its configuration
        // fails.
        std::vector<FakeDevice> devices;
        std::optional<std::size_t> default_device;
        // No value asks for the default device. An empty string is a real label and is looked up
        // like any other, which finds device 1 in its row.
        std::optional<std::string> label;
        std::uint32_t rate;
        std::string expected;  // "opened NAME#INDEX" or the failure text
        // Has a default so that just the row about failing enumeration needs to set it.
        std::optional<std::string> enumerate_error = std::nullopt;
    } rows[] = {
        {"default device", {{"Mic"}}, 0, std::nullopt, 16000, "opened Mic#0"},
        {"no default device", {{"Mic"}}, std::nullopt, std::nullopt, 16000, "no input device"},
        {"exact label", {{"Out", {}, false}, {"USB Mic"}}, 0, "USB Mic", 16000, "opened USB Mic#1"},
        {"letter case differs", {{"USB Mic"}}, 0, "usb mic", 16000, "device not found: usb mic"},
        {"output-only device",
         {{"Speakers", {}, false}},
         0,
         "Speakers",
         16000,
         "device not found: Speakers"},
        {"empty label is a label", {{"Mic"}, {""}}, 0, "", 16000, "opened #1"},
        {"first of two equal names", {{"Twin"}, {"Twin"}}, 0, "Twin", 16000, "opened Twin#0"},
        {"unreadable name skipped",
         {{"Mic", {}, true, true}, {"Mic"}},
         0,
         "Mic",
         16000,
         "opened Mic#1"},
        {"enumeration fails",
         {{"Mic"}},
         0,
         "Mic",
         16000,
         "enumerate devices failed: A backend-specific error has occurred: boom",
         "boom"},
        {"configuration fails",
         {{"Mic", {}, true, false, std::string(mic::kDeviceNotAvailable)}},
         0,
         std::nullopt,
         16000,
         "config unsupported: The requested device is no longer available. For example, it has "
         "been unplugged."},
        {"zero rate",
         {{"Mic", {48000, 1, F::F32}}},
         0,
         std::nullopt,
         0,
         "resampler init failed: Input and output sample rates must both be > 0. Provided input: "
         "48000, provided output: 0"},
        {"zero rate before unsupported format",
         {{"Mic", {48000, 1, F::I24}}},
         0,
         std::nullopt,
         0,
         "resampler init failed: Input and output sample rates must both be > 0. Provided input: "
         "48000, provided output: 0"},
        {"24-bit",
         {{"Mic", {48000, 2, F::I24}}},
         0,
         std::nullopt,
         16000,
         "unsupported sample format I24"},
        {"64-bit float",
         {{"Mic", {16000, 1, F::F64}}},
         0,
         std::nullopt,
         16000,
         "unsupported sample format F64"},
        {"unsigned 16-bit", {{"Mic", {44100, 2, F::U16}}}, 0, std::nullopt, 16000, "opened Mic#0"},
    };
    // Labels must match whole and in letter case, and the first usable match wins; output-only
    // devices and unreadable names are passed over. The row with both a zero rate and I24 fixes
    // the order of the checks: the resampler's failure is reported ahead of the format's.
    for (const auto& row : rows) {
        // A new input layer for every row, so that stream 0 below is the one this row opened.
        FakeAudioInput input;
        input.device_list = row.devices;
        input.default_device = row.default_device;
        input.enumerate_error = row.enumerate_error;
        mic::worker::SessionConfig config{
            row.label, row.rate, std::make_shared<std::atomic<bool>>(false),
            std::make_shared<std::atomic<bool>>(true), std::make_shared<std::atomic<bool>>(false)};
        auto [sender, receiver] = mic::worker::command_channel();
        auto result = mic::worker::build_stream(
            input, config, [](const auto&) {}, [](const auto&) {}, [](const auto&) {}, sender);
        // The result holds either the failure text or the stream. On success the fake's own record
        // names the device with its index, which tells two devices of equal name apart, as in
        // Twin#0.
        std::string got = std::holds_alternative<std::string>(result)
                              ? std::get<std::string>(result)
                              : "opened " + input.stream(0)->device;
        EXPECT_EQ(got, row.expected) << row.name;
    }
}

TEST(MicrophoneStream, StreamErrorsReachTheWorkerQueue) {
    FakeAudioInput input;
    input.device_list = {{"Mic"}};
    input.default_device = 0;
    mic::worker::SessionConfig config{
        std::nullopt, 16000, std::make_shared<std::atomic<bool>>(false),
        std::make_shared<std::atomic<bool>>(true), std::make_shared<std::atomic<bool>>(false)};
    // The stream gets the sending end, so a failure after opening can still reach the worker that
    // owns the receiver.
    auto [sender, receiver] = mic::worker::command_channel();
    auto result = mic::worker::build_stream(
        input, config, [](const auto&) {}, [](const auto&) {}, [](const auto&) {}, sender);
    // The result also keeps the stream alive while the failure is raised below.
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<mic::InputStream>>(result));
    input.stream(0)->fail(std::string(mic::kDeviceNotAvailable));
    // The deadline is now, so nothing is waited for: the error must already be in the queue when
    // fail() returns.
    auto command = receiver.receive(std::chrono::steady_clock::now());
    // The command is tested for presence first, as looking into an empty optional is not allowed.
    ASSERT_TRUE(command && std::holds_alternative<mic::worker::StreamFailed>(*command));
    // The queued text carries the prefix "stream error: " ahead of the backend's own words.
    EXPECT_EQ(std::get<mic::worker::StreamFailed>(*command).text,
              "stream error: The requested device is no longer available. For example, it has "
              "been unplugged.");
}

}  // namespace
