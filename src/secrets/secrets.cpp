/*
 * Turns provider keys into secret-store items and storage outcomes into values or CommandError.
 * Both routes begin with make_entry, which checks the two attributes, and end in the same three
 * result functions, so they agree on what counts as a failure. The direct functions call the
 * storage layer and block the caller. The commands instead queue a Request on the application's
 * Keyring, whose reply later settles the responder.
 */
#include "secrets/secrets.h"

#include <glib.h>

#include "secrets/keyring.h"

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

// Turns the error alternative of entry() into an exception, so a bad attribute stops a call before
// it reaches the store or the lane.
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
    // Checked second, so when both are empty only the service is reported. An empty provider gives
    // "Secret Service: Attribute user is invalid: cannot be empty".
    if (auto error = check_attribute("user", provider)) {
        return error_text(*error);
    }
    return Entry{std::string(service), std::string(provider)};
}

std::optional<std::string> read_result(Outcome read) {
    switch (read.status) {
        case Status::Ok:
            // The length is passed because the bytes may hold a NUL, which this check also
            // rejects. An empty secret passes and is returned as an empty string, distinct from
            // nullopt for a missing item.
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

void write_result(const Outcome& written) {
    if (written.status != Status::Ok) {
        throw dispatcher::CommandError(error_text(written.text));
    }
}

// NoEntry passes as success, so deleting a key that is not stored is no error; write_result
// accepts Ok alone.
void delete_result(const Outcome& deleted) {
    if (deleted.status == Status::Failed) {
        throw dispatcher::CommandError(error_text(deleted.text));
    }
}

std::string item_label(const Entry& item) {
    return "Orvane key for " + item.account;
}

std::optional<std::string> get(std::string_view service, std::string_view provider) {
    return read_result(read_secret(make_entry(service, provider)));
}

void set(std::string_view service, std::string_view provider, std::string_view value) {
    Entry item = make_entry(service, provider);
    write_result(write_secret(item, item_label(item), value));
}

void remove(std::string_view service, std::string_view provider) {
    delete_result(delete_secret(make_entry(service, provider)));
}

namespace {

// Queues `request` on the keyring's lane; the answer goes to `responder`.
void submit(shell::App& app, Request request, std::shared_ptr<shell::Responder> responder) {
    // Copied out before the request is moved away, since the reply still needs it to choose the
    // result rule.
    Op op = request.op;
    app.state<Keyring>().submit(std::move(request), [op, responder](const Outcome& outcome) {
        // The lane calls replies without a handler of its own: a CommandError escaping its thread
        // would terminate the process, so it becomes a rejection here.
        try {
            switch (op) {
                case Op::Read: {
                    // Passed by value, hence copied: joined reads are answered from one shared
                    // outcome, which must stay intact for the next reply.
                    auto secret = read_result(outcome);
                    responder->resolve(secret ? dispatcher::Json(std::move(*secret))
                                              : dispatcher::Json(nullptr));
                    return;
                }
                case Op::Write:
                    write_result(outcome);
                    break;
                case Op::Delete:
                    delete_result(outcome);
                    break;
            }
            responder->resolve(nullptr);
        } catch (const dispatcher::CommandError& e) {
            responder->reject(e.what());
        }
    });
}

}  // namespace

void command_get(shell::App& app, const dispatcher::CallArgs& args,
                 std::shared_ptr<shell::Responder> responder) {
    // An invalid provider throws here on the calling thread, with nothing queued and the responder
    // untouched.
    Request request{Op::Read, make_entry(app.config().identifier, args.text("provider"))};
    submit(app, std::move(request), std::move(responder));
}

void command_set(shell::App& app, const dispatcher::CallArgs& args,
                 std::shared_ptr<shell::Responder> responder) {
    Request request{Op::Write, make_entry(app.config().identifier, args.text("provider"))};
    request.label = item_label(request.entry);
    request.value = args.text("value");
    submit(app, std::move(request), std::move(responder));
}

void command_delete(shell::App& app, const dispatcher::CallArgs& args,
                    std::shared_ptr<shell::Responder> responder) {
    Request request{Op::Delete, make_entry(app.config().identifier, args.text("provider"))};
    submit(app, std::move(request), std::move(responder));
}

}  // namespace orvane::secrets
