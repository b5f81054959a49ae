// Ducking on the real sound server of the test environment: the default sink
// "orvane_speaker" is lowered and put back, and a process killed while the
// volume is lowered is mended by the start-up recovery.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio_ducking/ducking.h"
#include "audio_ducking/pulse_volume.h"
#include "support/pulse.h"
#include "support/text_io.h"

namespace duck = orvane::audio_ducking;
using orvane::DuckingState;

namespace {

using orvane::testing::output_of;

std::filesystem::path g_dir;
std::string g_self;

std::string speaker_volumes() {
    return orvane::testing::sink_volumes("@DEFAULT_SINK@");
}

void set_speaker(const std::string& volumes) {
    ASSERT_EQ(std::system(("pactl set-sink-volume orvane_speaker " + volumes).c_str()), 0);
    ASSERT_EQ(speaker_volumes(), volumes);
}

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
        duck::PulseVolume volume;
        ASSERT_EQ(duck::apply(state, volume, file, 50), std::nullopt);
        EXPECT_EQ(speaker_volumes(), c.lowered);
        ASSERT_EQ(duck::restore(state, volume, file), std::nullopt);
        EXPECT_EQ(speaker_volumes(), c.before);
    }
}

TEST_F(DuckingPulse, KilledAfterApplyIsMendedAtTheNextStart) {
    // A fresh program (the sound library refuses to work in a forked copy
    // of a process that already used it) applies, reports, and is killed.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(ready[1], STDOUT_FILENO);
        close(ready[0]);
        execl(g_self.c_str(), g_self.c_str(), "--apply-and-hold", file->c_str(), nullptr);
        _exit(127);
    }
    close(ready[1]);
    char status = 0;
    ASSERT_EQ(read(ready[0], &status, 1), 1);
    close(ready[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_EQ(status, 'k');
    EXPECT_EQ(speaker_volumes(), "26215 26215");

    duck::PulseVolume volume;
    duck::recover(volume, file);
    EXPECT_EQ(speaker_volumes(), "52429 52429");
    duck::recover(volume, file);  // a second start has nothing to do
    EXPECT_EQ(speaker_volumes(), "52429 52429");
}

TEST_F(DuckingPulse, RecordOfAnEarlierVersionStillRestores) {
    set_speaker("26215 13107");
    { std::ofstream(*file) << R"({"snapshot":0.8,"active":true})"; }
    duck::PulseVolume volume;
    duck::recover(volume, file);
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

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--apply-and-hold") {
        return apply_and_hold(argv[2]);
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
