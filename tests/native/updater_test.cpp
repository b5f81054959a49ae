// The self-updater against the loopback update feed: a good update replaces
// the executable; every bad answer (tampered file, wrong key, a replayed old
// release, another platform's file, a file this machine cannot run, a
// redirect or address off https, a feed or a download without end, headers
// sent slowly, a server error, a stalled download, a length other than the
// announced one) leaves it byte-identical with the reason, and what can be
// refused before the download is refused before it. Quitting cancels a check
// or a download at once. Also the version order, the feed address, the
// address rule, the limits and the clean-up of unfinished downloads.
#include "updater/updater.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "support/eventually.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"
#include "support/text_io.h"
#include "updater/feed.h"
#include "updater/trial.h"
#include "updater/version.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using orvane::testing::loopback_session;
using orvane::testing::read_file;
using orvane::testing::SessionPtr;
using namespace orvane::updater;

// The fake update feed as a child process, stopped when dropped.
class Feed {
  public:
    explicit Feed(const fs::path& artefact) {
        std::string script = std::string(ORVANE_SOURCE_DIR) + "/tests/fakes/update-feed/server.mjs";
        std::vector<std::string> args = {"node",      script, "--artefact", artefact.string(),
                                         "--version", "0.9.1"};
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        int out = -1;
        GError* error = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                      nullptr, &pid_, nullptr, &out, nullptr, &error)) {
            g_clear_error(&error);
            return;
        }
        FILE* lines = fdopen(out, "r");
        char line[4096] = {};
        if (std::fgets(line, sizeof line, lines) != nullptr) {
            hello = Json::parse(line, nullptr, false);
        }
        std::fclose(lines);
    }
    ~Feed() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Json hello;

  private:
    GPid pid_ = 0;
};

Json http_json(const std::string& method, const std::string& url, const Json& body = {}) {
    SessionPtr session = loopback_session();
    std::unique_ptr<SoupMessage, decltype(&g_object_unref)> msg(
        soup_message_new(method.c_str(), url.c_str()), g_object_unref);
    if (!body.is_null()) {
        std::string text = body.dump();
        GBytes* bytes = g_bytes_new(text.data(), text.size());
        soup_message_set_request_body_from_bytes(msg.get(), "application/json", bytes);
        g_bytes_unref(bytes);
    }
    GBytes* answer = soup_session_send_and_read(session.get(), msg.get(), nullptr, nullptr);
    if (answer == nullptr) {
        return nullptr;
    }
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(answer, &size));
    Json parsed = Json::parse(std::string(data, size), nullptr, false);
    g_bytes_unref(answer);
    return parsed;
}

TEST(UpdaterVersion, OrdersBySemanticVersionRules) {
    struct Case {
        const char* lower;
        const char* higher;
    } cases[] = {
        {"0.9.0", "0.9.1"},         {"0.9.9", "0.10.0"},           {"0.9.0", "1.0.0"},
        {"1.0.0-rc.1", "1.0.0"},    {"1.0.0-alpha", "1.0.0-beta"}, {"1.0.0-rc.2", "1.0.0-rc.10"},
        {"1.0.0-1", "1.0.0-alpha"}, {"1.0.0-rc", "1.0.0-rc.1"},
    };
    for (const auto& c : cases) {
        auto lower = parse_version(c.lower);
        auto higher = parse_version(c.higher);
        ASSERT_TRUE(lower && higher) << c.lower << " " << c.higher;
        EXPECT_LT(*lower, *higher) << c.lower << " < " << c.higher;
    }
    EXPECT_EQ(*parse_version("v1.2.3+build.7"), *parse_version("1.2.3"));
    for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b"}) {
        EXPECT_FALSE(parse_version(bad)) << bad;
    }
}

TEST(UpdaterFeed, AddressFillsTheThreePlaceholders) {
    EXPECT_EQ(feed_address("https://releases.example/{{target}}/{{arch}}/{{current_version}}",
                           "linux", "x86_64", "0.9.0"),
              "https://releases.example/linux/x86_64/0.9.0");
}

