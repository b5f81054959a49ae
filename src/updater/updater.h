// The program's self-updater: asks the update feed for a newer release,
// checks that the release's signature names that version and this platform's
// file before anything is fetched, downloads it beside the executable while
// checking its signature and size, checks that it is a program this machine
// runs, runs it once (only now that its signature is verified) to see that it
// starts and answers the offered version, and only then puts it in place of
// the executable, keeping the program that ran before beside it until the new
// one has started. A failure at any step leaves the installed program as it
// was.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "updater/transport.h"
#include "updater/trial.h"

namespace orvane::updater {

// What the updater may fetch, and for how long.
struct Limits {
    std::size_t feed_bytes = 256 * 1024;
    std::chrono::seconds feed_time{60};
    // The most an update may be, and what a download without an announced
    // length may receive.
    std::uint64_t download_bytes = 256ull * 1024 * 1024;
    // Counted from the request's start: the feed's answer comes whole within
    // `feed_time`; a download's headers within `download_time`, and the whole
    // file within `download_time` plus one second for every `download_rate`
    // bytes it announces (or may receive).
    std::chrono::seconds download_time{60};
    std::uint64_t download_rate = 64 * 1024;
    // How long the downloaded program may take to answer its version.
    std::chrono::seconds trial_time{30};
};

struct Settings {
    std::string endpoint;  // template with {{target}}, {{arch}}, {{current_version}}
    std::string pubkey;    // minisign public key, base64 of the key file
    std::string current_version;
    std::string target = "linux";
    std::string arch = "x86_64";
    std::filesystem::path executable;  // the file an update replaces
    Limits limits = {};
};

// A release newer than the running program, as the feed offers it.
struct Offer {
    std::string version;
    std::string current_version;
    std::string notes;
    std::string date;
    std::string url;
    std::string signature;
    // Why this program cannot put an update in place (its folder cannot be
    // written to), or empty.
    std::string install_blocked;
};

struct Progress {
    std::function<void(std::optional<std::uint64_t>)> started;  // announced length, if any
    std::function<void(std::size_t)> chunk;                     // bytes received
};

// A downloaded and verified update waiting beside the executable, held
// locked (`lock`, a descriptor of it) so that a start's clean-up leaves it
// alone. Removed when dropped without being installed.
class Staged {
  public:
    Staged(std::filesystem::path file, std::filesystem::path target, int lock);
    ~Staged();
    Staged(const Staged&) = delete;
    Staged& operator=(const Staged&) = delete;

    const std::filesystem::path& file() const { return file_; }

    // Puts the file in place of the executable in one rename. The program
    // there before is kept as previous_executable(target) first, unless one is
    // kept already (an update installed earlier in this run that has not
    // started yet: the kept one is what runs). Throws on failure, leaving the
    // executable as it was.
    void install();

  private:
    std::filesystem::path file_;
    std::filesystem::path target_;
    int lock_;
    bool installed_ = false;
};

class Updater {
  public:
    Updater(Settings settings, std::shared_ptr<Transport> transport,
            std::shared_ptr<Timer> timer = system_timer());

    // A newer release, or nothing when the feed has none ("204 No Content")
    // or offers a version that is not newer than the running one. Throws
    // std::runtime_error with the reason on failure, and when the release's
    // signature does not name the offered version and this platform's file.
    std::optional<Offer> check();

    // Downloads `offer` beside the executable, verifies it, and runs it once
    // to see that it answers the offered version. Throws with the reason on
    // any failure; nothing is left behind then.
    std::unique_ptr<Staged> download(const Offer& offer, const Progress& progress);

    // Ends the running check, download or trial run and refuses every later
    // one. Any thread.
    void cancel();
    bool cancelled() const { return cancelled_.load(); }

    const Settings& settings() const { return settings_; }

  private:
    // The signature of `offer`, checked as far as it can be without the file,
    // and bound to this platform's file and the offered version, which must be
    // newer than the running one.
    struct CheckedSignature;
    CheckedSignature checked_signature(const Offer& offer) const;
    std::string install_blocked() const;

    Settings settings_;
    std::shared_ptr<Transport> transport_;
    Trial trial_;
    std::atomic<bool> cancelled_{false};
};

// Removes the half-written downloads that a killed run left beside
// `executable` (".NAME.update-XXXXXX" files no running download holds).
// Answers how many were removed.
int remove_stale_downloads(const std::filesystem::path& executable);

// Removes the program kept beside `executable` by the last install: the
// installed one has started. Answers whether there was one.
bool forget_previous(const std::filesystem::path& executable);

}  // namespace orvane::updater
