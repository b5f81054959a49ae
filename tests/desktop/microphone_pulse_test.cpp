// The microphone capture on the real sound server of the test environment:
// known audio is played into the virtual microphone ("orvane_mic", fed by
// the sink "orvane_mic_feed") and the 16000 Hz chunks that come out are
// checked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "config.h"
#include "dispatcher.h"
#include "microphone/commands.h"
#include "microphone/permissions.h"
#include "microphone/pulse_input.h"
#include "support/eventually.h"
#include "support/pulse.h"
#include "support/text_io.h"

namespace mic = orvane::microphone;
using orvane::MicrophoneState;

namespace {

using orvane::testing::eventually;

using orvane::testing::output_of;

constexpr const char* kMicrophone = "Orvane Test Microphone";
constexpr double kPi = 3.14159265358979323846;
std::filesystem::path g_dir;

int sh(const std::string& command) {
    return std::system(command.c_str());
}

// Everything one channel received, and the error events.
struct Capture {
    std::mutex mutex;
    std::vector<std::int16_t> samples;
    std::size_t chunks = 0;
    std::size_t markers = 0;
    std::vector<std::string> errors;

    mic::chunk_stream::ChannelSend channel() {
        return [this](const mic::chunk_stream::PcmChunk& chunk) {
            std::lock_guard lock(mutex);
            if (chunk.empty()) {
                ++markers;
                return;
            }
            ++chunks;
            for (std::size_t i = 0; i + 1 < chunk.size(); i += 2) {
                samples.push_back(static_cast<std::int16_t>(chunk[i] | (chunk[i + 1] << 8)));
            }
        };
    }
    mic::worker::ErrorSink error_sink() {
        return [this](const std::string& text) {
            std::lock_guard lock(mutex);
            errors.push_back(text);
        };
    }
    std::size_t chunk_count() {
        std::lock_guard lock(mutex);
        return chunks;
    }
    // Waits until the sound played has come through: a quarter second of
    // quiet follows the last loud sample.
    void wait_for_quiet_tail() {
        ASSERT_TRUE(eventually([this] {
            std::lock_guard lock(mutex);
            std::size_t last = 0;
            for (std::size_t i = 0; i < samples.size(); ++i) {
                if (std::abs(samples[i]) > 300) {
                    last = i;
                }
            }
            return last > 0 && samples.size() > last + 4000;
        }));
    }
    std::vector<double> signal() {
        std::lock_guard lock(mutex);
        std::vector<double> out;
        for (auto s : samples) {
            out.push_back(s / 32768.0);
        }
        return out;
    }
};

// The stretch of `x` that carries sound: from the first to the last sample
// above `threshold`.
std::pair<std::size_t, std::size_t> loud_part(const std::vector<double>& x, double threshold) {
    std::size_t first = x.size(), last = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) > threshold) {
            first = std::min(first, i);
            last = i;
        }
    }
    return {first, last};
}

double amplitude_at(const double* x, std::size_t n, double frequency, double rate) {
    double re = 0, im = 0;
    for (std::size_t i = 0; i < n; ++i) {
        re += x[i] * std::cos(2 * kPi * frequency * i / rate);
        im += x[i] * std::sin(2 * kPi * frequency * i / rate);
    }
    return 2 * std::hypot(re, im) / n;
}

class MicrophonePulse : public ::testing::Test {
  protected:
    std::unique_ptr<MicrophoneState> state = std::make_unique<MicrophoneState>();
    Capture capture;

    std::optional<std::string> start(std::optional<std::string> label = kMicrophone,
                                     Capture* target = nullptr) {
        Capture& c = target ? *target : capture;
        return mic::commands::start(*state, 16000, std::move(label), c.channel(), c.error_sink());
    }
    void play(const std::filesystem::path& file) {
        ASSERT_EQ(sh("paplay --device=orvane_mic_feed '" + file.string() + "'"), 0);
    }
};

TEST_F(MicrophonePulse, DevicesAreSourcesNamedByDescriptionAndMonitorsAreNoMicrophones) {
    auto input = mic::make_pulse_input();
    auto device = input->default_input_device();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->name(), kMicrophone);
    auto config = device->default_input_config();
    std::printf("default source: %u Hz, %u channels, %s\n", config.sample_rate, config.channels,
                std::string(mic::short_name(config.format)).c_str());
    EXPECT_GT(config.sample_rate, 0u);

    bool monitor_seen = false;
    for (const auto& d : input->devices()) {
        if (d->name().starts_with("Monitor of ")) {
            monitor_seen = true;
            EXPECT_FALSE(d->supports_input()) << d->name();
        }
        if (d->name() == kMicrophone) {
            EXPECT_TRUE(d->supports_input());
        }
    }
    EXPECT_TRUE(monitor_seen);

    struct Row {
        std::optional<std::string> label;
        std::optional<std::string> expected;
    } rows[] = {
        {"Monitor of Orvane Test Speaker", "device not found: Monitor of Orvane Test Speaker"},
        {"orvane test microphone", "device not found: orvane test microphone"},
        {"orvane_mic", "device not found: orvane_mic"},  // a source name is not a label
        {"", "device not found: "},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(start(row.label), row.expected);
    }
    EXPECT_EQ(mic::permissions::check_audio_access(*state->input), "granted");
    EXPECT_EQ(mic::permissions::request_audio_access(*state->input), "granted");
}

