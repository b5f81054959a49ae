// Ducking on the real sound server of the test environment: the default sink
// "orvane_speaker" is lowered and put back, also when the default output
// changes meanwhile; a process killed while the volume is lowered is mended by
// the start-up recovery, which waits for a sound server that does not answer
// yet and never trusts a record it cannot rewrite or whose volumes are absurd;
// an output unplugged while lowered gets its volume back when it returns, and
// a volume the user set since the lowering is left as it is.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_ducking/ducking.h"
#include "audio_ducking/pulse_volume.h"
#include "support/eventually.h"
#include "support/pulse.h"
#include "support/read_only.h"
#include "support/text_io.h"

namespace duck = orvane::audio_ducking;
using orvane::DuckingState;

namespace {

using orvane::testing::output_of;

std::filesystem::path g_dir;
std::string g_self;

// The recovery a start runs, begun on `state`.
void start_recovery(DuckingState& state, const std::filesystem::path& file) {
    duck::recover(state, std::make_shared<duck::PulseVolume>(), file);
}

// The recovery of a start, until it has done all it can.
void recover_at_start(const std::filesystem::path& file) {
    DuckingState state;
    start_recovery(state, file);
    EXPECT_TRUE(orvane::testing::eventually([&] { return !duck::recovery_pending(state); }));
}

std::string speaker_volumes() {
    return orvane::testing::sink_volumes("@DEFAULT_SINK@");
}

void set_speaker(const std::string& volumes) {
    ASSERT_EQ(std::system(("pactl set-sink-volume orvane_speaker " + volumes).c_str()), 0);
    ASSERT_EQ(speaker_volumes(), volumes);
}

std::string record(const std::filesystem::path& file) {
    return orvane::testing::read_file(file);
}

// Starts this program again in one of the modes of main() below, waits for
// the one byte it reports and answers it; a mode that holds is then killed.
char run_child(std::vector<std::string> args, bool kill_after) {
    int ready[2];
    if (pipe(ready) != 0) {
        return 0;
    }
    pid_t child = fork();
    if (child == 0) {
        dup2(ready[1], STDOUT_FILENO);
        close(ready[0]);
        std::vector<char*> argv{g_self.data()};
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        execv(g_self.c_str(), argv.data());
        _exit(127);
    }
    close(ready[1]);
    char status = 0;
    if (read(ready[0], &status, 1) != 1) {
        status = 0;
    }
    close(ready[0]);
    if (kill_after) {
        kill(child, SIGKILL);
    }
    waitpid(child, nullptr, 0);
    return status;
}

// A second output, "orvane_headset", for one test: plugged in on creation,
// unplugged on destruction, with the speaker the default again.
class Headset {
  public:
    Headset() {
        plug();
        set("65536 65536");
    }
    ~Headset() {
        std::system("pactl set-default-sink orvane_speaker");
        unplug();
    }
    Headset(const Headset&) = delete;
    Headset& operator=(const Headset&) = delete;
    void plug() {
        module_ = orvane::testing::output_of(
            "pactl load-module module-null-sink sink_name=orvane_headset "
            "sink_properties=device.description=Headset");
    }
    void unplug() {
        if (!module_.empty()) {
            std::system(("pactl unload-module " + module_).c_str());
        }
        module_.clear();
    }
    bool plugged() const { return !module_.empty(); }
    void make_default() const { std::system("pactl set-default-sink orvane_headset"); }
    void set(const std::string& volumes) const {
        std::system(("pactl set-sink-volume orvane_headset " + volumes).c_str());
    }
    std::string volumes() const { return orvane::testing::sink_volumes("orvane_headset"); }

  private:
    std::string module_;
};

class DuckingPulse : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(output_of("pactl get-default-sink"), "orvane_speaker\n");
        before = speaker_volumes();
        set_speaker("52429 52429");  // 80 %
        file = g_dir / "audio-ducking.state.json";
        std::filesystem::remove(*file);
    }
    // The tests that run after this one on the same desktop hear the speaker as it was.
    void TearDown() override {
        if (!before.empty()) {
            std::system(("pactl set-sink-volume orvane_speaker " + before).c_str());
        }
    }
    std::optional<std::filesystem::path> file;
    std::string before;
};

