#include "updater/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <variant>

#include "updater/feed.h"
#include "updater/minisign.h"
#include "updater/version.h"

namespace orvane::updater {
namespace {

std::runtime_error system_error(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// An open file descriptor, closed when dropped.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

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

Staged::Staged(std::filesystem::path file, std::filesystem::path target)
    : file_(std::move(file)), target_(std::move(target)) {}

Staged::~Staged() {
    if (!installed_) {
        unlink(file_.c_str());
    }
}

void Staged::install() {
    if (rename(file_.c_str(), target_.c_str()) != 0) {
        throw system_error("cannot replace " + target_.string());
    }
    installed_ = true;
    // Make the rename itself durable.
    Fd dir(open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) {
        fsync(dir.get());
    }
}

Updater::Updater(Settings settings, std::shared_ptr<Transport> transport)
    : settings_(std::move(settings)), transport_(std::move(transport)) {}

void Updater::refuse_unless_newer(const std::string& version) const {
    auto offered = parse_version(version);
    auto running = parse_version(settings_.current_version);
    if (!offered) {
        throw std::runtime_error("the update feed offers an invalid version: " + version);
    }
    if (!running || !(*offered > *running)) {
        throw std::runtime_error("refused update " + version +
                                 ": not newer than the running version " +
                                 settings_.current_version);
    }
}

std::optional<Offer> Updater::check() {
    std::string address = feed_address(settings_.endpoint, settings_.target, settings_.arch,
                                       settings_.current_version);
    FeedAnswer answer = transport_->get(address);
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
    refuse_unless_newer(release.version);
    return Offer{release.version, settings_.current_version, release.notes, release.pub_date,
                 release.url,     release.signature};
}

std::unique_ptr<Staged> Updater::download(const Offer& offer, const Progress& progress) {
    auto key = parse_public_key(settings_.pubkey);
    if (auto* error = std::get_if<std::string>(&key)) {
        throw std::runtime_error(*error);
    }
    refuse_unless_newer(offer.version);

    struct stat current {};
    if (stat(settings_.executable.c_str(), &current) != 0) {
        throw system_error("cannot read " + settings_.executable.string());
    }
    // Beside the executable, so that the final rename stays on one file system.
    std::string pattern = (settings_.executable.parent_path() /
                           ("." + settings_.executable.filename().string() + ".update-XXXXXX"))
                              .string();
    Fd fd(mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        throw system_error("cannot write beside " + settings_.executable.string());
    }
    auto staged = std::make_unique<Staged>(pattern, settings_.executable);

    Prehash hash;
    std::optional<std::uint64_t> announced;
    std::uint64_t received = 0;
    transport_->download(
        offer.url,
        [&](std::optional<std::uint64_t> length) {
            announced = length;
            if (progress.started) {
                progress.started(length);
            }
        },
        [&](std::span<const std::uint8_t> bytes) {
            write_all(fd.get(), bytes);
            hash.update(bytes);
            received += bytes.size();
            if (progress.chunk) {
                progress.chunk(bytes.size());
            }
        });
    if (announced && received != *announced) {
        throw std::runtime_error("download size mismatch: " + std::to_string(*announced) +
                                 " bytes announced, " + std::to_string(received) + " received");
    }
    if (auto error = verify_signature(std::get<PublicKey>(key), offer.signature, hash.finish())) {
        throw std::runtime_error(*error);
    }
    if (fsync(fd.get()) != 0) {
        throw system_error("cannot write the update");
    }
    if (fchmod(fd.get(), current.st_mode & 07777) != 0) {
        throw system_error("cannot set the update's mode");
    }
    return staged;
}

}  // namespace orvane::updater
