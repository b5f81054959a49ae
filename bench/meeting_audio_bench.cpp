// The meeting mix on the test desktop's sound server:
//   - CPU time per second of capture, mixed (microphone and system audio)
//     beside microphone only, with a tone playing in the speaker;
//   - the delay from a tone's onset in the speaker sink to the first mixed
//     frame that carries it (median and worst of several onsets). A frame is
//     100 ms long, so up to 100 ms of it is the frame filling.
// Prints figures; it is not a test. Run inside the test desktop:
//   scripts/with-test-env.sh build/bench/meeting_audio_bench
#include <pulse/simple.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "audio_mix/audio_mix.h"
#include "system_audio/pulse_monitor.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace mix = orvane::audio_mix;

constexpr double kPi = 3.14159265358979323846;
constexpr int kOnsets = 7;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Plays into the speaker sink through a low-latency stream of this process.
class Speaker {
  public:
    Speaker() {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 1};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &spec));
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        int error = 0;
        stream_ = pa_simple_new(nullptr, "meeting bench", PA_STREAM_PLAYBACK, "orvane_speaker",
                                "tone", &spec, nullptr, &attr, &error);
        if (stream_ == nullptr) {
            std::fprintf(stderr, "speaker: %s\n", pa_strerror(error));
            std::exit(1);
        }
    }
    ~Speaker() { pa_simple_free(stream_); }

    // Writes `seconds` of a tone (or of silence), blocking like a player.
    void write(double seconds, double frequency, double amplitude) {
        std::vector<float> block(480);
        for (std::size_t done = 0; done < static_cast<std::size_t>(seconds * 48000);) {
            for (auto& sample : block) {
                sample = static_cast<float>(amplitude *
                                            std::sin(2 * kPi * frequency * phase_++ / 48000));
            }
            pa_simple_write(stream_, block.data(), block.size() * sizeof(float), nullptr);
            done += block.size();
        }
    }

  private:
    pa_simple* stream_ = nullptr;
    std::uint64_t phase_ = 0;
};

struct Frames {
    std::mutex mutex;
    std::size_t count = 0;
    std::optional<Clock::time_point> since;    // look for the tone after this instant
    std::optional<Clock::time_point> loud_at;  // first frame carrying it

    mix::FrameSink sink() {
        return [this](const mix::PcmChunk& frame) {
            auto now = Clock::now();
            std::lock_guard lock(mutex);
            ++count;
            if (!since || loud_at) {
                return;
            }
            for (std::size_t i = 0; i + 1 < frame.size(); i += 2) {
                auto sample = static_cast<std::int16_t>(frame[i] | (frame[i + 1] << 8));
                if (std::abs(sample) > 3000) {
                    loud_at = now;
                    return;
                }
            }
        };
    }
};

std::unique_ptr<orvane::AudioMixState> mix_state() {
    return std::make_unique<orvane::AudioMixState>(
        orvane::system_audio::make_pulse_monitor([](pid_t pid) { return pid == getpid(); }));
}

// CPU seconds per second of capture while a tone plays.
double cpu_per_second(orvane::MicrophoneState& microphone, bool microphone_only) {
    auto state = mix_state();
    Frames frames;
    if (auto failure = mix::start(*state, microphone, microphone_only, frames.sink(),
                                  [](const std::string&) {})) {
        std::fprintf(stderr, "start: %s\n", failure->c_str());
        std::exit(1);
    }
    std::this_thread::sleep_for(500ms);
    // The tone is written by another thread; only the capture's share of the
    // process counts, so the writer's own time is measured and taken out.
    std::atomic<double> writer_cpu{0};
    std::thread writer([&] {
        Speaker speaker;
        timespec a{}, b{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        speaker.write(5.0, 440, 0.3);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
        writer_cpu = (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9;
    });
    double cpu0 = cpu_seconds();
    auto t0 = Clock::now();
    writer.join();
    double cpu = cpu_seconds() - cpu0 - writer_cpu;
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    mix::stop(*state);
    return cpu / wall;
}

}  // namespace

int main() {
    orvane::MicrophoneState microphone;

    double mixed = cpu_per_second(microphone, false);
    double mic_only = cpu_per_second(microphone, true);
    std::printf("CPU per second of capture (tone playing, 5 s each):\n");
    std::printf("  mixed (microphone + system audio): %6.2f ms/s (%.2f %% of one core)\n",
                mixed * 1000, mixed * 100);
    std::printf("  microphone only:                   %6.2f ms/s (%.2f %% of one core)\n",
                mic_only * 1000, mic_only * 100);
    std::printf("  ratio mixed / microphone only:     %6.2f\n", mixed / mic_only);

    auto state = mix_state();
    Frames frames;
    if (auto failure =
            mix::start(*state, microphone, false, frames.sink(), [](const std::string&) {})) {
        std::fprintf(stderr, "start: %s\n", failure->c_str());
        return 1;
    }
    Speaker speaker;
    speaker.write(1.0, 0, 0);  // the stream runs, silent
    std::vector<double> delays;
    for (int i = 0; i < kOnsets; ++i) {
        {
            std::lock_guard lock(frames.mutex);
            frames.since = Clock::now();
            frames.loud_at.reset();
        }
        speaker.write(0.4, 1000, 0.5);
        speaker.write(0.8, 0, 0);  // silence until the next onset
        std::lock_guard lock(frames.mutex);
        if (frames.loud_at) {
            delays.push_back(ms(*frames.loud_at - *frames.since));
        }
    }
    mix::stop(*state);
    std::sort(delays.begin(), delays.end());
    if (delays.empty()) {
        std::printf("tone onset to first mixed frame: the tone never arrived\n");
        return 1;
    }
    std::printf("Tone onset in the speaker sink to its first mixed frame (%zu onsets):\n",
                delays.size());
    std::printf("  median %.1f ms, best %.1f ms, worst %.1f ms\n", delays[delays.size() / 2],
                delays.front(), delays.back());
    return 0;
}
