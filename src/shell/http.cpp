// HTTP fetch for the pages, performed natively with the program's own cookie
// jar, so the back-end's session cookie travels with every request. Only
// addresses inside the operation's scope are reached, redirects included.
#include <libsoup/soup.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "shell/paths.h"
#include "shell/scope.h"
#include "shell/services.h"

namespace orvane::shell {
namespace {

// Counts followed redirects, not requests: hops 0 to 9 may each follow one, and a redirect
// answered at hop 10 throws, so one fetch sends at most 11 requests.
constexpr int kMaxRedirects = 10;

// One session and cookie jar shared by the fetches of all pages. A fetch blocks its thread until
// the answer is complete; pending_ is how cancel, called from another thread, reaches it.
class HttpService {
  public:
    explicit HttpService(const AppConfig& config)
        : scope_(config.grant.scopes.count("http|fetch") ? config.grant.scopes.at("http|fetch")
                                                         : std::vector<std::string>{}) {
        auto dir = data_dir(config.identifier);
        make_private_dir(dir);
        // The "changed" handler below keeps a bare pointer into this string, so jar_path_ must not
        // be assigned again while the jar lives.
        jar_path_ = (dir / "cookies.txt").string();
        // The 60 seconds limit a stalled socket operation, not the whole fetch: a slow answer that
        // keeps sending bytes may take longer.
        session_ = soup_session_new_with_options("timeout", 60, "user-agent",
                                                 ("Orvane/" + config.version).c_str(), nullptr);
        SoupCookieJar* jar = soup_cookie_jar_text_new(jar_path_.c_str(), FALSE);
        soup_cookie_jar_set_accept_policy(jar, SOUP_COOKIE_JAR_ACCEPT_NO_THIRD_PARTY);
        // The jar holds the session: keep it readable by the user only.
        g_signal_connect(jar, "changed",
                         G_CALLBACK(+[](SoupCookieJar*, SoupCookie*, SoupCookie*, gpointer path) {
                             chmod(static_cast<const char*>(path), 0600);
                         }),
                         const_cast<char*>(jar_path_.c_str()));
        chmod(jar_path_.c_str(), 0600);
        soup_session_add_feature(session_, SOUP_SESSION_FEATURE(jar));
        // The session holds its own reference on the jar, so the jar lives as long as session_.
        g_object_unref(jar);
    }

    ~HttpService() { g_object_unref(session_); }