TEST(UpdaterFeed, OnlyHttpsOrLoopbackHttpBeforeAnyHttpsAddress) {
    struct Case {
        const char* url;
        bool after_https;
        bool fetched;
    } cases[] = {
        {"https://releases.example/linux/x86_64/0.9.0", false, true},
        {"https://releases.example/linux/x86_64/0.9.0", true, true},
        {"http://127.0.0.1:8080/linux/x86_64/0.9.0", false, true},
        {"http://localhost:8080/download/orvane", false, true},
        {"http://[::1]:8080/download/orvane", false, true},
        // Once a chain has been on https, plain http is refused even on this machine.
        {"http://127.0.0.1:8080/download/orvane", true, false},
        {"http://localhost/download/orvane", true, false},
        {"http://releases.example/download/orvane", false, false},
        {"http://127.0.0.1.example/download/orvane", false, false},
        {"ftp://releases.example/orvane", false, false},
        {"file:///tmp/orvane", false, false},
        {"not an address", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!address_refusal(c.url, c.after_https).has_value(), c.fetched)
            << c.url << (c.after_https ? " after https" : "");
    }
}

TEST(UpdaterLimits, TheFeedTheDownloadAndTheTrialHaveTheirCapsAndDeadlines) {
    const Limits limits;
    EXPECT_EQ(limits.feed_bytes, 256u * 1024);
    EXPECT_EQ(limits.feed_time, std::chrono::seconds(60));
    EXPECT_EQ(limits.download_bytes, 256ull * 1024 * 1024);
    EXPECT_EQ(limits.download_time, std::chrono::seconds(60));
    EXPECT_EQ(limits.download_rate, 64u * 1024);
    EXPECT_EQ(limits.trial_time, std::chrono::seconds(30));
}

TEST(UpdaterFeed, TheArtefactNamesThePlatformAndTheArchitecture) {
    EXPECT_EQ(artefact_name("linux", "x86_64"), "orvane-linux-x86_64");
    EXPECT_EQ(artefact_name("linux", "aarch64"), "orvane-linux-aarch64");
}

TEST(UpdaterFeed, AnswersWithoutAReleaseForThisPlatformAreRefused) {
    EXPECT_TRUE(std::holds_alternative<std::string>(parse_feed("[]", "linux-x86_64")));
    EXPECT_TRUE(std::holds_alternative<std::string>(parse_feed(
        R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
        "linux-x86_64")));
    auto top =
        parse_feed(R"({"version":"1.0.0","notes":"n","url":"u","signature":"s"})", "linux-x86_64");
    ASSERT_TRUE(std::holds_alternative<Release>(top));
    EXPECT_EQ(std::get<Release>(top).url, "u");
}

// 200 KiB that start as a program of this machine does: the ELF header of
// this test's own executable.
std::string program_bytes() {
    std::string bytes(200 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((i * 7919) & 0xff);
    }
    std::string own = read_file("/proc/self/exe");
    bytes.replace(0, 64, own.substr(0, 64));
    return bytes;
}

// A release of `stub`'s build, grown to 200 KiB so that the download takes
// more than one piece: bytes after a program's last section change nothing.
std::string release_bytes(const char* stub = ORVANE_RELEASE_ANSWERS) {
    std::string bytes = read_file(stub);
    bytes.resize(std::max<std::size_t>(bytes.size(), 200 * 1024), '\0');
    return bytes;
}

// The feed, serving `new_program` as the update; the installed program is
// another file in a folder of its own.
class UpdaterAgainstFeed : public ::testing::Test {
  protected:
    void SetUp() override {
        new_program_ = dir_.path() / "new-program";
        std::ofstream(new_program_, std::ios::binary) << release_bytes();
        fs::create_directories(dir_.path() / "install");
        installed_ = dir_.path() / "install" / "orvane";
        std::ofstream(installed_, std::ios::binary) << "#!/bin/sh\necho old program\n";
        chmod(installed_.c_str(), 0751);
        feed_ = std::make_unique<Feed>(new_program_);
        ASSERT_TRUE(feed_->hello.is_object()) << "the fake update feed did not start";
        url_ = feed_->hello["url"];
        pubkey_ = feed_->hello["pubkey"];
    }

    void mode(const std::string& m) { http_json("POST", url_ + "/__fake/mode", {{"mode", m}}); }

    // Small limits, so that the endless cases end soon.
    static Limits test_limits() {
        Limits limits;
        limits.feed_bytes = 64 * 1024;
        limits.download_bytes = 1024 * 1024;
        limits.download_time = std::chrono::seconds(2);
        limits.download_rate = 1024 * 1024;
        return limits;
    }

    Settings settings(std::string pubkey = {}, std::string running = "0.9.0") {
        return Settings{url_ + "/{{target}}/{{arch}}/{{current_version}}",
                        pubkey.empty() ? pubkey_ : pubkey,
                        running,
                        "linux",
                        "x86_64",
                        installed_,
                        test_limits()};
    }