TEST_F(DuckingPulse, ApplyHalvesEveryChannelAndRestorePutsBackExactly) {
    struct Case {
        const char* before;
        const char* lowered;
    } cases[] = {
        {"52429 52429", "26215 26215"},  // 80 % -> 40 %
        {"65536 39322", "32768 19661"},  // the balance: 100 % / 60 %
        {"85197 85197", "42599 42599"},  // boosted to 130 %
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        set_speaker(c.before);
        DuckingState state;
        auto volume = std::make_shared<duck::PulseVolume>();
        ASSERT_EQ(duck::apply(state, *volume, file, 50), std::nullopt);
        EXPECT_EQ(speaker_volumes(), c.lowered);
        ASSERT_EQ(duck::restore(state, volume, file), std::nullopt);
        EXPECT_EQ(speaker_volumes(), c.before);
    }
}

TEST_F(DuckingPulse, KilledAfterApplyIsMendedAtTheNextStart) {
    // A fresh program (the sound library refuses to work in a forked copy
    // of a process that already used it) applies, reports, and is killed.
    ASSERT_EQ(run_child({"--apply-and-hold", file->string()}, true), 'k');
    EXPECT_EQ(speaker_volumes(), "26215 26215");

    recover_at_start(*file);
    EXPECT_EQ(speaker_volumes(), "52429 52429");
    recover_at_start(*file);  // a second start has nothing to do
    EXPECT_EQ(speaker_volumes(), "52429 52429");
}

// A headset plugged in while the speaker is lowered becomes the default: the
// speaker is put back, and the headset keeps its own volume.
TEST_F(DuckingPulse, RestorePutsBackTheOutputItLoweredWhereverTheDefaultIsNow) {
    Headset headset;
    ASSERT_TRUE(headset.plugged());
    set_speaker("52429 39322");  // 80 % / 60 %
    DuckingState state;
    auto volume = std::make_shared<duck::PulseVolume>();
    ASSERT_EQ(duck::apply(state, *volume, file, 80), std::nullopt);
    EXPECT_EQ(speaker_volumes(), "10486 7864");  // 16 % / 12 %
    headset.make_default();
    ASSERT_EQ(duck::restore(state, volume, file), std::nullopt);
    EXPECT_EQ(orvane::testing::sink_volumes("orvane_speaker"), "52429 39322");
    EXPECT_EQ(headset.volumes(), "65536 65536");
}

// The same after a kill: the next start puts back the speaker, not the
// default of that moment.
TEST_F(DuckingPulse, RecoveryPutsBackTheOutputItLoweredWhereverTheDefaultIsNow) {
    Headset headset;
    ASSERT_TRUE(headset.plugged());
    set_speaker("52429 39322");
    ASSERT_EQ(run_child({"--apply-and-hold", file->string()}, true), 'k');
    EXPECT_EQ(speaker_volumes(), "26215 19661");
    headset.make_default();
    recover_at_start(*file);
    EXPECT_EQ(orvane::testing::sink_volumes("orvane_speaker"), "52429 39322");
    EXPECT_EQ(headset.volumes(), "65536 65536");
}

// The output sits at the volume the record names while the sound server
// brings it back, as a returning device comes back at its last volume.
void plug_in_lowered(DuckingState& state, Headset& headset, const std::string& lowered) {
    std::lock_guard hold(state.sequence);
    headset.plug();
    headset.set(lowered);
}

// Until the volume is `volumes`, waking the retry thread at every look.
bool headset_comes_back_at(DuckingState& state, const Headset& headset,
                           const std::string& volumes) {
    return orvane::testing::eventually([&] {
        duck::try_again_now(state);
        return headset.volumes() == volumes;
    });
}

