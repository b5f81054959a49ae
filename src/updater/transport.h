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
#include <string_view>

namespace orvane::updater {

using Clock = std::chrono::steady_clock;

struct FeedAnswer {
    unsigned status = 0;
    std::string body;
};

class Transport {
  public:
    virtual ~Transport() = default;
    // GET `url`, reading at most `max_bytes` of the body. `deadline` bounds the
    // whole request: connecting, the headers and the body. Throws
    // std::runtime_error when no whole answer arrives in time, when the body is
    // longer, and after cancel().
    virtual FeedAnswer get(const std::string& url, std::size_t max_bytes,
                           Clock::time_point deadline) = 0;
    // Streams the body of `url`. `deadline` bounds connecting and the
    // answer's headers; then `started` runs once with the announced length (if
    // any) and answers the deadline for the whole transfer, counted from the
    // same start; then `chunk` runs for every piece (an exception thrown there
    // ends the transfer). Throws std::runtime_error on any failure, including
    // an answer other than 2xx, a transfer that stalls or outlasts its
    // deadline, and after cancel().
    virtual void download(
        const std::string& url, Clock::time_point deadline,
        const std::function<Clock::time_point(std::optional<std::uint64_t>)>& started,
        const std::function<void(std::span<const std::uint8_t>)>& chunk) = 0;
    // Ends every transfer at once, running or later: they throw "the update
    // was cancelled".
    // Any thread.
    virtual void cancel() = 0;
};

// Why `url` may not be fetched, or nothing: only https addresses are fetched
// (plain http on a loopback host, for local runs and tests), and never plain
// http once an address of the chain was https (`after_https`).
std::optional<std::string> address_refusal(std::string_view url, bool after_https);

// libsoup, with `stall` as the longest wait for any step of a transfer.
// Every address of a transfer, redirects included, follows address_refusal.
std::shared_ptr<Transport> soup_transport(std::string user_agent, std::chrono::seconds stall);

}  // namespace orvane::updater