    Updater updater(std::string pubkey = {}, std::string running = "0.9.0") {
        return Updater(settings(pubkey, running),
                       soup_transport("test", std::chrono::seconds(stall_seconds_)));
    }

    // Whether the file was asked for.
    bool downloaded() {
        for (const auto& request : http_json("GET", url_ + "/__fake/requests")) {
            if (request.value("path", "") == "/download/orvane") {
                return true;
            }
        }
        return false;
    }

    // Checks and installs; answers the error text, or "" when installed.
    std::string check_and_install(Updater&& u, std::vector<std::string>* events = nullptr) {
        try {
            auto offer = u.check();
            if (!offer) {
                return "nothing new";
            }
            Progress progress{[&](std::optional<std::uint64_t> length) {
                                  if (events) {
                                      events->push_back(length
                                                            ? "started " + std::to_string(*length)
                                                            : "started");
                                  }
                              },
                              [&](std::size_t) {
                                  if (events && events->back() != "progress") {
                                      events->push_back("progress");
                                  }
                              }};
            u.download(*offer, progress)->install();
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    // Only the installed program is in its folder: nothing left half-written.
    std::vector<std::string> install_folder() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(installed_.parent_path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    orvane::testing::TempDir dir_;
    fs::path new_program_;
    fs::path installed_;
    std::unique_ptr<Feed> feed_;
    std::string url_;
    std::string pubkey_;
    // The stall limit: long enough that a loaded machine never looks stalled,
    // but for the tests of a stall.
    int stall_seconds_ = 30;
};

// The program that ran before is kept beside the new one, until the new one
// has started once.
TEST_F(UpdaterAgainstFeed, AGoodUpdateReplacesTheExecutableKeepingItsModeAndThePreviousOne) {
    const std::string before = read_file(installed_);
    std::vector<std::string> events;
    EXPECT_EQ(check_and_install(updater(), &events), "");
    EXPECT_EQ(read_file(installed_), read_file(new_program_));
    struct stat st {};
    ASSERT_EQ(stat(installed_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(events, (std::vector<std::string>{"started 204800", "progress"}));
    EXPECT_EQ(install_folder(), (std::vector<std::string>{".orvane.previous", "orvane"}));
    EXPECT_TRUE(read_file(installed_.parent_path() / ".orvane.previous") == before);
    Json requests = http_json("GET", url_ + "/__fake/requests");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0]["path"], "/linux/x86_64/0.9.0");
}

TEST_F(UpdaterAgainstFeed, WithoutAContentLengthTheUpdateStillInstalls) {
    mode("no-length");
    std::vector<std::string> events;
    EXPECT_EQ(check_and_install(updater(), &events), "");
    EXPECT_EQ(read_file(installed_), read_file(new_program_));
    EXPECT_EQ(events.front(), "started");
}

TEST_F(UpdaterAgainstFeed, NothingNewAndTheCriticalNotesComeFromTheFeed) {
    // The running version, or an older one, is nothing new rather than a failure.
    for (const char* m : {"none", "same", "downgrade"}) {
        mode(m);
        EXPECT_FALSE(updater().check()) << m;
    }
    mode("critical");
    auto offer = updater().check();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->version, "0.9.1");
    EXPECT_EQ(Json::parse(offer->notes)["critical"], true);
    EXPECT_EQ(offer->install_blocked, "");
}

TEST_F(UpdaterAgainstFeed, EveryBadAnswerLeavesTheInstalledProgramUntouched) {
    struct Case {
        const char* mode;
        const char* running;
        const char* error;
        bool fetches_the_file;
        int stall_seconds = 30;
    } cases[] = {
        {"tampered", "0.9.0", "signature verification failed", true},
        {"wrong-key", "0.9.0", "the signature was made with another key", false},
        // A genuine older release and its genuine signature, offered as a newer one.
        {"replay", "0.9.2", "refused update 9.9.9: its signature is for version 0.9.1", false},
        {"replay", "0.9.0", "refused update 9.9.9: its signature is for version 0.9.1", false},
        {"bare-comment", "0.9.0", "refused update 0.9.1: its signature names no version", false},
        // A genuine release of the offered version, signed for another platform's file.
        {"other-platform", "0.9.0",
         "refused update 0.9.1: its signature is for orvane-linux-aarch64, not "
         "orvane-linux-x86_64",
         false},
        {"error", "0.9.0", "the update feed answered HTTP 500", false},
        {"redirect", "0.9.0",
         "refused a redirect to http://updates.example.invalid/linux/x86_64/0.9.0: updates come "
         "over https only",
         false},
        {"http-download", "0.9.0",
         "refused the address http://updates.example.invalid/download/orvane: updates come over "
         "https only",
         false},
        {"redirect-download", "0.9.0",
         "refused a redirect to http://updates.example.invalid/download/orvane: updates come over "
         "https only",
         true},
        {"huge-feed", "0.9.0", "the update feed's answer is larger than 64 KiB", false},
        {"endless", "0.9.0", "download larger than 1048576 bytes", true},
        {"stall", "0.9.0", "download stalled: no data for 1 s", true, 1},
    };
    const std::string before = read_file(installed_);
    for (const auto& c : cases) {
        http_json("DELETE", url_ + "/__fake/requests");
        mode(c.mode);
        stall_seconds_ = c.stall_seconds;
        EXPECT_EQ(check_and_install(updater({}, c.running)), c.error) << c.mode;
        EXPECT_TRUE(read_file(installed_) == before) << c.mode;
        EXPECT_EQ(install_folder(), std::vector<std::string>{"orvane"}) << c.mode;
        EXPECT_EQ(downloaded(), c.fetches_the_file) << c.mode;
    }
}

TEST_F(UpdaterAgainstFeed, ADownloadThatOutlastsItsDeadlineEnds) {
    // One byte a second never looks stalled; the deadline for the announced
    // size (2 s here) ends it, before the 5 s stall limit could.
    stall_seconds_ = 5;
    mode("slow");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(check_and_install(updater()), "download did not finish in time");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(install_folder(), std::vector<std::string>{"orvane"});
}

TEST_F(UpdaterAgainstFeed, ADownloadThatOnlyTricklesIsStalled) {
    // One byte a second, with all the time in the world: the trickle itself ends it.
    stall_seconds_ = 2;
    Settings s = settings();
    s.limits.download_time = std::chrono::seconds(600);
    mode("slow");
    auto start = std::chrono::steady_clock::now();
    Updater u(s, soup_transport("test", std::chrono::seconds(2)));
    EXPECT_EQ(check_and_install(std::move(u)), "download stalled: less than 16 KiB in 2 s");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(install_folder(), std::vector<std::string>{"orvane"});
}

// A server that sends its headers one byte every 5 s is never idle long
// enough to look stalled; the deadline, counted from the request's start,
// still ends the check or the download, and so frees the thread that waits.
TEST_F(UpdaterAgainstFeed, ADeadlineCoversConnectingAndTheHeadersToo) {
    struct Case {
        const char* mode;
        const char* error;
        bool fetches_the_file;
    } cases[] = {
        {"slow-headers", "the update feed did not answer in time", false},
        {"slow-headers-download", "download did not finish in time", true},
    };
    const std::string before = read_file(installed_);
    for (const auto& c : cases) {
        http_json("DELETE", url_ + "/__fake/requests");
        // "slow-headers-download" answers the check at once and slows the download only.
        mode(c.mode);
        Settings s = settings();
        s.limits.feed_time = std::chrono::seconds(2);
        s.limits.download_time = std::chrono::seconds(2);
        Updater u(s, soup_transport("test", std::chrono::seconds(30)));
        auto start = std::chrono::steady_clock::now();
        auto running = std::async(std::launch::async, [&] {
            try {
                auto offer = u.check();
                start = std::chrono::steady_clock::now();
                u.download(*offer, {})->install();
                return std::string();
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
        });
        // Without the deadline the headers would trickle in for ever.
        if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            u.cancel();
            ADD_FAILURE() << c.mode << ": still waiting after 60 s";
        }
        EXPECT_EQ(running.get(), c.error) << c.mode;
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.mode;
        EXPECT_TRUE(read_file(installed_) == before) << c.mode;
        EXPECT_EQ(install_folder(), std::vector<std::string>{"orvane"}) << c.mode;
        EXPECT_EQ(downloaded(), c.fetches_the_file) << c.mode;
    }
}

// The real transport, announcing a length `skew` bytes off the one the file has.
class MisannouncingTransport final : public Transport {
  public:
    MisannouncingTransport(std::shared_ptr<Transport> real, std::int64_t skew)
        : real_(std::move(real)), skew_(skew) {}
    FeedAnswer get(const std::string& url, std::size_t max_bytes,
                   Clock::time_point deadline) override {
        return real_->get(url, max_bytes, deadline);
    }
    void download(const std::string& url, Clock::time_point deadline,
                  const std::function<Clock::time_point(std::optional<std::uint64_t>)>& started,
                  const std::function<void(std::span<const std::uint8_t>)>& chunk) override {
        real_->download(
            url, deadline,
            [&](std::optional<std::uint64_t> length) {
                return started(length ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(
                                            static_cast<std::int64_t>(*length) + skew_))
                                      : length);
            },
            chunk);
    }
    void cancel() override { real_->cancel(); }

  private:
    std::shared_ptr<Transport> real_;
    std::int64_t skew_;
};

TEST_F(UpdaterAgainstFeed, AFileOfAnotherLengthThanAnnouncedIsRefused) {
    struct Case {
        std::int64_t skew;
        const char* error;
    } cases[] = {
        {1, "download size mismatch: 204801 bytes announced, 204800 received"},
        {-1, "download size mismatch: more than the 204799 bytes announced"},
    };
    const std::string before = read_file(installed_);
    for (const auto& c : cases) {
        Updater u(settings(), std::make_shared<MisannouncingTransport>(
                                  soup_transport("test", std::chrono::seconds(30)), c.skew));
        EXPECT_EQ(check_and_install(std::move(u)), c.error) << c.skew;
        EXPECT_TRUE(read_file(installed_) == before) << c.skew;
        EXPECT_EQ(install_folder(), std::vector<std::string>{"orvane"}) << c.skew;
    }
}

// An offer found while an older version ran, downloaded once the running
// version has caught up with it (or passed it): the download itself refuses
// it before fetching anything.
TEST_F(UpdaterAgainstFeed, TheDownloadRefusesAnOfferNotNewerThanTheRunningVersion) {
    auto offer = updater({}, "0.9.0").check();
    ASSERT_TRUE(offer);
    const std::string before = read_file(installed_);
    for (const char* running : {"0.9.1", "0.9.2"}) {
        Updater u = updater({}, running);
        try {
            u.download(*offer, {})->install();
            ADD_FAILURE() << running << ": installed";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(
                std::string(e.what()),
                std::string("refused update 0.9.1: not newer than the running version ") + running);
        }
        EXPECT_TRUE(read_file(installed_) == before) << running;
        EXPECT_FALSE(downloaded()) << running;
    }
}

// A release with the loader it names replaced by one this machine lacks.
std::string without_its_loader() {
    std::string bytes = release_bytes();
    const std::string loader = "/lib64/ld-linux-x86-64.so.2";
    auto at = bytes.find(loader);
    if (at != std::string::npos) {
        bytes.replace(at, loader.size(), "/lib64/ld-linux-x86-64.so.9");
    }
    return bytes;
}

// A genuinely signed file that is not a program this machine runs (a
// script, another architecture's, a 32-bit one) never replaces the program;
// nor does one of this machine's kind that does not start and answer the
// offered version (cut short, a shared library, a loader the machine lacks,
// a crash, a failure, another version): it is run once, after its signature
// was verified, and asked for its version.
TEST_F(UpdaterAgainstFeed, AGenuineFileThisMachineCannotRunIsRefused) {
    // No case here is about a stall: a loaded machine's slow feed is not one.
    stall_seconds_ = 30;
    // Cut where its code begins.
    std::string cut = release_bytes().substr(0, 4096);
    std::string script = "#!/bin/sh\necho new program\n";
    std::string other_machine = program_bytes();
    // e_machine: AArch64 instead of this machine's.
    other_machine[18] = static_cast<char>(183);
    other_machine[19] = 0;
    std::string other_class = program_bytes();
    other_class[4] = 1;  // ELFCLASS32
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"script", script, "refused update 0.9.1: it is not an ELF executable"},
        {"aarch64", other_machine,
         "refused update 0.9.1: it is a program for another architecture"},
        {"32-bit", other_class, "refused update 0.9.1: it is a 32-bit program"},
        {"cut at 4 KiB", cut, "refused update 0.9.1: it does not start: Segmentation fault"},
        {"shared library", read_file(ORVANE_RELEASE_LIBRARY),
         "refused update 0.9.1: it does not start: Segmentation fault"},
        {"missing loader", without_its_loader(),
         "refused update 0.9.1: it cannot be started: No such file or directory"},
        {"crashes", release_bytes(ORVANE_RELEASE_CRASHES),
         "refused update 0.9.1: it does not start: Segmentation fault"},
        {"fails", release_bytes(ORVANE_RELEASE_FAILS),
         "refused update 0.9.1: it ended with status 3 when asked for its version"},
        {"other version", release_bytes(ORVANE_RELEASE_OTHER_VERSION),
         "refused update 0.9.1: it answers version 0.9.2"},
    };
    ASSERT_NE(without_its_loader(), release_bytes()) << "the stub names no loader";
    const std::string before = read_file(installed_);
    for (const auto& c : cases) {
        fs::path artefact = dir_.path() / c.name;
        std::ofstream(artefact, std::ios::binary) << c.bytes;
        Feed feed(artefact);
        ASSERT_TRUE(feed.hello.is_object()) << c.name;
        url_ = feed.hello["url"];
        pubkey_ = feed.hello["pubkey"];
        EXPECT_EQ(check_and_install(updater()), c.error) << c.name;
        EXPECT_TRUE(read_file(installed_) == before) << c.name;
        EXPECT_EQ(install_folder(), std::vector<std::string>{"orvane"}) << c.name;
    }
}

