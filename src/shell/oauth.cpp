// The loopback listener that receives the browser's sign-in redirect. It
// listens on 127.0.0.1 only, on a port the system picks, for a limited time.
#include <gio/gio.h>

#include <map>
#include <mutex>

#include "shell/main_thread.h"
#include "shell/services.h"

namespace orvane::shell {
namespace {

constexpr std::uint64_t kDefaultTimeoutMs = 10 * 60 * 1000;
// Tested before each read of up to 1024 bytes, so a request can reach 8191 + 1024 = 9215 bytes
// before the loop ends.
constexpr gsize kMaxRequest = 8192;
// A browser sends its request line at once; a connection that has not within this time is
// dropped, so that silent local clients cannot hold the listener's threads.
constexpr gint64 kRequestReadMicros = 5 * G_USEC_PER_SEC;

// Must stay an array: the Content-Length is sizeof minus the final null, which counts bytes, so
// the accented letter counts as two.
const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Orvane</title></head>"
    "<body style=\"font-family:sans-serif;text-align:center;margin-top:20vh\">"
    "<p>You can close this tab and return to Orvane.</p>"
    "<p>Vous pouvez fermer cet onglet et revenir à Orvane.</p></body></html>";

struct Listener {
    App* app = nullptr;
    GSocketService* service = nullptr;
    int port = 0;
    // Source id of the expiry timer; 0 while none is recorded.
    guint timeout = 0;
};

// Keeps the open listeners by port, so several sign-ins can wait at once. Being in listeners_
// means being open: whoever erases the entry, the timer or a cancel, does the closing.
class OAuthService {
  public:
    // Opens a listener and returns its port, which is also the key for stop. A failed bind throws
    // before anything is listed.
    int start(App& app, std::uint64_t timeout_ms) {
        auto listener = std::make_shared<Listener>();
        listener->app = &app;
        listener->service = g_threaded_socket_service_new(4);
        GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        // Port 0 lets the system choose a free one; the real number comes back through effective.
        GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
        g_object_unref(loopback);
        GSocketAddress* effective = nullptr;
        GError* error = nullptr;
        gboolean ok = g_socket_listener_add_address(G_SOCKET_LISTENER(listener->service), address,
                                                    G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                                    nullptr, &effective, &error);
        g_object_unref(address);
        if (!ok) {
            std::string text = error ? error->message : "bind failed";
            g_clear_error(&error);
            g_object_unref(listener->service);
            throw std::runtime_error("Failed to start the redirect listener: " + text);
        }
        listener->port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
        g_object_unref(effective);
        g_signal_connect(listener->service, "run", G_CALLBACK(&OAuthService::on_run),
                         listener.get());
        g_socket_service_start(listener->service);
        {
            // Listed before the timer is posted, because the timer's stop finds the listener only
            // through this map.
            std::lock_guard lock(mutex_);
            listeners_[listener->port] = listener;
        }
        int port = listener->port;
        // Clamped, not cut: 4294967296 ms would otherwise become 0 and close the listener at once.
        unsigned delay = static_cast<unsigned>(std::min<std::uint64_t>(timeout_ms, G_MAXUINT));
        unsigned source = post_main_after(delay, [this, port] { stop(port, false); });
        {
            std::lock_guard lock(mutex_);
            // Looked up again because the lock was released in between and the listener may have
            // been stopped.
            if (auto found = listeners_.find(port); found != listeners_.end()) {
                found->second->timeout = source;
            }
        }
        return port;
    }

    // A port that is not listed does nothing, so a cancel after the expiry is harmless.
    // remove_timeout is false when the timer itself calls, as its source ends by returning
    // G_SOURCE_REMOVE.
    void stop(int port, bool remove_timeout) {
        std::shared_ptr<Listener> listener;
        {
            std::lock_guard lock(mutex_);
            auto found = listeners_.find(port);
            if (found == listeners_.end()) {
                return;
            }
            // Found and erased under one lock, so of two simultaneous calls only one goes on to
            // close the listener.
            listener = found->second;
            listeners_.erase(found);
        }
        if (remove_timeout && listener->timeout != 0) {
            g_source_remove(listener->timeout);
        }
        // Stopping only ends the accepting of connections; the close that follows gives up the
        // socket and its port.
        g_socket_service_stop(listener->service);
        g_socket_listener_close(G_SOCKET_LISTENER(listener->service));
        // The service may still be serving a connection on its own thread.
        post_main([listener] { g_object_unref(listener->service); });
    }

