// The program's self-updater: asks the update feed for a newer release,
// downloads it beside the executable while checking its signature, version
// and size, and only then puts it in place of the executable. A failure at
// any step leaves the installed program as it was.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "updater/transport.h"

namespace orvane::updater {

struct Settings {
    std::string endpoint;  // template with {{target}}, {{arch}}, {{current_version}}
    std::string pubkey;    // minisign public key, base64 of the key file
    std::string current_version;
    std::string target = "linux";
    std::string arch = "x86_64";
    std::filesystem::path executable;  // the file an update replaces
};

// A release newer than the running program, as the feed offers it.
struct Offer {
    std::string version;
    std::string current_version;
    std::string notes;
    std::string date;
    std::string url;
    std::string signature;
};

struct Progress {
    std::function<void(std::optional<std::uint64_t>)> started;  // announced length, if any
    std::function<void(std::size_t)> chunk;                     // bytes received
};

// A downloaded and verified update waiting beside the executable. Removed
// when dropped without being installed.
class Staged {
  public:
    Staged(std::filesystem::path file, std::filesystem::path target);
    ~Staged();
    Staged(const Staged&) = delete;
    Staged& operator=(const Staged&) = delete;

    // Puts the file in place of the executable in one rename. Throws on failure.
    void install();

  private:
    std::filesystem::path file_;
    std::filesystem::path target_;
    bool installed_ = false;
};

class Updater {
  public:
    Updater(Settings settings, std::shared_ptr<Transport> transport);

    // A newer release, or nothing when the feed has none ("204 No Content").
    // Throws std::runtime_error with the reason on failure, and when the feed
    // offers a version that is not newer than the running one.
    std::optional<Offer> check();

    // Downloads `offer` beside the executable and verifies it. Throws with the
    // reason on any failure; nothing is left behind then.
    std::unique_ptr<Staged> download(const Offer& offer, const Progress& progress);

    const Settings& settings() const { return settings_; }

  private:
    void refuse_unless_newer(const std::string& version) const;

    Settings settings_;
    std::shared_ptr<Transport> transport_;
};

}  // namespace orvane::updater
