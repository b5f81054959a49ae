#include "shell/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace orvane::shell {
namespace {

std::runtime_error os_error(const std::string& what, const std::filesystem::path& file, int code) {
    return std::runtime_error(what + " " + file.string() + ": " + std::strerror(code));
}

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

void write_all(int fd, std::string_view bytes, const std::filesystem::path& file) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw os_error("write", file, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The content of `file` as a JSON object; nothing when it is missing,
// unreadable or not a JSON object.
std::optional<Json> read_object(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (errno != ENOENT) {
            std::fprintf(stderr, "[store] cannot read %s: %s; reading it as empty\n", file.c_str(),
                         std::strerror(errno));
        }
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    Json parsed = Json::parse(text.str(), nullptr, false);
    if (!parsed.is_object()) {
        std::fprintf(stderr, "[store] %s is not a JSON object; reading it as empty\n",
                     file.c_str());
        return std::nullopt;
    }
    return parsed;
}

}  // namespace

std::optional<std::string> store_name_error(std::string_view name) {
    if (std::find(std::begin(kStoreNames), std::end(kStoreNames), name) != std::end(kStoreNames)) {
        return std::nullopt;
    }
    std::string quoted = Json(std::string(name)).dump();
    if (name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos) {
        return "store path not allowed: " + quoted + " (paths are not accepted, only a store name)";
    }
    return "store path not allowed: " + quoted +
           " (allowed: preferences.json, dictation-outbox.json, meetings-pending-sync.json)";
}

namespace {

// Syncs the folder that holds `dir`'s entries, so that a rename in it survives a crash.
void sync_directory(const std::filesystem::path& dir) {
    Fd directory;
    directory.fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory.fd >= 0) {
        ::fsync(directory.fd);
    }
}

// Writes a temporary file beside `file`, syncs it and renames it over
// `file`. The rename itself is not yet synced.
void replace_file(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::path dir = file.parent_path();
    std::string pattern = (dir / ("." + file.filename().string() + ".XXXXXX")).string();
    Fd out;
    out.fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // created with mode 0600
    if (out.fd < 0) {
        throw os_error("create temporary file for", file, errno);
    }
    std::filesystem::path temp = pattern;
    try {
        if (::fchmod(out.fd, 0600) != 0) {
            throw os_error("chmod", temp, errno);
        }
        write_all(out.fd, bytes, temp);
        if (::fsync(out.fd) != 0) {
            throw os_error("fsync", temp, errno);
        }
        int fd = std::exchange(out.fd, -1);
        if (::close(fd) != 0) {
            throw os_error("close", temp, errno);
        }
        if (::rename(temp.c_str(), file.c_str()) != 0) {
            throw os_error("replace", file, errno);
        }
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

}  // namespace

void write_file_atomically(const std::filesystem::path& file, std::string_view bytes) {
    replace_file(file, bytes);
    // The rename itself must survive a crash too.
    sync_directory(file.parent_path());
}

// One thread that finishes the saves and appends that return before they are on the disk:
// folder and journal syncs, each run in the order given.
class StoreFile::Syncer {
  public:
    Syncer() : thread_([this] { run(); }) {}
    // Runs what is still waiting first.
    ~Syncer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Syncer(const Syncer&) = delete;
    Syncer& operator=(const Syncer&) = delete;

    void add(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            waiting_.push_back(std::move(job));
            ++added_;
        }
        wake_.notify_all();
    }

    // Waits until everything added so far has run.
    void wait() {
        std::unique_lock lock(mutex_);
        auto target = added_;
        wake_.wait(lock, [&] { return synced_ >= target; });
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (waiting_.empty()) {
                return;  // stopping, nothing left
            }
            std::function<void()> job = std::move(waiting_.front());
            waiting_.pop_front();
            lock.unlock();
            job();
            lock.lock();
            ++synced_;
            wake_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> waiting_;
    std::uint64_t added_ = 0;
    std::uint64_t synced_ = 0;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once the rest is set
};

// ---- StoreFile ----

StoreFile::StoreFile(std::filesystem::path file, Json defaults)
    : file_(std::move(file)),
      journal_(file_.string() + ".journal"),
      defaults_(defaults.is_object() ? std::move(defaults) : Json::object()) {
    reload();
}

StoreFile::~StoreFile() = default;

void StoreFile::reload() {
    auto content = read_object(file_);
    std::lock_guard lock(mutex_);
    data_ = defaults_;
    if (content) {
        for (auto& [key, value] : content->items()) {
            data_[key] = std::move(value);
        }
    }
}

void StoreFile::save(Durability durability) {
    std::string bytes;
    {
        std::lock_guard lock(mutex_);
        bytes = data_.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    }
    std::error_code ignored;
    std::filesystem::create_directories(file_.parent_path(), ignored);
    ::chmod(file_.parent_path().c_str(), 0700);
    if (durability == Durability::Synced) {
        write_file_atomically(file_, bytes);
        return;
    }
    // Only the folder's sync waits: a file renamed in before its bytes are on
    // the disk could come back empty after a power cut, losing what the old
    // file held.
    replace_file(file_, bytes);
    syncer().add([dir = file_.parent_path()] { sync_directory(dir); });
}

StoreFile::Syncer& StoreFile::syncer() {
    std::lock_guard lock(syncer_mutex_);
    if (!syncer_) {
        syncer_ = std::make_unique<Syncer>();
    }
    return *syncer_;
}

void StoreFile::flush() {
    Syncer* syncer = nullptr;
    {
        std::lock_guard lock(syncer_mutex_);
        syncer = syncer_.get();  // kept until the store goes
    }
    if (syncer != nullptr) {
        syncer->wait();
    }
}

std::optional<Json> StoreFile::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto found = data_.find(key);
    if (found == data_.end()) {
        return std::nullopt;
    }
    return *found;
}

void StoreFile::set(const std::string& key, Json value) {
    std::lock_guard lock(mutex_);
    data_[key] = std::move(value);
}

bool StoreFile::has(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return data_.contains(key);
}

bool StoreFile::erase(const std::string& key) {
    std::lock_guard lock(mutex_);
    return data_.erase(key) > 0;
}

void StoreFile::clear() {
    std::lock_guard lock(mutex_);
    data_ = Json::object();
}

void StoreFile::reset() {
    std::lock_guard lock(mutex_);
    data_ = defaults_;
}

std::vector<std::string> StoreFile::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [key, value] : data_.items()) {
        out.push_back(key);
    }
    return out;
}

