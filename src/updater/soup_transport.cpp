// The updater's transport over libsoup. Every call runs on the calling
// (worker) thread with its own session; a socket that sends nothing for the
// stall time ends the transfer with an error.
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

class SoupTransport final : public Transport {
  public:
    SoupTransport(std::string user_agent, std::chrono::seconds stall)
        : user_agent_(std::move(user_agent)), stall_(stall) {}

    FeedAnswer get(const std::string& url) override {
        SessionPtr session = new_session();
        MessagePtr msg = new_message(url);
        GError* error = nullptr;
        GBytes* body = soup_session_send_and_read(session.get(), msg.get(), nullptr, &error);
        if (body == nullptr) {
            throw std::runtime_error("update feed unreachable: " + take_message(error));
        }
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(body, &size));
        FeedAnswer answer{soup_message_get_status(msg.get()), std::string(data ? data : "", size)};
        g_bytes_unref(body);
        return answer;
    }

    void download(const std::string& url,
                  const std::function<void(std::optional<std::uint64_t>)>& started,
                  const std::function<void(std::span<const std::uint8_t>)>& chunk) override {
        SessionPtr session = new_session();
        MessagePtr msg = new_message(url);
        GError* error = nullptr;
        StreamPtr stream(soup_session_send(session.get(), msg.get(), nullptr, &error),
                         g_object_unref);
        if (!stream) {
            throw std::runtime_error(failure("download failed: ", error));
        }
        guint status = soup_message_get_status(msg.get());
        if (!SOUP_STATUS_IS_SUCCESSFUL(status)) {
            throw std::runtime_error("download failed: HTTP " + std::to_string(status));
        }
        SoupMessageHeaders* headers = soup_message_get_response_headers(msg.get());
        std::optional<std::uint64_t> length;
        if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
            length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
        }
        started(length);
        std::vector<std::uint8_t> buffer(64 * 1024);
        for (;;) {
            gssize n =
                g_input_stream_read(stream.get(), buffer.data(), buffer.size(), nullptr, &error);
            if (n < 0) {
                throw std::runtime_error(failure("download failed: ", error));
            }
            if (n == 0) {
                break;
            }
            chunk(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
        }
        g_input_stream_close(stream.get(), nullptr, nullptr);
    }

  private:
    SessionPtr new_session() const {
        return SessionPtr(
            soup_session_new_with_options("timeout", static_cast<guint>(stall_.count()),
                                          "user-agent", user_agent_.c_str(), nullptr),
            g_object_unref);
    }

    static MessagePtr new_message(const std::string& url) {
        SoupMessage* msg = soup_message_new("GET", url.c_str());
        if (msg == nullptr) {
            throw std::runtime_error("invalid update address: " + url);
        }
        return MessagePtr(msg, g_object_unref);
    }

    static std::string take_message(GError* error) {
        std::string text = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return text;
    }

    std::string failure(const char* prefix, GError* error) const {
        if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
            g_clear_error(&error);
            return "download stalled: no data for " + std::to_string(stall_.count()) + " s";
        }
        return prefix + take_message(error);
    }

    std::string user_agent_;
    std::chrono::seconds stall_;
};

}  // namespace

std::shared_ptr<Transport> soup_transport(std::string user_agent, std::chrono::seconds stall) {
    return std::make_shared<SoupTransport>(std::move(user_agent), stall);
}

}  // namespace orvane::updater