TEST_F(MicrophonePulse, AToneAt48kStereoKeepsItsFrequencyAndLevel) {
    auto file = g_dir / "tone.wav";
    ASSERT_EQ(sh("sox -n -r 48000 -c 2 -b 16 '" + file.string() + "' synth 2 sine 1000 vol 0.5"),
              0);
    ASSERT_EQ(start(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return capture.chunk_count() > 0; }));
    play(file);
    capture.wait_for_quiet_tail();
    mic::commands::stop(*state, false);
    EXPECT_EQ(capture.markers, 1u);

    auto x = capture.signal();
    auto [first, last] = loud_part(x, 0.1);
    ASSERT_LT(first, last);
    std::printf("tone lasted %.3f s in the capture\n", (last - first) / 16000.0);
    EXPECT_NEAR((last - first) / 16000.0, 2.0, 0.05);
    // The middle second.
    std::size_t from = first + 8000;
    ASSERT_LE(from + 16000, x.size());
    double level = amplitude_at(&x[from], 16000, 1000, 16000);
    double gain_db = 20 * std::log10(level / 0.5);
    std::printf("1 kHz at %.3f (%.2f dB)\n", level, gain_db);
    EXPECT_NEAR(gain_db, 0.0, 0.5);
    for (double other : {900.0, 1100.0, 2000.0, 3000.0}) {
        EXPECT_LT(amplitude_at(&x[from], 16000, other, 16000), level / 300) << other;
    }
    EXPECT_TRUE(capture.errors.empty());
}

TEST_F(MicrophonePulse, SpeechCorrelatesWithTheReference) {
    auto wav = g_dir / "speech.wav";
    auto raw = g_dir / "speech.raw";
    ASSERT_EQ(sh("espeak-ng -w '" + wav.string() +
                 "' 'Hold the keys, speak, and the words land where you type.'"),
              0);
    ASSERT_EQ(sh("sox '" + wav.string() + "' -r 16000 -c 1 -b 16 -e signed -t raw '" +
                 raw.string() + "'"),
              0);
    std::vector<double> reference;
    {
        std::ifstream in(raw, std::ios::binary);
        std::int16_t s;
        while (in.read(reinterpret_cast<char*>(&s), 2)) {
            reference.push_back(s / 32768.0);
        }
    }
    ASSERT_GT(reference.size(), 16000u);

    ASSERT_EQ(start(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return capture.chunk_count() > 0; }));
    play(wav);
    capture.wait_for_quiet_tail();
    mic::commands::stop(*state, false);
    auto x = capture.signal();

    // Align the onsets, then search the best lag nearby.
    auto ref_onset = loud_part(reference, 0.02).first;
    auto cap_onset = loud_part(x, 0.02).first;
    ASSERT_LT(cap_onset, x.size());
    double best = 0;
    long best_lag = 0;
    for (long lag = -400; lag <= 400; ++lag) {
        long offset = static_cast<long>(cap_onset) - static_cast<long>(ref_onset) + lag;
        double dot = 0, rr = 0, xx = 0;
        for (std::size_t i = 0; i < reference.size(); ++i) {
            long j = offset + static_cast<long>(i);
            double v = j >= 0 && j < static_cast<long>(x.size()) ? x[j] : 0.0;
            dot += reference[i] * v;
            rr += reference[i] * reference[i];
            xx += v * v;
        }
        double r = xx > 0 ? dot / std::sqrt(rr * xx) : 0;
        if (r > best) {
            best = r;
            best_lag = lag;
        }
    }
    std::printf("speech correlation %.4f at lag %ld\n", best, best_lag);
    EXPECT_GT(best, 0.95);
}