    // Sends the request and follows redirects itself, one pass of the loop for each address. An
    // HTTP error status such as 404 is a normal result; a refused address, a transport failure or
    // a cancel throws, and install_http turns that into a rejection.
    Json fetch(const Json& args) {
        std::string url = args.at("url").get<std::string>();
        std::string method = args.value("method", std::string("GET"));
        std::optional<std::string> body;
        if (args.contains("body") && args["body"].is_string()) {
            body = args["body"].get<std::string>();
        }
        // The id is kept as JSON text, so the number 7 and the string "7" are different keys.
        // cancel must build its key the same way. Without an id the fetch is not listed and cannot
        // be cancelled.
        std::string id = args.contains("id") ? args["id"].dump() : std::string();
        GCancellable* cancellable = g_cancellable_new();
        if (!id.empty()) {
            std::lock_guard lock(mutex_);
            pending_[id] = cancellable;
        }
        // Runs on every way out of the loop, exceptions included. The entry is erased under the
        // lock before the reference is dropped, so cancel never finds a pointer to a freed object.
        struct Forget {
            HttpService* self;
            std::string id;
            GCancellable* cancellable;
            ~Forget() {
                if (!id.empty()) {
                    std::lock_guard lock(self->mutex_);
                    self->pending_.erase(id);
                }
                g_object_unref(cancellable);
            }
        } forget{this, id, cancellable};

        for (int hop = 0;; ++hop) {
            // Checked again on each pass, because after a redirect url holds an address that the
            // server chose.
            if (!url_in_scope(url, scope_)) {
                throw std::runtime_error("url not allowed on the configured scope: " + url);
            }
            SoupMessage* msg = soup_message_new(method.c_str(), url.c_str());
            if (msg == nullptr) {
                throw std::runtime_error("invalid url: " + url);
            }
            std::unique_ptr<SoupMessage, decltype(&g_object_unref)> owned(msg, g_object_unref);
            // Without this flag libsoup would follow redirects on its own and their targets would
            // never meet the scope check above.
            soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
            std::string content_type;
            SoupMessageHeaders* request_headers = soup_message_get_request_headers(msg);
            if (args.contains("headers") && args["headers"].is_array()) {
                for (const auto& pair : args["headers"]) {
                    // A malformed pair is skipped without an error; the remaining headers are
                    // still sent.
                    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() ||
                        !pair[1].is_string()) {
                        continue;
                    }
                    std::string name = pair[0].get<std::string>();
                    std::string value = pair[1].get<std::string>();
                    if (g_ascii_strcasecmp(name.c_str(), "cookie") == 0 ||
                        g_ascii_strcasecmp(name.c_str(), "host") == 0) {
                        continue;  // the jar and the address decide these
                    }
                    // Held back until the body is set, since the type is given together with the
                    // bytes. Without a body it is not sent at all.
                    if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0) {
                        content_type = value;
                        continue;
                    }
                    soup_message_headers_append(request_headers, name.c_str(), value.c_str());
                }
            }
            // An empty string still counts as a body; only a missing or non-string one leaves this
            // unset. The message keeps its own reference on the bytes.
            if (body) {
                GBytes* bytes = g_bytes_new(body->data(), body->size());
                soup_message_set_request_body_from_bytes(
                    msg, content_type.empty() ? "text/plain;charset=UTF-8" : content_type.c_str(),
                    bytes);
                g_bytes_unref(bytes);
            }
            GError* error = nullptr;
            GBytes* response = soup_session_send_and_read(session_, msg, cancellable, &error);
            if (response == nullptr) {
                std::string text = error ? error->message : "request failed";
                // Both the text and the kind of error must be read before g_clear_error frees it.
                bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
                g_clear_error(&error);
                throw std::runtime_error(cancelled ? "Request cancelled" : text);
            }
            std::unique_ptr<GBytes, decltype(&g_bytes_unref)> response_owned(response,
                                                                             g_bytes_unref);
            guint status = soup_message_get_status(msg);
            SoupMessageHeaders* response_headers = soup_message_get_response_headers(msg);
            const char* location = soup_message_headers_get_one(response_headers, "Location");
            // 304 lies in the 3xx range but answers a conditional request and leads nowhere. It
            // goes back to the page as it is, as does a 3xx without a Location.
            if (SOUP_STATUS_IS_REDIRECTION(status) && location != nullptr && status != 304) {
                if (hop >= kMaxRedirects) {
                    throw std::runtime_error("too many redirects");
                }
                GError* resolve_error = nullptr;
                // Location may be relative: from the path /a/b, "c" leads to /a/c. An absolute one
                // replaces the whole address.
                gchar* next =
                    g_uri_resolve_relative(url.c_str(), location, G_URI_FLAGS_NONE, &resolve_error);
                if (next == nullptr) {
                    g_clear_error(&resolve_error);
                    throw std::runtime_error("invalid redirect");
                }
                url = next;
                g_free(next);
                // After 303, or a POST answered with 301 or 302, the next request is a GET without
                // the body. Otherwise method and body are repeated: a PUT answered with 302 stays
                // a PUT, and 307 repeats a POST.
                if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
                    method = "GET";
                    body.reset();
                }
                continue;
            }
            Json headers = Json::array();
            SoupMessageHeadersIter iter;
            soup_message_headers_iter_init(&iter, response_headers);
            const char* name;
            const char* value;
            while (soup_message_headers_iter_next(&iter, &name, &value)) {
                // Cookies stay in the jar and are not shown to the page. Other headers go out as
                // [name, value] pairs, so a repeated name keeps its separate values.
                if (g_ascii_strcasecmp(name, "set-cookie") != 0) {
                    headers.push_back({name, value});
                }
            }
            gsize size = 0;
            // GLib may give a null pointer for an empty answer, hence the fallback to "" below.
            const char* data = static_cast<const char*>(g_bytes_get_data(response, &size));
            const char* reason = soup_message_get_reason_phrase(msg);
            return Json{{"status", status},
                        {"statusText", reason ? reason : ""},
                        {"url", url},
                        {"headers", std::move(headers)},
                        {"body", std::string(data ? data : "", size)}};
        }
    }

    // Makes the waiting fetch fail with "Request cancelled". An unknown or finished id does
    // nothing, nor does a missing one, since fetch never stores the empty key.
    void cancel(const Json& args) {
        std::string id = args.contains("id") ? args["id"].dump() : std::string();
        std::lock_guard lock(mutex_);
        if (auto found = pending_.find(id); found != pending_.end()) {
            g_cancellable_cancel(found->second);
        }
    }

  private:
    std::vector<std::string> scope_;
    std::string jar_path_;
    SoupSession* session_ = nullptr;
    std::mutex mutex_;
    // Borrowed pointers, guarded by mutex_; the reference belongs to the running fetch.
    std::map<std::string, GCancellable*> pending_;
};

}  // namespace

// The handlers and each queued job share ownership of the service, so it outlives a fetch still
// running. The fetch blocks and therefore goes to the pool with its own copy of the call; the
// cancel runs directly and need not wait for a free worker.
void install_http(App& app) {
    auto service = std::make_shared<HttpService>(app.config());
    app.add_operation("http|fetch", [service](App& app, Invocation& call) {
        app.pool().submit([service, call]() mutable {
            try {
                call.responder->resolve(service->fetch(call.args));
            } catch (const std::exception& e) {
                call.responder->reject(e.what());
            }
        });
    });
    app.add_operation("http|fetch_cancel", [service](App&, Invocation& call) {
        service->cancel(call.args);
        call.responder->resolve(nullptr);
    });
}

}  // namespace orvane::shell
