// Meeting audio on the real sound server of the test environment: system
// audio from the speaker sink and from a second sink, the table of what the
// system audio must hear (and not hear) while applications play, move and
// lose their sinks, the microphone-usage probe and watcher with recorders
// named like call applications, the meeting mix of speech and a tone, the
// mix through a restart of the sound server, and the time limits against a
// hung server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "audio_ducking/pulse_volume.h"
#include "audio_mix/audio_mix.h"
#include "mic_watcher/pulse_usage.h"
#include "microphone/commands.h"
#include "microphone/pulse_input.h"
#include "pulse/session.h"
#include "support/eventually.h"
#include "support/text_io.h"
#include "system_audio/pulse_monitor.h"

namespace mic = orvane::microphone;
namespace mix = orvane::audio_mix;
namespace mw = orvane::mic_watcher;
namespace sa = orvane::system_audio;

namespace {

using orvane::testing::eventually;

constexpr double kPi = 3.14159265358979323846;
std::filesystem::path g_dir;

int sh(const std::string& command) {
    return std::system(command.c_str());
}

// The test's own process only: the players it starts are other applications.
bool only_this_process(pid_t pid) {
    return pid == getpid();
}

// Samples received, as one signal.
struct Signal {
    std::mutex mutex;
    std::vector<double> x;
    std::vector<std::size_t> sizes;

    void add(const mic::chunk_stream::PcmChunk& chunk) {
        std::lock_guard lock(mutex);
        sizes.push_back(chunk.size());
        for (std::size_t i = 0; i + 1 < chunk.size(); i += 2) {
            x.push_back(static_cast<std::int16_t>(chunk[i] | (chunk[i + 1] << 8)) / 32768.0);
        }
    }
    std::vector<double> samples() {
        std::lock_guard lock(mutex);
        return x;
    }
};

double amplitude_at(const std::vector<double>& x, double frequency) {
    double re = 0, im = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        re += x[i] * std::cos(2 * kPi * frequency * i / 16000);
        im += x[i] * std::sin(2 * kPi * frequency * i / 16000);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(x.size());
}

// The tone's amplitude in most 100 ms windows of `x`: on a loaded machine the
// sound server may drop a period now and then, and a phase jump between
// windows does not lower what each window holds.
double windowed_amplitude_at(const std::vector<double>& x, double frequency) {
    constexpr std::size_t kWindow = 1600;
    std::vector<double> amplitudes;
    for (std::size_t at = 0; at + kWindow <= x.size(); at += kWindow) {
        std::vector<double> window(x.begin() + static_cast<std::ptrdiff_t>(at),
                                   x.begin() + static_cast<std::ptrdiff_t>(at + kWindow));
        amplitudes.push_back(amplitude_at(window, frequency));
    }
    if (amplitudes.empty()) {
        return 0;
    }
    std::nth_element(amplitudes.begin(), amplitudes.begin() + amplitudes.size() / 2,
                     amplitudes.end());
    return amplitudes[amplitudes.size() / 2];
}

// The loud stretch of `x`.
std::vector<double> loud(const std::vector<double>& x) {
    std::size_t first = x.size(), last = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) > 0.05) {
            first = std::min(first, i);
            last = i;
        }
    }
    if (first >= last) {
        return {};
    }
    return {x.begin() + static_cast<std::ptrdiff_t>(first),
            x.begin() + static_cast<std::ptrdiff_t>(last)};
}

// Whether the sound in `x` has come through whole: a quarter second of quiet
// follows its last loud sample.
bool ended(const std::vector<double>& x) {
    std::size_t last = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) > 0.05) {
            last = i;
        }
    }
    return last > 0 && x.size() > last + 4000;
}

// The samples of `x` from `from` on, `count` of them at most.
std::vector<double> stretch(const std::vector<double>& x, std::size_t from, std::size_t count) {
    from = std::min(from, x.size());
    std::size_t to = std::min(x.size(), from + count);
    return {x.begin() + static_cast<std::ptrdiff_t>(from),
            x.begin() + static_cast<std::ptrdiff_t>(to)};
}

