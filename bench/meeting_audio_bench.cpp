// The meeting mix on the test desktop's sound server, with one and with
// three other applications playing (each a process of its own, so that the
// system audio records each through a stream of its own):
//   - CPU time per second of capture, of this process and of the sound
//     server (which converts every recorded stream to 16 kHz mono), beside
//     the microphone-only mix;
//   - the delay from a tone's onset in one application's stream to the first
//     mixed frame that carries it (median and worst of several onsets). A
//     frame is 100 ms long, so up to 100 ms of it is the frame filling.
// Prints figures; it is not a test. Run inside the test desktop:
//   scripts/with-test-env.sh build/bench/meeting_audio_bench
#include <poll.h>
#include <pulse/simple.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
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
constexpr double kMeasureSeconds = 5.0;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The test environment's sound server, from the processes it recorded.
pid_t sound_server() {
    const char* dir = std::getenv("ORVANE_TEST_ENV_DIR");
    if (dir == nullptr) {
        return 0;
    }
    std::ifstream pids(std::filesystem::path(dir) / "pids");
    std::string line;
    pid_t found = 0;
    while (std::getline(pids, line)) {
        std::istringstream fields(line);
        pid_t pid = 0;
        std::string name;
        fields >> pid >> name;
        if (name == "pulseaudio" && std::filesystem::exists("/proc/" + std::to_string(pid))) {
            found = pid;
        }
    }
    return found;
}

// CPU seconds the process `pid` has used, or a negative number.
double process_cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (pid <= 0 || !std::getline(stat, line) || line.rfind(')') == std::string::npos) {
        return -1;
    }
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) {
        fields.push_back(field);
    }
    if (fields.size() < 13) {
        return -1;
    }
    // utime and stime: fields 14 and 15 of the whole line.
    return (std::stod(fields[11]) + std::stod(fields[12])) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// ---- The playing applications: child processes, forked before any thread ----

// One application: on 'p' it opens a low-latency stream on the speaker sink
// and plays its own quiet tone (or silence); on 'o' it answers the instant
// (steady clock, shared by all processes) and plays a loud 1 kHz tone for
// 0.4 s over it; on 's' it closes the stream; on 'q' it ends.
class Application {
  public:
    Application(double frequency, double amplitude) {
        int commands[2];
        int answers[2];
        if (pipe(commands) != 0 || pipe(answers) != 0) {
            std::perror("pipe");
            std::exit(1);
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(commands[1]);
            close(answers[0]);
            serve(commands[0], answers[1], frequency, amplitude);
            _exit(0);
        }
        close(commands[0]);
        close(answers[1]);
        commands_ = commands[1];
        answers_ = answers[0];
    }
    ~Application() {
        tell('q');
        waitpid(pid_, nullptr, 0);
    }

    void tell(char command) {
        if (write(commands_, &command, 1) != 1) {
            std::perror("tell");
        }
    }
    // Starts an onset; the instant it began.
    Clock::time_point onset() {
        tell('o');
        Clock::rep ticks = 0;
        if (read(answers_, &ticks, sizeof ticks) != sizeof ticks) {
            std::perror("onset");
        }
        return Clock::time_point(Clock::duration(ticks));
    }

  private:
    static void serve(int commands, int answers, double frequency, double amplitude) {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 1};
        pa_simple* stream = nullptr;
        std::uint64_t phase = 0;
        std::size_t loud_left = 0;
        std::vector<float> block(480);  // 10 ms
        for (;;) {
            pollfd wait{commands, POLLIN, 0};
            char command = 0;
            if (poll(&wait, 1, stream != nullptr ? 0 : -1) > 0) {
                if (read(commands, &command, 1) != 1) {
                    command = 'q';
                }
            }
            if (command == 'q') {
                break;
            }
            if (command == 'p' && stream == nullptr) {
                pa_buffer_attr attr{};
                attr.maxlength = static_cast<std::uint32_t>(-1);
                attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &spec));
                attr.prebuf = static_cast<std::uint32_t>(-1);
                attr.minreq = static_cast<std::uint32_t>(-1);
                attr.fragsize = static_cast<std::uint32_t>(-1);
                int error = 0;
                stream = pa_simple_new(nullptr, "bench application", PA_STREAM_PLAYBACK,
                                       "orvane_speaker", "tone", &spec, nullptr, &attr, &error);
                if (stream == nullptr) {
                    std::fprintf(stderr, "application: %s\n", pa_strerror(error));
                    _exit(1);
                }
            } else if (command == 's' && stream != nullptr) {
                pa_simple_free(stream);
                stream = nullptr;
            } else if (command == 'o') {
                auto now = Clock::now().time_since_epoch().count();
                loud_left = 48000 * 4 / 10;
                if (write(answers, &now, sizeof now) != sizeof now) {
                    _exit(1);
                }
            }
            if (stream == nullptr) {
                continue;
            }
            for (auto& sample : block) {
                double t = static_cast<double>(phase++) / 48000;
                double value = amplitude * std::sin(2 * kPi * frequency * t);
                if (loud_left > 0) {
                    value += 0.5 * std::sin(2 * kPi * 1000 * t);
                    --loud_left;
                }
                sample = static_cast<float>(value);
            }
            pa_simple_write(stream, block.data(), block.size() * sizeof(float), nullptr);
        }
        if (stream != nullptr) {
            pa_simple_free(stream);
        }
    }

    pid_t pid_ = 0;
    int commands_ = -1;
    int answers_ = -1;
};

