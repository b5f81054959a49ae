// Key-value store files: JSON object files in the application data directory,
// one open store per file for the whole run, written atomically with mode
// 0600. Platform-neutral apart from POSIX file calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::shell {

using Json = nlohmann::ordered_json;

class App;

// The only store files pages (and the host) may open.
inline constexpr std::string_view kStoreNames[] = {"preferences.json", "dictation-outbox.json",
                                                   "meetings-pending-sync.json"};

// Nothing when `name` is one of the program's store files; otherwise the
// error text that refuses it.
std::optional<std::string> store_name_error(std::string_view name);

// Writes `bytes` to `file` so that readers see either the old or the whole
// new content: a temporary file beside it (mode 0600), fsync, rename over
// the target, fsync of the directory. Throws std::runtime_error on failure,
// leaving the old file as it was.
void write_file_atomically(const std::filesystem::path& file, std::string_view bytes);

// How soon a store's save is on the disk.
enum class Durability {
    // Synced (file and folder) before the save returns.
    Synced,
    // The new file synced and renamed into place when the save returns, so a
    // kill of the program loses nothing and a power cut finds the old file or
    // the new one, each whole; the rename itself is synced on the store's own
    // thread right after.
    SyncedAfter,
};

// One JSON object held in memory and backed by a file. Thread-safe.
class StoreFile {
  public:
    // Reads the file at once (see reload). `defaults` must be an object.
    StoreFile(std::filesystem::path file, Json defaults);

    const std::filesystem::path& file() const { return file_; }

    // Replaces the content with the defaults overlaid by the file's keys. A
    // missing, unreadable or malformed file reads as the defaults alone; the
    // file itself is left untouched until the next save.
    void reload();
    ~StoreFile();
    StoreFile(const StoreFile&) = delete;
    StoreFile& operator=(const StoreFile&) = delete;

    // Writes the content to the file atomically. Throws on failure.
    void save(Durability durability = Durability::Synced);
    // Waits until every save so far is synced.
    void flush();

    std::optional<Json> get(const std::string& key) const;
    void set(const std::string& key, Json value);
    bool has(const std::string& key) const;
    bool erase(const std::string& key);
    void clear();
    // Back to the defaults.
    void reset();
    std::vector<std::string> keys() const;
    std::vector<Json> values() const;
    std::vector<std::pair<std::string, Json>> entries() const;
    std::size_t length() const;

    // The journal beside the file ("<name>.journal"): JSON values one per
    // line, each appended and synced on its own, so a change costs what it
    // holds rather than the whole file. A line cut short by a kill, or
    // otherwise not JSON, is skipped on read; the next append starts on a
    // line of its own. Throws when the line could not be written, and then
    // leaves nothing of it to be read. Returns once the line is synced: with
    // nothing, or with the error text when its sync failed, the line being
    // written all the same (reads see it and a kill keeps it).
    std::optional<std::string> append_journal(const Json& line);
    // The same, returning once the line is written (reads and later appends see
    // it, and a kill keeps it) and calling `synced` on the store's own thread
    // once it is on the disk, with the error text when the sync failed. Throws
    // when the line could not be written; `synced` is then never called.
    using JournalSynced = std::function<void(std::optional<std::string> error)>;
    void append_journal(const Json& line, JournalSynced synced);
    struct Journal {
        std::vector<Json> lines;
        std::uintmax_t bytes = 0;  // the journal's size on disk, skipped lines included
    };
    // The lines that start at or after byte `from` (a line boundary, as the
    // size of an earlier read is).
    Journal read_journal(std::uintmax_t from = 0) const;
    // Empties the journal (once its lines are in the file). Throws on failure.
    void clear_journal();

    // A later opener's defaults: they become the reset values, and keys
    // missing from the content take their default.
    void adopt_defaults(Json defaults);

  private:
    std::filesystem::path file_;
    std::filesystem::path journal_;
    mutable std::mutex mutex_;
    mutable std::mutex journal_mutex_;
    Json defaults_;
    Json data_;
    // Syncs the saves and appends that return before they are synced; started at the first.
    class Syncer;
    Syncer& syncer();
    std::mutex syncer_mutex_;
    std::unique_ptr<Syncer> syncer_;
};

// The open stores of one run, by name, each with its resource id.
class StoreRegistry {
  public:
    explicit StoreRegistry(std::filesystem::path directory);

    struct Opened {
        std::uint32_t rid;
        std::shared_ptr<StoreFile> store;
    };

    // Opens `name` (refused unless it is one of the program's store files),
    // or returns the store already open for it. Throws std::invalid_argument
    // with the refusal text.
    Opened open(const std::string& name, const std::optional<Json>& defaults = std::nullopt);
    // The resource id of `name` when it is open. Throws for refused names.
    std::optional<std::uint32_t> find(const std::string& name) const;
    // The store of `rid`, or null.
    std::shared_ptr<StoreFile> get(std::uint32_t rid) const;

  private:
    std::filesystem::path directory_;
    mutable std::mutex mutex_;
    std::map<std::string, Opened> by_name_;
    std::map<std::uint32_t, std::shared_ptr<StoreFile>> by_rid_;
    std::uint32_t next_rid_ = 1;
};

// The registry of the running application's store service, shared by the
// host and the pages; null when the service is not installed.
std::shared_ptr<StoreRegistry> stores(App& app);

}  // namespace orvane::shell