// Power left once the tone at `frequency` is taken out.
double residual_power(const std::vector<double>& x, double frequency) {
    double total = 0;
    for (double v : x) {
        total += v * v;
    }
    double a = amplitude_at(x, frequency);
    return total / static_cast<double>(x.size()) - a * a / 2;
}

// A stereo 48 kHz file of a tone at half the full scale, after `quiet_first`
// seconds of silence.
std::filesystem::path tone(double frequency, double seconds, double quiet_first = 0) {
    auto file = g_dir / ("tone-" + std::to_string(static_cast<int>(frequency)) + "-" +
                         std::to_string(static_cast<int>(seconds * 10)) + "-" +
                         std::to_string(static_cast<int>(quiet_first * 10)) + ".wav");
    if (!std::filesystem::exists(file)) {
        EXPECT_EQ(sh("sox -n -r 48000 -c 2 -b 16 '" + file.string() + "' synth " +
                     std::to_string(seconds) + " sine " + std::to_string(frequency) +
                     " vol 0.5 pad " + std::to_string(quiet_first) + " 0"),
                  0);
    }
    return file;
}

// How many `period`-sample stretches of `x` carry sound: the length of what
// was heard, without the gaps a player that fell behind leaves in it.
std::size_t sounding_periods(const std::vector<double>& x, std::size_t period) {
    std::size_t count = 0;
    for (std::size_t at = 0; at + period <= x.size(); at += period) {
        double power = 0;
        for (std::size_t i = at; i < at + period; ++i) {
            power += x[i] * x[i];
        }
        count += power / static_cast<double>(period) > 0.01 ? 1 : 0;
    }
    return count;
}

std::filesystem::path speech() {
    auto file = g_dir / "speech.wav";
    if (!std::filesystem::exists(file)) {
        EXPECT_EQ(sh("espeak-ng -w '" + file.string() +
                     "' 'Meeting notes: the budget is approved and the launch moves to June.'"),
                  0);
    }
    return file;
}

void play(const std::filesystem::path& file, const std::string& sink) {
    ASSERT_EQ(sh("paplay --device=" + sink + " '" + file.string() + "'"), 0);
}

// A child process of this test with its output discarded; ended (SIGTERM)
// when it goes out of scope.
class Child {
  public:
    explicit Child(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void wait() {
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
    }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            wait();
        }
    }

  private:
    pid_t pid_ = 0;
};

// Another application playing `file` on `sink`: a child process, which the
// system-audio tests do not count as ours.
struct Player : Child {
    Player(const std::filesystem::path& file, const std::string& sink)
        : Child({"/usr/bin/paplay", "--device=" + sink, file.string()}) {}
};

// This process itself playing a tone on `sink`: a sound of our own.
class OwnSound {
  public:
    OwnSound(const std::string& sink, double frequency, double seconds)
        : thread_([sink, frequency, seconds] {
              pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 1};
              int error = 0;
              pa_simple* stream =
                  pa_simple_new(nullptr, "own sound", PA_STREAM_PLAYBACK, sink.c_str(), "tone",
                                &spec, nullptr, nullptr, &error);
              ASSERT_NE(stream, nullptr) << pa_strerror(error);
              std::vector<float> block(4800);
              std::size_t at = 0;
              for (std::size_t done = 0; done < static_cast<std::size_t>(seconds * 48000);
                   done += block.size()) {
                  for (auto& sample : block) {
                      sample =
                          static_cast<float>(0.5 * std::sin(2 * kPi * frequency * at++ / 48000));
                  }
                  pa_simple_write(stream, block.data(), block.size() * sizeof(float), &error);
              }
              pa_simple_drain(stream, &error);
              pa_simple_free(stream);
          }) {}
    ~OwnSound() { thread_.join(); }

  private:
    std::thread thread_;
};