// A headset unplugged while it is lowered and plugged in again later gets
// the user's volume back, not the lowered one.
TEST_F(DuckingPulse, AHeadsetUnpluggedWhileLoweredGetsItsVolumeBackWhenItReturns) {
    Headset headset;
    ASSERT_TRUE(headset.plugged());
    headset.set("58982 45875");  // 90 % / 70 %
    headset.make_default();
    DuckingState state;
    auto volume = std::make_shared<duck::PulseVolume>();
    ASSERT_EQ(duck::apply(state, *volume, file, 50), std::nullopt);
    EXPECT_EQ(headset.volumes(), "29491 22938");
    headset.unplug();
    EXPECT_EQ(duck::restore(state, volume, file), "audio ducking: output orvane_headset is gone");
    EXPECT_EQ(orvane::testing::sink_volumes("orvane_speaker"), "52429 52429");
    EXPECT_TRUE(duck::recovery_pending(state));
    plug_in_lowered(state, headset, "29491 22938");
    EXPECT_TRUE(headset_comes_back_at(state, headset, "58982 45875"));
    EXPECT_TRUE(orvane::testing::eventually(
        [&] { return record(*file) == R"({"snapshot":null,"active":false})"; }));
    EXPECT_EQ(orvane::testing::sink_volumes("orvane_speaker"), "52429 52429");
}

// The sound server, counting the calls made to it.
class CountedVolume : public duck::VolumeControl {
  public:
    std::variant<duck::OutputVolume, std::string> read_volume() override {
        ++calls;
        return server.read_volume();
    }
    std::variant<duck::Volumes, duck::WriteFailure> read_output(const std::string& sink) override {
        ++calls;
        return server.read_output(sink);
    }
    std::optional<duck::WriteFailure> write_volume(const std::string& sink,
                                                   const duck::Volumes& volumes) override {
        ++calls;
        return server.write_volume(sink, volumes);
    }
    std::atomic<int> calls = 0;

  private:
    duck::PulseVolume server;
};

// The same after a kill, with the headset away at the next start.
TEST_F(DuckingPulse, AHeadsetAwayAtTheStartAfterAKillGetsItsVolumeBackWhenItReturns) {
    Headset headset;
    ASSERT_TRUE(headset.plugged());
    headset.set("58982 45875");
    headset.make_default();
    ASSERT_EQ(run_child({"--apply-and-hold", file->string()}, true), 'k');
    EXPECT_EQ(headset.volumes(), "29491 22938");
    headset.unplug();
    DuckingState state;
    auto volume = std::make_shared<CountedVolume>();
    duck::recover(state, volume, *file);
    // The start's first attempt finds the headset away.
    ASSERT_TRUE(orvane::testing::eventually([&] { return volume->calls > 0; }));
    EXPECT_TRUE(duck::recovery_pending(state));
    plug_in_lowered(state, headset, "29491 22938");
    EXPECT_TRUE(headset_comes_back_at(state, headset, "58982 45875"));
    EXPECT_TRUE(orvane::testing::eventually(
        [&] { return record(*file) == R"({"snapshot":null,"active":false})"; }));
}

// A run killed while lowered, and the user set 30 % before the next start:
// the start leaves it there.
TEST_F(DuckingPulse, AStartLeavesAVolumeTheUserSetSinceTheLowering) {
    ASSERT_EQ(run_child({"--apply-and-hold", file->string()}, true), 'k');
    EXPECT_EQ(speaker_volumes(), "26215 26215");
    set_speaker("19661 19661");
    recover_at_start(*file);
    EXPECT_EQ(speaker_volumes(), "19661 19661");
    EXPECT_EQ(record(*file), R"({"snapshot":null,"active":false})");
}

// A full disk, or a data folder that is not a folder: without its record the
// volume is never lowered, since nothing could put it back after a crash.
TEST_F(DuckingPulse, WithoutARecordTheVolumeIsNotLowered) {
    std::ofstream(g_dir / "not-a-folder") << "";
    std::filesystem::path unwritable = g_dir / "not-a-folder" / "audio-ducking.state.json";
    DuckingState state;
    auto volume = std::make_shared<duck::PulseVolume>();
    auto error = duck::apply(state, *volume, unwritable, 50);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->starts_with("audio ducking: ")) << *error;
    EXPECT_EQ(speaker_volumes(), "52429 52429");
    ASSERT_EQ(duck::restore(state, volume, unwritable), std::nullopt);
    EXPECT_EQ(speaker_volumes(), "52429 52429");
}