std::vector<Json> StoreFile::values() const {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& [key, value] : data_.items()) {
        out.push_back(value);
    }
    return out;
}

std::vector<std::pair<std::string, Json>> StoreFile::entries() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& [key, value] : data_.items()) {
        out.emplace_back(key, value);
    }
    return out;
}

std::size_t StoreFile::length() const {
    std::lock_guard lock(mutex_);
    return data_.size();
}

void StoreFile::adopt_defaults(Json defaults) {
    if (!defaults.is_object()) {
        return;
    }
    std::lock_guard lock(mutex_);
    for (auto& [key, value] : defaults.items()) {
        if (!data_.contains(key)) {
            data_[key] = value;
        }
    }
    defaults_ = std::move(defaults);
}

std::optional<std::string> StoreFile::append_journal(const Json& line) {
    std::promise<std::optional<std::string>> synced;
    auto answer = synced.get_future();
    append_journal(
        line, [&synced](std::optional<std::string> error) { synced.set_value(std::move(error)); });
    return answer.get();
}

void StoreFile::append_journal(const Json& line, JournalSynced synced) {
    std::string bytes = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    auto out = std::make_shared<Fd>();
    bool created = false;
    {
        std::lock_guard lock(journal_mutex_);
        std::error_code ignored;
        std::filesystem::create_directories(file_.parent_path(), ignored);
        out->fd = ::open(journal_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (out->fd < 0) {
            throw os_error("open", journal_, errno);
        }
        // A line cut short by an earlier kill is left on a line of its own.
        off_t end = ::lseek(out->fd, 0, SEEK_END);
        char last = '\n';
        if (end > 0 && ::pread(out->fd, &last, 1, end - 1) != 1) {
            throw os_error("read", journal_, errno);
        }
        if (last != '\n') {
            bytes.insert(bytes.begin(), '\n');
        }
        try {
            write_all(out->fd, bytes, journal_);
        } catch (...) {
            // A line the caller is told was refused must never be read: what a full disk let
            // through of it goes again.
            if (::ftruncate(out->fd, end) != 0) {
                std::fprintf(stderr, "[store] cannot take a cut line back from %s: %s\n",
                             journal_.c_str(), std::strerror(errno));
            }
            throw;
        }
        created = end == 0;
    }
    // The line is in the file now, so reads and later appends see it and a kill of the
    // program keeps it; the sync that a power cut needs is waited for on the store's own
    // thread, not the caller's, which may be the one that draws the windows.
    syncer().add(
        [out, created, journal = journal_, dir = file_.parent_path(), synced = std::move(synced)] {
            std::optional<std::string> error;
            if (::fsync(out->fd) != 0) {
                error = os_error("fsync", journal, errno).what();
            } else if (created) {
                // A new journal's name must survive a crash too.
                sync_directory(dir);
            }
            synced(std::move(error));
        });
}

StoreFile::Journal StoreFile::read_journal(std::uintmax_t from) const {
    std::lock_guard lock(journal_mutex_);
    Journal journal;
    std::ifstream in(journal_, std::ios::binary);
    if (!in) {
        return journal;
    }
    std::error_code error;
    std::uintmax_t size = std::filesystem::file_size(journal_, error);
    if (!error && from > 0 && from <= size) {
        in.seekg(static_cast<std::streamoff>(from));
        journal.bytes = from;
    }
    std::string line;
    while (std::getline(in, line)) {
        journal.bytes += line.size() + (in.eof() ? 0 : 1);
        if (line.empty()) {
            continue;
        }
        Json parsed = Json::parse(line, nullptr, false);
        if (!parsed.is_discarded()) {
            journal.lines.push_back(std::move(parsed));
        }
    }
    return journal;
}

void StoreFile::clear_journal() {
    std::lock_guard lock(journal_mutex_);
    Fd out;
    out.fd = ::open(journal_.c_str(), O_WRONLY | O_CLOEXEC);
    if (out.fd < 0) {
        if (errno == ENOENT) {
            return;
        }
        throw os_error("open", journal_, errno);
    }
    if (::ftruncate(out.fd, 0) != 0) {
        throw os_error("truncate", journal_, errno);
    }
    if (::fsync(out.fd) != 0) {
        throw os_error("fsync", journal_, errno);
    }
}

// ---- StoreRegistry ----

StoreRegistry::StoreRegistry(std::filesystem::path directory) : directory_(std::move(directory)) {}

StoreRegistry::Opened StoreRegistry::open(const std::string& name,
                                          const std::optional<Json>& defaults) {
    if (auto error = store_name_error(name)) {
        throw std::invalid_argument(*error);
    }
    std::lock_guard lock(mutex_);
    if (auto found = by_name_.find(name); found != by_name_.end()) {
        if (defaults) {
            found->second.store->adopt_defaults(*defaults);
        }
        return found->second;
    }
    auto store = std::make_shared<StoreFile>(directory_ / name, defaults.value_or(Json::object()));
    Opened opened{next_rid_++, store};
    by_name_.emplace(name, opened);
    by_rid_.emplace(opened.rid, std::move(store));
    return opened;
}

std::optional<std::uint32_t> StoreRegistry::find(const std::string& name) const {
    if (auto error = store_name_error(name)) {
        throw std::invalid_argument(*error);
    }
    std::lock_guard lock(mutex_);
    auto found = by_name_.find(name);
    if (found == by_name_.end()) {
        return std::nullopt;
    }
    return found->second.rid;
}

std::shared_ptr<StoreFile> StoreRegistry::get(std::uint32_t rid) const {
    std::lock_guard lock(mutex_);
    auto found = by_rid_.find(rid);
    return found == by_rid_.end() ? nullptr : found->second;
}

}  // namespace orvane::shell