// The sink input of the process `pid`, once the server has one.
std::optional<std::uint32_t> sink_input_of(pid_t pid) {
    std::optional<std::uint32_t> found;
    eventually([&] {
        orvane::pulse::Session session;
        for (const auto& input : orvane::pulse::sink_inputs(session)) {
            if (input.pid == pid) {
                found = input.index;
            }
        }
        return found.has_value();
    });
    return found;
}

// A copy of the recorder under another name, recording from `source` until
// stopped; a child of this process.
std::string recorder_named(const std::string& name) {
    auto binary = g_dir / name;
    if (!std::filesystem::exists(binary)) {
        std::filesystem::copy_file(std::filesystem::canonical("/usr/bin/pacat"), binary);
    }
    return binary.string();
}

struct Recorder : Child {
    Recorder(const std::string& name, const std::string& source)
        : Child({recorder_named(name), "-r", "--raw", "--device=" + source}) {}
};

// Adds a sink or a source for one test.
class Module {
  public:
    explicit Module(const std::string& arguments) {
        FILE* out = popen(("pactl load-module " + arguments).c_str(), "r");
        char line[64] = {};
        if (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
            id_ = std::string(line).substr(0, std::string(line).find('\n'));
        }
        if (out != nullptr) {
            pclose(out);
        }
        EXPECT_FALSE(id_.empty()) << arguments;
    }
    ~Module() { unload(); }
    void unload() {
        if (!id_.empty()) {
            sh("pactl unload-module " + id_);
            id_.clear();
        }
    }

  private:
    std::string id_;
};

// ---- System audio ----
//
// The fixtures below count only this process as ours, so that the players it
// starts stand for other applications; the program's own rule, which counts
// its children too, has a test of its own.

class SystemAudioPulse : public ::testing::Test {
  protected:
    orvane::SystemAudioState state{sa::make_pulse_monitor(only_this_process)};
    Signal signal;

    void start() {
        ASSERT_EQ(sa::start(state, [this](sa::PcmChunk chunk) { signal.add(chunk); }),
                  std::nullopt);
    }
};

TEST_F(SystemAudioPulse, AToneInTheSpeakerArrivesAsSixteenKilohertzMonoChunks) {
    start();
    EXPECT_EQ(sa::start(state, [](sa::PcmChunk) {}), "already running");
    // A second of quiet first: the player's stream is recorded before its tone begins.
    play(tone(1000, 1.0, 1.0), "orvane_speaker");
    ASSERT_TRUE(eventually([&] { return ended(signal.samples()); }));
    sa::stop(state);
    // Whole 16-bit samples in every chunk.
    for (auto size : signal.sizes) {
        EXPECT_TRUE(size > 0 && size % 2 == 0) << size;
    }
    auto x = signal.samples();
    // The second of tone played is 1000 periods of 16 samples at 16000 samples a second,
    // however the sound server paced them; at another rate, or with a channel too many,
    // the count and the tone's frequency in the samples move with it.
    EXPECT_NEAR(static_cast<double>(sounding_periods(x, 16)), 1000, 20);
    auto part = loud(x);
    EXPECT_GT(windowed_amplitude_at(part, 1000), 0.3);
    EXPECT_LT(windowed_amplitude_at(part, 700), 0.02);
    sa::stop(state);  // nothing running: still null
}

TEST_F(SystemAudioPulse, FollowsTheCallToASinkThatIsNotTheDefault) {
    Module headset(
        "module-null-sink sink_name=orvane_headset "
        "sink_properties=device.description=Headset");
    start();
    play(tone(600, 1.5), "orvane_headset");
    ASSERT_TRUE(eventually([&] { return ended(signal.samples()); }));
    sa::stop(state);
    auto part = loud(signal.samples());
    EXPECT_GT(windowed_amplitude_at(part, 600), 0.3);
}