// The transport holds a download to the deadline its start answers, not to
// the one for the headers: with that one an hour away and the answered one
// passed, a download still coming in ends at once.
TEST_F(UpdaterAgainstFeed, TheTransportKeepsTheDeadlineTheDownloadsStartAnswers) {
    mode("slow");
    auto transport = soup_transport("test", std::chrono::seconds(30));
    std::string error;
    try {
        transport->download(
            url_ + "/download/orvane", Clock::now() + std::chrono::hours(1),
            [](std::optional<std::uint64_t>) { return Clock::now() - std::chrono::seconds(1); },
            [](std::span<const std::uint8_t>) {});
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "download did not finish in time");
}

// Answers the feed itself, and keeps the deadlines a download is given: the
// one for the headers, and the one its start answers for the announced length.
class AnnouncingTransport final : public Transport {
  public:
    AnnouncingTransport(std::string feed, std::optional<std::uint64_t> length)
        : feed_(std::move(feed)), length_(length) {}
    FeedAnswer get(const std::string&, std::size_t, Clock::time_point) override {
        return {200, feed_};
    }
    void download(const std::string&, Clock::time_point deadline,
                  const std::function<Clock::time_point(std::optional<std::uint64_t>)>& started,
                  const std::function<void(std::span<const std::uint8_t>)>&) override {
        headers_deadline = deadline;
        whole_deadline = started(length_);
        throw std::runtime_error("download failed: the test ends it here");
    }
    void cancel() override {}