  private:
    static gboolean on_run(GThreadedSocketService*, GSocketConnection* connection, GObject*,
                           gpointer data) {
        auto* listener = static_cast<Listener*>(data);
        GSocket* socket = g_socket_connection_get_socket(connection);
        GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
        // The answer is small, but a client that never reads must not hold the thread either.
        g_socket_set_timeout(socket, static_cast<guint>(kRequestReadMicros / G_USEC_PER_SEC));
        std::string request;
        char buffer[1024];
        const gint64 deadline = g_get_monotonic_time() + kRequestReadMicros;
        while (request.size() < kMaxRequest && request.find("\r\n") == std::string::npos) {
            // The remaining time is worked out anew each round, so a client sending one byte a
            // second is still cut off after five seconds in all.
            gint64 left = deadline - g_get_monotonic_time();
            if (left <= 0 ||
                !g_socket_condition_timed_wait(socket, G_IO_IN, left, nullptr, nullptr)) {
                return TRUE;  // nothing usable in time: the connection is closed unanswered
            }
            gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
            // End of stream or a read error. Without a complete line the request falls through to
            // the 404 answer.
            if (n <= 0) {
                break;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
        auto line_end = request.find("\r\n");
        std::string line =
            line_end == std::string::npos ? std::string() : request.substr(0, line_end);
        // "GET <target> HTTP/1.1"
        auto first = line.find(' ');
        // For "GET /cb?code=x HTTP/1.1" the spaces are at 3 and 14, which gives the ten characters
        // of "/cb?code=x". With no version after the target both searches find the same space and
        // the line is refused.
        auto second = line.rfind(' ');
        bool valid = line.starts_with("GET ") && first != second;
        std::string target = valid ? line.substr(first + 1, second - first - 1) : std::string();
        // Browsers ask for the icon by themselves; letting it through would emit a second, false
        // redirect.
        valid = valid && target.starts_with("/") && target != "/favicon.ico";
        std::string response =
            valid ? std::string(
                        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                        "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: ") +
                        std::to_string(sizeof(kPage) - 1) + "\r\n\r\n" + kPage
                  : std::string(
                        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: "
                        "close\r\n\r\n");
        // The result is ignored on purpose of the event below: the target is already known, so it
        // is emitted even if the browser has gone.
        g_output_stream_write_all(out, response.data(), response.size(), nullptr, nullptr, nullptr);
        if (valid) {
            std::string url = "http://127.0.0.1:" + std::to_string(listener->port) + target;
            listener->app->emit("oauth://url", url);
        }
        return TRUE;
    }

    std::mutex mutex_;
    std::map<int, std::shared_ptr<Listener>> listeners_;
};

}  // namespace

void install_oauth(App& app) {
    auto service = std::make_shared<OAuthService>();
    app.add_operation("oauth|start", [service](App& app, Invocation& call) {
        std::uint64_t timeout = kDefaultTimeoutMs;
        // A negative, fractional or non-numeric value is ignored and the ten minutes stay.
        if (call.args.contains("timeoutMs") && call.args["timeoutMs"].is_number_unsigned()) {
            timeout = call.args["timeoutMs"].get<std::uint64_t>();
        }
        call.responder->resolve(service->start(app, timeout));
    });
    app.add_operation("oauth|cancel", [service](App&, Invocation& call) {
        // A missing port throws here; an unknown one still resolves, since stop then does nothing.
        service->stop(call.args.at("port").get<int>(), true);
        call.responder->resolve(nullptr);
    });
}

}  // namespace orvane::shell
