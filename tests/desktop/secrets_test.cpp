// Provider keys in the real Secret Service of the test session
// (gnome-keyring): store, replace, read, delete, the failure texts, and a
// locked keyring whose unlock prompt the user cancels.
#include "secrets/secrets.h"

#include "secrets/keyring.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "config.h"
#include "dispatcher.h"
#include "support/eventually.h"
#include "support/keyring.h"
#include "support/text_io.h"

namespace {

using orvane::dispatcher::CommandError;
using orvane::shell::Json;
namespace secrets = orvane::secrets;

// Calls from the page, answered in any order.
struct Calls {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<bool, std::string>> answers;

    void invoke(orvane::shell::App& app, const char* command, Json args) {
        orvane::shell::Invocation invocation;
        invocation.command = command;
        invocation.args = std::move(args);
        invocation.window = "main";
        invocation.responder =
            std::make_shared<orvane::shell::Responder>([this](bool ok, std::string text) {
                std::lock_guard lock(mutex);
                answers.emplace_back(ok, std::move(text));
                cv.notify_all();
            });
        app.invoke(std::move(invocation));
    }
    bool wait_for(std::size_t count, std::chrono::seconds bound) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, bound, [&] { return answers.size() >= count; });
    }
};

// A command as the pages call it: its name.
using Body = const char*;

class Secrets : public ::testing::Test {
  protected:
    void SetUp() override {
        orvane::shell::Builder builder;
        builder.manage("Keyring",
                       std::make_shared<secrets::Keyring>(secrets::make_secret_service_store()));
        builder.commands(orvane::dispatcher::dispatch);
        app_ = builder.build(orvane::run::inner());
    }
    void TearDown() override {
        for (const auto& provider : {soniox_, other_}) {
            secrets::remove("app.orvane.desktop", provider);
        }
    }

    // Calls `body` as the page does and waits for its answer; a failure
    // throws CommandError with its text.
    Json call(Body body, Json args) {
        Calls calls;
        calls.invoke(*app_, body, std::move(args));
        if (!calls.wait_for(1, std::chrono::seconds(30))) {
            throw CommandError("no answer");
        }
        std::lock_guard lock(calls.mutex);
        const auto& [ok, text] = calls.answers.front();
        if (!ok) {
            throw CommandError(text);
        }
        return Json::parse(text);
    }

    std::string failure(Body body, Json args) {
        try {
            call(body, std::move(args));
        } catch (const CommandError& e) {
            return e.what();
        }
        return "no failure";
    }

    Json get(const std::string& provider) { return call("secrets_get", {{"provider", provider}}); }
    Json set(const std::string& provider, const std::string& value) {
        return call("secrets_set", {{"provider", provider}, {"value", value}});
    }
    Json del(const std::string& provider) {
        return call("secrets_delete", {{"provider", provider}});
    }

    // Providers of this run only, so that nothing else in the keyring is touched.
    const std::string run_ = std::to_string(getpid());
    const std::string soniox_ = "soniox-test-" + run_;
    const std::string other_ = "some provider/ü-" + run_;
    std::unique_ptr<orvane::shell::App> app_;
};

// What secret-tool, a separate client, finds under the two attributes.
std::string lookup_with_secret_tool(const std::string& account) {
    std::string command =
        "secret-tool lookup service app.orvane.desktop account '" + account + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        out.append(buffer, n);
    }
    pclose(pipe);
    return out;
}

TEST_F(Secrets, SetGetReplaceDeleteRoundTrip) {
    EXPECT_EQ(get(soniox_), nullptr);
    EXPECT_EQ(set(soniox_, "first-key"), nullptr);
    EXPECT_EQ(get(soniox_), "first-key");
    EXPECT_EQ(lookup_with_secret_tool(soniox_), "first-key");

    EXPECT_EQ(set(soniox_, "second key \"ü\" \xF0\x9F\x94\x91"), nullptr);
    EXPECT_EQ(get(soniox_), "second key \"ü\" \xF0\x9F\x94\x91");

    EXPECT_EQ(del(soniox_), nullptr);
    EXPECT_EQ(get(soniox_), nullptr);
    EXPECT_EQ(lookup_with_secret_tool(soniox_), "");
    // A missing item deletes as success, twice over.
    EXPECT_EQ(del(soniox_), nullptr);
    EXPECT_EQ(del(soniox_), nullptr);
}