    Clock::time_point headers_deadline;
    Clock::time_point whole_deadline;

  private:
    std::string feed_;
    std::optional<std::uint64_t> length_;
};

// The headers come within 60 s of the request; the whole file within that
// plus one second for every 64 KiB it announces, or for the 256 MiB a file
// without a length may bring.
TEST_F(UpdaterAgainstFeed, TheDownloadsDeadlineGrowsWithTheAnnouncedSize) {
    mode("update");
    Json feed = http_json("GET", url_ + "/linux/x86_64/0.9.0");
    ASSERT_TRUE(feed.is_object());
    struct Case {
        std::optional<std::uint64_t> length;
        std::chrono::seconds more;
    } cases[] = {
        {64 * 1024 * 1024, std::chrono::seconds(1024)},
        {200 * 1024 * 1024, std::chrono::seconds(3200)},
        {std::nullopt, std::chrono::seconds(4096)},
    };
    for (const auto& c : cases) {
        Settings s = settings();
        s.limits = Limits{};
        auto transport = std::make_shared<AnnouncingTransport>(feed.dump(), c.length);
        Updater u(s, transport);
        auto offer = u.check();
        ASSERT_TRUE(offer);
        const auto asked = Clock::now();
        EXPECT_THROW(u.download(*offer, {}), std::runtime_error);
        EXPECT_GE(transport->headers_deadline, asked + std::chrono::seconds(60));
        EXPECT_LE(transport->headers_deadline, Clock::now() + std::chrono::seconds(60));
        EXPECT_EQ(transport->whole_deadline - transport->headers_deadline, c.more)
            << c.length.value_or(0);
        EXPECT_EQ(install_folder(), std::vector<std::string>{"orvane"});
    }
}