// ---- The capture ----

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

struct Figures {
    double cpu = 0;     // this process, seconds per second
    double server = 0;  // the sound server, seconds per second (negative: unknown)
    std::vector<double> delays;
};

// One case: the applications play while the mix runs.
Figures measure(orvane::MicrophoneState& microphone, bool microphone_only,
                std::vector<Application*> playing, Application* onsets) {
    for (auto* application : playing) {
        application->tell('p');
    }
    std::this_thread::sleep_for(500ms);
    auto state = mix_state();
    Frames frames;
    if (auto failure = mix::start(*state, microphone, microphone_only, frames.sink(),
                                  [](const std::string& text) {
                                      std::fprintf(stderr, "capture error: %s\n", text.c_str());
                                  })) {
        std::fprintf(stderr, "start: %s\n", failure->c_str());
        std::exit(1);
    }
    std::this_thread::sleep_for(500ms);
    Figures figures;
    pid_t server = sound_server();
    double server0 = process_cpu_seconds(server);
    double cpu0 = cpu_seconds();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureSeconds));
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    figures.cpu = (cpu_seconds() - cpu0) / wall;
    double server1 = process_cpu_seconds(server);
    figures.server = server0 >= 0 && server1 >= 0 ? (server1 - server0) / wall : -1;

    if (onsets != nullptr) {
        for (int i = 0; i < kOnsets; ++i) {
            {
                std::lock_guard lock(frames.mutex);
                frames.since.reset();
                frames.loud_at.reset();
            }
            auto began = onsets->onset();
            {
                std::lock_guard lock(frames.mutex);
                frames.since = began;
            }
            std::this_thread::sleep_for(1200ms);  // the tone, then quiet until the next
            std::lock_guard lock(frames.mutex);
            if (frames.loud_at) {
                figures.delays.push_back(ms(*frames.loud_at - began));
            }
        }
    }
    mix::stop(*state);
    for (auto* application : playing) {
        application->tell('s');
    }
    std::this_thread::sleep_for(300ms);
    std::sort(figures.delays.begin(), figures.delays.end());
    return figures;
}

void print_cpu(const char* name, const Figures& f) {
    std::printf("  %-34s %6.2f ms/s (%5.2f %% of one core)", name, f.cpu * 1000, f.cpu * 100);
    if (f.server >= 0) {
        std::printf("; sound server %6.2f ms/s", f.server * 1000);
    }
    std::printf("\n");
}

void print_delays(const char* name, const Figures& f) {
    if (f.delays.empty()) {
        std::printf("  %-34s the tone never arrived\n", name);
        return;
    }
    std::printf("  %-34s median %6.1f ms, best %6.1f ms, worst %6.1f ms (%zu of %d onsets)\n", name,
                f.delays[f.delays.size() / 2], f.delays.front(), f.delays.back(), f.delays.size(),
                kOnsets);
}

}  // namespace

int main() {
    // The applications first, before this process has any thread. The first
    // one carries the onsets over a quiet tone; all three stay below the
    // loudness that counts as the onset's tone, together too.
    Application first(440, 0.025);
    Application second(300, 0.025);
    Application third(500, 0.025);

    orvane::MicrophoneState microphone;
    Figures one = measure(microphone, false, {&first}, &first);
    Figures three = measure(microphone, false, {&first, &second, &third}, &first);
    Figures mic_only = measure(microphone, true, {&first}, nullptr);

    std::printf("CPU per second of capture (%.0f s each; this process, and the sound server):\n",
                kMeasureSeconds);
    print_cpu("one application playing:", one);
    print_cpu("three applications playing:", three);
    print_cpu("microphone only (one playing):", mic_only);
    std::printf("Tone onset in an application's stream to its first mixed frame:\n");
    print_delays("one application playing:", one);
    print_delays("three applications playing:", three);
    return one.delays.empty() || three.delays.empty() ? 1 : 0;
}
