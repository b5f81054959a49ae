// How the updater reaches the network: a small interface, with libsoup
// behind it in the program and fakes in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace orvane::updater {

struct FeedAnswer {
    unsigned status = 0;
    std::string body;
};

class Transport {
  public:
    virtual ~Transport() = default;
    // GET `url`; throws std::runtime_error when no answer arrives.
    virtual FeedAnswer get(const std::string& url) = 0;
    // Streams the body of `url`: `started` once with the announced length (if
    // any), then `chunk` for every piece. Throws std::runtime_error on any
    // failure, including an answer other than 2xx and a transfer that stalls.
    virtual void download(const std::string& url,
                          const std::function<void(std::optional<std::uint64_t>)>& started,
                          const std::function<void(std::span<const std::uint8_t>)>& chunk) = 0;
};

// libsoup, with `stall` as the longest wait for any step of a transfer.
std::shared_ptr<Transport> soup_transport(std::string user_agent, std::chrono::seconds stall);

}  // namespace orvane::updater