TEST_F(SystemAudioPulse, PermissionIsGrantedWhenTheMonitorOpens) {
    EXPECT_EQ(sa::permission(*state.source), "granted");
}

// ---- The sound server itself ----

std::filesystem::path env_dir() {
    return std::getenv("ORVANE_TEST_ENV_DIR");
}

// Field 22 of /proc/PID/stat, or empty when the process is gone or a zombie.
std::string start_time(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) {
        return {};
    }
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) {
        fields.push_back(field);
    }
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") {
        return {};
    }
    return fields[19];
}

// The running server, as the environment (or an earlier restart) recorded it.
pid_t sound_server() {
    std::ifstream pids(env_dir() / "pids");
    std::string line;
    pid_t live = 0;
    while (std::getline(pids, line)) {
        std::istringstream fields(line);
        pid_t pid = 0;
        std::string name;
        fields >> pid >> name;
        if (name == "pulseaudio" && !start_time(pid).empty()) {
            live = pid;
        }
    }
    return live;
}

bool server_ready() {
    return sh("pactl info >/dev/null 2>&1") == 0 &&
           orvane::testing::output_of("pactl get-default-sink").starts_with("orvane_speaker") &&
           orvane::testing::output_of("pactl get-default-source").starts_with("orvane_mic");
}

// Kills the server at once; it is started again, as the environment starts
// it, by `start` or at the latest when this goes out of scope, and recorded
// so that the environment stops it at the end.
class ServerOutage {
  public:
    ServerOutage() : pid_(sound_server()) {
        EXPECT_GT(pid_, 0);
        kill(pid_, SIGKILL);
        EXPECT_TRUE(eventually([&] { return start_time(pid_).empty(); }));
    }
    ~ServerOutage() { start(); }

    void start() {
        if (started_) {
            return;
        }
        started_ = true;
        std::string program = "/usr/bin/pulseaudio";
        std::string config = (env_dir() / "pulse.pa").string();
        std::vector<std::string> args = {program,
                                         "-n",
                                         "-F",
                                         config,
                                         "--daemonize=no",
                                         "--system=no",
                                         "--exit-idle-time=-1",
                                         "--use-pid-file=no",
                                         "--realtime=no",
                                         "--high-priority=no",
                                         "--log-target=stderr"};
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        std::string log = (env_dir() / "logs" / "pulseaudio-restarted.log").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        std::ofstream(env_dir() / "pids", std::ios::app)
            << pid << " pulseaudio " << start_time(pid) << "\n";
        EXPECT_TRUE(eventually(server_ready));
    }

  private:
    pid_t pid_;
    bool started_ = false;
};

// ---- What the system audio hears ----

enum class Case { TwoSinks, OwnSound, Moved, SinkRemoved };

class SystemAudioHears : public ::testing::TestWithParam<Case> {
  protected:
    orvane::SystemAudioState state{sa::make_pulse_monitor(only_this_process)};
    Signal signal;

    void start() {
        ASSERT_EQ(sa::start(state, [this](sa::PcmChunk chunk) { signal.add(chunk); }),
                  std::nullopt);
    }
    std::size_t received() {
        std::lock_guard lock(signal.mutex);
        return signal.x.size();
    }
};