// The first capture of a run carries the sound from the moment of the start:
// nothing slow (such as planning the resampler's transforms) stands between
// the start and the opening of the stream. The process forgets what its FFT
// planner learnt, so the capture is a first one whatever ran before.
TEST_F(MicrophonePulse, TheFirstCaptureCarriesTheSoundFromItsStart) {
    auto file = g_dir / "long-tone.wav";
    ASSERT_EQ(sh("sox -n -r 44100 -c 1 -b 16 '" + file.string() + "' synth 4 sine 440 vol 0.5"), 0);
    fftwf_forget_wisdom();
    std::thread tone([&] { play(file); });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the tone is playing
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_EQ(start(), std::nullopt);
    std::this_thread::sleep_until(pressed + std::chrono::milliseconds(1500));
    mic::commands::stop(*state, false);
    tone.join();

    auto x = capture.signal();
    std::size_t loud = 0;
    for (double v : x) {
        loud += std::fabs(v) > 0.1 ? 1 : 0;
    }
    // A 440 Hz tone at half scale is above 0.1 for 87 % of its samples.
    double carried = static_cast<double>(loud) / 0.87 / 16000.0;
    std::printf("the first capture carried %.3f s of the 1.5 s held\n", carried);
    // Later captures carry about 1.45 s (the last block waiting in the
    // resampler is not sent); a slow first open lost 0.4 s and more.
    EXPECT_GT(carried, 1.3);
}

TEST_F(MicrophonePulse, WarmStopAndResumeKeepTheStreamOpen) {
    Capture second;
    ASSERT_EQ(start(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return capture.chunk_count() > 0; }));
    mic::commands::stop(*state, true);
    std::size_t after_stop = capture.chunk_count();
    ASSERT_EQ(start(kMicrophone, &second), std::nullopt);
    ASSERT_TRUE(eventually([&] { return second.chunk_count() > 3; }));
    mic::commands::stop(*state, false);
    EXPECT_EQ(capture.chunk_count(), after_stop);
    EXPECT_EQ(capture.markers, 1u);
    EXPECT_EQ(second.markers, 1u);
    EXPECT_TRUE(capture.errors.empty() && second.errors.empty());
}

// Sources whose samples are not float or 16-bit are opened all the same: the
// server converts them, and the tone comes through.
TEST_F(MicrophonePulse, EverySampleFormatOfTheServerIsCaptured) {
    auto file = g_dir / "format-tone.wav";
    ASSERT_EQ(sh("sox -n -r 48000 -c 1 -b 16 '" + file.string() + "' synth 1 sine 440 vol 0.5"), 0);
    for (const char* format : {"s24le", "s32le", "s24-32le", "u8", "s16be", "float32be"}) {
        SCOPED_TRACE(format);
        std::string label = std::string("Orvane-Format-") + format;
        std::string module = output_of(
            std::string("pactl load-module module-remap-source master=orvane_mic_feed.monitor "
                        "source_name=orvane_format format=") +
            format + " source_properties=device.description=" + label);
        ASSERT_FALSE(module.empty());
        Capture capture;
        EXPECT_EQ(start(label, &capture), std::nullopt);
        if (capture.errors.empty()) {
            play(file);
            capture.wait_for_quiet_tail();
            auto x = capture.signal();
            auto [first, last] = loud_part(x, 0.1);
            EXPECT_NEAR((last - first) / 16000.0, 1.0, 0.05);
        }
        mic::commands::stop(*state, false);
        EXPECT_EQ(sh("pactl unload-module " + module), 0);
    }
}

// A sound server that stops answering is reported as one, never as a
// missing device, and no call that waits for it runs on the main thread.
TEST_F(MicrophonePulse, AHungSoundServerIsReportedAsOne) {
    orvane::shell::Builder builder;
    builder.manage("MicrophoneState", std::make_shared<MicrophoneState>());
    builder.commands(orvane::dispatcher::dispatch);
    auto app = builder.build(orvane::run::inner());
    orvane::testing::FrozenSoundServer frozen;
    ASSERT_TRUE(frozen.frozen());
    const std::string hung = "the sound server did not answer in time";

    auto failure = start(std::nullopt);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->starts_with("default input device failed: ")) << *failure;
    EXPECT_NE(failure->find(hung), std::string::npos) << *failure;
    failure = start(kMicrophone);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->starts_with("enumerate devices failed: ")) << *failure;
    EXPECT_NE(failure->find(hung), std::string::npos) << *failure;

    // The permission check, called from the page: the call returns at once
    // and the answer comes later, from the sound lane, the thread of every
    // call to the sound server, and it is neither "granted" nor "denied".
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<std::string> answer;
    std::optional<bool> answered_ok;
    std::thread::id lane;
    std::thread::id answered_on;
    app->sound_lane().submit([&] {
        std::lock_guard lock(mutex);
        lane = std::this_thread::get_id();
    });
    orvane::shell::Invocation call;
    call.command = "microphone_check_permission";
    call.window = "main";
    call.responder = std::make_shared<orvane::shell::Responder>([&](bool ok, std::string text) {
        std::lock_guard lock(mutex);
        answer = std::move(text);
        answered_ok = ok;
        answered_on = std::this_thread::get_id();
        cv.notify_all();
    });
    app->invoke(std::move(call));
    {
        std::unique_lock lock(mutex);
        EXPECT_FALSE(answer.has_value());  // not answered on this thread
        ASSERT_TRUE(
            cv.wait_for(lock, std::chrono::seconds(20), [&] { return answer.has_value(); }));
        EXPECT_EQ(answered_ok, false);
        EXPECT_NE(answer->find(hung), std::string::npos) << *answer;
        EXPECT_EQ(answered_on, lane);
    }
}