// Cancelling from another thread (the program quits) ends a check or a
// download within moments, and a cancelled updater starts nothing new.
TEST_F(UpdaterAgainstFeed, CancellingEndsACheckOrADownloadAtOnce) {
    stall_seconds_ = 30;
    const std::string before = read_file(installed_);
    for (const char* m : {"slow-feed", "slow", "slow-headers", "slow-headers-download"}) {
        mode(m);
        Updater u(settings(), soup_transport("test", std::chrono::seconds(30)));
        auto running =
            std::async(std::launch::async, [&] { return check_and_install(std::move(u)); });
        EXPECT_EQ(running.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout)
            << m;
        u.cancel();
        // Well before the 30 s stall limit would end it.
        ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready) << m;
        EXPECT_EQ(running.get(), "the update was cancelled") << m;
        EXPECT_TRUE(read_file(installed_) == before) << m;
        EXPECT_EQ(install_folder(), std::vector<std::string>{"orvane"}) << m;
        EXPECT_EQ(check_and_install(std::move(u)), "the update was cancelled") << m;
    }
}

TEST_F(UpdaterAgainstFeed, AnUnwritableFolderIsSaidAtTheCheckAndNothingIsFetched) {
    Settings s = settings();
    s.executable = "/proc/self/orvane";  // a folder no one may write to
    Updater u(s, soup_transport("test", std::chrono::seconds(30)));
    auto offer = u.check();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->install_blocked, "the folder /proc/self cannot be written to");
    EXPECT_THROW(
        {
            try {
                u.download(*offer, {});
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(
                    e.what(),
                    "cannot install the update: the folder /proc/self cannot be written to");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_FALSE(downloaded());
}

TEST_F(UpdaterAgainstFeed, AnInvalidConfiguredKeyRefusesBeforeDownloading) {
    EXPECT_EQ(check_and_install(updater("bm90IGEga2V5")), "invalid update public key");
    EXPECT_EQ(install_folder(), std::vector<std::string>{"orvane"});
}

// A clock that stands still until the test moves it. A wait returns when a
// descriptor has something to read, or once the test has moved the clock.
class HeldTimer final : public Timer {
  public:
    HeldTimer() : moved_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~HeldTimer() override { close(moved_); }

    Clock::time_point now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void wait(std::span<pollfd> fds, Clock::time_point until) override {
        {
            std::lock_guard lock(mutex_);
            waits_.push_back(until);
            if (now_ >= until) {
                return;
            }
        }
        changed_.notify_all();
        std::vector<pollfd> all(fds.begin(), fds.end());
        all.push_back({moved_, POLLIN, 0});
        poll(all.data(), all.size(), -1);
        std::uint64_t count = 0;
        [[maybe_unused]] auto n = read(moved_, &count, sizeof count);
        std::copy_n(all.begin(), fds.size(), fds.begin());
    }

    void advance(std::chrono::milliseconds by) {
        {
            std::lock_guard lock(mutex_);
            now_ += by;
        }
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = write(moved_, &one, sizeof one);
    }
    // Waits (with a bound, so that a broken build fails) until the trial has
    // waited `count` times; answers the deadline of the last of them.
    std::optional<Clock::time_point> waited(std::size_t count) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(30),
                               [&] { return waits_.size() >= count; })) {
            return std::nullopt;
        }
        return waits_.back();
    }
    Clock::time_point start() const { return Clock::time_point{} + std::chrono::hours(1); }

  private:
    int moved_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Clock::time_point now_ = start();
    std::vector<Clock::time_point> waits_;
};

