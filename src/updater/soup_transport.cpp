// The updater's transport over libsoup. Every call runs on the calling
// (worker) thread with its own session; a socket that sends nothing for the
// stall time ends the transfer with an error, and so does a transfer that
// outlasts its deadline. One cancellable ends every transfer when the program
// quits. Only https addresses are fetched (plain http on a loopback host, for
// local runs and tests), and a redirect is followed only under the same rule,
// never from https to http.
#include <libsoup/soup.h>

#include <memory>
#include <stdexcept>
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
        SessionPtr session = new_session();
        Opened opened = open(session.get(), url, "update feed unreachable: ");
        FeedAnswer answer{soup_message_get_status(opened.msg.get()), {}};
        std::vector<char> buffer(16 * 1024);
        for (;;) {
            gssize n = read(opened.stream.get(), buffer.data(), buffer.size(),
                            "update feed unreachable: ");
            if (n == 0) {
                break;
            }
            if (answer.body.size() + static_cast<std::size_t>(n) > max_bytes) {
                throw std::runtime_error("the update feed's answer is larger than " +
                                         std::to_string(max_bytes / 1024) + " KiB");
            }
            answer.body.append(buffer.data(), static_cast<std::size_t>(n));
            if (Clock::now() > deadline) {
                throw std::runtime_error("the update feed did not answer in time");
            }
        }
        g_input_stream_close(opened.stream.get(), nullptr, nullptr);
        return answer;
    }

    void download(const std::string& url,
                  const std::function<Clock::time_point(std::optional<std::uint64_t>)>& started,
                  const std::function<void(std::span<const std::uint8_t>)>& chunk) override {
        SessionPtr session = new_session();
        Opened opened = open(session.get(), url, "download failed: ");
        guint status = soup_message_get_status(opened.msg.get());
        if (!SOUP_STATUS_IS_SUCCESSFUL(status)) {
            throw std::runtime_error("download failed: HTTP " + std::to_string(status));
        }
        SoupMessageHeaders* headers = soup_message_get_response_headers(opened.msg.get());
        std::optional<std::uint64_t> length;
        if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
            length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
        }
        const Clock::time_point deadline = started(length);
        std::vector<std::uint8_t> buffer(64 * 1024);
        // A trickle is a stall too: every stall period must bring a little.
        Clock::time_point window = Clock::now();
        std::uint64_t window_bytes = 0;
        for (;;) {
            gssize n = read(opened.stream.get(), buffer.data(), buffer.size(), "download failed: ");
            if (n == 0) {
                break;
            }
            chunk(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
            const Clock::time_point now = Clock::now();
            if (now > deadline) {
                throw std::runtime_error("download did not finish in time");
            }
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
    Opened open(SoupSession* session, std::string url, const char* what) {
        bool after_https = false;
        for (int hop = 0;; ++hop) {
            if (g_cancellable_is_cancelled(cancellable_)) {
                throw std::runtime_error("the update was cancelled");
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
            opened.stream.reset(soup_session_send(session, opened.msg.get(), cancellable_, &error));
            if (!opened.stream) {
                throw std::runtime_error(failure(what, error));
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
                throw std::runtime_error(std::string(what) + "too many or broken redirects");
            }
            UriPtr next(g_uri_parse_relative(uri.get(), location,
                                             static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr),
                        g_uri_unref);
            if (!next) {
                throw std::runtime_error(std::string(what) + "invalid redirect to " + location);
            }
            g_input_stream_close(opened.stream.get(), nullptr, nullptr);
            after_https = after_https || std::string_view(g_uri_get_scheme(uri.get())) == "https";
            char* text = g_uri_to_string(next.get());
            url = text;
            g_free(text);
        }
    }

    gssize read(GInputStream* stream, void* buffer, std::size_t size, const char* what) {
        GError* error = nullptr;
        gssize n = g_input_stream_read(stream, buffer, size, cancellable_, &error);
        if (n < 0) {
            throw std::runtime_error(failure(what, error));
        }
        return n;
    }

    std::string failure(const char* prefix, GError* error) const {
        const bool download = std::string_view(prefix).starts_with("download");
        if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_clear_error(&error);
            return "the update was cancelled";
        }
        if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
            g_clear_error(&error);
            return std::string(download ? "download" : "update feed") + " stalled: no data for " +
                   std::to_string(stall_.count()) + " s";
        }
        return prefix + take_message(error);
    }

    std::string user_agent_;
    std::chrono::seconds stall_;
    GCancellable* cancellable_;
};

}  // namespace

std::shared_ptr<Transport> soup_transport(std::string user_agent, std::chrono::seconds stall) {
    return std::make_shared<SoupTransport>(std::move(user_agent), stall);
}

}  // namespace orvane::updater
