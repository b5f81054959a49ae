// The storage layer on the Secret Service (gnome-keyring, KWallet and others)
// through libsecret, with a schema of the program's own.
#include <libsecret/secret.h>

#include <memory>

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

// A service that cannot be reached, a locked keyring or a missing
// collection is an access failure; anything else is a storage failure.
Outcome failure(GError* error) {
    bool access = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                  error->domain == G_SPAWN_ERROR ||
                  (error->domain == SECRET_ERROR && (error->code == SECRET_ERROR_IS_LOCKED ||
                                                     error->code == SECRET_ERROR_NO_SUCH_OBJECT));
    std::string message = error->message;
    g_error_free(error);
    return {Status::Failed, (access ? "Couldn't access platform secure storage: "
                                    : "Platform secure storage failure: ") +
                                message};
}

}  // namespace

Outcome read_secret(const Entry& entry) {
    GError* error = nullptr;
    Value value(
        secret_password_lookupv_binary_sync(schema(), attributes(entry).get(), nullptr, &error));
    if (error != nullptr) {
        return failure(error);
    }
    if (!value) {
        return {Status::NoEntry, "No matching entry found in secure storage"};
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
    GError* error = nullptr;
    // False without an error means that no item matched.
    if (!secret_password_clearv_sync(schema(), attributes(entry).get(), nullptr, &error)) {
        if (error != nullptr) {
            return failure(error);
        }
        return {Status::NoEntry, "No matching entry found in secure storage"};
    }
    return {Status::Ok, {}};
}

}  // namespace orvane::secrets
