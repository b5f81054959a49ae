// Provider keys in the real Secret Service of the test session
// (gnome-keyring): store, replace, read, delete, and the failure texts.
#include "secrets/secrets.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "config.h"

namespace {

using orvane::dispatcher::CallArgs;
using orvane::dispatcher::CommandError;
using orvane::shell::Json;
namespace secrets = orvane::secrets;

using Body = Json (*)(orvane::shell::App&, const CallArgs&);

class Secrets : public ::testing::Test {
  protected:
    void SetUp() override { app_ = orvane::shell::Builder().build(orvane::run::inner()); }
    void TearDown() override {
        for (const auto& provider : {soniox_, other_}) {
            secrets::remove("app.orvane.desktop", provider);
        }
    }

    Json call(Body body, Json args) {
        orvane::shell::Invocation invocation;
        invocation.args = std::move(args);
        return body(*app_, CallArgs(*app_, invocation));
    }

    std::string failure(Body body, Json args) {
        try {
            call(body, std::move(args));
        } catch (const CommandError& e) {
            return e.what();
        }
        return "no failure";
    }

    Json get(const std::string& provider) {
        return call(secrets::command_get, {{"provider", provider}});
    }
    Json set(const std::string& provider, const std::string& value) {
        return call(secrets::command_set, {{"provider", provider}, {"value", value}});
    }
    Json del(const std::string& provider) {
        return call(secrets::command_delete, {{"provider", provider}});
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
    EXPECT_EQ(failure(secrets::command_get, {{"provider", soniox_}}), "Data is not UTF-8 encoded");
}

TEST_F(Secrets, EmptyOrNulProviderIsRefusedByEveryCommand) {
    const std::string empty = "Secret Service: Attribute user is invalid: cannot be empty";
    EXPECT_EQ(failure(secrets::command_get, {{"provider", ""}}), empty);
    EXPECT_EQ(failure(secrets::command_set, {{"provider", ""}, {"value", "v"}}), empty);
    EXPECT_EQ(failure(secrets::command_delete, {{"provider", ""}}), empty);

    // A NUL would cut the account short and address another provider's item.
    ASSERT_EQ(set(soniox_, "kept"), nullptr);
    const std::string nul =
        "Secret Service: Attribute user is invalid: cannot contain a NUL character";
    Json cut = soniox_ + std::string(1, '\0') + "x";
    EXPECT_EQ(failure(secrets::command_set, {{"provider", cut}, {"value", "v"}}), nul);
    EXPECT_EQ(failure(secrets::command_delete, {{"provider", cut}}), nul);
    EXPECT_EQ(get(soniox_), "kept");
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
