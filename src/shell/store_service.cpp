// The "store" service: pages reach the open store files by resource id.
#include <cstdio>
#include <set>
#include <stdexcept>

#include "shell/paths.h"
#include "shell/services.h"
#include "shell/store.h"

namespace orvane::shell {
namespace {

struct StoreService {
    std::shared_ptr<StoreRegistry> registry;
    std::mutex mutex;
    std::set<std::uint32_t> auto_save;  // stores saved after every change
};

// Registries of the live applications, for the host's own use of the stores.
std::mutex g_registries_mutex;
std::map<const App*, std::weak_ptr<StoreRegistry>> g_registries;

std::string path_arg(const Invocation& call) {
    auto found = call.args.find("path");
    if (found == call.args.end() || !found->is_string()) {
        throw std::invalid_argument("missing store path");
    }
    return found->get<std::string>();
}

std::string key_arg(const Invocation& call) {
    auto found = call.args.find("key");
    if (found == call.args.end() || !found->is_string()) {
        throw std::invalid_argument("missing key");
    }
    return found->get<std::string>();
}

std::uint32_t rid_arg(const Invocation& call) {
    auto found = call.args.find("rid");
    if (found == call.args.end() || !found->is_number_unsigned()) {
        throw std::invalid_argument("missing store resource id");
    }
    return found->get<std::uint32_t>();
}

// The open store that the call's resource id names.
std::shared_ptr<StoreFile> open_store(const StoreService& service, const Invocation& call) {
    std::uint32_t rid = rid_arg(call);
    auto store = service.registry->get(rid);
    if (!store) {
        throw std::invalid_argument("store resource " + std::to_string(rid) + " is not open");
    }
    return store;
}

// A change followed by the automatic save when the store asks for it.
void after_change(StoreService& service, std::uint32_t rid, StoreFile& store,
                  Durability durability = Durability::Synced) {
    {
        std::lock_guard lock(service.mutex);
        if (!service.auto_save.contains(rid)) {
            return;
        }
    }
    store.save(durability);
}

// `"sync": "after"`: the save is in place when the call answers and synced right after.
Durability durability_arg(const Invocation& call) {
    auto found = call.args.find("sync");
    if (found == call.args.end() || found->is_null()) {
        return Durability::Synced;
    }
    if (*found == "after") {
        return Durability::SyncedAfter;
    }
    throw std::invalid_argument("sync must be \"after\" when given");
}

using StoreOp = std::function<Json(StoreService&, std::uint32_t, StoreFile&, Invocation&)>;

}  // namespace

std::shared_ptr<StoreRegistry> stores(App& app) {
    std::lock_guard lock(g_registries_mutex);
    auto found = g_registries.find(&app);
    return found == g_registries.end() ? nullptr : found->second.lock();
}

void install_store(App& app) {
    auto service = std::make_shared<StoreService>();
    service->registry = std::make_shared<StoreRegistry>(data_dir(app.config().identifier));
    {
        std::lock_guard lock(g_registries_mutex);
        g_registries[&app] = service->registry;
    }

    app.add_operation("store|load", [service](App&, Invocation& call) {
        std::optional<Json> defaults;
        if (auto found = call.args.find("defaults"); found != call.args.end()) {
            if (found->is_object()) {
                defaults = *found;
            } else if (!found->is_null()) {
                throw std::invalid_argument("defaults must be an object");
            }
        }
        auto opened = service->registry->open(path_arg(call), defaults);
        if (auto found = call.args.find("autoSave"); found != call.args.end()) {
            bool on = (found->is_boolean() && found->get<bool>()) || found->is_number();
            std::lock_guard lock(service->mutex);
            if (on) {
                service->auto_save.insert(opened.rid);
            } else if (found->is_boolean()) {
                service->auto_save.erase(opened.rid);
            }
        }
        call.responder->resolve(opened.rid);
    });
    app.add_operation("store|get_store", [service](App&, Invocation& call) {
        auto rid = service->registry->find(path_arg(call));
        call.responder->resolve(rid ? Json(*rid) : Json());
    });

    auto add = [&app, service](const std::string& name, StoreOp op) {
        app.add_operation("store|" + name, [service, op = std::move(op)](App&, Invocation& call) {
            auto store = open_store(*service, call);
            call.responder->resolve(op(*service, rid_arg(call), *store, call));
        });
    };
    add("get", [](StoreService&, std::uint32_t, StoreFile& store, Invocation& call) {
        auto value = store.get(key_arg(call));
        return Json::array({value ? *value : Json(), value.has_value()});
    });
    // The file is written here, on the main thread, before the answer and before the page's
    // next call is taken: the dictation sends its typing right after the record's write
    // without waiting for the answer, and the record must be on file before the first key.
    add("set", [](StoreService& service, std::uint32_t rid, StoreFile& store, Invocation& call) {
        auto durability = durability_arg(call);
        store.set(key_arg(call), call.args.value("value", Json()));
        after_change(service, rid, store, durability);
        return Json();
    });
    add("has", [](StoreService&, std::uint32_t, StoreFile& store, Invocation& call) {
        return Json(store.has(key_arg(call)));
    });
    add("delete", [](StoreService& service, std::uint32_t rid, StoreFile& store, Invocation& call) {
        bool removed = store.erase(key_arg(call));
        if (removed) {
            after_change(service, rid, store);
        }
        return Json(removed);
    });
    add("clear", [](StoreService& service, std::uint32_t rid, StoreFile& store, Invocation&) {
        store.clear();
        after_change(service, rid, store);
        return Json();
    });
    add("reset", [](StoreService& service, std::uint32_t rid, StoreFile& store, Invocation&) {
        store.reset();
        after_change(service, rid, store);
        return Json();
    });
    add("keys", [](StoreService&, std::uint32_t, StoreFile& store, Invocation&) {
        return Json(store.keys());
    });
    add("values", [](StoreService&, std::uint32_t, StoreFile& store, Invocation&) {
        return Json(store.values());
    });
    add("entries", [](StoreService&, std::uint32_t, StoreFile& store, Invocation&) {
        Json out = Json::array();
        for (auto& [key, value] : store.entries()) {
            out.push_back(Json::array({key, std::move(value)}));
        }
        return out;
    });
    add("length", [](StoreService&, std::uint32_t, StoreFile& store, Invocation&) {
        return Json(store.length());
    });
    add("reload", [](StoreService&, std::uint32_t, StoreFile& store, Invocation&) {
        store.reload();
        return Json();
    });
    add("save", [](StoreService&, std::uint32_t, StoreFile& store, Invocation&) {
        store.save();
        return Json();
    });
    // Answered once the line is synced, from the store's own thread: the main thread only
    // writes it, and goes on drawing the windows while a slow disk syncs. A line whose sync
    // failed is in the journal all the same (reads see it, a kill keeps it), so the answer says
    // it was written and not synced rather than refusing a line that is in force; a refusal
    // means the line was not written.
    app.add_operation("store|journal_append", [service](App&, Invocation& call) {
        open_store(*service, call)
            ->append_journal(
                call.args.value("line", Json()),
                [responder = call.responder](std::optional<std::string> error) {
                    responder->resolve(error ? Json{{"synced", false},
                                                    {"error", "store|journal_append: " + *error}}
                                             : Json{{"synced", true}});
                });
    });
    add("journal_read", [](StoreService&, std::uint32_t, StoreFile& store, Invocation& call) {
        auto from = call.args.value("from", Json(0));
        auto journal =
            store.read_journal(from.is_number_unsigned() ? from.get<std::uintmax_t>() : 0);
        return Json{{"lines", std::move(journal.lines)}, {"bytes", journal.bytes}};
    });
    add("journal_clear", [](StoreService&, std::uint32_t, StoreFile& store, Invocation&) {
        store.clear_journal();
        return Json();
    });
}

}  // namespace orvane::shell
