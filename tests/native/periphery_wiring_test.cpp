// The icon, login, fingerprint and secrets commands reach their modules.
#include <gtest/gtest.h>

#include <algorithm>

#include "app_icon/app_icon.h"
#include "dispatcher.h"
#include "fingerprint/fingerprint.h"
#include "launch/launch.h"
#include "secrets/secrets.h"

namespace {

using Fn = orvane::dispatcher::Json (*)(orvane::shell::App&, const orvane::dispatcher::CallArgs&);

// Finds each command by name in the dispatcher's table and compares the function pointer held
// there with the module's own, so no command is run and no App has to be built.
TEST(PeripheryWiring, EachCommandRunsItsModulesBody) {
    const std::pair<std::string_view, Fn> rows[] = {
        {"app_icon_get", orvane::app_icon::command_get},
        {"app_icon_set", orvane::app_icon::command_set},
        {"launch_is_enabled", orvane::launch::command_is_enabled},
        {"launch_set", orvane::launch::command_set},
        {"fingerprint_get", orvane::fingerprint::command_get},
    };
    const auto& table = orvane::dispatcher::commands();
    for (const auto& [name, body] : rows) {
        auto found = std::find_if(table.begin(), table.end(),
                                  [&](const auto& command) { return command.name == name; });
        // Fatal on purpose, because the entry is dereferenced on the next line and the end
        // iterator must not be.
        ASSERT_NE(found, table.end()) << name;
        // std::function gives its target only when the type asked for is exactly the one stored. A
        // command wrapped in a lambda, or one with another signature, therefore yields null here
        // instead of a pointer to compare.
        const Fn* target = found->body.target<Fn>();
        ASSERT_NE(target, nullptr) << name;
        EXPECT_EQ(*target, body) << name;
    }
    // The secrets commands hand their calls to the keyring's lane.
    using Deferred = void (*)(orvane::shell::App&, const orvane::dispatcher::CallArgs&,
                              std::shared_ptr<orvane::shell::Responder>);
    const std::pair<std::string_view, Deferred> deferred[] = {
        {"secrets_get", orvane::secrets::command_get},
        {"secrets_set", orvane::secrets::command_set},
        {"secrets_delete", orvane::secrets::command_delete},
    };
    for (const auto& [name, body] : deferred) {
        auto found = std::find_if(table.begin(), table.end(),
                                  [&](const auto& command) { return command.name == name; });
        ASSERT_NE(found, table.end()) << name;
        // These commands sit in the entry's deferred member, whose functions take a Responder to
        // answer through. An entry that filled only body would give null here.
        const Deferred* target = found->deferred.target<Deferred>();
        ASSERT_NE(target, nullptr) << name;
        EXPECT_EQ(*target, body) << name;
    }
}

}  // namespace