TEST_P(SystemAudioHears, EveryOtherApplicationAndNeverOurOwnSounds) {
    // Every tone is 0.5 loud; heard means at least 0.3 of it, unheard below 0.02.
    // The headset renders in short fixed blocks, as a sound card does (and as
    // the environment's own sinks do).
    Module headset(
        "module-null-sink norewinds=1 sink_name=orvane_headset "
        "sink_properties=device.description=Headset");
    start();
    switch (GetParam()) {
        case Case::TwoSinks: {
            // A call on the headset while music plays on the default sink.
            Player music(tone(400, 3.0), "orvane_speaker");
            Player call(tone(600, 2.0), "orvane_headset");
            call.wait();
            music.wait();
            ASSERT_TRUE(eventually([&] { return ended(signal.samples()); }));
            auto part = loud(signal.samples());
            EXPECT_GT(windowed_amplitude_at(part, 600), 0.3) << "the call";
            EXPECT_GT(windowed_amplitude_at(part, 400), 0.3) << "the music";
            break;
        }
        case Case::OwnSound: {
            OwnSound own("orvane_speaker", 800, 2.0);
            Player other(tone(600, 2.0), "orvane_speaker");
            other.wait();
            ASSERT_TRUE(eventually([&] { return ended(signal.samples()); }));
            auto part = loud(signal.samples());
            EXPECT_GT(windowed_amplitude_at(part, 600), 0.3) << "the other application";
            EXPECT_LT(windowed_amplitude_at(part, 800), 0.02) << "our own sound";
            break;
        }
        case Case::Moved: {
            // The call starts on the default sink beside music and moves to
            // the headset after a second.
            Player music(tone(400, 4.0), "orvane_speaker");
            Player call(tone(600, 3.0), "orvane_speaker");
            auto input = sink_input_of(call.pid());
            ASSERT_TRUE(input);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            ASSERT_EQ(sh("pactl move-sink-input " + std::to_string(*input) + " orvane_headset"), 0);
            std::size_t moved_at = received();
            call.wait();
            music.wait();
            ASSERT_TRUE(eventually([&] { return ended(signal.samples()); }));
            // From 0.3 s after the move, for a second.
            auto after = stretch(signal.samples(), moved_at + 4800, 16000);
            EXPECT_GT(windowed_amplitude_at(after, 600), 0.3) << "the call after its move";
            EXPECT_GT(windowed_amplitude_at(after, 400), 0.3) << "the music";
            break;
        }
        case Case::SinkRemoved: {
            // The headset carrying the call goes away; the server moves the
            // call to the default sink, where music and a sound of our own
            // play.
            Player music(tone(400, 4.0), "orvane_speaker");
            Player call(tone(600, 3.0), "orvane_headset");
            OwnSound own("orvane_speaker", 800, 3.0);
            ASSERT_TRUE(sink_input_of(call.pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
            headset.unload();
            std::size_t removed_at = received();
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            // The feed goes on at its normal rate (16 samples a millisecond).
            EXPECT_GT(received() - removed_at, 16000u) << "frames after the removal";
            call.wait();
            music.wait();
            ASSERT_TRUE(eventually([&] { return ended(signal.samples()); }));
            auto samples = signal.samples();
            // Half a second before the removal, and a second from 0.3 s after.
            auto before = stretch(samples, removed_at - 9600, 8000);
            auto after = stretch(samples, removed_at + 4800, 16000);
            EXPECT_GT(windowed_amplitude_at(before, 600), 0.3) << "the call on the headset";
            EXPECT_GT(windowed_amplitude_at(after, 600), 0.3) << "the call on its new sink";
            EXPECT_GT(windowed_amplitude_at(after, 400), 0.3) << "the music";
            EXPECT_LT(windowed_amplitude_at(before, 800), 0.02) << "our own sound";
            EXPECT_LT(windowed_amplitude_at(after, 800), 0.02) << "our own sound";
            break;
        }
    }
    sa::stop(state);
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    switch (info.param) {
        case Case::TwoSinks:
            return "ASecondSinkBesideTheDefault";
        case Case::OwnSound:
            return "OurOwnSound";
        case Case::Moved:
            return "AStreamMoved";
        case Case::SinkRemoved:
            return "ASinkRemoved";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Table, SystemAudioHears,
                         ::testing::Values(Case::TwoSinks, Case::OwnSound, Case::Moved,
                                           Case::SinkRemoved),
                         case_name);

// Another application playing `file` on `sink` half a second from now,
// started through a shell that ends at once: no descendant of this process.
void play_elsewhere(const std::filesystem::path& file, const std::string& sink) {
    Child shell({"/bin/sh", "-c",
                 "(sleep 0.5; exec /usr/bin/paplay --device=" + sink + " '" + file.string() +
                     "') >/dev/null 2>&1 &"});
    shell.wait();
}

TEST(SystemAudioOwnRule, TheSoundsOfOurChildrenAreLeftOut) {
    // The program's own rule: this process and every process it started (the
    // web processes) are ours.
    orvane::SystemAudioState state{sa::make_pulse_monitor()};
    Signal signal;
    ASSERT_EQ(sa::start(state, [&](sa::PcmChunk chunk) { signal.add(chunk); }), std::nullopt);
    Player child(tone(800, 2.0), "orvane_speaker");
    play_elsewhere(tone(600, 2.0), "orvane_speaker");
    child.wait();
    ASSERT_TRUE(eventually([&] { return ended(signal.samples()); }));
    sa::stop(state);
    auto part = loud(signal.samples());
    EXPECT_GT(windowed_amplitude_at(part, 600), 0.3) << "the other application";
    EXPECT_LT(windowed_amplitude_at(part, 800), 0.02) << "our child's sound";
}

// ---- Microphone usage ----

class UsagePulse : public ::testing::Test {
  protected:
    std::shared_ptr<mw::UsageProbe> probe = mw::make_pulse_usage(only_this_process);

    // Polls until `app` is the answer (the recorder needs a moment to start).
    bool reports(std::optional<std::string> app) {
        return eventually([&] { return mw::current_app(probe->poll()) == app; });
    }
};

TEST_F(UsagePulse, ACallApplicationRecordingTheMicrophoneIsReported) {
    EXPECT_EQ(mw::current_app(probe->poll()), std::nullopt);
    {
        Recorder zoom("zoom", "orvane_mic");
        EXPECT_TRUE(reports("Zoom"));
    }
    EXPECT_TRUE(reports(std::nullopt));
}

TEST_F(UsagePulse, OfTwoCallApplicationsTheFirstInTheServersOrderIsReported) {
    Recorder zoom("zoom", "orvane_mic");
    ASSERT_TRUE(reports("Zoom"));
    Recorder slack("slack", "orvane_mic");
    ASSERT_TRUE(eventually([&] {
        auto snapshot = probe->poll();
        return snapshot && snapshot->captures.size() == 2;
    }));
    EXPECT_EQ(mw::current_app(probe->poll()), "Zoom");
    zoom.stop();
    EXPECT_TRUE(reports("Slack"));
}

TEST_F(UsagePulse, RecordingAnotherDeviceWhileTheDefaultIsIdleIsNoUse) {
    Module other(
        "module-remap-source master=orvane_speaker.monitor source_name=orvane_other_mic "
        "source_properties=device.description=Other");
    Recorder zoom("zoom", "orvane_other_mic");
    ASSERT_TRUE(eventually([&] {
        auto snapshot = probe->poll();
        return snapshot && snapshot->captures.size() == 1;
    }));
    auto snapshot = probe->poll();
    EXPECT_FALSE(snapshot->input_in_use);
    EXPECT_EQ(mw::current_app(snapshot), std::nullopt);
}

TEST_F(UsagePulse, OurOwnCapturesAndOurChildrensNeverCount) {
    // With the program's own rule, a recorder this process started is ours.
    auto own = mw::make_pulse_usage();
    auto state = std::make_unique<orvane::MicrophoneState>();
    ASSERT_EQ(mic::commands::start(
                  *state, 16000, std::nullopt, [](const auto&) {}, [](const std::string&) {}),
              std::nullopt);
    Recorder zoom("zoom", "orvane_mic");
    ASSERT_TRUE(reports("Zoom"));  // seen as another program's
    auto snapshot = own->poll();
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->input_in_use);
    EXPECT_EQ(snapshot->captures.size(), 2u);
    for (const auto& capture : snapshot->captures) {
        EXPECT_TRUE(capture.ours) << capture.binary;
    }
    EXPECT_EQ(mw::current_app(snapshot), std::nullopt);
    mic::commands::stop(*state, false);
}

TEST_F(UsagePulse, TheWatcherReportsTheStartAndTheEnd) {
    orvane::MicWatcherState state(probe, std::chrono::milliseconds(100));
    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> events;
    auto seen = [&] {
        std::lock_guard lock(mutex);
        return events;
    };
    ASSERT_EQ(mw::set_enabled(state, true,
                              [&](const mw::MicUsageChange& change) {
                                  std::lock_guard lock(mutex);
                                  events.emplace_back(change.app, change.active);
                              }),
              std::nullopt);
    {
        Recorder zoom("zoom", "orvane_mic");
        ASSERT_TRUE(eventually([&] { return seen().size() == 1; }));
    }
    ASSERT_TRUE(eventually([&] { return seen().size() == 2; }));
    mw::set_enabled(state, false, {});
    using E = std::pair<std::string, bool>;
    EXPECT_EQ(seen(), (std::vector<E>{{"Zoom", true}, {"Zoom", false}}));
}

// ---- The meeting mix ----

class MixPulse : public ::testing::Test {
  protected:
    std::unique_ptr<orvane::MicrophoneState> microphone =
        std::make_unique<orvane::MicrophoneState>();
    orvane::AudioMixState state{sa::make_pulse_monitor(only_this_process)};
    Signal signal;

    void start(bool microphone_only) {
        ASSERT_EQ(mix::start(
                      state, *microphone, microphone_only,
                      [this](const mix::PcmChunk& frame) { signal.add(frame); },
                      [](const std::string&) {}),
                  std::nullopt);
    }
    // Speech into the microphone and a tone into the speaker, together.
    void perform() {
        auto voice = speech();
        auto beep = tone(1000, 2.0);
        std::thread speaker([&] { play(beep, "orvane_speaker"); });
        play(voice, "orvane_mic_feed");
        speaker.join();
        // Both have ended once a stretch of silence has come through.
        ASSERT_TRUE(eventually([&] { return ended(signal.samples()); }));
        mix::stop(state);
    }
};

TEST_F(MixPulse, FramesAreExactlyOneTenthOfASecondAndCarryBothSides) {
    start(false);
    perform();
    {
        std::lock_guard lock(signal.mutex);
        for (auto size : signal.sizes) {
            ASSERT_EQ(size, 3200u);
        }
    }
    auto part = loud(signal.samples());
    EXPECT_GT(amplitude_at(part, 1000), 0.1);       // the speaker's tone
    EXPECT_GT(residual_power(part, 1000), 0.0005);  // and the voice
}

TEST_F(MixPulse, MicrophoneOnlyFramesAreTheMicrophoneAlone) {
    start(true);
    perform();
    auto part = loud(signal.samples());
    EXPECT_LT(amplitude_at(part, 1000), 0.02);
    EXPECT_GT(residual_power(part, 1000), 0.0005);
}

// ---- The mix through a restart of the sound server ----

class MixThroughRestart : public ::testing::Test {
  protected:
    std::unique_ptr<orvane::MicrophoneState> microphone =
        std::make_unique<orvane::MicrophoneState>();
    orvane::AudioMixState state{sa::make_pulse_monitor(only_this_process)};
    Signal signal;
    std::mutex mutex;
    std::vector<std::string> errors;

    void start() {
        ASSERT_EQ(mix::start(
                      state, *microphone, false,
                      [this](const mix::PcmChunk& frame) { signal.add(frame); },
                      [this](const std::string& text) {
                          std::lock_guard lock(mutex);
                          errors.push_back(text);
                      }),
                  std::nullopt);
    }
    std::vector<std::string> reported() {
        std::lock_guard lock(mutex);
        return errors;
    }
    std::size_t received() {
        std::lock_guard lock(signal.mutex);
        return signal.x.size();
    }
};

TEST_F(MixThroughRestart, BothSourcesComeBackAndFramesNeverStop) {
    start();
    ASSERT_TRUE(eventually([&] { return received() >= 16000; }));
    std::size_t restarted_at = 0;
    {
        ServerOutage outage;
        std::size_t killed_at = received();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Frames go on while the server is away: silence at the normal rate.
        EXPECT_GT(received() - killed_at, 8000u);
        outage.start();
        restarted_at = received();
    }
    // Within a few seconds both sources are back.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    auto voice = speech();
    auto beep = tone(1000, 2.0);
    std::size_t played_at = received();
    std::thread speaker([&] { play(beep, "orvane_speaker"); });
    play(voice, "orvane_mic_feed");
    speaker.join();
    ASSERT_TRUE(eventually([&] { return ended(signal.samples()); }));
    mix::stop(state);
    EXPECT_EQ(reported(), std::vector<std::string>{});
    {
        std::lock_guard lock(signal.mutex);
        for (auto size : signal.sizes) {
            ASSERT_EQ(size, 3200u);
        }
    }
    auto samples = signal.samples();
    EXPECT_GT(played_at, restarted_at);
    auto part = loud(stretch(samples, played_at, samples.size()));
    EXPECT_GT(amplitude_at(part, 1000), 0.1) << "the system audio after the restart";
    EXPECT_GT(residual_power(part, 1000), 0.0005) << "the microphone after the restart";
}

TEST_F(MixThroughRestart, AServerThatStaysAwayIsReportedForBothSources) {
    start();
    ASSERT_TRUE(eventually([&] { return received() >= 16000; }));
    ServerOutage outage;
    std::size_t killed_at = received();
    // The reconnect window is 10 s; frames go on meanwhile.
    ASSERT_TRUE(eventually([&] { return reported().size() >= 2; }, std::chrono::seconds(15)));
    EXPECT_GT(received() - killed_at, 16000u * 5);
    auto texts = reported();
    std::sort(texts.begin(), texts.end());
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(texts[0].starts_with("stream error: ")) << texts[0];
    EXPECT_TRUE(texts[1].starts_with("system audio stream error: ")) << texts[1];
    mix::stop(state);
}

// ---- Time limits: a sound server that stops answering ----

// Stops the server for one scope and lets it go on afterwards.
class Frozen {
  public:
    Frozen() : pid_(sound_server()) {
        EXPECT_GT(pid_, 0);
        kill(pid_, SIGSTOP);
    }
    ~Frozen() { kill(pid_, SIGCONT); }

  private:
    pid_t pid_;
};

TEST(HungSoundServer, EveryWaitOnTheMainThreadOrAtExitEnds) {
    Frozen frozen;
    auto input = mic::make_pulse_input();
    EXPECT_THROW(input->probe_access(), mic::AudioError);
    orvane::audio_ducking::PulseVolume volume;
    EXPECT_EQ(volume.read_volume().index(), 1u);
    EXPECT_TRUE(volume.write_volume("", {0.5, 0.5}).has_value());
    EXPECT_EQ(sa::permission(*sa::make_pulse_monitor()), "denied");
    orvane::SystemAudioState state(sa::make_pulse_monitor());
    auto failure = sa::start(state, [](sa::PcmChunk) {});
    // The worker's own limit or the wait for its answer, whichever ends first.
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->find("Timeout") != std::string::npos ||
                failure->find("no acknowledgement") != std::string::npos)
        << *failure;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    char pattern[] = "/tmp/orvane-meeting-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return 1;
    }
    g_dir = pattern;
    int status = RUN_ALL_TESTS();
    std::filesystem::remove_all(g_dir);
    return status;
}
