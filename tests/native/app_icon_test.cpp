// The saved icon variant: the strict reader, the exact bytes written, the
// configuration directory, resolving the images, and overlapping saves.
#include "app_icon/app_icon.h"
#include "support/text_io.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "config.h"
#include "support/read_only.h"
#include "support/temp_dir.h"

namespace {

using orvane::testing::read_file;

namespace fs = std::filesystem;
using orvane::app_icon::Variant;
using orvane::dispatcher::CallArgs;
using orvane::shell::Json;

// The temporary stream is closed at the end of the statement, so the bytes can be read back as
// soon as this returns. An existing file is cut to nothing first. The folder must already exist,
// since a stream does not create one.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(AppIconReader, AcceptsOnlyTheStrictForm) {
    struct Case {
        std::string text;
        std::optional<Variant> expected;
    };
    // Only a key at the top level counts: {"x":{"variant":"dark"},"variant":"light"} reads as
    // light. The same key twice at that level is refused even when both values agree. Space, tab,
    // CR and LF may surround the object, but a vertical tab or a byte order mark may not.
    const std::vector<Case> cases = {
        {"{\n  \"variant\": \"dark\"\n}", Variant::Dark},
        {"{\n  \"variant\": \"light\"\n}", Variant::Light},
        {"{\"variant\":\"light\"}", Variant::Light},
        {" \t\r\n{ \"variant\" :\t\"light\" } \r\n\t ", Variant::Light},
        {"{\"variant\":\"light\"}\n", Variant::Light},
        {"{\"a\":1,\"variant\":\"light\",\"b\":[1,{\"variant\":\"x\"}],\"c\":null}",
         Variant::Light},
        {"{\"x\":{\"variant\":\"dark\"},\"variant\":\"light\"}", Variant::Light},
        {"{\"x\":true,\"y\":-1.5e3,\"z\":\"s\",\"variant\":\"dark\"}", Variant::Dark},
        // failures
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"{}", std::nullopt},
        {"{\"variant\":\"Light\"}", std::nullopt},
        {"{\"variant\":\"DARK\"}", std::nullopt},
        {"{\"variant\":\"light\",\"variant\":\"light\"}", std::nullopt},
        {"{\"variant\":\"dark\",\"variant\":\"light\"}", std::nullopt},
        {"{\"variant\":\"light\"}x", std::nullopt},
        {"{\"variant\":\"light\"}{}", std::nullopt},
        {"{\"variant\":\"light\"}\n\v", std::nullopt},
        {"\xEF\xBB\xBF{\"variant\":\"light\"}", std::nullopt},
        {"{\"variant\":\"light\"", std::nullopt},
        {"{\"variant\":1}", std::nullopt},
        {"{\"variant\":null}", std::nullopt},
        {"{\"variant\":[\"light\"]}", std::nullopt},
        {"{\"variant\":{\"light\":true}}", std::nullopt},
        {"[\"light\"]", std::nullopt},
        {"\"light\"", std::nullopt},
        {"{\"Variant\":\"light\"}", std::nullopt},
        {"{\"variant\":\"light\",}", std::nullopt},
        {"{\"variant\":\"light\" /* c */}", std::nullopt},
        {"{\"other\":nope,\"variant\":\"light\"}", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orvane::app_icon::parse_state(c.text), c.expected) << c.text;
    }
}

TEST(AppIconWriter, WritesTheExactBytes) {
    EXPECT_EQ(orvane::app_icon::serialize_state(Variant::Dark), "{\n  \"variant\": \"dark\"\n}");
    EXPECT_EQ(orvane::app_icon::serialize_state(Variant::Light), "{\n  \"variant\": \"light\"\n}");
}

class AppIconState : public ::testing::Test {
  protected:
    // The variable is process-wide, so each test points it at its own fresh home before the app is
    // built.
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", home_.path().c_str(), 1);
        app_ = orvane::shell::Builder().build(orvane::run::inner());
    }

    // Runs a command body directly on this thread, without check_args in between, so the caller
    // must pass arguments of the right shape. A failure comes out as the exception the body
    // throws.
    Json call(Json (*body)(orvane::shell::App&, const CallArgs&), Json args) {
        orvane::shell::Invocation invocation;
        invocation.args = std::move(args);
        return body(*app_, CallArgs(*app_, invocation));
    }

    // Spelled out here instead of asked of the program, so a changed folder or file name fails
    // these tests.
    fs::path dir() const { return home_.path() / "app.orvane.desktop"; }
    fs::path file() const { return dir() / "app-icon.json"; }

    // Declared before app_, so the app is destroyed first, while its folder still exists.
    orvane::testing::TempDir home_;
    std::unique_ptr<orvane::shell::App> app_;
};

