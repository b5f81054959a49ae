#include "secrets/secrets.h"

#include <glib.h>

namespace orvane::secrets {
namespace {

std::optional<std::string> check_attribute(std::string_view name, std::string_view value) {
    if (value.empty()) {
        return "Attribute " + std::string(name) + " is invalid: cannot be empty";
    }
    // The store takes attributes as C strings: an embedded NUL would address
    // another provider's item.
    if (value.find('\0') != std::string_view::npos) {
        return "Attribute " + std::string(name) + " is invalid: cannot contain a NUL character";
    }
    return std::nullopt;
}

Entry make_entry(std::string_view service, std::string_view provider) {
    auto made = entry(service, provider);
    if (auto* error = std::get_if<std::string>(&made)) {
        throw dispatcher::CommandError(*error);
    }
    return std::get<Entry>(std::move(made));
}

}  // namespace

std::string error_text(std::string_view description) {
    return std::string(kErrorPrefix) + ": " + std::string(description);
}

std::variant<Entry, std::string> entry(std::string_view service, std::string_view provider) {
    if (auto error = check_attribute("service", service)) {
        return error_text(*error);
    }
    if (auto error = check_attribute("user", provider)) {
        return error_text(*error);
    }
    return Entry{std::string(service), std::string(provider)};
}

std::optional<std::string> get(std::string_view service, std::string_view provider) {
    Outcome read = read_secret(make_entry(service, provider));
    switch (read.status) {
        case Status::Ok:
            if (!g_utf8_validate_len(read.text.data(), read.text.size(), nullptr)) {
                throw dispatcher::CommandError("Data is not UTF-8 encoded");
            }
            return std::move(read.text);
        case Status::NoEntry:
            return std::nullopt;
        case Status::Failed:
            break;
    }
    throw dispatcher::CommandError(error_text(read.text));
}

void set(std::string_view service, std::string_view provider, std::string_view value) {
    Entry item = make_entry(service, provider);
    std::string label = "Orvane key for " + item.account;
    Outcome written = write_secret(item, label, value);
    if (written.status != Status::Ok) {
        throw dispatcher::CommandError(error_text(written.text));
    }
}

void remove(std::string_view service, std::string_view provider) {
    Outcome deleted = delete_secret(make_entry(service, provider));
    if (deleted.status == Status::Failed) {
        throw dispatcher::CommandError(error_text(deleted.text));
    }
}

dispatcher::Json command_get(shell::App& app, const dispatcher::CallArgs& args) {
    auto secret = get(app.config().identifier, args.text("provider"));
    return secret ? dispatcher::Json(std::move(*secret)) : dispatcher::Json(nullptr);
}

dispatcher::Json command_set(shell::App& app, const dispatcher::CallArgs& args) {
    set(app.config().identifier, args.text("provider"), args.text("value"));
    return nullptr;
}

dispatcher::Json command_delete(shell::App& app, const dispatcher::CallArgs& args) {
    remove(app.config().identifier, args.text("provider"));
    return nullptr;
}

}  // namespace orvane::secrets
