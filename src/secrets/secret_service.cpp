// The storage layer on the Secret Service (gnome-keyring, KWallet and others)
// through libsecret, with a schema of the program's own.
#include <libsecret/secret.h>

#include <memory>

#include "secrets/keyring.h"

#include "secrets/secrets.h"

namespace orvane::secrets {
namespace {

const SecretSchema* schema() {
    static const SecretSchema kSchema = {
        "app.orvane.desktop.ProviderKey",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &kSchema;
}

struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, TableUnref>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, ValueUnref>;

// The table borrows the entry's strings; it must not outlive `entry`.
Attributes attributes(const Entry& entry) {
    Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"),
                        const_cast<char*>(entry.service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"),
                        const_cast<char*>(entry.account.c_str()));
    return table;
}

struct ServiceUnref {
    void operator()(SecretService* service) const { g_object_unref(service); }
};
using Service = std::unique_ptr<SecretService, ServiceUnref>;

struct ItemsFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using Items = std::unique_ptr<GList, ItemsFree>;

// A service that cannot be reached, a locked keyring or a missing
// collection is an access failure; anything else is a storage failure.
Outcome failure(GError* error) {
    bool access = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                  error->domain == G_SPAWN_ERROR ||
                  (error->domain == SECRET_ERROR && (error->code == SECRET_ERROR_IS_LOCKED ||
                                                     error->code == SECRET_ERROR_NO_SUCH_OBJECT));
    bool locked = error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED;
    std::string message = error->message;
    g_error_free(error);
    return {Status::Failed,
            (access ? "Couldn't access platform secure storage: "
                    : "Platform secure storage failure: ") +
                message,
            locked};
}

// Items that stay locked (the user cancelled the unlock prompt, or no prompt
// could be shown) are neither read nor deleted, and never pass for "no item".
Outcome locked() {
    return {Status::Failed,
            "Couldn't access platform secure storage: the keyring is locked (unlock was cancelled)",
            true};
}

// Every item of `entry`, locked ones included; locked items are offered to
// the user for unlocking first (the service shows its own prompt and this
// call waits for the answer). Fills `out` or answers the failure.
std::optional<Outcome> find_items(const Entry& entry, bool load_secrets, Service& service,
                                  Items& out) {
    GError* error = nullptr;
    service.reset(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error));
    if (!service) {
        return failure(error);
    }
    int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK;
    if (load_secrets) {
        flags |= SECRET_SEARCH_LOAD_SECRETS;
    }
    out.reset(secret_service_search_sync(service.get(), schema(), attributes(entry).get(),
                                         SecretSearchFlags(flags), nullptr, &error));
    if (error != nullptr) {
        return failure(error);
    }
    for (GList* node = out.get(); node != nullptr; node = node->next) {
        if (secret_item_get_locked(SECRET_ITEM(node->data))) {
            return locked();
        }
    }
    return std::nullopt;
}

}  // namespace

Outcome read_secret(const Entry& entry) {
    Service service;
    Items items;
    if (auto failed = find_items(entry, true, service, items)) {
        return *failed;
    }
    if (!items) {
        return {Status::NoEntry, "No matching entry found in secure storage"};
    }
    Value value(secret_item_get_secret(SECRET_ITEM(items->data)));
    if (!value) {
        return {Status::Failed, "Platform secure storage failure: the secret could not be read"};
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    return {Status::Ok, std::string(data, length)};
}

Outcome write_secret(const Entry& entry, std::string_view label, std::string_view value) {
    Value secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
    GError* error = nullptr;
    if (!secret_password_storev_binary_sync(schema(), attributes(entry).get(),
                                            SECRET_COLLECTION_DEFAULT, std::string(label).c_str(),
                                            secret.get(), nullptr, &error)) {
        if (error == nullptr) {
            return {Status::Failed, "Platform secure storage failure: the item was not stored"};
        }
        return failure(error);
    }
    return {Status::Ok, {}};
}

Outcome delete_secret(const Entry& entry) {
    Service service;
    Items items;
    if (auto failed = find_items(entry, false, service, items)) {
        return *failed;
    }
    if (!items) {
        return {Status::NoEntry, "No matching entry found in secure storage"};
    }
    for (GList* node = items.get(); node != nullptr; node = node->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, &error)) {
            if (error == nullptr) {
                return {Status::Failed,
                        "Platform secure storage failure: the item was not deleted"};
            }
            return failure(error);
        }
    }
    return {Status::Ok, {}};
}

namespace {

class SecretServiceStore : public Store {
  public:
    Outcome run(const Request& request) override {
        switch (request.op) {
            case Op::Read:
                return read_secret(request.entry);
            case Op::Write:
                return write_secret(request.entry, request.label, request.value);
            case Op::Delete:
                return delete_secret(request.entry);
        }
        return {Status::Failed, "Platform secure storage failure: unknown operation"};
    }

    // An open unlock prompt is left to the user: dismissing it from here
    // while the keyring daemon still unlocks makes gnome-keyring abort. The
    // lane lets the waiting thread go instead.
    void cancel() override {}
};

}  // namespace

std::shared_ptr<Store> make_secret_service_store() {
    return std::make_shared<SecretServiceStore>();
}

}  // namespace orvane::secrets