TEST_F(Secrets, ProvidersAreSeparateAccounts) {
    EXPECT_EQ(set(soniox_, "a"), nullptr);
    EXPECT_EQ(set(other_, "b"), nullptr);
    EXPECT_EQ(get(soniox_), "a");
    EXPECT_EQ(get(other_), "b");
    EXPECT_EQ(del(other_), nullptr);
    EXPECT_EQ(get(soniox_), "a");
    EXPECT_EQ(get(other_), nullptr);
}

TEST_F(Secrets, EmptySecretReadsBackAsEmptyText) {
    EXPECT_EQ(set(soniox_, ""), nullptr);
    EXPECT_EQ(get(soniox_), "");
}

TEST_F(Secrets, SecretThatIsNotUtf8FailsTheRead) {
    secrets::Entry entry{"app.orvane.desktop", soniox_};
    ASSERT_EQ(secrets::write_secret(entry, "test", "bad \xFF\xFE bytes").status,
              secrets::Status::Ok);
    EXPECT_EQ(failure("secrets_get", {{"provider", soniox_}}), "Data is not UTF-8 encoded");
}

TEST_F(Secrets, EmptyOrNulProviderIsRefusedByEveryCommand) {
    const std::string empty = "Secret Service: Attribute user is invalid: cannot be empty";
    EXPECT_EQ(failure("secrets_get", {{"provider", ""}}), empty);
    EXPECT_EQ(failure("secrets_set", {{"provider", ""}, {"value", "v"}}), empty);
    EXPECT_EQ(failure("secrets_delete", {{"provider", ""}}), empty);

    // A NUL would cut the account short and address another provider's item.
    ASSERT_EQ(set(soniox_, "kept"), nullptr);
    const std::string nul =
        "Secret Service: Attribute user is invalid: cannot contain a NUL character";
    Json cut = soniox_ + std::string(1, '\0') + "x";
    EXPECT_EQ(failure("secrets_set", {{"provider", cut}, {"value", "v"}}), nul);
    EXPECT_EQ(failure("secrets_delete", {{"provider", cut}}), nul);
    EXPECT_EQ(get(soniox_), "kept");
}

using orvane::testing::cancel_unlock_prompt;
using orvane::testing::keyring_daemon;
using orvane::testing::lock_keyring;
using orvane::testing::open_prompts;
using orvane::testing::output_of;
using orvane::testing::unlock_keyring;

// Items of the account that the service holds locked, found without unlocking.
bool stored_locked(const std::string& account) {
    auto reply = output_of(
        "dbus-send --session --print-reply --dest=org.freedesktop.secrets "
        "/org/freedesktop/secrets org.freedesktop.Secret.Service.SearchItems "
        "dict:string:string:service,app.orvane.desktop,account," +
        account);
    // Two arrays: the unlocked items, then the locked ones.
    auto second = reply.find("array [", reply.find("array [") + 1);
    return second != std::string::npos &&
           reply.find("/org/freedesktop/secrets/collection/", second) != std::string::npos;
}

// The keyring is locked and the user cancels the unlock prompt: reads and
// deletes fail as locked (never "no key", never a false success), the key
// stays stored, and the commands leave the calling thread free meanwhile.
TEST_F(Secrets, CancelledUnlockIsALockedFailureAndTheCallerIsNotHeld) {
    ASSERT_EQ(set(soniox_, "kept-key"), nullptr);
    const std::string locked =
        "Secret Service: Couldn't access platform secure storage: the keyring is locked (unlock "
        "was cancelled)";
    struct Case {
        const char* command;
        Json args;
    } cases[] = {
        {"secrets_get", {{"provider", soniox_}}},
        {"secrets_delete", {{"provider", soniox_}}},
        {"secrets_set", {{"provider", soniox_}, {"value", "other-key"}}},
    };
    for (const auto& [command, args] : cases) {
        SCOPED_TRACE(command);
        lock_keyring();
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<std::pair<bool, std::string>> answer;
        std::atomic<bool> cancelled{false};
        std::thread user([&] { cancelled = cancel_unlock_prompt(); });
        orvane::shell::Invocation invocation;
        invocation.command = command;
        invocation.args = args;
        invocation.window = "main";
        invocation.responder =
            std::make_shared<orvane::shell::Responder>([&](bool ok, std::string text) {
                std::lock_guard lock(mutex);
                answer.emplace(ok, std::move(text));
                cv.notify_all();
            });
        app_->invoke(std::move(invocation));
        // The call came back at once: the prompt is still waiting for the user.
        EXPECT_FALSE(cancelled.load());
        user.join();
        ASSERT_TRUE(cancelled.load());
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            cv.wait_for(lock, std::chrono::seconds(30), [&] { return answer.has_value(); }));
        EXPECT_FALSE(answer->first);
        if (std::string(command) == "secrets_set") {
            // The keyring's own words for a store into a locked keyring.
            EXPECT_EQ(answer->second.rfind(
                          "Secret Service: Couldn't access platform secure storage: ", 0),
                      0u)
                << answer->second;
        } else {
            EXPECT_EQ(answer->second, locked);
        }
        EXPECT_TRUE(stored_locked(soniox_));
        unlock_keyring();
    }
    // Unlocked, the key is there as it was: nothing was deleted or replaced.
    EXPECT_EQ(get(soniox_), "kept-key");
}