// A trial of the release that never answers, with the clock held still.
class UpdaterTrial : public ::testing::Test {
  protected:
    void SetUp() override { setenv("ORVANE_STUB_PID_FILE", pid_file_.c_str(), 1); }
    void TearDown() override {
        // A trial still running (the test failed) ends before its result is dropped.
        trial_.cancel();
        unsetenv("ORVANE_STUB_PID_FILE");
    }

    // Starts the trial of the hanging release, whose outcome (or what it threw)
    // `running_` answers; returns once the trial waits and the release runs.
    void hang() {
        running_ = std::async(std::launch::async, [&]() -> std::string {
            try {
                return trial_.run(ORVANE_RELEASE_HANGS, "0.9.1", std::chrono::seconds(30))
                    .value_or("accepted");
            } catch (const std::exception& e) {
                return e.what();
            }
        });
        first_wait_ = timer_->waited(1);
        EXPECT_TRUE(first_wait_);
        EXPECT_TRUE(orvane::testing::eventually([&] { return release_running(); }));
    }

    // Whether the process the hanging release said it was is still there.
    bool release_running() {
        std::string text = read_file(pid_file_);
        return !text.empty() && kill(std::stoi(text), 0) == 0;
    }

    orvane::testing::TempDir dir_;
    fs::path pid_file_ = dir_.path() / "pid";
    std::shared_ptr<HeldTimer> timer_ = std::make_shared<HeldTimer>();
    Trial trial_{timer_};
    std::optional<Clock::time_point> first_wait_;
    std::future<std::string> running_;
};

