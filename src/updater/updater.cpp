/*
 * Asks a feed for a newer release, fetches it beside the running executable, proves it and swaps
 * it in. An offer from check() goes to download(), which repeats the signature checks, streams the
 * file to disk while hashing it, runs it once as a trial and hands back a Staged. That object owns
 * the temporary file and its lock until install() renames it over the executable or its destructor
 * deletes it. Failures travel as std::runtime_error, and cancel() reaches both phases through a
 * flag, the transport and the trial. Two free functions tidy up what earlier runs left in the
 * folder.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include "shell/paths.h"
#include "updater/elf_check.h"
#include "updater/feed.h"
#include "updater/minisign.h"
#include "updater/version.h"

namespace orvane::updater {
namespace {

// Reads errno, so call it straight after the failing call, before any clean-up that could
// overwrite the value.
std::runtime_error system_error(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// An open file descriptor, closed when dropped.
class Fd {
  public:
    // A negative descriptor is accepted and means nothing is held, so the result of a failed open
    // can be wrapped first and tested afterwards.
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Gives up ownership: the destructor then finds -1 and closes nothing.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// One write may take fewer bytes than asked: if 300 of 1000 are taken, the loop goes on with the
// remaining 700. An interrupted call is repeated with the same bytes.
void write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw system_error("cannot write the update");
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

}  // namespace

// Takes ownership of both the file on disk and the lock descriptor; a negative lock means there is
// none to close.
Staged::Staged(std::filesystem::path file, std::filesystem::path target, int lock)
    : file_(std::move(file)), target_(std::move(target)), lock_(lock) {}

// Dropping an update that was not installed deletes its file, which is how a download that throws
// halfway cleans up. The lock is closed after that, so the file stays locked for as long as it has
// its name.
Staged::~Staged() {
    if (!installed_) {
        unlink(file_.c_str());
    }
    if (lock_ >= 0) {
        close(lock_);
    }
}

// The running program gets a second name by hard link instead of being moved, so the target path
// exists throughout and the rename swaps it in one step.
void Staged::install() {
    // Until the new program has started once, the one that runs now stays
    // beside it: a restart that cannot run the new one goes back to it.
    const std::filesystem::path previous = shell::previous_executable(target_);
    bool kept_now = false;
    struct stat kept {};
    // A previous program that is already there is left as it is, and kept_now stays false so that
    // a failed rename does not delete it. Any lstat error other than a missing file stops the
    // install.
    if (lstat(previous.c_str(), &kept) != 0) {
        if (errno != ENOENT || link(target_.c_str(), previous.c_str()) != 0) {
            throw system_error("cannot keep the running program as " + previous.string());
        }
        kept_now = true;
    }
    if (rename(file_.c_str(), target_.c_str()) != 0) {
        // The error is built before the unlink, which could change errno.
        auto error = system_error("cannot replace " + target_.string());
        if (kept_now) {
            unlink(previous.c_str());
        }
        throw error;
    }
    installed_ = true;
    // Make the rename itself durable.
    Fd dir(open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The new program is already in place here, so a folder that cannot be opened or synced does
    // not turn the install into a failure.
    if (dir.get() >= 0) {
        fsync(dir.get());
    }
}

// The key and signature that passed checked_signature(), kept together so that download() can
// verify the finished file's hash against them.
struct Updater::CheckedSignature {
    PublicKey key;
    Signature signature;
};

Updater::Updater(Settings settings, std::shared_ptr<Transport> transport,
                 std::shared_ptr<Timer> timer)
    : settings_(std::move(settings)), transport_(std::move(transport)), trial_(std::move(timer)) {}

// The flag stops later calls of check() and download() at their first test; the other two calls
// end a transfer or trial that is already under way.
void Updater::cancel() {
    cancelled_ = true;
    transport_->cancel();
    trial_.cancel();
}

// Needs no file, so check() uses it before showing an offer and download() again before fetching.
// It throws unless the signed comment names the offered version and this platform's file, and that
// version is newer than the running one.
Updater::CheckedSignature Updater::checked_signature(const Offer& offer) const {
    auto key = parse_public_key(settings_.pubkey);
    if (auto* error = std::get_if<std::string>(&key)) {
        throw std::runtime_error(*error);
    }
    auto signature = check_signature(std::get<PublicKey>(key), offer.signature);
    if (auto* error = std::get_if<std::string>(&signature)) {
        throw std::runtime_error(*error);
    }
    // The version the release's signer vouches for, not the one the feed claims.
    const auto& comment = std::get<Signature>(signature).trusted_comment;
    auto signed_text = comment_field(comment, "version");
    auto signed_version = signed_text ? parse_version(*signed_text) : std::nullopt;
    if (!signed_version) {
        throw std::runtime_error("refused update " + offer.version +
                                 ": its signature names no version");
    }
    auto offered = parse_version(offer.version);
    // Parsed versions are compared, not their text. With 1.4.0 running, an offer of 1.5.0 whose
    // signature names 1.4.0 stops here; an offer of 1.4.0 signed as 1.4.0 passes here and stops at
    // the next test.
    if (!offered || !(*signed_version == *offered)) {
        throw std::runtime_error("refused update " + offer.version +
                                 ": its signature is for version " + *signed_text);
    }
    auto running = parse_version(settings_.current_version);
    if (!running || !(*offered > *running)) {
        throw std::runtime_error("refused update " + offer.version +
                                 ": not newer than the running version " +
                                 settings_.current_version);
    }
    // The file the signer vouches for: this platform's, not another's at the same version.
    const std::string own_file = artefact_name(settings_.target, settings_.arch);
    auto signed_file = comment_field(comment, "file");
    if (!signed_file) {
        throw std::runtime_error("refused update " + offer.version +
                                 ": its signature names no file");
    }
    if (*signed_file != own_file) {
        throw std::runtime_error("refused update " + offer.version + ": its signature is for " +
                                 *signed_file + ", not " + own_file);
    }
    return {std::get<PublicKey>(key), std::get<Signature>(signature)};
}

// Returns an empty string when nothing is in the way. The folder's permissions are tested, not the
// executable's, because creating the temporary file and renaming it are changes to the folder.
std::string Updater::install_blocked() const {
    auto folder = settings_.executable.parent_path();
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        return "the folder " + folder.string() + " cannot be written to";
    }
    return {};
}

// Returns nothing when the feed answers 204 or its version is not newer than the running one;
// anything else that yields no valid offer throws.
std::optional<Offer> Updater::check() {
    if (cancelled_) {
        throw std::runtime_error("the update was cancelled");
    }
    std::string address = feed_address(settings_.endpoint, settings_.target, settings_.arch,
                                       settings_.current_version);
    FeedAnswer answer = transport_->get(address, settings_.limits.feed_bytes,
                                        Clock::now() + settings_.limits.feed_time);
    if (answer.status == 204) {
        return std::nullopt;
    }
    if (answer.status != 200) {
        throw std::runtime_error("the update feed answered HTTP " + std::to_string(answer.status));
    }
    auto parsed = parse_feed(answer.body, settings_.target + "-" + settings_.arch);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        throw std::runtime_error(*error);
    }
    auto& release = std::get<Release>(parsed);
    auto offered = parse_version(release.version);
    if (!offered) {
        throw std::runtime_error("the update feed offers an invalid version: " + release.version);
    }
    auto running = parse_version(settings_.current_version);
    // A running version that cannot be parsed does not count as up to date: it falls through to
    // checked_signature(), which throws.
    if (running && !(*offered > *running)) {
        // The running release, or an older one: nothing new.
        return std::nullopt;
    }
    Offer offer{release.version,
                settings_.current_version,
                release.notes,
                release.pub_date,
                release.url,
                release.signature,
                {}};
    checked_signature(offer);
    // A folder that cannot be written to does not hide the offer; the reason travels with it, and
    // download() refuses for the same reason.
    offer.install_blocked = install_blocked();
    return offer;
}

std::unique_ptr<Staged> Updater::download(const Offer& offer, const Progress& progress) {
    if (cancelled_) {
        throw std::runtime_error("the update was cancelled");
    }
    // Everything that can be checked before the file is fetched.
    const CheckedSignature checked = checked_signature(offer);
    if (auto blocked = install_blocked(); !blocked.empty()) {
        throw std::runtime_error("cannot install the update: " + blocked);
    }

    // Read before the temporary file exists; its mode is given to the new file further down.
    struct stat current {};
    if (stat(settings_.executable.c_str(), &current) != 0) {
        throw system_error("cannot read " + settings_.executable.string());
    }
    // Beside the executable, so that the final rename stays on one file system.
    std::string pattern = (settings_.executable.parent_path() /
                           ("." + settings_.executable.filename().string() + ".update-XXXXXX"))
                              .string();
    // mkostemp replaces the six X characters in `pattern` itself, so from here on `pattern` is the
    // path of the new file. remove_stale_downloads() recognises leftovers by this same name shape.
    Fd fd(mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        throw system_error("cannot write beside " + settings_.executable.string());
    }
    // Held on a descriptor of its own, which does not write: the file must
    // have no writer left when it is run, and stays locked until it is
    // installed or dropped, so that a start's clean-up leaves it alone.
    int lock = open(pattern.c_str(), O_RDONLY | O_CLOEXEC);
    if (lock >= 0) {
        flock(lock, LOCK_EX | LOCK_NB);
    }
    auto staged = std::make_unique<Staged>(pattern, settings_.executable, lock);

    const Limits& limits = settings_.limits;
    Prehash hash;
    std::optional<std::uint64_t> announced;
    std::uint64_t received = 0;
    // Starts at the configured limit and becomes the announced length once the headers are in.
    std::uint64_t cap = limits.download_bytes;
    std::vector<std::uint8_t> head;
    // One deadline from the start: the headers within `download_time`, the
    // whole file within that plus the time its size allows.
    const Clock::time_point start = Clock::now();
    transport_->download(
        offer.url, start + limits.download_time,
        [&](std::optional<std::uint64_t> length) {
            if (length && *length > limits.download_bytes) {
                throw std::runtime_error("refused update " + offer.version + ": it announces " +
                                         std::to_string(*length) + " bytes, more than " +
                                         std::to_string(limits.download_bytes));
            }
            announced = length;
            cap = length.value_or(limits.download_bytes);
            if (progress.started) {
                progress.started(length);
            }
            // With a download_time of 30 s, a rate of 100,000 bytes per second and 50,000,000
            // bytes announced, the transfer gets 30 + 500 = 530 s from the start. Without a length
            // the configured limit stands in for it, and a rate of 0 counts as 1 to avoid dividing
            // by zero.
            return start + limits.download_time +
                   std::chrono::seconds(cap / std::max<std::uint64_t>(limits.download_rate, 1));
        },
        [&](std::span<const std::uint8_t> bytes) {
            // Tested before writing, so the file does not grow past the cap: with a cap of 1000
            // and 900 received, a piece of 100 passes and one of 101 is refused.
            if (received + bytes.size() > cap) {
                throw std::runtime_error(
                    announced ? "download size mismatch: more than the " +
                                    std::to_string(*announced) + " bytes announced"
                              : "download larger than " + std::to_string(cap) + " bytes");
            }
            write_all(fd.get(), bytes);
            hash.update(bytes);
            // Pieces can be of any size, so the start of the file is gathered across them: if 64
            // bytes were wanted and 40 held, the next piece would add at most 24.
            if (head.size() < kElfHeadBytes) {
                auto more = bytes.first(std::min(bytes.size(), kElfHeadBytes - head.size()));
                head.insert(head.end(), more.begin(), more.end());
            }
            received += bytes.size();
            if (progress.chunk) {
                progress.chunk(bytes.size());
            }
        });
    // Too many bytes were already refused piece by piece, so this catches a body that ended short.
    if (announced && received != *announced) {
        throw std::runtime_error("download size mismatch: " + std::to_string(*announced) +
                                 " bytes announced, " + std::to_string(received) + " received");
    }
    if (auto error = verify_file(checked.key, checked.signature, hash.finish())) {
        throw std::runtime_error(*error);
    }
    // A genuine file that this machine cannot run would leave no program at all.
    if (auto why = not_runnable_here(head)) {
        throw std::runtime_error("refused update " + offer.version + ": " + *why);
    }
    // The contents must be on disk before install() renames the file, or a power loss could leave
    // the program's name on incomplete data.
    if (fsync(fd.get()) != 0) {
        throw system_error("cannot write the update");
    }
    // mkostemp creates the file without execute permission, which the trial needs. The mask drops
    // the file type bits: a mode of 0100755 becomes 0755.
    if (fchmod(fd.get(), current.st_mode & 07777) != 0) {
        throw system_error("cannot set the update's mode");
    }
    // Linux refuses to execute a file that is open for writing, so this descriptor has to go
    // before the trial. It is released first so that the destructor does not close it a second
    // time.
    if (close(fd.release()) != 0) {
        throw system_error("cannot write the update");
    }
    // A genuine file of this machine's kind may still not start (cut short,
    // a library, a loader this machine lacks): it must answer its version
    // before it may replace the one program the user has. It is run only now
    // that its signature is verified.
    if (auto why = trial_.run(staged->file(), offer.version, limits.trial_time)) {
        throw std::runtime_error("refused update " + offer.version + ": " + *why);
    }
    return staged;
}

// Returns how many files were deleted. A folder that cannot be read, or an error midway, ends the
// loop without throwing.
int remove_stale_downloads(const std::filesystem::path& executable) {
    const std::string prefix = "." + executable.filename().string() + ".update-";
    std::error_code ec;
    std::filesystem::directory_iterator entries(executable.parent_path(), ec);
    int removed = 0;
    for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
        const std::string name = entries->path().filename().string();
        // For an executable called "app" the prefix ".app.update-" has 12 characters, so just
        // names of 18 match, such as ".app.update-a1B2c3".
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) {
            continue;
        }
        // O_NOFOLLOW makes a symbolic link of that name fail to open, so it is left alone. The
        // descriptor closes at the end of each turn, which also drops the lock.
        Fd fd(open(entries->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        // A running download holds its file locked.
        if (fd.get() >= 0 && flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
            unlink(entries->path().c_str()) == 0) {
            ++removed;
        }
    }
    return removed;
}

// Meant for when the new program has started. Until the old copy is gone, install() keeps it
// instead of linking the current program. False also covers the case where there was nothing to
// remove.
bool forget_previous(const std::filesystem::path& executable) {
    return unlink(shell::previous_executable(executable).c_str()) == 0;
}

}  // namespace orvane::updater
