// Output-volume ducking logic against a fake sound server with two outputs:
// planning, the record on disk, serialised apply/restore, the output that was
// lowered, failures and start-up recovery with its retries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <thread>

#include "audio_ducking/ducking.h"
#include "support/eventually.h"

namespace duck = orvane::audio_ducking;
using orvane::DuckingState;

namespace {

class FakeVolume : public duck::VolumeControl {
  public:
    // The output "speaker"; further outputs in `others`.
    duck::Volumes volume{0.8};
    std::map<std::string, duck::Volumes> others;
    std::string default_sink = "speaker";
    std::optional<std::string> read_error;
    std::optional<std::string> write_error;
    int reads = 0;
    std::vector<duck::Volumes> writes;
    std::vector<std::string> written_sinks;
    std::function<void()> on_read;
    std::function<void()> on_write;

    duck::Volumes* output(const std::string& sink) {
        if (sink == "speaker") {
            return &volume;
        }
        auto found = others.find(sink);
        return found == others.end() ? nullptr : &found->second;
    }
    std::variant<duck::OutputVolume, std::string> read_volume() override {
        std::lock_guard lock(mutex);
        ++reads;
        if (read_error) {
            return *read_error;
        }
        return duck::OutputVolume{default_sink, *output(default_sink)};
    }
    std::variant<duck::Volumes, duck::WriteFailure> read_output(const std::string& sink) override {
        if (on_read) {
            on_read();
        }
        std::lock_guard lock(mutex);
        ++reads;
        if (read_error) {
            return duck::WriteFailure{*read_error};
        }
        std::string name = sink.empty() ? default_sink : sink;
        duck::Volumes* found = output(name);
        if (found == nullptr) {
            return duck::WriteFailure{"audio ducking: output " + name + " is gone", true};
        }
        return *found;
    }
    std::optional<duck::WriteFailure> write_volume(const std::string& sink,
                                                   const duck::Volumes& v) override {
        if (on_write) {
            on_write();
        }
        std::lock_guard lock(mutex);
        if (write_error) {
            return duck::WriteFailure{*write_error};
        }
        std::string name = sink.empty() ? default_sink : sink;
        duck::Volumes* target = output(name);
        if (target == nullptr) {
            return duck::WriteFailure{"audio ducking: output " + name + " is gone", true};
        }
        writes.push_back(v);
        written_sinks.push_back(name);
        *target = v;
        return std::nullopt;
    }
    void set_write_error(std::optional<std::string> error) {
        std::lock_guard lock(mutex);
        write_error = std::move(error);
    }
    // Plugs an output in (with its volume) or, without one, unplugs it.
    void plug(const std::string& sink, std::optional<duck::Volumes> volumes) {
        std::lock_guard lock(mutex);
        if (volumes) {
            others[sink] = *volumes;
        } else {
            others.erase(sink);
        }
    }
    void forget_calls() {
        std::lock_guard lock(mutex);
        reads = 0;
        writes.clear();
        written_sinks.clear();
    }
    int read_count() {
        std::lock_guard lock(mutex);
        return reads;
    }
    duck::Volumes volume_of(const std::string& sink) {
        std::lock_guard lock(mutex);
        return *output(sink);
    }
    std::mutex mutex;
};

class DuckingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/orvane-duck-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        file = dir / "audio-ducking.state.json";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string contents() const {
        std::ifstream in(*file);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void write(const std::string& text) { std::ofstream(*file) << text; }

