// Store files: names, atomic writes with mode 0600, malformed files, one
// store per name.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "shell/store.h"

namespace fs = std::filesystem;

// The disk under this test: while held, an fsync waits until it is let go; while failing, it
// fails as a disk error does.
struct Disk {
    // Guards every other field here, which the test's thread and the store's own thread both use.
    std::mutex mutex;
    // Signalled in both directions: by fsync when a call arrives, and by a test when it lets the
    // disk go.
    std::condition_variable changed;
    bool held = false;
    bool failing = false;
    // How many fsync calls are stopped at the gate at this moment.
    int waiting = 0;
} g_disk;

// Defined in the test program itself, so the dynamic linker resolves fsync to this function before
// the C library's. The store's syncs then pass through g_disk without the store knowing.
extern "C" int fsync(int fd) {
    using Real = int (*)(int);
    // RTLD_NEXT finds the next definition after this one, the real fsync. Calling it by name would
    // come back here without end.
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fsync"));
    {
        std::unique_lock lock(g_disk.mutex);
        // Counted and announced before waiting, so a test can block until a sync has actually
        // reached the gate.
        ++g_disk.waiting;
        g_disk.changed.notify_all();
        // Waiting releases the mutex, which lets a test change held. When the disk is not held,
        // this returns at once.
        g_disk.changed.wait(lock, [] { return !g_disk.held; });
        --g_disk.waiting;
        // Looked at after the wait, so a failure switched on while a call is held applies to that
        // call too.
        if (g_disk.failing) {
            errno = EIO;
            return -1;
        }
    }
    // Outside the locked block, so a slow real sync does not keep other threads from g_disk.
    return real(fd);
}
using orvane::shell::Durability;
using orvane::shell::Json;
using orvane::shell::store_name_error;
using orvane::shell::StoreFile;
using orvane::shell::StoreRegistry;
using orvane::shell::write_file_atomically;

