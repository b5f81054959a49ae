// HTTP fetch for the pages: scope checks on parsed addresses and on every
// redirect, and the persistent cookie jar.
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <thread>

#include "config.h"
#include "shell/app.h"
#include "shell/scope.h"
#include "shell/services.h"

namespace {

using orvane::shell::Json;
using orvane::shell::url_in_scope;

TEST(Scope, ComparesParsedOriginsNotTextPrefixes) {
    const std::vector<std::string> scope = {"https://api.orvane.app/*"};
    struct Case {
        const char* url;
        bool inside;
    } cases[] = {
        {"https://api.orvane.app/trpc/a.b?batch=1", true},
        {"https://API.orvane.app:443/x", true},
        {"https://api.orvane.app", true},
        {"https://api.orvane.app.evil.example/x", false},
        {"https://api.orvane.app@evil.example/x", false},
        {"https://user@api.orvane.app/x", false},
        {"http://api.orvane.app/x", false},
        {"https://api.orvane.app:8443/x", false},
        {"https://evil.example/https://api.orvane.app/", false},
        {"not a url", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(url_in_scope(c.url, scope), c.inside) << c.url;
    }
}

// A small back-end on loopback, served from its own thread.
class Server {
  public:
    // Blocks until the serving thread has bound its port, so port() and origin() are valid as soon
    // as the object exists. The thread starts in the body, not in an initialiser, because thread_
    // is declared before the mutex and the condition variable that serve() uses.
    Server() {
        ready_ = false;
        thread_ = std::thread([this] { serve(); });
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return ready_; });
    }
    // The join comes before the members go away: serve() and handle() use them through this until
    // the loop has ended.
    ~Server() {
        g_main_loop_quit(loop_);
        thread_.join();
    }
    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    void serve() {
        // The context must be the thread default before the server listens, since libsoup attaches
        // its sources to the default of the calling thread. Requests are then handled here and
        // need no loop on the test's thread.
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        SoupServer* server = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(server, nullptr, &Server::handle, this, nullptr);
        GError* error = nullptr;
        soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
        GSList* uris = soup_server_get_uris(server);
        port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        {
            // loop_ and port_ are written before this lock is taken, so the constructor sees both
            // once it finds ready_ true. Its wait tests the flag, so a notification sent before it
            // starts waiting is not lost.
            std::lock_guard lock(mutex_);
            ready_ = true;
        }
        cv_.notify_all();
        g_main_loop_run(loop_);
        g_object_unref(server);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // Runs on the serving thread, with the Server as user data because libsoup takes a plain
    // function. Each path is a fixed behaviour for one kind of test, and an unknown path answers
    // 404.
    static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                       gpointer data) {
        auto* self = static_cast<Server*>(data);
        SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
        std::string p = path;
        if (p == "/login") {
            soup_message_headers_append(out, "Set-Cookie", "session=abc123; Path=/; HttpOnly");
            soup_server_message_set_status(msg, 200, nullptr);
        } else if (p == "/whoami") {
            // The body repeats the Cookie header as received, or is empty without one, so a test
            // can read from the page's side what was sent.
            const char* cookie = soup_message_headers_get_one(
                soup_server_message_get_request_headers(msg), "Cookie");
            std::string body = cookie ? cookie : "";
            soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, body.data(),
                                             body.size());
            soup_server_message_set_status(msg, 200, nullptr);
        } else if (p == "/echo") {
            SoupMessageBody* in = soup_server_message_get_request_body(msg);
            GBytes* bytes = soup_message_body_flatten(in);
            gsize size = 0;
            const char* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            // The body is copied into the string before the bytes are released. An empty request
            // body may give a null pointer, hence the fallback with size 0. A POST of {"a":1}
            // comes back as POST {"a":1}.
            std::string body = std::string(soup_server_message_get_method(msg)) + " " +
                               std::string(text ? text : "", size);
            g_bytes_unref(bytes);
            soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, body.data(),
                                             body.size());
            soup_server_message_set_status(msg, 200, nullptr);
        } else if (p == "/redirect-in") {
            soup_message_headers_append(out, "Location", "/whoami");
            soup_server_message_set_status(msg, 302, nullptr);
        } else if (p == "/redirect-out") {
            // The port and path are those of this same server, so only the host name sets this
            // target apart from an allowed one.
            std::string target = "http://localhost:" + std::to_string(self->port_) + "/whoami";
            soup_message_headers_append(out, "Location", target.c_str());
            soup_server_message_set_status(msg, 302, nullptr);
        } else {
            soup_server_message_set_status(msg, 404, nullptr);
        }
    }

    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool ready_;
};