    std::filesystem::path dir;
    std::optional<std::filesystem::path> file;
    DuckingState state;
    std::shared_ptr<FakeVolume> shared = std::make_shared<FakeVolume>();
    FakeVolume& volume = *shared;
};

TEST(DuckingRecord, SerialisesCompactlyInKeyOrder) {
    EXPECT_EQ(duck::serialize_state({duck::Volumes{0.75}, "speaker", true}),
              R"({"snapshot":[0.75],"sink":"speaker","active":true})");
    EXPECT_EQ(duck::serialize_state({duck::Volumes{1, 0.6}, "a \"b\"", true}),
              R"({"snapshot":[1,0.6],"sink":"a \"b\"","active":true})");
    EXPECT_EQ(duck::serialize_state({std::nullopt, {}, false}),
              R"({"snapshot":null,"active":false})");
    const duck::PersistedState full{duck::Volumes{1, 0.6},
                                    "speaker",
                                    true,
                                    {{0.8, 0.48}, {0.5, 0.3}},
                                    {{"headset", {0.9}, {{0.45}}}, {"hdmi", {1.2, 1}, {}}}};
    const char* full_text =
        R"({"snapshot":[1,0.6],"sink":"speaker","lowered":[[0.8,0.48],[0.5,0.3]],"active":true,)"
        R"("waiting":[{"sink":"headset","snapshot":[0.9],"lowered":[[0.45]]},)"
        R"({"sink":"hdmi","snapshot":[1.2,1]}]})";
    EXPECT_EQ(duck::serialize_state(full), full_text);
    auto full_back = duck::parse_state(full_text);
    ASSERT_TRUE(full_back);
    EXPECT_EQ(full_back->lowered, full.lowered);
    EXPECT_EQ(full_back->waiting, full.waiting);
    // Every channel reads back exactly, boosts included, and so does the output.
    duck::Volumes exact{39322.0 / 65536, 85197.0 / 65536};
    auto back = duck::parse_state(duck::serialize_state({exact, "alsa_output.usb-1", true}));
    ASSERT_TRUE(back && back->snapshot);
    EXPECT_EQ(*back->snapshot, exact);
    EXPECT_EQ(back->sink, "alsa_output.usb-1");
}

TEST(DuckingRecord, ParsesTable) {
    struct Case {
        const char* text;
        bool readable;
        std::optional<duck::Volumes> snapshot;
        bool active;
    } cases[] = {
        // A single number is the record of earlier versions: one volume.
        {R"({"active":true,"snapshot":0.5})", true, duck::Volumes{0.5}, true},
        {R"({"snapshot":[1,0.6],"active":true})", true, duck::Volumes{1, 0.6}, true},
        {R"({"snapshot":[1.3],"active":true})", true, duck::Volumes{1.3}, true},
        {R"({"snapshot":[],"active":true})", false, std::nullopt, false},
        {R"({"snapshot":[1,"x"],"active":true})", false, std::nullopt, false},
        {R"({"active":false})", true, std::nullopt, false},
        {R"({"snapshot":null,"active":true,"other":1})", true, std::nullopt, true},
        {R"({"snapshot":0.5})", false, std::nullopt, false},
        {R"({"snapshot":"x","active":true})", false, std::nullopt, false},
        {R"({"snapshot":0.5,"active":1})", false, std::nullopt, false},
        {R"({"snapshot":[0.5],"sink":7,"active":true})", false, std::nullopt, false},
        {R"({"snapshot":[0.5],"lowered":[0.25],"active":true})", false, std::nullopt, false},
        {R"({"snapshot":[0.5],"lowered":[[]],"active":true})", false, std::nullopt, false},
        {R"({"snapshot":null,"active":false,"waiting":{}})", false, std::nullopt, false},
        {R"({"snapshot":null,"active":false,"waiting":[{"snapshot":[1]}]})", false, std::nullopt,
         false},
        {R"({"snapshot":null,"active":false,"waiting":[{"sink":"a","snapshot":null}]})", false,
         std::nullopt, false},
        {R"({"snapshot":null,"active":false,"waiting":[]})", true, std::nullopt, false},
        {"not json", false, std::nullopt, false},
        {"[]", false, std::nullopt, false},
    };
    EXPECT_EQ(duck::parse_state(R"({"sink":"speaker","snapshot":[0.5],"active":true})")->sink,
              "speaker");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = duck::parse_state(c.text);
        ASSERT_EQ(parsed.has_value(), c.readable);
        if (parsed) {
            EXPECT_EQ(parsed->snapshot, c.snapshot);
            EXPECT_EQ(parsed->active, c.active);
        }
    }
}