// A release that never answers is given 30 s by the clock, not a moment
// less; then it is refused and killed. The releases that answer are never
// held by the clock: their trial ends when they do.
TEST_F(UpdaterTrial, AProgramThatDoesNotAnswerWithin30SecondsIsRefusedAndKilled) {
    hang();
    ASSERT_TRUE(first_wait_);
    EXPECT_EQ(*first_wait_, timer_->start() + std::chrono::seconds(30));
    timer_->advance(std::chrono::milliseconds(29999));
    ASSERT_TRUE(timer_->waited(2));
    EXPECT_EQ(running_.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_TRUE(release_running());
    timer_->advance(std::chrono::milliseconds(1));
    ASSERT_EQ(running_.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(running_.get(), "it did not answer its version within 30 s");
    EXPECT_FALSE(release_running());

    EXPECT_EQ(trial_.run(ORVANE_RELEASE_ANSWERS, "0.9.1", std::chrono::seconds(30)), std::nullopt);
    EXPECT_EQ(trial_.run(ORVANE_RELEASE_ANSWERS, "v0.9.1+build.7", std::chrono::seconds(30)),
              std::nullopt);
}

// Quitting ends a trial at once, kills its program, and no trial runs after.
TEST_F(UpdaterTrial, CancellingEndsATrialAndKillsItsProgram) {
    hang();
    trial_.cancel();
    ASSERT_EQ(running_.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(running_.get(), "the update was cancelled");
    EXPECT_FALSE(release_running());
    EXPECT_THROW(trial_.run(ORVANE_RELEASE_ANSWERS, "0.9.1", std::chrono::seconds(30)),
                 std::runtime_error);
}

// Quitting while the downloaded release is on trial ends the trial at once,
// and the program stays as it was.
TEST_F(UpdaterAgainstFeed, QuittingDuringTheTrialEndsItAndLeavesTheProgramAsItWas) {
    fs::path artefact = dir_.path() / "hangs";
    std::ofstream(artefact, std::ios::binary) << release_bytes(ORVANE_RELEASE_HANGS);
    Feed feed(artefact);
    ASSERT_TRUE(feed.hello.is_object());
    url_ = feed.hello["url"];
    pubkey_ = feed.hello["pubkey"];
    const std::string before = read_file(installed_);
    auto timer = std::make_shared<HeldTimer>();
    Updater u(settings(), soup_transport("test", std::chrono::seconds(30)), timer);
    auto running = std::async(std::launch::async, [&] { return check_and_install(std::move(u)); });
    ASSERT_TRUE(timer->waited(1)) << "the release was never tried";
    u.cancel();
    ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(running.get(), "the update was cancelled");
    EXPECT_TRUE(read_file(installed_) == before);
    EXPECT_EQ(install_folder(), std::vector<std::string>{"orvane"});
}

TEST(UpdaterCleanUp, UnfinishedDownloadsAreRemovedUnlessOneIsStillBeingWritten) {
    orvane::testing::TempDir dir;
    fs::path executable = dir.path() / "orvane";
    std::ofstream(executable) << "program";
    for (const char* name :
         {".orvane.update-Ab12Cd", ".orvane.update-Zz99Yy", ".orvane.update-long123",
          ".other.update-Ab12Cd", "orvane.update-Ab12Cd"}) {
        std::ofstream(dir.path() / name) << "half a download";
    }
    // A download in progress holds its file locked.
    int held = open((dir.path() / ".orvane.update-Zz99Yy").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    EXPECT_EQ(remove_stale_downloads(executable), 1);
    close(held);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left,
              (std::vector<std::string>{".orvane.update-Zz99Yy", ".orvane.update-long123",
                                        ".other.update-Ab12Cd", "orvane", "orvane.update-Ab12Cd"}));
}

}  // namespace
