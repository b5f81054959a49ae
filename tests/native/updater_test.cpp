// The self-updater against the loopback update feed: a good update replaces
// the executable; every bad answer (tampered file, wrong key, downgrade, a
// server error, a stalled download) leaves it byte-identical with the reason.
// Also the version order and the feed address.
#include "updater/updater.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>

#include "support/temp_dir.h"
#include "support/text_io.h"
#include "updater/feed.h"
#include "updater/version.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using orvane::testing::read_file;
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
    std::unique_ptr<SoupSession, decltype(&g_object_unref)> session(soup_session_new(),
                                                                    g_object_unref);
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

// The feed, serving `new_program` as the update; the installed program is
// another file in a folder of its own.
class UpdaterAgainstFeed : public ::testing::Test {
  protected:
    void SetUp() override {
        new_program_ = dir_.path() / "new-program";
        std::string bytes(200 * 1024, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>((i * 7919) & 0xff);
        }
        std::ofstream(new_program_, std::ios::binary) << bytes;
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

    Updater updater(std::string pubkey = {}) {
        Settings settings{url_ + "/{{target}}/{{arch}}/{{current_version}}",
                          pubkey.empty() ? pubkey_ : pubkey,
                          "0.9.0",
                          "linux",
                          "x86_64",
                          installed_};
        return Updater(settings, soup_transport("test", std::chrono::seconds(1)));
    }

    // Checks and installs; answers the error text, or "" when installed.
    std::string check_and_install(Updater u, std::vector<std::string>* events = nullptr) {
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
        return names;
    }

    orvane::testing::TempDir dir_;
    fs::path new_program_;
    fs::path installed_;
    std::unique_ptr<Feed> feed_;
    std::string url_;
    std::string pubkey_;
};

TEST_F(UpdaterAgainstFeed, AGoodUpdateReplacesTheExecutableKeepingItsMode) {
    std::vector<std::string> events;
    EXPECT_EQ(check_and_install(updater(), &events), "");
    EXPECT_EQ(read_file(installed_), read_file(new_program_));
    struct stat st {};
    ASSERT_EQ(stat(installed_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(events, (std::vector<std::string>{"started 204800", "progress"}));
    EXPECT_EQ(install_folder(), std::vector<std::string>{"orvane"});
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
    mode("none");
    EXPECT_FALSE(updater().check());
    mode("critical");
    auto offer = updater().check();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->version, "0.9.1");
    EXPECT_EQ(Json::parse(offer->notes)["critical"], true);
}

TEST_F(UpdaterAgainstFeed, EveryBadAnswerLeavesTheInstalledProgramUntouched) {
    struct Case {
        const char* mode;
        const char* error;
    } cases[] = {
        {"tampered", "signature verification failed"},
        {"wrong-key", "the signature was made with another key"},
        {"downgrade", "refused update 0.8.0: not newer than the running version 0.9.0"},
        {"error", "the update feed answered HTTP 500"},
        {"stall", "download stalled: no data for 1 s"},
    };
    const std::string before = read_file(installed_);
    for (const auto& c : cases) {
        mode(c.mode);
        EXPECT_EQ(check_and_install(updater()), c.error) << c.mode;
        EXPECT_EQ(read_file(installed_), before) << c.mode;
        EXPECT_EQ(install_folder(), std::vector<std::string>{"orvane"}) << c.mode;
    }
}

TEST_F(UpdaterAgainstFeed, AnInvalidConfiguredKeyRefusesBeforeDownloading) {
    EXPECT_EQ(check_and_install(updater("bm90IGEga2V5")), "invalid update public key");
    EXPECT_EQ(install_folder(), std::vector<std::string>{"orvane"});
}

}  // namespace
