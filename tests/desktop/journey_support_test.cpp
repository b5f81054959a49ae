// The journey tests' and the dictation benchmark's own calls to the fakes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "support/journey.h"

namespace {

using orvane::testing::journey::http_json;
using orvane::testing::journey::Json;

// A server on the loopback interface that answers every request with
// {"answered":true}, on a thread of its own.
class LoopbackServer {
  public:
    LoopbackServer() {
        // Port 0, left by the zeroed address, makes the kernel pick a free port, so parallel runs
        // do not collide. getsockname then writes the chosen port back into the address for the
        // URL.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("the loopback server cannot listen");
        }
        url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        // Started last: the socket already listens, so a client that connects before the first
        // accept waits in the backlog, and serve() finds its descriptor set.
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        shutdown(fd_, SHUT_RDWR);  // wakes the accept
        // Joined before the close, because serve() uses the descriptor until accept fails.
        thread_.join();
        close(fd_);
    }
    // The thread holds this object's address, so the object must stay where it was built.
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    const std::string& url() const { return url_; }

  private:
    void serve() {
        // Clients are served one at a time; a failed accept, as after the destructor's shutdown,
        // ends the loop and the thread.
        for (int client; (client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            std::string request;
            char buffer[1024];
            ssize_t n = 0;
            // The headers may come in several pieces, so reading goes on until the blank line that
            // ends them, or until the client closes or a read fails.
            while (request.find("\r\n\r\n") == std::string::npos &&
                   (n = read(client, buffer, sizeof buffer)) > 0) {
                request.append(buffer, static_cast<std::size_t>(n));
            }
            // Content-Length counts the bytes of {"answered":true}, 17, and must change with the
            // body.
            const std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 17\r\n"
                "Connection: close\r\n\r\n{\"answered\":true}";
            ssize_t written = write(client, answer.data(), answer.size());
            (void)written;
            close(client);
        }
    }

    int fd_ = -1;
    std::string url_;
    std::thread thread_;
};

// A proxy named in the environment, as many users' shells set one, for the
// length of a test.
class ProxyInEnvironment {
  public:
    // Only the pointer is kept, so the name must outlive this object; the string literals passed
    // as test parameters do.
    explicit ProxyInEnvironment(const char* variable) : variable_(variable) {
        setenv(variable_, "http://127.0.0.1:9", 1);  // the discard port: nothing listens
    }
    ~ProxyInEnvironment() { unsetenv(variable_); }
    ProxyInEnvironment(const ProxyInEnvironment&) = delete;
    ProxyInEnvironment& operator=(const ProxyInEnvironment&) = delete;

  private:
    const char* variable_;
};

class HttpJson : public testing::TestWithParam<const char*> {};

TEST_P(HttpJson, ReachesALoopbackServerWithAProxyInTheEnvironment) {
    LoopbackServer server;
    // A request sent through this proxy would not reach the server, so the expected answer shows a
    // direct connection.
    ProxyInEnvironment proxy(GetParam());
    Json answer;
    ASSERT_NO_THROW(answer = http_json("GET", server.url() + "/__fake/requests"));
    EXPECT_EQ(answer, Json({{"answered", true}}));
}

// Environment names are case-sensitive, so each spelling gets its own run.
INSTANTIATE_TEST_SUITE_P(Variables, HttpJson, testing::Values("http_proxy", "HTTP_PROXY"));

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