TEST_F(AppIconState, NoFileReadsDarkAndCreatesOnlyTheDirectory) {
    EXPECT_EQ(call(orvane::app_icon::command_get, Json::object()), "dark");
    EXPECT_TRUE(fs::is_directory(dir()));
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(AppIconState, SetWritesTheFileAndGetReadsItBack) {
    EXPECT_EQ(call(orvane::app_icon::command_set, {{"variant", "light"}}), nullptr);
    EXPECT_EQ(read_file(file()), "{\n  \"variant\": \"light\"\n}");
    // The mask keeps the nine read, write and execute bits, which must be exactly 0600.
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(call(orvane::app_icon::command_get, Json::object()), "light");

    EXPECT_EQ(call(orvane::app_icon::command_set, {{"variant", "dark"}}), nullptr);
    // The dark text is 23 bytes and the light one 24, so writing over the old file without
    // shortening it would leave a second closing brace here.
    EXPECT_EQ(read_file(file()), "{\n  \"variant\": \"dark\"\n}");
    EXPECT_EQ(call(orvane::app_icon::command_get, Json::object()), "dark");
    // No temporary files are left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

TEST_F(AppIconState, MalformedOrUnreadableFilesReadDark) {
    // No command has run yet in this test, so the folder has to be made before write_file can use
    // it.
    fs::create_directories(dir());
    for (const char* text : {"", "{\"variant\":\"Light\"}", "{\"variant\":\"light\"}x"}) {
        write_file(file(), text);
        EXPECT_EQ(orvane::app_icon::load_state(*app_), Variant::Dark) << text;
    }
    fs::remove(file());
    fs::create_directory(file());  // a directory where the file should be
    EXPECT_EQ(orvane::app_icon::load_state(*app_), Variant::Dark);
    try {
        // Reading falls back to dark without a word, but a save that fails must reach the caller
        // as a CommandError.
        call(orvane::app_icon::command_set, {{"variant", "light"}});
        ADD_FAILURE() << "expected a write failure";
    } catch (const orvane::dispatcher::CommandError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("write state: ")) << e.what();
    }
}

// A configuration folder on a read-only file system (its mode cannot be
// narrowed): the saved choice is read all the same.
TEST_F(AppIconState, ReadOnlyFolderIsStillRead) {
    // save_state returns an error text or nothing, so false means it was saved.
    ASSERT_FALSE(orvane::app_icon::save_state(*app_, Variant::Light));
    // Mode 0750 leaves group bits that narrowing to the owner alone would have to remove.
    fs::permissions(dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // Test results recorded in the child would be lost to the parent, so the exit code carries the
    // verdict. _exit also keeps the child from returning into gtest and running the remaining
    // tests a second time.
    if (child == 0) {
        if (!orvane::testing::make_read_only_here(dir())) {
            _exit(2);
        }
        _exit(orvane::app_icon::load_state(*app_) == Variant::Light ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code means something only after a normal exit; a child killed by a signal stops
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no read-only mount; 1: read as dark";
}

TEST_F(AppIconState, UncreatableDirectoryFailsTheSaveAndReadsDark) {
    // A plain file as the configuration home makes creating a folder below it fail whatever the
    // user's rights, even for root.
    fs::path blocker = home_.path() / "not-a-directory";
    write_file(blocker, "");
    // The app is already built, so this takes effect only if the folder is looked up at each load
    // and save.
    setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
    EXPECT_EQ(orvane::app_icon::load_state(*app_), Variant::Dark);
    auto error = orvane::app_icon::save_state(*app_, Variant::Light);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->starts_with("create config dir: ")) << *error;
}

TEST_F(AppIconState, OverlappingSavesNeverLeaveAPartialFile) {
    // The file must exist before the reader starts, or a read ahead of the first save could count
    // as bad.
    ASSERT_FALSE(orvane::app_icon::save_state(*app_, Variant::Dark));
    std::atomic<bool> done{false};
    std::atomic<int> bad_reads{0};
    std::thread reader([&] {
        while (!done) {
            if (!orvane::app_icon::parse_state(read_file(file()))) {
                ++bad_reads;
            }
        }
    });
    std::vector<std::thread> writers;
    // Four writers make 25 saves each, 100 in all. Neighbouring writers start on opposite
    // variants: at i = 0, writer 0 saves dark and writer 1 light. A CommandError thrown in one of
    // these threads would end the whole test process.
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 25; ++i) {
                Json args = {{"variant", (i + w) % 2 ? "light" : "dark"}};
                call(orvane::app_icon::command_set, args);
            }
        });
    }
    for (auto& t : writers) {
        t.join();
    }
    // Set only after the writers are joined, so the reader keeps checking through the last save.
    done = true;
    reader.join();
    EXPECT_EQ(bad_reads, 0);
    // Which writer finishes last is not fixed, so only a valid file is required, not a particular
    // variant.
    EXPECT_TRUE(orvane::app_icon::parse_state(read_file(file())).has_value());
}

TEST_F(AppIconState, ResolvesTheImagesPackedIntoTheProgram) {
    for (auto variant : {Variant::Dark, Variant::Light}) {
        auto file = orvane::app_icon::image_file(variant);
        // The result holds either a view of the packed bytes or an error text, so the kind is
        // checked before std::get, which throws on the wrong one.
        auto packed = orvane::app_icon::resolve_resource(file);
        ASSERT_TRUE(std::holds_alternative<std::string_view>(packed));
        // The same bytes as the source image.
        EXPECT_EQ(std::get<std::string_view>(packed),
                  read_file(fs::path(ORVANE_SOURCE_DIR) / "resources/app-icons" / file));
    }
    EXPECT_EQ(std::get<std::string>(orvane::app_icon::resolve_resource("other.png")),
              "resolve resource other.png: not packed into the executable");
}

}  // namespace
