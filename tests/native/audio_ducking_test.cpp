// Output-volume ducking logic against a fake volume: planning, the record on
// disk, serialised apply/restore, failures and start-up recovery.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "audio_ducking/ducking.h"

namespace duck = orvane::audio_ducking;
using orvane::DuckingState;

namespace {

class FakeVolume : public duck::VolumeControl {
  public:
    duck::Volumes volume{0.8};
    std::optional<std::string> read_error;
    std::optional<std::string> write_error;
    int reads = 0;
    std::vector<duck::Volumes> writes;
    std::function<void()> on_write;

    std::variant<duck::Volumes, std::string> read_volume() override {
        ++reads;
        if (read_error) {
            return *read_error;
        }
        return volume;
    }
    std::optional<std::string> write_volume(const duck::Volumes& v) override {
        if (on_write) {
            on_write();
        }
        if (write_error) {
            return write_error;
        }
        writes.push_back(v);
        volume = v;
        return std::nullopt;
    }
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
    FakeVolume volume;
};

TEST(DuckingRecord, SerialisesCompactlyInKeyOrder) {
    EXPECT_EQ(duck::serialize_state({duck::Volumes{0.75}, true}),
              R"({"snapshot":[0.75],"active":true})");
    EXPECT_EQ(duck::serialize_state({duck::Volumes{1, 0.6}, true}),
              R"({"snapshot":[1,0.6],"active":true})");
    EXPECT_EQ(duck::serialize_state({std::nullopt, false}), R"({"snapshot":null,"active":false})");
    // Every channel reads back exactly, boosts included.
    duck::Volumes exact{39322.0 / 65536, 85197.0 / 65536};
    auto back = duck::parse_state(duck::serialize_state({exact, true}));
    ASSERT_TRUE(back && back->snapshot);
    EXPECT_EQ(*back->snapshot, exact);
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
        {"not json", false, std::nullopt, false},
        {"[]", false, std::nullopt, false},
    };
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

TEST_F(DuckingTest, ApplyScalesEveryChannelAndRestoreIsExact) {
    struct Case {
        duck::Volumes before;
        float percent;
        duck::Volumes lowered;
        const char* record;
    } cases[] = {
        {{0.8}, 50, {0.4}, R"({"snapshot":[0.8],"active":true})"},
        {{0.8}, 0, {0.8}, R"({"snapshot":[0.8],"active":true})"},
        {{0.8}, 100, {0.0}, R"({"snapshot":[0.8],"active":true})"},
        {{0.8}, -20, {0.8}, R"({"snapshot":[0.8],"active":true})"},
        {{0.8}, 250, {0.0}, R"({"snapshot":[0.8],"active":true})"},
        {{0.8}, 25, {0.6}, R"({"snapshot":[0.8],"active":true})"},
        // The balance stays, and a boosted volume is neither capped nor lost.
        {{1.0, 0.6}, 50, {0.5, 0.3}, R"({"snapshot":[1,0.6],"active":true})"},
        {{1.3, 1.3}, 50, {0.65, 0.65}, R"({"snapshot":[1.3,1.3],"active":true})"},
        {{0.25, 1.5, 0.0}, 20, {0.2, 1.2, 0.0}, R"({"snapshot":[0.25,1.5,0],"active":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        SCOPED_TRACE(c.percent);
        DuckingState fresh;
        FakeVolume v;
        v.volume = c.before;
        ASSERT_EQ(duck::apply(fresh, v, file, c.percent), std::nullopt);
        ASSERT_EQ(v.writes.size(), 1u);
        ASSERT_EQ(v.writes[0].size(), c.lowered.size());
        for (std::size_t i = 0; i < c.lowered.size(); ++i) {
            EXPECT_NEAR(v.writes[0][i], c.lowered[i], 1e-6);
        }
        EXPECT_EQ(contents(), c.record);
        ASSERT_EQ(duck::restore(fresh, v, file), std::nullopt);
        EXPECT_EQ(v.volume, c.before);
    }
}

TEST_F(DuckingTest, RecordIsPrivateAndSavedBeforeTheVolumeIsLowered) {
    std::string seen;
    volume.on_write = [&] { seen = contents(); };
    ASSERT_EQ(duck::apply(state, volume, file, 50), std::nullopt);
    EXPECT_EQ(seen, R"({"snapshot":[0.8],"active":true})");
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
    ASSERT_EQ(duck::restore(state, volume, file), std::nullopt);
    EXPECT_EQ(volume.volume, duck::Volumes{0.8});
    EXPECT_EQ(contents(), R"({"snapshot":null,"active":false})");
    EXPECT_FALSE(state.baseline);
    EXPECT_FALSE(state.applied);
}

TEST_F(DuckingTest, RestoreWithoutApplyWritesOnlyTheRecord) {
    ASSERT_EQ(duck::restore(state, volume, file), std::nullopt);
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
    EXPECT_EQ(duck::restore(state, volume, file), volume.write_error);
    EXPECT_EQ(state.baseline, duck::Volumes{0.8});
    EXPECT_EQ(contents(), R"({"snapshot":[0.8],"active":true})");
    // At exit too: the record stays active so that the next start mends it.
    duck::restore_blocking(state, volume, file);
    EXPECT_EQ(contents(), R"({"snapshot":[0.8],"active":true})");
    volume.write_error.reset();
    ASSERT_EQ(duck::restore(state, volume, file), std::nullopt);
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
    ASSERT_EQ(duck::restore(state, volume, file), std::nullopt);
    EXPECT_EQ(checked, 2);
}

TEST_F(DuckingTest, RecoveryTable) {
    struct Case {
        const char* name;
        std::optional<std::string> text;
        std::vector<duck::Volumes> writes;
        std::optional<std::string> after;
    } cases[] = {
        {"active with snapshot",
         R"({"snapshot":[1,0.6],"active":true})",
         {{1, 0.6}},
         R"({"snapshot":null,"active":false})"},
        {"active with the single number of earlier versions",
         R"({"snapshot":0.8,"active":true})",
         {{0.8}},
         R"({"snapshot":null,"active":false})"},
        {"active without snapshot",
         R"({"snapshot":null,"active":true})",
         {},
         R"({"snapshot":null,"active":false})"},
        {"inactive",
         R"({"snapshot":0.8,"active":false})",
         {},
         R"({"snapshot":0.8,"active":false})"},
        {"not json", "garbage", {}, "garbage"},
        {"missing", std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(*file);
        if (c.text) {
            write(*c.text);
        }
        FakeVolume v;
        duck::recover(v, file);
        EXPECT_EQ(v.writes, c.writes);
        if (c.after) {
            EXPECT_EQ(contents(), *c.after);
        } else {
            EXPECT_FALSE(std::filesystem::exists(*file));
        }
    }
}

TEST_F(DuckingTest, NoPathStillWorksOnTheVolume) {
    ASSERT_EQ(duck::apply(state, volume, std::nullopt, 50), std::nullopt);
    ASSERT_EQ(duck::restore(state, volume, std::nullopt), std::nullopt);
    EXPECT_EQ(volume.volume, duck::Volumes{0.8});
}

}  // namespace