// A start while the sound server does not answer yet keeps the record, and the
// volume is put back once the server answers.
TEST_F(DuckingPulse, RecoveryWaitsForTheSoundServer) {
    set_speaker("26215 26215");
    { std::ofstream(*file) << R"({"snapshot":[0.8,0.8],"active":true})"; }
    DuckingState state;
    {
        orvane::testing::FrozenSoundServer frozen;
        ASSERT_TRUE(frozen.frozen());
        start_recovery(state, *file);
        std::this_thread::sleep_for(std::chrono::seconds(6));
        EXPECT_EQ(record(*file), R"({"snapshot":[0.8,0.8],"active":true})");
        // The server answers again.
    }
    EXPECT_TRUE(orvane::testing::eventually([] { return speaker_volumes() == "52429 52429"; },
                                            std::chrono::seconds(20)));
    EXPECT_TRUE(orvane::testing::eventually(
        [&] { return record(*file) == R"({"snapshot":null,"active":false})"; }));
}

// Volumes outside what the sound server's own mixer offers (0 to 153 %) mean a
// damaged record: it is dropped with a line on standard error and never applied.
TEST_F(DuckingPulse, ARecordWithAbsurdVolumesIsDiscarded) {
    const char* damaged[] = {
        R"({"snapshot":[50],"active":true})",
        R"({"snapshot":[0.5,1.54],"active":true})",
        R"({"snapshot":[-0.1],"active":true})",
        R"({"snapshot":1e300,"active":true})",
    };
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        set_speaker("26215 26215");
        { std::ofstream(*file) << text; }
        ::testing::internal::CaptureStderr();
        recover_at_start(*file);
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(speaker_volumes(), "26215 26215");
        EXPECT_NE(log.find("audio-ducking.state.json"), std::string::npos) << log;
        EXPECT_EQ(record(*file), R"({"snapshot":null,"active":false})");
    }
    // The sound server's own maximum is a volume like any other.
    { std::ofstream(*file) << R"({"snapshot":[1.53],"active":true})"; }
    recover_at_start(*file);
    EXPECT_EQ(speaker_volumes(), "100270 100270");
}

// A record in a read-only data folder cannot be marked as done, so it is not
// trusted: it is never applied, however often the program starts.
TEST_F(DuckingPulse, ARecordThatCannotBeRewrittenIsNotApplied) {
    set_speaker("19661 19661");  // 30 %, set by the user since
    { std::ofstream(*file) << R"({"snapshot":[0.7],"active":true})"; }
    for (int start = 0; start < 2; ++start) {
        ASSERT_EQ(run_child({"--recover-read-only", file->string()}, false), 'r');
        EXPECT_EQ(speaker_volumes(), "19661 19661");
    }
    EXPECT_EQ(record(*file), R"({"snapshot":[0.7],"active":true})");
}

TEST_F(DuckingPulse, RecordOfAnEarlierVersionStillRestores) {
    set_speaker("26215 13107");
    { std::ofstream(*file) << R"({"snapshot":0.8,"active":true})"; }
    recover_at_start(*file);
    EXPECT_EQ(speaker_volumes(), "52429 52429");
}

}  // namespace

// The killed program: lowers the volume by half, says so, and waits.
int apply_and_hold(const char* file) {
    DuckingState state;
    duck::PulseVolume volume;
    char status = duck::apply(state, volume, std::filesystem::path(file), 50) ? 'e' : 'k';
    (void)!write(STDOUT_FILENO, &status, 1);
    for (;;) {
        pause();
    }
}

// A start whose data folder is read-only: recovers, says so, and ends.
int recover_read_only(const char* file) {
    char status = 'm';
    if (orvane::testing::make_read_only_here(std::filesystem::path(file).parent_path())) {
        recover_at_start(file);
        status = 'r';
    }
    (void)!write(STDOUT_FILENO, &status, 1);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--apply-and-hold") {
        return apply_and_hold(argv[2]);
    }
    if (argc == 3 && std::string(argv[1]) == "--recover-read-only") {
        return recover_read_only(argv[2]);
    }
    g_self = std::filesystem::canonical("/proc/self/exe").string();
    ::testing::InitGoogleTest(&argc, argv);
    char pattern[] = "/tmp/orvane-duck-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return 1;
    }
    g_dir = pattern;
    int status = RUN_ALL_TESTS();
    std::filesystem::remove_all(g_dir);
    return status;
}