// Four reads of two keys meet a locked keyring: the user sees one prompt,
// and when it is cancelled all four answer locked, with no second prompt.
TEST_F(Secrets, ConcurrentReadsInALockedKeyringShowOnePromptAndShareItsAnswer) {
    ASSERT_EQ(set(soniox_, "kept-key"), nullptr);
    ASSERT_EQ(set(other_, "other-key"), nullptr);
    lock_keyring();
    Calls calls;
    for (const auto* provider : {&soniox_, &other_, &soniox_, &other_}) {
        calls.invoke(*app_, "secrets_get", {{"provider", *provider}});
    }
    std::atomic<bool> done{false};
    std::atomic<int> most{0};
    std::thread watch([&] {
        while (!done) {
            most = std::max(most.load(), open_prompts());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    ASSERT_TRUE(
        orvane::testing::eventually([&] { return most.load() == 1; }, std::chrono::seconds(30)));
    ASSERT_TRUE(cancel_unlock_prompt());
    EXPECT_TRUE(calls.wait_for(4, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    done = true;
    watch.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(open_prompts(), 0);
    {
        std::lock_guard lock(calls.mutex);
        ASSERT_EQ(calls.answers.size(), 4u);
        for (const auto& [ok, text] : calls.answers) {
            EXPECT_FALSE(ok);
            EXPECT_NE(text.find("the keyring is locked"), std::string::npos) << text;
        }
    }
    unlock_keyring();
    EXPECT_EQ(get(other_), "other-key");
}

// Quitting while the unlock prompt waits for the user: the program ends at
// once. The prompt is the keyring daemon's and stays the user's to answer;
// the daemon lives on.
TEST_F(Secrets, QuittingWithAnOpenPromptDoesNotWaitForIt) {
    ASSERT_EQ(set(soniox_, "kept-key"), nullptr);
    const std::string daemon = keyring_daemon();
    ASSERT_FALSE(daemon.empty());
    lock_keyring();
    Calls calls;
    calls.invoke(*app_, "secrets_get", {{"provider", soniox_}});
    ASSERT_TRUE(
        orvane::testing::eventually([] { return open_prompts() == 1; }, std::chrono::seconds(30)));
    auto quit = std::async(std::launch::async, [&] { app_.reset(); });
    EXPECT_EQ(quit.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(cancel_unlock_prompt());
    quit.wait();
    EXPECT_TRUE(orvane::testing::eventually([] { return open_prompts() == 0; }));
    unlock_keyring();
    EXPECT_EQ(keyring_daemon(), daemon);
}

TEST(SecretsUnavailable, UnreachableServiceIsAnAccessFailure) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a fresh process whose session bus does not exist.
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvane-bus", 1);
            try {
                secrets::get("app.orvane.desktop", "soniox");
            } catch (const CommandError& e) {
                fprintf(stderr, "%s\n", e.what());
                _exit(0);
            }
            _exit(1);
        },
        ::testing::ExitedWithCode(0),
        "^Secret Service: Couldn't access platform secure storage: .+");
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
        fprintf(stderr,
                "secrets_test needs the desktop test environment (a session bus with "
                "an unlocked keyring); run it through scripts/with-test-env.sh\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