class HttpTest : public ::testing::Test {
  protected:
    // server_ is already listening here, as members are constructed before SetUp runs. The
    // back-end variable is set only around the building of the configuration, so it does not stay
    // behind for later tests. The process id keeps the data directories of parallel test processes
    // apart.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("orvane-http-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        setenv("XDG_DATA_HOME", dir_.c_str(), 1);
        setenv("ORVANE_BACKEND_URL", server_.origin().c_str(), 1);
        auto config = orvane::run::inner();
        unsetenv("ORVANE_BACKEND_URL");
        orvane::shell::Builder builder;
        builder.service("http fetch", orvane::shell::install_http);
        app_ = builder.build(std::move(config));
    }
    void TearDown() override {
        // The app goes first, while its data directory and the server still exist.
        app_.reset();
        std::filesystem::remove_all(dir_);
    }

    // Turns the asynchronous command into a blocking call. The pair holds the success flag and
    // either the parsed answer or the error text as a JSON string. An empty base means the test's
    // own server, and the url key replaces one given in extra.
    std::pair<bool, Json> fetch(const std::string& path, Json extra = Json::object(),
                                std::string base = {}) {
        Json args = std::move(extra);
        args["url"] = (base.empty() ? server_.origin() : base) + path;
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<std::pair<bool, std::string>> answer;
        orvane::shell::Invocation call;
        call.command = "plugin:http|fetch";
        call.args = args;
        call.window = "main";
        call.responder = std::make_shared<orvane::shell::Responder>([&](bool ok, std::string text) {
            // Notifying with the lock held keeps the waiter from returning, and destroying these
            // locals, before notify_all is done.
            std::lock_guard lock(mutex);
            answer.emplace(ok, std::move(text));
            cv.notify_all();
        });
        app_->invoke(std::move(call));
        std::unique_lock lock(mutex);
        // The predicate also covers an answer given during invoke itself, before the wait begins.
        // After ten seconds the call reports a failure instead of hanging the test run.
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return answer.has_value(); });
        if (!answer) {
            return {false, "no answer"};
        }
        return {answer->first, answer->first ? Json::parse(answer->second) : Json(answer->second)};
    }

    Server server_;
    std::filesystem::path dir_;
    std::unique_ptr<orvane::shell::App> app_;
};

TEST_F(HttpTest, KeepsTheSessionCookieInAPrivateJar) {
    auto [ok, login] = fetch("/login");
    ASSERT_TRUE(ok) << login;
    EXPECT_EQ(login["status"], 200);
    // The page never sees the cookie itself...
    for (const auto& header : login["headers"]) {
        // Each header is an array with its name first.
        EXPECT_NE(header[0].get<std::string>(), "Set-Cookie");
    }
    // ...but it travels with the next request, and the jar file is 0600.
    auto [ok2, who] = fetch("/whoami");
    ASSERT_TRUE(ok2);
    // Only the name and value go back to the server; Path and HttpOnly are instructions to the
    // client.
    EXPECT_EQ(who["body"], "session=abc123");
    struct stat info {};
    ASSERT_EQ(stat((dir_ / "app.orvane.desktop" / "cookies.txt").c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions for owner, group and others.
    EXPECT_EQ(info.st_mode & 0777, 0600);
}

TEST_F(HttpTest, SendsBodiesAndFollowsRedirectsOnlyInsideTheScope) {
    // The echo shows in one string that both the method and the body arrived unchanged.
    auto [ok, echo] = fetch("/echo", Json{{"method", "POST"},
                                          {"headers", {{"content-type", "application/json"}}},
                                          {"body", "{\"a\":1}"}});
    ASSERT_TRUE(ok) << echo;
    EXPECT_EQ(echo["body"], "POST {\"a\":1}");

    auto [in_ok, in] = fetch("/redirect-in");
    ASSERT_TRUE(in_ok) << in;
    EXPECT_EQ(in["status"], 200);
    // The answer carries the final address, with the relative Location resolved against the first
    // one, not the address that was asked for.
    EXPECT_EQ(in["url"], server_.origin() + "/whoami");

    // localhost is another origin than 127.0.0.1: refused before any request.
    auto [out_ok, out] = fetch("/redirect-out");
    EXPECT_FALSE(out_ok);
    // Checking the text tells a scope refusal from the "no answer" of a timeout, which also has a
    // false flag.
    EXPECT_NE(out.get<std::string>().find("url not allowed"), std::string::npos) << out;

    // The same foreign origin, this time asked for directly, so the first address is checked as
    // well as the redirects.
    auto [far_ok, far] =
        fetch("/whoami", Json::object(), "http://localhost:" + std::to_string(server_.port()));
    EXPECT_FALSE(far_ok);
}

}  // namespace
