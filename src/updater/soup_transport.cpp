// The updater's transport over libsoup. Every call runs on the calling
// (worker) thread with its own session. A transfer has one deadline, counted
// from its start, which a watch thread enforces by cancelling it: connecting,
// the headers and the body all fall under it, however slowly the server
// sends them. A socket that sends nothing for the stall time also ends the
// transfer. One cancellable ends every transfer when the program quits. Only
// https addresses are fetched (plain http on a loopback host, for local runs
// and tests), and a redirect is followed only under the same rule, never from
// https to http.
#include <libsoup/soup.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "updater/transport.h"

namespace orvane::updater {
namespace {

using SessionPtr = std::unique_ptr<SoupSession, decltype(&g_object_unref)>;
using MessagePtr = std::unique_ptr<SoupMessage, decltype(&g_object_unref)>;
using StreamPtr = std::unique_ptr<GInputStream, decltype(&g_object_unref)>;
using UriPtr = std::unique_ptr<GUri, decltype(&g_uri_unref)>;

constexpr int kMaxRedirects = 5;
// The least a download must bring in every stall period.
constexpr std::uint64_t kLeastPerStall = 16 * 1024;

bool is_loopback(std::string_view host) {
    return host == "localhost" || host == "::1" ||
           (host.starts_with("127.") && host.find_first_not_of("0123456789.") == host.npos);
}

std::string take_message(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

// Why `uri` may not be fetched, or nothing. `after_https`: it is the target of
// a redirect from an https address.
std::optional<std::string> refusal(GUri* uri, bool after_https) {
    std::string scheme = g_uri_get_scheme(uri) != nullptr ? g_uri_get_scheme(uri) : "";
    std::string host = g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "";
    if (scheme == "https" && !host.empty()) {
        return std::nullopt;
    }
    if (scheme == "http" && is_loopback(host) && !after_https) {
        return std::nullopt;
    }
    return std::string("updates come over https only");
}

// Ends one transfer at its deadline, or with every other one when the
// program quits: the transfer waits on cancellable(), which a watch thread
// cancels once the deadline passes.
class Deadline {
  public:
    Deadline(GCancellable* all, Clock::time_point at)
        : all_(all), mine_(g_cancellable_new()), at_(at) {
        // Runs at once when everything is already cancelled.
        handler_ = g_cancellable_connect(all_, G_CALLBACK(cancel_mine), mine_, nullptr);
        watch_ = std::thread([this] { watch(); });
    }
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        watch_.join();
        g_cancellable_disconnect(all_, handler_);
        g_object_unref(mine_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return mine_; }

    // Moves the deadline, as long as it has not passed yet.
    void move_to(Clock::time_point at) {
        {
            std::lock_guard lock(mutex_);
            at_ = at;
        }
        wake_.notify_all();
    }

    // Why the transfer was cancelled, when it was: the program quits, or the deadline passed.
    bool quitting() const { return g_cancellable_is_cancelled(all_) != FALSE; }
    bool passed() const {
        std::lock_guard lock(mutex_);
        return passed_;
    }

  private:
    static void cancel_mine(GCancellable*, gpointer mine) {
        g_cancellable_cancel(G_CANCELLABLE(mine));
    }

    void watch() {
        std::unique_lock lock(mutex_);
        while (!done_) {
            if (Clock::now() >= at_) {
                passed_ = true;
                lock.unlock();
                g_cancellable_cancel(mine_);
                return;
            }
            wake_.wait_until(lock, at_);
        }
    }

    GCancellable* all_;
    GCancellable* mine_;
    gulong handler_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    Clock::time_point at_;
    bool done_ = false;
    bool passed_ = false;
    std::thread watch_;
};

// What a failed transfer says, by what it was.
struct Texts {
    const char* prefix;   // before the cause of a failure
    const char* stalled;  // "… stalled: no data for N s"
    const char* late;     // the deadline passed
};
constexpr Texts kFeedTexts{"update feed unreachable: ", "update feed",
                           "the update feed did not answer in time"};
constexpr Texts kDownloadTexts{"download failed: ", "download", "download did not finish in time"};

struct Opened {
    MessagePtr msg{nullptr, g_object_unref};
    StreamPtr stream{nullptr, g_object_unref};
};

class SoupTransport final : public Transport {
  public:
    SoupTransport(std::string user_agent, std::chrono::seconds stall)
        : user_agent_(std::move(user_agent)), stall_(stall), cancellable_(g_cancellable_new()) {}
    ~SoupTransport() override { g_object_unref(cancellable_); }

    FeedAnswer get(const std::string& url, std::size_t max_bytes,
                   Clock::time_point deadline) override {
        Deadline limit(cancellable_, deadline);
        SessionPtr session = new_session();
        Opened opened = open(session.get(), url, limit, kFeedTexts);
        FeedAnswer answer{soup_message_get_status(opened.msg.get()), {}};
        std::vector<char> buffer(16 * 1024);
        for (;;) {
            gssize n = read(opened.stream.get(), buffer.data(), buffer.size(), limit, kFeedTexts);
            if (n == 0) {
                break;
            }
            if (answer.body.size() + static_cast<std::size_t>(n) > max_bytes) {
                throw std::runtime_error("the update feed's answer is larger than " +
                                         std::to_string(max_bytes / 1024) + " KiB");
            }
            answer.body.append(buffer.data(), static_cast<std::size_t>(n));
        }
        g_input_stream_close(opened.stream.get(), nullptr, nullptr);
        return answer;
    }

    void download(const std::string& url, Clock::time_point deadline,
                  const std::function<Clock::time_point(std::optional<std::uint64_t>)>& started,
                  const std::function<void(std::span<const std::uint8_t>)>& chunk) override {
        Deadline limit(cancellable_, deadline);
        SessionPtr session = new_session();
        Opened opened = open(session.get(), url, limit, kDownloadTexts);
        guint status = soup_message_get_status(opened.msg.get());
        if (!SOUP_STATUS_IS_SUCCESSFUL(status)) {
            throw std::runtime_error("download failed: HTTP " + std::to_string(status));
        }
        SoupMessageHeaders* headers = soup_message_get_response_headers(opened.msg.get());
        std::optional<std::uint64_t> length;
        if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
            length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
        }
        limit.move_to(started(length));
        std::vector<std::uint8_t> buffer(64 * 1024);
        // A trickle is a stall too: every stall period must bring a little.
        Clock::time_point window = Clock::now();
        std::uint64_t window_bytes = 0;
        for (;;) {
            gssize n =
                read(opened.stream.get(), buffer.data(), buffer.size(), limit, kDownloadTexts);
            if (n == 0) {
                break;
            }
            chunk(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
            const Clock::time_point now = Clock::now();
            window_bytes += static_cast<std::uint64_t>(n);
            if (now - window >= stall_) {
                if (window_bytes < kLeastPerStall) {
                    throw std::runtime_error("download stalled: less than " +
                                             std::to_string(kLeastPerStall / 1024) + " KiB in " +
                                             std::to_string(stall_.count()) + " s");
                }
                window = now;
                window_bytes = 0;
            }
        }
        g_input_stream_close(opened.stream.get(), nullptr, nullptr);
    }

    void cancel() override { g_cancellable_cancel(cancellable_); }

  private:
    SessionPtr new_session() const {
        return SessionPtr(
            soup_session_new_with_options("timeout", static_cast<guint>(stall_.count()),
                                          "user-agent", user_agent_.c_str(), nullptr),
            g_object_unref);
    }

    // Sends a GET for `url`, following redirects that keep to the address rule.
    Opened open(SoupSession* session, std::string url, const Deadline& limit, const Texts& texts) {
        bool after_https = false;
        for (int hop = 0;; ++hop) {
            if (g_cancellable_is_cancelled(limit.cancellable())) {
                throw std::runtime_error(failure(texts, limit, nullptr));
            }
            UriPtr uri(
                g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr),
                g_uri_unref);
            if (!uri) {
                throw std::runtime_error("invalid update address: " + url);
            }
            if (auto why = refusal(uri.get(), after_https)) {
                throw std::runtime_error(
                    (hop == 0 ? "refused the address " : "refused a redirect to ") + url + ": " +
                    *why);
            }
            Opened opened;
            opened.msg.reset(soup_message_new_from_uri("GET", uri.get()));
            soup_message_add_flags(opened.msg.get(), SOUP_MESSAGE_NO_REDIRECT);
            GError* error = nullptr;
            opened.stream.reset(
                soup_session_send(session, opened.msg.get(), limit.cancellable(), &error));
            if (!opened.stream) {
                throw std::runtime_error(failure(texts, limit, error));
            }
            guint status = soup_message_get_status(opened.msg.get());
            const bool redirect =
                status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
            if (!redirect) {
                return opened;
            }
            const char* location = soup_message_headers_get_one(
                soup_message_get_response_headers(opened.msg.get()), "Location");
            if (location == nullptr || hop >= kMaxRedirects) {
                throw std::runtime_error(std::string(texts.prefix) +
                                         "too many or broken redirects");
            }
            UriPtr next(g_uri_parse_relative(uri.get(), location,
                                             static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr),
                        g_uri_unref);
            if (!next) {
                throw std::runtime_error(std::string(texts.prefix) + "invalid redirect to " +
                                         location);
            }
            g_input_stream_close(opened.stream.get(), nullptr, nullptr);
            after_https = after_https || std::string_view(g_uri_get_scheme(uri.get())) == "https";
            char* text = g_uri_to_string(next.get());
            url = text;
            g_free(text);
        }
    }

    gssize read(GInputStream* stream, void* buffer, std::size_t size, const Deadline& limit,
                const Texts& texts) {
        GError* error = nullptr;
        gssize n = g_input_stream_read(stream, buffer, size, limit.cancellable(), &error);
        if (n < 0) {
            throw std::runtime_error(failure(texts, limit, error));
        }
        return n;
    }

    // The text of a failed step; `error` may be null when the transfer was
    // cancelled before the step.
    std::string failure(const Texts& texts, const Deadline& limit, GError* error) const {
        const bool cancelled =
            error == nullptr || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (cancelled && limit.quitting()) {
            g_clear_error(&error);
            return "the update was cancelled";
        }
        if (cancelled && limit.passed()) {
            g_clear_error(&error);
            return texts.late;
        }
        if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
            g_clear_error(&error);
            return std::string(texts.stalled) + " stalled: no data for " +
                   std::to_string(stall_.count()) + " s";
        }
        return texts.prefix + take_message(error);
    }

    std::string user_agent_;
    std::chrono::seconds stall_;
    GCancellable* cancellable_;
};

}  // namespace

std::optional<std::string> address_refusal(std::string_view url, bool after_https) {
    UriPtr uri(
        g_uri_parse(std::string(url).c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr),
        g_uri_unref);
    if (!uri) {
        return std::string("invalid update address");
    }
    return refusal(uri.get(), after_https);
}

std::shared_ptr<Transport> soup_transport(std::string user_agent, std::chrono::seconds stall) {
    return std::make_shared<SoupTransport>(std::move(user_agent), stall);
}

}  // namespace orvane::updater