TEST(DuckingRecord, PlausibleVolumesLieWithinTheMixersRange) {
    EXPECT_TRUE(duck::plausible({0.0, 1.53}));
    EXPECT_TRUE(duck::plausible({0.8}));
    EXPECT_FALSE(duck::plausible({1.5301}));
    EXPECT_FALSE(duck::plausible({0.5, 50}));
    EXPECT_FALSE(duck::plausible({-0.01}));
    EXPECT_FALSE(duck::plausible({std::nan("")}));
}

TEST_F(DuckingTest, ApplyScalesEveryChannelAndRestoreIsExact) {
    struct Case {
        duck::Volumes before;
        float percent;
        duck::Volumes lowered;
        const char* record;
    } cases[] = {
        {{0.8},
         50,
         {0.4},
         R"({"snapshot":[0.8],"sink":"speaker","lowered":[[0.4]],"active":true})"},
        {{0.8}, 0, {0.8}, R"({"snapshot":[0.8],"sink":"speaker","lowered":[[0.8]],"active":true})"},
        {{0.8}, 100, {0.0}, R"({"snapshot":[0.8],"sink":"speaker","lowered":[[0]],"active":true})"},
        {{0.8},
         -20,
         {0.8},
         R"({"snapshot":[0.8],"sink":"speaker","lowered":[[0.8]],"active":true})"},
        {{0.8}, 250, {0.0}, R"({"snapshot":[0.8],"sink":"speaker","lowered":[[0]],"active":true})"},
        {{0.8},
         25,
         {0.6},
         R"({"snapshot":[0.8],"sink":"speaker","lowered":[[0.6000000000000001]],"active":true})"},
        // The balance stays, and a boosted volume is neither capped nor lost.
        {{1.0, 0.6},
         50,
         {0.5, 0.3},
         R"({"snapshot":[1,0.6],"sink":"speaker","lowered":[[0.5,0.3]],"active":true})"},
        {{1.3, 1.3},
         50,
         {0.65, 0.65},
         R"({"snapshot":[1.3,1.3],"sink":"speaker","lowered":[[0.65,0.65]],"active":true})"},
        {{0.25, 1.5, 0.0},
         20,
         {0.2, 1.2, 0.0},
         R"({"snapshot":[0.25,1.5,0],"sink":"speaker","lowered":[[0.20000000298023224,1.2000000178813934,0]],"active":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        SCOPED_TRACE(c.percent);
        DuckingState fresh;
        auto v = std::make_shared<FakeVolume>();
        v->volume = c.before;
        ASSERT_EQ(duck::apply(fresh, *v, file, c.percent), std::nullopt);
        ASSERT_EQ(v->writes.size(), 1u);
        ASSERT_EQ(v->writes[0].size(), c.lowered.size());
        for (std::size_t i = 0; i < c.lowered.size(); ++i) {
            EXPECT_NEAR(v->writes[0][i], c.lowered[i], 1e-6);
        }
        EXPECT_EQ(contents(), c.record);
        ASSERT_EQ(duck::restore(fresh, v, file), std::nullopt);
        EXPECT_EQ(v->volume, c.before);
    }
}

TEST_F(DuckingTest, RecordIsPrivateAndSavedBeforeTheVolumeIsLowered) {
    std::string seen;
    volume.on_write = [&] { seen = contents(); };
    ASSERT_EQ(duck::apply(state, volume, file, 50), std::nullopt);
    EXPECT_EQ(seen, R"({"snapshot":[0.8],"sink":"speaker","lowered":[[0.4]],"active":true})");
    struct stat info {};
    ASSERT_EQ(::stat(file->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DuckingTest, RepeatedApplyWritesNothingAndLaterAppliesKeepTheBaseline) {
    ASSERT_EQ(duck::apply(state, volume, file, 30), std::nullopt);
    ASSERT_EQ(duck::apply(state, volume, file, 30), std::nullopt);
    EXPECT_EQ(volume.writes.size(), 1u);
    volume.volume = {0.2};  // the user changes the volume meanwhile
    ASSERT_EQ(duck::apply(state, volume, file, 60), std::nullopt);
    EXPECT_EQ(volume.reads, 1);
    ASSERT_EQ(volume.writes.size(), 2u);
    EXPECT_NEAR(volume.writes[1].at(0), 0.32, 1e-6);
    ASSERT_EQ(duck::restore(state, shared, file), std::nullopt);
    EXPECT_EQ(volume.volume, duck::Volumes{0.8});
    EXPECT_EQ(contents(), R"({"snapshot":null,"active":false})");
    EXPECT_FALSE(state.baseline);
    EXPECT_FALSE(state.applied);
}

TEST_F(DuckingTest, RestoreWithoutApplyWritesOnlyTheRecord) {
    ASSERT_EQ(duck::restore(state, shared, file), std::nullopt);
    EXPECT_TRUE(volume.writes.empty());
    EXPECT_EQ(contents(), R"({"snapshot":null,"active":false})");
}

TEST_F(DuckingTest, ReadFailureLeavesEverythingAsItWas) {
    volume.read_error = "audio ducking: default output device failed (OSStatus=6)";
    EXPECT_EQ(duck::apply(state, volume, file, 50), volume.read_error);
    EXPECT_FALSE(state.baseline);
    EXPECT_FALSE(state.applied);
    EXPECT_FALSE(std::filesystem::exists(*file));
}

TEST_F(DuckingTest, FailedApplyKeepsThePlannedTarget) {
    volume.write_error = "audio ducking: no writable volume scalar on default output";
    EXPECT_EQ(duck::apply(state, volume, file, 50), volume.write_error);
    volume.write_error.reset();
    EXPECT_EQ(duck::apply(state, volume, file, 50), std::nullopt);
    EXPECT_TRUE(volume.writes.empty());
}

TEST_F(DuckingTest, FailedRestoreKeepsTheOriginalVolumeForTheNextTry) {
    ASSERT_EQ(duck::apply(state, volume, file, 50), std::nullopt);
    volume.write_error = "audio ducking: no writable volume scalar on default output";
    EXPECT_EQ(duck::restore(state, shared, file), volume.write_error);
    EXPECT_EQ(state.baseline, (duck::OutputVolume{"speaker", {0.8}}));
    EXPECT_EQ(contents(), R"({"snapshot":[0.8],"sink":"speaker","lowered":[[0.4]],"active":true})");
    // At exit too: the record stays active so that the next start mends it.
    duck::restore_blocking(state, volume, file);
    EXPECT_EQ(contents(), R"({"snapshot":[0.8],"sink":"speaker","lowered":[[0.4]],"active":true})");
    volume.write_error.reset();
    ASSERT_EQ(duck::restore(state, shared, file), std::nullopt);
    EXPECT_EQ(volume.volume, duck::Volumes{0.8});
    EXPECT_EQ(contents(), R"({"snapshot":null,"active":false})");
}

TEST_F(DuckingTest, ApplyAndRestoreHoldTheSequenceAcrossTheirWrites) {
    int checked = 0;
    volume.on_write = [&] {
        EXPECT_FALSE(state.sequence.try_lock());  // held: nothing can interleave
        EXPECT_TRUE(state.mutex.try_lock());      // the short lock is free
        state.mutex.unlock();
        ++checked;
    };
    ASSERT_EQ(duck::apply(state, volume, file, 50), std::nullopt);
    ASSERT_EQ(duck::restore(state, shared, file), std::nullopt);
    EXPECT_EQ(checked, 2);
}

// The recovery of a start, until its thread has done what it can.
void recover_now(DuckingState& state, const std::shared_ptr<FakeVolume>& volume,
                 const std::optional<std::filesystem::path>& file) {
    duck::recover(state, volume, file);
    EXPECT_TRUE(orvane::testing::eventually([&] { return !duck::recovery_pending(state); }));
}

TEST_F(DuckingTest, RecoveryTable) {
    struct Case {
        const char* name;
        std::optional<std::string> text;
        std::vector<duck::Volumes> writes;
        std::vector<std::string> sinks;
        std::optional<std::string> after;
        duck::Volumes speaker{0.8};
    } cases[] = {
        {"active with snapshot",
         R"({"snapshot":[1,0.6],"sink":"speaker","active":true})",
         {{1, 0.6}},
         {"speaker"},
         R"({"snapshot":null,"active":false})"},
        {"lowered another output than today's default",
         R"({"snapshot":[0.9],"sink":"headset","active":true})",
         {{0.9}},
         {"headset"},
         R"({"snapshot":null,"active":false})"},
        // The user's volume goes back only on an output that still sits at
        // a volume the record names as lowered.
        {"sitting at the lowered volume",
         R"({"snapshot":[1,0.6],"sink":"speaker","lowered":[[0.5,0.3]],"active":true})",
         {{1, 0.6}},
         {"speaker"},
         R"({"snapshot":null,"active":false})",
         {0.5, 0.3}},
        {"sitting at the target before a change of percentage",
         R"({"snapshot":[1,0.6],"sink":"speaker","lowered":[[0.8,0.48],[0.5,0.3]],"active":true})",
         {{1, 0.6}},
         {"speaker"},
         R"({"snapshot":null,"active":false})",
         {0.8, 0.48}},
        {"within the finest step of the lowered volume",
         R"({"snapshot":[1,0.6],"sink":"speaker","lowered":[[0.5,0.3]],"active":true})",
         {{1, 0.6}},
         {"speaker"},
         R"({"snapshot":null,"active":false})",
         {0.5 + 1.0 / 65536, 0.3 - 1.0 / 65536}},
        {"set by the user since",
         R"({"snapshot":[1,0.6],"sink":"speaker","lowered":[[0.5,0.3]],"active":true})",
         {},
         {},
         R"({"snapshot":null,"active":false})",
         {0.3, 0.3}},
        {"one channel set by the user since",
         R"({"snapshot":[1,0.6],"sink":"speaker","lowered":[[0.5,0.3]],"active":true})",
         {},
         {},
         R"({"snapshot":null,"active":false})",
         {0.5, 0.3 + 3.0 / 65536}},
        {"an output of an earlier episode that waited",
         R"({"snapshot":null,"active":false,"waiting":[{"sink":"speaker","snapshot":[0.9,0.7],"lowered":[[0.45,0.35]]}]})",
         {{0.9, 0.7}},
         {"speaker"},
         R"({"snapshot":null,"active":false})",
         {0.45, 0.35}},
        // Earlier versions named no output: theirs is the default output.
        {"active with the single number of earlier versions",
         R"({"snapshot":0.8,"active":true})",
         {{0.8}},
         {"headset"},
         R"({"snapshot":null,"active":false})"},
        {"active without snapshot",
         R"({"snapshot":null,"active":true})",
         {},
         {},
         R"({"snapshot":null,"active":false})"},
        {"a volume of 5000 %",
         R"({"snapshot":[50],"sink":"speaker","active":true})",
         {},
         {},
         R"({"snapshot":null,"active":false})"},
        {"a negative volume",
         R"({"snapshot":[0.5,-0.5],"sink":"speaker","active":true})",
         {},
         {},
         R"({"snapshot":null,"active":false})"},
        {"the mixer's top",
         R"({"snapshot":[1.53],"sink":"speaker","active":true})",
         {{1.53}},
         {"speaker"},
         R"({"snapshot":null,"active":false})"},
        {"inactive",
         R"({"snapshot":0.8,"active":false})",
         {},
         {},
         R"({"snapshot":0.8,"active":false})"},
        {"not json", "garbage", {}, {}, "garbage"},
        {"missing", std::nullopt, {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(*file);
        if (c.text) {
            write(*c.text);
        }
        auto v = std::make_shared<FakeVolume>();
        v->volume = c.speaker;
        v->others["headset"] = {1.0};
        v->default_sink = "headset";
        DuckingState fresh;
        recover_now(fresh, v, file);
        EXPECT_EQ(v->writes, c.writes);
        EXPECT_EQ(v->written_sinks, c.sinks);
        if (c.after) {
            EXPECT_EQ(contents(), *c.after);
        } else {
            EXPECT_FALSE(std::filesystem::exists(*file));
        }
    }
}

// A start whose record says the speaker was at 80 % (now 20 %), while the
// sound server refuses every write.
class DuckingRecoveryTest : public DuckingTest {
  protected:
    std::shared_ptr<FakeVolume> recover_while_the_server_fails() {
        write(R"({"snapshot":[0.8],"sink":"speaker","active":true})");
        auto v = std::make_shared<FakeVolume>();
        v->volume = {0.2};
        v->set_write_error("audio ducking: default output device failed (OSStatus=9)");
        duck::recover(state, v, file);
        return v;
    }
};

// A sound server that is not up yet at start: the record stays active, and
// the restore is tried again until the server takes it.
TEST_F(DuckingRecoveryTest, RecoveryIsRetriedUntilTheSoundServerTakesIt) {
    auto v = recover_while_the_server_fails();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(duck::recovery_pending(state));
    EXPECT_EQ(contents(), R"({"snapshot":[0.8],"sink":"speaker","active":true})");
    v->set_write_error(std::nullopt);
    ASSERT_TRUE(orvane::testing::eventually([&] { return !duck::recovery_pending(state); }));
    EXPECT_EQ(v->volume, duck::Volumes{0.8});
    EXPECT_EQ(contents(), R"({"snapshot":null,"active":false})");
}

// A dictation before the retry succeeded: the earlier run's volume goes back
// first, and the new episode starts from it, not from the lowered one.
TEST_F(DuckingRecoveryTest, ApplyDuringRecoveryStartsFromTheVolumePutBack) {
    auto v = recover_while_the_server_fails();
    EXPECT_EQ(duck::apply(state, *v, file, 50), v->write_error);
    v->set_write_error(std::nullopt);
    ASSERT_EQ(duck::apply(state, *v, file, 50), std::nullopt);
    EXPECT_FALSE(duck::recovery_pending(state));
    EXPECT_EQ(v->writes, (std::vector<duck::Volumes>{{0.8}, {0.4}}));
    ASSERT_EQ(duck::restore(state, v, file), std::nullopt);
    EXPECT_EQ(v->volume, duck::Volumes{0.8});
    EXPECT_EQ(contents(), R"({"snapshot":null,"active":false})");
}

// At exit the retries stop; a restore that still fails leaves the record for
// the next start.
TEST_F(DuckingRecoveryTest, ExitDuringRecoveryKeepsTheRecordWhenTheServerStillFails) {
    auto v = recover_while_the_server_fails();
    duck::restore_blocking(state, *v, file);
    EXPECT_EQ(
        contents(),
        R"({"snapshot":null,"active":false,"waiting":[{"sink":"speaker","snapshot":[0.8]}]})");
    v->set_write_error(std::nullopt);
    DuckingState next;
    recover_now(next, v, file);
    EXPECT_EQ(v->volume, duck::Volumes{0.8});
    EXPECT_EQ(contents(), R"({"snapshot":null,"active":false})");
}

// The default output changes during a dictation (a headset plugged in): the
// speaker that was lowered is put back, and the headset keeps its volume.
TEST_F(DuckingTest, RestorePutsBackTheOutputThatWasLowered) {
    volume.volume = {0.8, 0.6};
    volume.others["headset"] = {1.0, 1.0};
    ASSERT_EQ(duck::apply(state, volume, file, 80), std::nullopt);
    volume.default_sink = "headset";
    // A second apply lowers the same speaker further, from the same baseline.
    ASSERT_EQ(duck::apply(state, volume, file, 90), std::nullopt);
    ASSERT_EQ(duck::restore(state, shared, file), std::nullopt);
    EXPECT_EQ(volume.volume, (duck::Volumes{0.8, 0.6}));
    EXPECT_EQ(volume.others["headset"], (duck::Volumes{1.0, 1.0}));
    EXPECT_EQ(volume.written_sinks, (std::vector<std::string>{"speaker", "speaker", "speaker"}));
}

// Until the test sees `done`, wakes the retry thread at every look instead
// of letting it sleep its two seconds.
template <class Pred>
bool retried_until(DuckingState& state, Pred done) {
    return orvane::testing::eventually([&] {
        duck::try_again_now(state);
        return done();
    });
}

// The headset at 90 % / 70 % is the default output, a dictation lowers it by
// half, and it is unplugged.
class DuckingHeadsetTest : public DuckingTest {
  protected:
    void lower_the_headset_and_unplug_it() {
        volume.plug("headset", duck::Volumes{0.9, 0.7});
        volume.default_sink = "headset";
        ASSERT_EQ(duck::apply(state, volume, file, 50), std::nullopt);
        volume.plug("headset", std::nullopt);
        volume.default_sink = "speaker";
    }
    // A start's recovery finds the headset away, and puts its volume back
    // once it returns at its lowered volume.
    void expect_its_volume_back_once_it_returns(DuckingState& started) {
        ASSERT_TRUE(retried_until(started, [&] { return volume.read_count() >= 1; }));
        EXPECT_TRUE(duck::recovery_pending(started));
        EXPECT_EQ(volume.written_sinks, std::vector<std::string>{});
        volume.plug("headset", duck::Volumes{0.45, 0.35});
        ASSERT_TRUE(retried_until(started, [&] { return !duck::recovery_pending(started); }));
        EXPECT_EQ(volume.volume_of("headset"), (duck::Volumes{0.9, 0.7}));
        EXPECT_EQ(volume.written_sinks, std::vector<std::string>{"headset"});
        EXPECT_EQ(contents(), R"({"snapshot":null,"active":false})");
    }
    const char* waiting =
        R"({"snapshot":null,"active":false,"waiting":[{"sink":"headset","snapshot":[0.9,0.7],"lowered":[[0.45,0.35]]}]})";
};

// The lowered headset was unplugged: nothing is written to the default
// instead, the restore says so, and the record keeps the headset's volume
// while other dictations come and go; once the headset is back at its lowered
// volume (the sound server restores a returning device's last volume), its
// own volume goes back.
TEST_F(DuckingHeadsetTest, AnOutputThatIsGoneGetsItsVolumeBackWhenItReturns) {
    lower_the_headset_and_unplug_it();
    EXPECT_EQ(duck::restore(state, shared, file), "audio ducking: output headset is gone");
    EXPECT_EQ(volume.volume, duck::Volumes{0.8});
    EXPECT_EQ(contents(), waiting);
    EXPECT_TRUE(duck::recovery_pending(state));
    // A dictation meanwhile lowers the speaker and puts it back.
    ASSERT_EQ(duck::apply(state, volume, file, 50), std::nullopt);
    EXPECT_EQ(volume.volume, duck::Volumes{0.4});
    EXPECT_EQ(
        contents(),
        R"({"snapshot":[0.8],"sink":"speaker","lowered":[[0.4]],"active":true,"waiting":[{"sink":"headset","snapshot":[0.9,0.7],"lowered":[[0.45,0.35]]}]})");
    ASSERT_EQ(duck::restore(state, shared, file), std::nullopt);
    EXPECT_EQ(volume.volume, duck::Volumes{0.8});
    EXPECT_EQ(contents(), waiting);
    volume.plug("headset", duck::Volumes{0.45, 0.35});
    ASSERT_TRUE(retried_until(state, [&] { return !duck::recovery_pending(state); }));
    EXPECT_EQ(volume.volume_of("headset"), (duck::Volumes{0.9, 0.7}));
    EXPECT_EQ(contents(), R"({"snapshot":null,"active":false})");
}

// The same output back at another volume (the user's, or the device's own
// default): it is left as it is, and the record is done.
TEST_F(DuckingHeadsetTest, AnOutputThatReturnsAtAnotherVolumeKeepsIt) {
    lower_the_headset_and_unplug_it();
    EXPECT_TRUE(duck::restore(state, shared, file).has_value());
    volume.plug("headset", duck::Volumes{1.0, 1.0});
    ASSERT_TRUE(retried_until(state, [&] { return !duck::recovery_pending(state); }));
    EXPECT_EQ(volume.volume_of("headset"), (duck::Volumes{1.0, 1.0}));
    EXPECT_EQ(contents(), R"({"snapshot":null,"active":false})");
}

// The run ends, and the next start happens, while the headset is away: the
// record keeps it through both, and the later run puts its volume back once
// it returns.
TEST_F(DuckingHeadsetTest, AnOutputAwayAcrossRunsGetsItsVolumeBackInALaterRun) {
    lower_the_headset_and_unplug_it();
    duck::restore_blocking(state, volume, file);
    EXPECT_EQ(contents(), waiting);
    volume.forget_calls();
    DuckingState next;
    duck::recover(next, shared, file);
    expect_its_volume_back_once_it_returns(next);
}

// A crash while the headset was lowered, and a start without it: the same.
TEST_F(DuckingHeadsetTest, ACrashedRunsOutputThatIsAwayAtTheStartWaitsForIt) {
    write(R"({"snapshot":[0.9,0.7],"sink":"headset","lowered":[[0.45,0.35]],"active":true})");
    duck::recover(state, shared, file);
    expect_its_volume_back_once_it_returns(state);
}

// The restore's record could not be marked as done (a read-only folder, a
// full disk), and the user set the volume to 30 % since: the next start
// leaves it there.
TEST_F(DuckingTest, ARecordLeftActiveIsNotAppliedOverTheUsersLaterVolume) {
    volume.volume = {0.8, 0.6};
    ASSERT_EQ(duck::apply(state, volume, file, 50), std::nullopt);
    std::string left = contents();
    ASSERT_EQ(duck::restore(state, shared, file), std::nullopt);
    write(left);
    volume.volume = {0.3, 0.3};
    DuckingState next;
    recover_now(next, shared, file);
    EXPECT_EQ(volume.volume, (duck::Volumes{0.3, 0.3}));
    EXPECT_EQ(contents(), R"({"snapshot":null,"active":false})");
}

// The first attempt of a start's recovery is made on the retry thread: a
// sound server that does not answer never holds up the start.
TEST_F(DuckingTest, AStartIsNotHeldByASoundServerThatDoesNotAnswer) {
    write(R"({"snapshot":[0.8],"sink":"speaker","lowered":[[0.4]],"active":true})");
    volume.volume = {0.4};
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    const auto starter = std::this_thread::get_id();
    std::atomic<bool> asked_by_the_start = false;
    // The server hangs until the test lets it answer; asked on the starting
    // thread itself, it answers at once, so that the test fails instead of
    // hanging.
    auto hang = [&, answered] {
        if (std::this_thread::get_id() == starter) {
            asked_by_the_start = true;
            return;
        }
        answered.wait();
    };
    volume.on_read = hang;
    volume.on_write = hang;
    duck::recover(state, shared, file);
    EXPECT_FALSE(asked_by_the_start);
    EXPECT_TRUE(duck::recovery_pending(state));
    answer.set_value();
    ASSERT_TRUE(orvane::testing::eventually([&] { return !duck::recovery_pending(state); }));
    EXPECT_EQ(volume.volume, duck::Volumes{0.8});
}

// Without a record that could put the volume back after a crash, the volume
// is never lowered: no data folder, or a record that cannot be written.
TEST_F(DuckingTest, WithoutItsRecordTheVolumeIsNotLowered) {
    std::ofstream(dir / "a-file") << "";
    const std::optional<std::filesystem::path> unwritable[] = {
        std::nullopt, dir / "a-file" / "audio-ducking.state.json"};
    for (const auto& path : unwritable) {
        DuckingState fresh;
        auto error = duck::apply(fresh, volume, path, 50);
        ASSERT_TRUE(error);
        EXPECT_TRUE(
            error->starts_with("audio ducking: cannot save the record that restores the volume: "))
            << *error;
        EXPECT_TRUE(volume.writes.empty());
        EXPECT_FALSE(fresh.baseline);
        EXPECT_FALSE(fresh.applied);
    }
    // A volume boosted beyond the mixer's top makes a record no start would
    // trust: that output is not lowered either.
    FakeVolume boosted;
    boosted.volume = {2.0, 1.0};
    DuckingState fresh;
    EXPECT_EQ(duck::apply(fresh, boosted, file, 50),
              "audio ducking: the output's volume is above 153 %");
    EXPECT_TRUE(boosted.writes.empty());
    EXPECT_FALSE(std::filesystem::exists(*file));
    // An open episode whose record can no longer be rewritten stays where it is.
    ASSERT_EQ(duck::apply(state, volume, file, 50), std::nullopt);
    std::filesystem::remove(*file);
    std::filesystem::create_directory(*file);
    EXPECT_TRUE(duck::apply(state, volume, file, 90).has_value());
    EXPECT_EQ(volume.volume, duck::Volumes{0.4});
}

}  // namespace
