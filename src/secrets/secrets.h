// Provider keys kept in the user's secret store, one item per provider,
// addressed by the program's identifier and the provider text. Nothing is
// cached here and no secret is ever logged or written to a plain file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "dispatcher.h"
#include "shell/app.h"

namespace orvane::secrets {

// Names the storage layer at the head of every storage error text.
inline constexpr std::string_view kErrorPrefix = "Secret Service";

// The handle of one item: its two attributes.
struct Entry {
    std::string service;  // the program's identifier
    std::string account;  // the provider
};

// What the storage layer answers.
enum class Status { Ok, NoEntry, Failed };
struct Outcome {
    Status status = Status::Failed;
    std::string text;     // the secret's bytes after a read; the description of a failure
    bool locked = false;  // failed because the items stayed locked (no unlock)
};

// The storage layer (Secret Service through libsecret). It blocks until the
// service answers; an unlock prompt, if the keyring is locked, is shown by
// the service's own prompter process and waited for, so these run off the
// main thread (the commands run on the keyring's own lane, keyring.h). Items
// still locked after the prompt are a failure, never "no item".
Outcome read_secret(const Entry& entry);
Outcome write_secret(const Entry& entry, std::string_view label, std::string_view value);
Outcome delete_secret(const Entry& entry);

// The storage error text: "<prefix>: <description>".
std::string error_text(std::string_view description);

// The item handle for `provider`, or a storage error text when an attribute
// is empty or holds a NUL character.
std::variant<Entry, std::string> entry(std::string_view service, std::string_view provider);

// The three operations, run at once on the calling thread; failures throw
// dispatcher::CommandError with the text the interface receives.
std::optional<std::string> get(std::string_view service, std::string_view provider);
void set(std::string_view service, std::string_view provider, std::string_view value);
void remove(std::string_view service, std::string_view provider);

// The commands read their arguments on the calling thread and answer from
// the keyring's lane (a `Keyring` the application manages).
void command_get(shell::App& app, const dispatcher::CallArgs& args,
                 std::shared_ptr<shell::Responder> responder);
void command_set(shell::App& app, const dispatcher::CallArgs& args,
                 std::shared_ptr<shell::Responder> responder);
void command_delete(shell::App& app, const dispatcher::CallArgs& args,
                    std::shared_ptr<shell::Responder> responder);

}  // namespace orvane::secrets