// The sound server stops answering while the microphone is kept warm: the
// next start fails with the server's words instead of resuming a capture
// that never delivers, and once the server is back a start opens the
// microphone afresh.
TEST_F(MicrophonePulse, AResumeOnAHungSoundServerFailsAndTheNextStartOpensAfresh) {
    const std::string hung = "the sound server did not answer in time";
    ASSERT_EQ(start(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return capture.chunk_count() > 0; }));
    mic::commands::stop(*state, true);
    Capture resumed;
    Capture later;
    // Whatever fails below, no capture is left sending to the channels above.
    struct StopAtEnd {
        MicrophoneState& state;
        ~StopAtEnd() { mic::commands::stop(state, false); }
    } stop_at_end{*state};
    {
        orvane::testing::FrozenSoundServer frozen;
        ASSERT_TRUE(frozen.frozen());
        auto failure = start(kMicrophone, &resumed);
        ASSERT_TRUE(failure) << "a resume on a hung server was answered as started";
        EXPECT_TRUE(failure->starts_with("stream play failed: ")) << *failure;
        EXPECT_NE(failure->find(hung), std::string::npos) << *failure;
        EXPECT_FALSE(mic::commands::has_worker(*state));
    }
    ASSERT_EQ(start(kMicrophone, &later), std::nullopt);
    EXPECT_TRUE(eventually([&] { return later.chunk_count() > 0; }));
    mic::commands::stop(*state, false);
    EXPECT_EQ(resumed.chunk_count(), 0u);
    EXPECT_EQ(resumed.markers, 0u);
    EXPECT_TRUE(resumed.errors.empty() && later.errors.empty());
    EXPECT_EQ(later.markers, 1u);
}

// Last: it takes the microphone away and puts it back.
TEST_F(MicrophonePulse, RemovingTheSourceDuringCaptureReportsTheLostDevice) {
    // "ID<TAB>ARGUMENTS" of the module that makes the virtual microphone.
    std::string line = output_of(
        "pactl list short modules | awk -F'\\t' '$2 == \"module-remap-source\" { print $1 \"\\t\" "
        "$3; exit }'");
    auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    std::string module = line.substr(0, tab);
    std::string arguments = line.substr(tab + 1);
    while (!arguments.empty() && std::isspace(static_cast<unsigned char>(arguments.back()))) {
        arguments.pop_back();
    }
    ASSERT_EQ(arguments.find('\''), std::string::npos);
    ASSERT_FALSE(module.empty());
    ASSERT_EQ(start(std::nullopt), std::nullopt);
    ASSERT_TRUE(eventually([&] { return capture.chunk_count() > 0; }));
    ASSERT_EQ(sh("pactl unload-module " + module), 0);
    ASSERT_TRUE(eventually([&] { return !mic::commands::has_worker(*state); }));
    {
        std::lock_guard lock(capture.mutex);
        EXPECT_EQ(capture.errors,
                  std::vector<std::string>{"stream error: The requested device is no longer "
                                           "available. For example, it has been unplugged."});
    }
    // Only monitors are left: none of them is a microphone.
    Capture later;
    EXPECT_EQ(start(std::nullopt, &later), "no input device");
    EXPECT_EQ(start(kMicrophone, &later), "device not found: Orvane Test Microphone");

    ASSERT_EQ(sh("pactl load-module module-remap-source '" + arguments +
                 "' >/dev/null && pactl set-default-source orvane_mic"),
              0);
    EXPECT_EQ(start(std::nullopt, &later), std::nullopt);
    EXPECT_TRUE(eventually([&] { return later.chunk_count() > 0; }));
    mic::commands::stop(*state, false);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    char pattern[] = "/tmp/orvane-mic-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return 1;
    }
    g_dir = pattern;
    int status = RUN_ALL_TESTS();
    std::filesystem::remove_all(g_dir);
    return status;
}