namespace {

// Gives each test a new empty directory, and reads files directly from disk so that results do not
// depend on the store's own view of them.
class StoreFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array,
        // not a pointer to a literal.
        char pattern[] = "/tmp/orvane-store-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A file that cannot be opened also reads as an empty string; where the difference matters, a
    // test must check that the file exists.
    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void write(const fs::path& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    static unsigned mode(const fs::path& file) {
        struct stat info {};
        EXPECT_EQ(stat(file.c_str(), &info), 0);
        // The mask leaves the nine permission bits and drops the file type, so results compare
        // directly with values such as 0600.
        return info.st_mode & 0777;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            out.push_back(entry.path().filename().string());
        }
        // Directory iteration has no defined order, so the names are sorted to be comparable with
        // a fixed list.
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir_;
};

TEST(StoreNames, OnlyTheProgramsOwnFilesAreAccepted) {
    for (const char* name :
         {"preferences.json", "dictation-outbox.json", "meetings-pending-sync.json"}) {
        EXPECT_EQ(store_name_error(name), std::nullopt) << name;
    }
    // There are two kinds of refusal. Anything that looks like a path is refused as one, even when
    // it ends in an allowed name; any other name is answered with the list of allowed ones, and
    // case counts.
    struct Case {
        const char* name;
        const char* says;
    } refused[] = {
        {"other.json", "allowed: preferences.json"},
        {"Preferences.json", "allowed: preferences.json"},
        {"", "allowed: preferences.json"},
        {"..", "paths are not accepted"},
        {"../preferences.json", "paths are not accepted"},
        {"sub/preferences.json", "paths are not accepted"},
        {"/etc/passwd", "paths are not accepted"},
        {"preferences.json/", "paths are not accepted"},
    };
    for (const auto& c : refused) {
        auto error = store_name_error(c.name);
        ASSERT_TRUE(error.has_value()) << c.name;
        EXPECT_TRUE(error->starts_with("store path not allowed: ")) << *error;
        EXPECT_NE(error->find(c.says), std::string::npos) << *error;
    }
}

// Both ways of saving: synced before the save returns, or synced and in place
// at once with only the rename synced right after.
constexpr Durability kDurabilities[] = {Durability::Synced, Durability::SyncedAfter};

TEST_F(StoreFileTest, SaveWritesTheObjectWithMode0600AndReloadReadsItBack) {
    for (Durability durability : kDurabilities) {
        SCOPED_TRACE(durability == Durability::Synced ? "synced" : "synced after");
        fs::path file = dir_ / "preferences.json";
        // Removes what the previous round saved, so that the store in this round starts empty too.
        fs::remove(file);
        {
            StoreFile store(file, Json::object());
            EXPECT_EQ(store.length(), 0u);
            EXPECT_FALSE(fs::exists(file));  // nothing is written before a save
            store.set("behavior", Json{{"hideDockIcon", true}});
            store.set("n", 3);
            store.save(durability);
            // In place when the save returns, before any sync.
            EXPECT_EQ(read(file),
                      "{\n  \"behavior\": {\n    \"hideDockIcon\": true\n  },\n  \"n\": 3\n}\n");
            EXPECT_EQ(mode(file), 0600u);
            EXPECT_EQ(names(), std::vector<std::string>{"preferences.json"});  // no temporary left

            // A second store on the same path has only the file to go by, so these values cannot
            // come from the first one's memory.
            StoreFile again(file, Json::object());
            EXPECT_EQ(again.get("n"), Json(3));
            EXPECT_EQ(again.keys(), (std::vector<std::string>{"behavior", "n"}));
            store.flush();
        }
    }
}

TEST_F(StoreFileTest, SavesSyncedAfterKeepTheirOrderWithSyncedOnesAndEndWithTheStore) {
    fs::path file = dir_ / "dictation-outbox.json";
    {
        StoreFile store(file, Json::object());
        for (int i = 0; i < 50; ++i) {
            store.set("n", i);
            // Of the 50 saves, 7 are synced before returning (i = 3, 10, 17 and so on to 45). The
            // last, i = 49, is not, so the store can be destroyed with a sync still pending.
            store.save(i % 7 == 3 ? Durability::Synced : Durability::SyncedAfter);
            // Read back through a new store each time: if an earlier save landed after a later
            // one, an older number would show here.
            ASSERT_EQ(StoreFile(file, Json::object()).get("n"), Json(i));
        }
        // Goes with syncs still waiting: they are done first, nothing is left behind.
    }
    EXPECT_EQ(StoreFile(file, Json::object()).get("n"), Json(49));
    EXPECT_EQ(names(), std::vector<std::string>{"dictation-outbox.json"});
}

TEST_F(StoreFileTest, ReplacingKeepsReadersOfTheOldFileWhole) {
    fs::path file = dir_ / "dictation-outbox.json";
    write(file, "{\"old\": 1}");
    // Starts at 0644 so that the 0600 found at the end can only come from the write, not from the
    // file it replaced.
    chmod(file.c_str(), 0644);
    // An open stream stays with the inode, not the name. Nothing is read until the replacement is
    // done, so a rewrite in place would show up as the new text.
    std::ifstream old_reader(file);  // opened on the old file
    ASSERT_TRUE(old_reader);

    write_file_atomically(file, "{\"new\": 2}");
    std::ostringstream old_text;
    old_text << old_reader.rdbuf();
    EXPECT_EQ(old_text.str(), "{\"old\": 1}");  // the old inode was never rewritten in place
    EXPECT_EQ(read(file), "{\"new\": 2}");
    EXPECT_EQ(mode(file), 0600u);
    EXPECT_EQ(names(), std::vector<std::string>{"dictation-outbox.json"});
}

TEST_F(StoreFileTest, AFailedSaveLeavesNoTemporaryAndKeepsTheContent) {
    // A directory in the way of the target: the final rename fails.
    fs::path file = dir_ / "preferences.json";
    // A regular file cannot be renamed over a directory, so the save gets as far as its temporary
    // file and fails at the last step.
    fs::create_directory(file);
    for (Durability durability : kDurabilities) {
        StoreFile store(file, Json::object());
        store.set("k", "v");
        try {
            store.save(durability);
            // FAIL records the failure and returns from the test; it throws nothing that the
            // handler below could catch.
            FAIL() << "save succeeded";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
        }
        EXPECT_EQ(names(), std::vector<std::string>{"preferences.json"});
        EXPECT_TRUE(fs::is_directory(file));
        // The failed save leaves the values in memory, so a caller can try again without setting
        // them anew.
        EXPECT_EQ(store.get("k"), Json("v"));
    }
}

TEST_F(StoreFileTest, MalformedFilesReadAsEmptyAndStayUntilTheNextSave) {
    // A truncated object, two valid JSON values that are not objects, an empty file, and bytes
    // that are not valid UTF-8.
    struct Case {
        const char* bytes;
    } cases[] = {{"{\"truncated\": "}, {"[1, 2, 3]"}, {"\"text\""}, {""}, {"\xff\xfe garbage"}};
    for (const auto& c : cases) {
        fs::path file = dir_ / "meetings-pending-sync.json";
        write(file, c.bytes);
        StoreFile store(file, Json{{"d", 1}});
        EXPECT_EQ(store.entries(), (std::vector<std::pair<std::string, Json>>{{"d", 1}}))
            << c.bytes;
        store.set("x", true);
        store.reload();  // reloading a malformed file is again only the defaults
        EXPECT_FALSE(store.has("x"));
        // Set a second time because the reload above dropped it along with every other unsaved
        // change.
        store.set("x", true);
        EXPECT_EQ(read(file), c.bytes);  // untouched until saved
        store.save();
        // A save writes the defaults as well as the values that were set, so d reaches the file
        // although nobody set it.
        EXPECT_EQ(Json::parse(read(file)), (Json{{"d", 1}, {"x", true}}));
    }
}

TEST_F(StoreFileTest, DefaultsUnderlieTheFileAndResetReturnsToThem) {
    fs::path file = dir_ / "preferences.json";
    write(file, "{\"a\": 10, \"extra\": \"kept\"}");
    StoreFile store(file, Json{{"a", 1}, {"b", 2}});
    EXPECT_EQ(store.get("a"), Json(10));
    EXPECT_EQ(store.get("b"), Json(2));
    EXPECT_EQ(store.get("extra"), Json("kept"));
    // The result says whether the key was there. The second call returns false, so erasing removes
    // the key outright and does not uncover its default of 1.
    EXPECT_TRUE(store.erase("a"));
    EXPECT_FALSE(store.erase("a"));
    store.reset();
    // Reset goes back to the defaults, not to the file: a is 1 again rather than 10, and extra is
    // gone.
    EXPECT_EQ(store.entries(), (std::vector<std::pair<std::string, Json>>{{"a", 1}, {"b", 2}}));
    store.clear();
    // Clear, unlike reset, drops the defaults too.
    EXPECT_EQ(store.length(), 0u);
    store.adopt_defaults(Json{{"c", 3}});
    EXPECT_EQ(store.get("c"), Json(3));
}

TEST_F(StoreFileTest, RegistryKeepsOneStorePerNameAndRefusesOthers) {
    StoreRegistry registry(dir_);
    auto first = registry.open("preferences.json");
    auto second = registry.open("preferences.json", Json{{"k", 1}});
    EXPECT_EQ(first.rid, second.rid);
    // Both openers share one object, so neither can save over the other's changes from a stale
    // copy.
    EXPECT_EQ(first.store.get(), second.store.get());
    EXPECT_EQ(first.store->get("k"), Json(1));  // a later opener's defaults fill in
    auto other = registry.open("dictation-outbox.json");
    EXPECT_NE(other.rid, first.rid);
    EXPECT_EQ(registry.find("preferences.json"), first.rid);
    // The name is allowed but was not opened, so find answers nothing; it does not open a store.
    // Names that are not allowed throw, from find as from open.
    EXPECT_EQ(registry.find("meetings-pending-sync.json"), std::nullopt);
    EXPECT_EQ(registry.get(first.rid), first.store);
    EXPECT_EQ(registry.get(999), nullptr);
    EXPECT_THROW(registry.open("../preferences.json"), std::invalid_argument);
    EXPECT_THROW(registry.find("notes.json"), std::invalid_argument);
}

TEST_F(StoreFileTest, SaveCreatesTheDataDirectory) {
    fs::path file = dir_ / "new" / "preferences.json";
    // A missing directory is no error when the store is made; it is created by the save.
    StoreFile store(file, Json::object());
    store.set("k", 1);
    store.save();
    EXPECT_EQ(read(file), "{\n  \"k\": 1\n}\n");
    // The directory is made with access for its owner only, matching the 0600 of the files in it.
    EXPECT_EQ(mode(dir_ / "new"), 0700u);
}

TEST_F(StoreFileTest, JournalLinesAreAppendedWithMode0600AndReadBackInOrder) {
    StoreFile store(dir_ / "s.json", Json::object());
    store.append_journal(Json{{"seq", 1}});
    store.append_journal(Json{{"seq", 2}, {"text", "two"}});
    // The journal lies beside the store's file, under the same name with .journal added.
    fs::path journal = dir_ / "s.json.journal";
    EXPECT_EQ(read(journal), "{\"seq\":1}\n{\"seq\":2,\"text\":\"two\"}\n");
    EXPECT_EQ(mode(journal), 0600u);
    auto lines = store.read_journal();
    ASSERT_EQ(lines.lines.size(), 2u);
    EXPECT_EQ(lines.lines[1]["text"], "two");
    // The byte position where the read ended; pass it to a later read_journal to get only what was
    // added since.
    EXPECT_EQ(lines.bytes, read(journal).size());
    // A later read takes up where an earlier one ended.
    auto first = std::string("{\"seq\":1}\n").size();
    auto rest = store.read_journal(first);
    ASSERT_EQ(rest.lines.size(), 1u);
    EXPECT_EQ(rest.lines[0]["seq"], 2);
    // A position in the whole file, not the length of this read: starting at 10 it ends at 33,
    // though the second line is only 23 bytes.
    EXPECT_EQ(rest.bytes, lines.bytes);
    // The file itself is not touched by the journal.
    EXPECT_FALSE(fs::exists(dir_ / "s.json"));
}

TEST_F(StoreFileTest, ALineCutShortByAKillIsSkippedAndTheNextAppendStartsAfterIt) {
    fs::path journal = dir_ / "s.json.journal";
    // What a kill can leave at the end: a lone brace, a line cut inside a key, and a complete
    // object that lacks only its line end.
    for (const char* torn : {"{", "{\"seq\":3,\"te", "{\"seq\":3}"}) {
        write(journal, std::string("{\"seq\":1}\n{\"seq\":2}\n") + torn);
        StoreFile store(dir_ / "s.json", Json::object());
        auto before = store.read_journal();
        // The complete object is still read as a line, making three; the other two tails are
        // skipped, leaving two.
        bool whole = std::string(torn) == "{\"seq\":3}";
        EXPECT_EQ(before.lines.size(), whole ? 3u : 2u) << torn;
        // The append must first end the torn line. Written straight after it, the new object would
        // share its line and be lost with it.
        store.append_journal(Json{{"seq", 4}});
        auto after = store.read_journal();
        ASSERT_EQ(after.lines.size(), whole ? 4u : 3u) << torn;
        EXPECT_EQ(after.lines.back()["seq"], 4) << torn;
    }
}

TEST_F(StoreFileTest, ClearingTheJournalEmptiesItAndAMissingOneReadsEmpty) {
    StoreFile store(dir_ / "s.json", Json::object());
    EXPECT_TRUE(store.read_journal().lines.empty());
    // Clearing before any append must not throw, although no journal has been written yet.
    store.clear_journal();  // nothing to clear
    store.append_journal(Json{{"seq", 1}});
    store.clear_journal();
    EXPECT_EQ(read(dir_ / "s.json.journal"), "");
    EXPECT_TRUE(store.read_journal().lines.empty());
    store.append_journal(Json{{"seq", 2}});
    EXPECT_EQ(store.read_journal().lines.at(0)["seq"], 2);
}

// A slow disk holds neither the caller nor the readers: the line is in the journal when the
// append returns, and its caller hears of it once it is synced, from the store's own thread.
TEST_F(StoreFileTest, AnAppendedLineIsReadAtOnceAndAnsweredOnceSynced) {
    StoreFile store(dir_ / "s.json", Json::object());
    // Without a callback, the append syncs before it returns, so this call has to come before the
    // disk is held or it would block here.
    store.append_journal(Json{{"seq", 1}});
    {
        std::lock_guard lock(g_disk.mutex);
        g_disk.held = true;
    }
    std::promise<std::optional<std::string>> synced;
    auto answer = synced.get_future();
    // Runs on another thread so that this one can time it: an append that waited for the held disk
    // would not be ready below.
    auto appended = std::async(std::launch::async, [&] {
        store.append_journal(Json{{"seq", 2}}, [&synced](std::optional<std::string> error) {
            synced.set_value(std::move(error));
        });
    });
    ASSERT_EQ(appended.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the append waited for the disk";
    // Rethrows here whatever the append may have thrown on its own thread.
    appended.get();
    EXPECT_EQ(store.read_journal().lines.size(), 2u);
    // The timeout is the expected result: as long as the disk is held, the callback must stay
    // silent.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "answered before the line was synced";
    {
        std::unique_lock lock(g_disk.mutex);
        // Proves that a sync has reached the gate before it opens, so the answer below follows a
        // real sync. The predicate also covers a signal sent before this wait began.
        EXPECT_TRUE(g_disk.changed.wait_for(lock, std::chrono::seconds(10),
                                            [] { return g_disk.waiting > 0; }));
        g_disk.held = false;
    }
    g_disk.changed.notify_all();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // An empty optional means the sync succeeded; otherwise the callback receives the error text.
    EXPECT_EQ(answer.get(), std::nullopt);
}

TEST_F(StoreFileTest, AJournalLineThatCannotBeSyncedIsReportedToItsCaller) {
    StoreFile store(dir_ / "s.json", Json::object());
    {
        std::lock_guard lock(g_disk.mutex);
        g_disk.failing = true;
    }
    std::promise<std::optional<std::string>> synced;
    auto answer = synced.get_future();
    store.append_journal(Json{{"seq", 1}}, [&synced](std::optional<std::string> error) {
        synced.set_value(std::move(error));
    });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // A future gives its value once, so it is kept in a variable for the checks that follow.
    auto error = answer.get();
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("fsync"), std::string::npos) << *error;
    // Told it is not synced; it is written all the same, as the reads below see.
    auto unsynced = store.append_journal(Json{{"seq", 2}});
    // Without a callback the same error comes back as the return value. A failed sync is not
    // thrown, unlike a line that could not be written whole.
    ASSERT_TRUE(unsynced.has_value());
    EXPECT_NE(unsynced->find("fsync"), std::string::npos) << *unsynced;
    {
        std::lock_guard lock(g_disk.mutex);
        // g_disk is shared by all tests in this process, so the failure must be switched off
        // before other syncs run.
        g_disk.failing = false;
    }
    store.append_journal(Json{{"seq", 3}});
    // All three lines are there, including the two whose sync failed; a caller that appends such a
    // line again would have it twice.
    EXPECT_EQ(store.read_journal().lines.size(), 3u);
}

// A disk that takes only part of a line (full, or a file-size limit): the append is refused,
// and nothing of the line is read afterwards, even when all but its line end got through.
TEST_F(StoreFileTest, ALineTheDiskCutsShortIsRefusedAndNeverRead) {
    StoreFile store(dir_ / "s.json", Json::object());
    store.append_journal(Json{{"seq", 1}});
    fs::path journal = dir_ / "s.json.journal";
    const std::string cut = "{\"seq\":2,\"text\":\"two\"}";  // the line but its end
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write return short or fail, and the store has to deal with that.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit room = before;
    // The journal holds 10 bytes and cut is 22, so the limit is 32. The full line needs 23 with
    // its line end, so just that last byte does not fit. Only the soft limit is lowered, which
    // allows it to be raised again.
    room.rlim_cur = fs::file_size(journal) + cut.size();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &room), 0);
    EXPECT_THROW(store.append_journal(Json{{"seq", 2}, {"text", "two"}}), std::runtime_error);
    // Restored before the checks, because the limit applies to every file this process writes.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    std::signal(SIGXFSZ, previous);
    // The 22 bytes that got through have been taken off again. Left in place, they would be a
    // complete object without a line end, which the reader accepts as a line.
    EXPECT_EQ(read(journal), "{\"seq\":1}\n");
    ASSERT_EQ(store.read_journal().lines.size(), 1u);
    store.append_journal(Json{{"seq", 3}});
    auto after = store.read_journal();
    // The refused line leaves no gap or fragment: the next append follows directly after the first
    // line.
    ASSERT_EQ(after.lines.size(), 2u);
    EXPECT_EQ(after.lines[1]["seq"], 3);
}

}  // namespace
