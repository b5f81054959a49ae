/*
 * Answers questions about the focused element by blocking D-Bus calls that run on one worker
 * thread. A public method queues a job through on_worker and waits a limited time; work() takes
 * the jobs in order, and ask() or ask_role() does the talking. Both get the accessibility bus from
 * bus(), which connects on first need and again after a loss, and both find applications through
 * the registry and the pids_ cache. The connection and the cache have no lock because only the
 * worker touches them; the mutex guards just the job queue and the stop flag.
 */
#include "platform/atspi.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <vector>

namespace orvane::platform {
namespace {

// The children of the registry's root object are the registered applications; each application has
// its own root object at the same path.
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

// Drops the one reference a Variant owns. Values borrowed from it, such as strings read with an
// ampersand format, end with it.
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Names one accessible object. The path means something only together with the bus name of the
// application that owns it.
struct Ref {
    std::string name;
    std::string path;
};

// Why a call gave no answer.
enum class Failure {
    None,
    Gone,      // `dest` is no longer on the bus
    TimedOut,  // no answer came in time
    Other,
};

// A call's answer; nothing on an error or when no answer came in time. With
// `failure`, says why there was none.
Variant call(GDBusConnection* bus, const std::string& dest, const std::string& path,
             const char* iface, const char* method, GVariant* params, const char* reply,
             GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NO_AUTO_START,
             std::chrono::milliseconds timeout = Atspi::kCallTimeout, Failure* failure = nullptr) {
    GError* error = nullptr;
    // Blocks the calling thread until the reply or the timeout. A floating params value is
    // consumed by the call, so callers do not free it. A reply of another type than the given
    // signature counts as an error as well.
    GVariant* result = g_dbus_connection_call_sync(
        bus, dest.c_str(), path.c_str(), iface, method, params, G_VARIANT_TYPE(reply), flags,
        static_cast<int>(timeout.count()), nullptr, &error);
    if (failure != nullptr) {
        *failure = error == nullptr ? Failure::None
                   : g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)
                       ? Failure::Gone
                   : g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)
                       ? Failure::TimedOut
                       : Failure::Other;
    }
    // The failure has been read from the error above, so it can be freed now. The result is null
    // in this case, and the Variant stays empty.
    if (error != nullptr) {
        g_error_free(error);
    }
    return Variant(result);
}

std::vector<Ref> children(GDBusConnection* bus, const Ref& of) {
    std::vector<Ref> out;
    Variant reply = call(bus, of.name, of.path, kAccessible, "GetChildren", nullptr, "(a(so))");
    if (!reply) {
        return out;
    }
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(a(so))", &iter);
    const char* name = nullptr;
    const char* path = nullptr;
    // The strings are borrowed from the reply, and push_back copies them into the Ref before the
    // reply is released.
    while (g_variant_iter_loop(iter, "(&s&o)", &name, &path)) {
        out.push_back({name, path});
    }
    g_variant_iter_free(iter);
    return out;
}

// Asks the bus itself, not the application, so a busy application does not hold this up.
std::optional<pid_t> connection_pid(GDBusConnection* bus, const std::string& name) {
    Variant reply =
        call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), "(u)");
    if (!reply) {
        return std::nullopt;
    }
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    return static_cast<pid_t>(pid);
}

bool has_state(GDBusConnection* bus, const Ref& ref, AtspiStateType state) {
    Variant reply = call(bus, ref.name, ref.path, kAccessible, "GetState", nullptr, "(au)");
    if (!reply) {
        return false;
    }
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(au)", &iter);
    guint32 word = 0;
    guint32 bits[2] = {0, 0};
    // The state set comes as two 32-bit words, low word first. A shorter reply leaves the rest
    // zero, which reads as state not set.
    for (int i = 0; i < 2 && g_variant_iter_next(iter, "u", &word); ++i) {
        bits[i] = word;
    }
    g_variant_iter_free(iter);
    auto n = static_cast<unsigned>(state);
    // The quotient picks the word and the remainder the bit: ATSPI_STATE_FOCUSED is 12, so it is
    // bit 12 of the first word.
    return (bits[n / 32] >> (n % 32)) & 1u;
}

// The first element below `root`, in the application's order, whose state
// includes FOCUSED and, when given, whose role is `role`.
Variant focused_match(GDBusConnection* bus, const Ref& root, std::optional<std::uint32_t> role,
                      Failure* failure = nullptr) {
    GVariantBuilder states;
    g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
    gint32 bits[2] = {0, 0};
    // The same layout as in has_state, sent as signed words because the match rule wants them so:
    // state 12 gives 4096 in the first word and 0 in the second.
    bits[ATSPI_STATE_FOCUSED / 32] |= 1 << (ATSPI_STATE_FOCUSED % 32);
    g_variant_builder_add(&states, "i", bits[0]);
    g_variant_builder_add(&states, "i", bits[1]);
    // Roles are a 128-bit set; an empty set with MATCH_ALL matches any role.
    GVariantBuilder roles;
    g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
    guint32 role_bits[4] = {0, 0, 0, 0};
    // Keeps the index within the four words. Role 40, for example, sets bit 8 of the second word,
    // which is 256.
    if (role && *role < 128) {
        role_bits[*role / 32] |= 1u << (*role % 32);
    }
    for (guint32 word : role_bits) {
        g_variant_builder_add(&roles, "i", static_cast<gint32>(word));
    }
    // The parts are states, attributes, roles and interfaces, each followed by how it is matched,
    // then whether the rule is inverted. The null arguments stand for empty sets, which put no
    // condition on attributes or interfaces.
    GVariant* rule = g_variant_new("(aiia{ss}iaiiasib)", &states, ATSPI_Collection_MATCH_ALL,
                                   nullptr, ATSPI_Collection_MATCH_ALL, &roles,
                                   role ? ATSPI_Collection_MATCH_ANY : ATSPI_Collection_MATCH_ALL,
                                   nullptr, ATSPI_Collection_MATCH_ALL, FALSE);
    // Asks for one match at most, as callers need the first or only whether there is one. The
    // final TRUE makes the search go down the whole tree and not just the direct children.
    GVariant* params =
        g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule,
                      static_cast<guint32>(ATSPI_Collection_SORT_ORDER_CANONICAL), 1, TRUE);
    return call(bus, root.name, root.path, "org.a11y.atspi.Collection", "GetMatches", params,
                "(a(so))", G_DBUS_CALL_FLAGS_NO_AUTO_START, Atspi::kCallTimeout, failure);
}

// The first element below `root` whose state includes FOCUSED.
std::optional<Ref> focused_below(GDBusConnection* bus, const Ref& root) {
    Variant reply = focused_match(bus, root, std::nullopt);
    if (!reply) {
        return std::nullopt;
    }
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(a(so))", &iter);
    std::optional<Ref> found;
    const char* name = nullptr;
    const char* path = nullptr;
    if (g_variant_iter_next(iter, "(&s&o)", &name, &path)) {
        found = Ref{name, path};
    }
    g_variant_iter_free(iter);
    return found;
}

// Prefers the first selection and falls back to the caret offset. A selection that cannot be read,
// or a count that gets no answer, also leads to the fallback; if that fails too, only the element
// is filled in.
caret::CaretSnapshot caret_of(GDBusConnection* bus, const Ref& ref) {
    caret::CaretSnapshot snap;
    snap.element = ref.name + ":" + ref.path;
    constexpr const char* kText = "org.a11y.atspi.Text";
    Variant count = call(bus, ref.name, ref.path, kText, "GetNSelections", nullptr, "(i)");
    gint32 n = 0;
    if (count) {
        g_variant_get(count.get(), "(i)", &n);
    }
    if (n > 0) {
        Variant range =
            call(bus, ref.name, ref.path, kText, "GetSelection", g_variant_new("(i)", 0), "(ii)");
        if (range) {
            gint32 start = 0;
            gint32 end = 0;
            g_variant_get(range.get(), "(ii)", &start, &end);
            // The two ends may come in either order: 9 and 4 give location 4 and length 5, just as
            // 4 and 9 do.
            snap.location = std::min(start, end);
            snap.length = std::max(start, end) - snap.location;
            return snap;
        }
    }
    Variant offset = call(bus, ref.name, ref.path, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", kText, "CaretOffset"), "(v)");
    if (offset) {
        // The property arrives as a variant inside a tuple, so it is unpacked twice. The type is
        // checked first because g_variant_get_int32 must only be given an int32.
        Variant value(g_variant_get_child_value(offset.get(), 0));
        Variant inner(g_variant_get_variant(value.get()));
        if (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_INT32)) {
            snap.location = g_variant_get_int32(inner.get());
        }
    }
    return snap;
}

}  // namespace

// The worker starts inside this constructor and uses the other members at once, which works
// because thread_ is declared last and so is built last.
Atspi::Atspi() : thread_([this] { work(); }) {}

Atspi::~Atspi() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that the worker cannot miss it between testing its condition and
        // going to sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

Atspi& Atspi::instance() {
    static Atspi client;
    return client;
}

void Atspi::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Stopping goes before waiting jobs: the one that is running is finished, the ones
            // still queued are not started.
            if (stopping_) {
                break;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs without the mutex, so that callers can queue questions and stop waiting for them
        // while a slow application holds the worker.
        job();
    }
    if (connection_ != nullptr) {
        g_object_unref(connection_);
        connection_ = nullptr;
    }
}

template <class T>
std::optional<T> Atspi::on_worker(std::function<std::optional<T>()> question) {
    // Shared with the job because the caller may give up first: the job still runs later and needs
    // a promise to set, even when nobody reads the answer. For the same reason a question must
    // capture values, not references to the caller's locals.
    auto promise = std::make_shared<std::promise<std::optional<T>>>();
    auto answer = promise->get_future();
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(
            [promise, question = std::move(question)] { promise->set_value(question()); });
    }
    wake_.notify_one();
    // The time spent behind earlier jobs counts too. Called from the worker itself this would only
    // time out, since the job could not start.
    if (answer.wait_for(kQuestionTimeout) != std::future_status::ready) {
        return std::nullopt;
    }
    return answer.get();
}

std::optional<FocusedElement> Atspi::focused(std::optional<pid_t> pid) {
    return on_worker<FocusedElement>([this, pid] { return ask(pid); });
}

RoleAnswer Atspi::focused_has_role(pid_t pid, std::uint32_t role) {
    // A worker still held by an earlier question to a busy application
    // leaves this one unanswered too.
    return on_worker<RoleAnswer>([this, pid, role] { return std::optional(ask_role(pid, role)); })
        .value_or(RoleAnswer::Unanswered);
}

// Returns the connection kept in connection_, which callers must not release. After a failure the
// field is null, so the next question tries to connect again.
GDBusConnection* Atspi::bus() {
    if (connection_ != nullptr && !g_dbus_connection_is_closed(connection_)) {
        return connection_;
    }
    if (connection_ != nullptr) {
        g_object_unref(connection_);
        connection_ = nullptr;
    }
    pids_.clear();  // another bus, other names
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (session == nullptr) {
        g_error_free(error);
        return nullptr;
    }
    // The session bus only tells where the accessibility bus is. Unlike the other calls this one
    // lets the service be started, and it has the longer time limit for that.
    Variant reply = call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                         nullptr, "(s)", G_DBUS_CALL_FLAGS_NONE, kQuestionTimeout);
    g_object_unref(session);
    if (!reply) {
        return nullptr;
    }
    const char* address = nullptr;
    // The address points into the reply, which therefore has to live until the connection is made.
    g_variant_get(reply.get(), "(&s)", &address);
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) {
        g_error_free(error);
    }
    return connection_;
}

std::optional<pid_t> Atspi::pid_of(GDBusConnection* bus, const std::string& name) {
    if (auto known = pids_.find(name); known != pids_.end()) {
        return known->second;
    }
    auto pid = connection_pid(bus, name);
    // Only unique names, which begin with a colon, are kept. A well-known name can pass to another
    // process, so its answer is good for the moment only.
    if (pid && name.starts_with(':')) {
        pids_[name] = *pid;
    }
    return pid;
}

// Chooses a window first and then looks for focus below it. Without a pid, the first application
// in registry order with an active window is taken; with one, only that process is considered.
// This program's own process is passed over, so asking for it finds nothing.
std::optional<FocusedElement> Atspi::ask(std::optional<pid_t> pid) {
    GDBusConnection* a11y = bus();
    if (a11y == nullptr) {
        return std::nullopt;
    }
    const pid_t self = getpid();
    std::optional<Ref> window;
    for (const std::string& app : applications(a11y)) {
        auto app_pid = pid_of(a11y, app);
        if (!app_pid || *app_pid == self || (pid && *app_pid != *pid)) {
            continue;
        }
        Ref root{app, kRootPath};
        for (const Ref& frame : children(a11y, root)) {
            if (has_state(a11y, frame, ATSPI_STATE_ACTIVE)) {
                window = frame;
                break;
            }
        }
        if (window) {
            break;
        }
        if (pid) {
            window = root;  // the application's own windows, none marked active
            break;
        }
    }
    if (!window) {
        return std::nullopt;
    }
    auto element = focused_below(a11y, *window);
    if (!element) {
        return std::nullopt;
    }
    FocusedElement out;
    out.element = element->name + ":" + element->path;
    out.caret = caret_of(a11y, *element);
    return out;
}

std::vector<std::string> Atspi::applications(GDBusConnection* a11y) {
    std::vector<std::string> names;
    // When the registry does not answer, the list is empty and the cache is emptied with it; that
    // costs only new lookups.
    for (const Ref& app : children(a11y, {kRegistry, kRootPath})) {
        names.push_back(app.name);
    }
    // Applications no longer registered are forgotten.
    std::erase_if(pids_, [&](const auto& known) {
        return std::find(names.begin(), names.end(), known.first) == names.end();
    });
    return names;
}

RoleAnswer Atspi::ask_role(pid_t pid, std::uint32_t role) {
    GDBusConnection* a11y = bus();
    if (a11y == nullptr || pid == getpid()) {
        return RoleAnswer::Unknown;
    }
    // The application's name from an earlier question is asked first; the
    // registry is read only when it is not known or has left the bus (a
    // process id can come back with another process, a unique name never).
    auto ask_app = [&](const std::string& name) -> std::optional<RoleAnswer> {
        Failure failure = Failure::None;
        Variant reply = focused_match(a11y, {name, kRootPath}, role, &failure);
        if (failure == Failure::Gone) {
            pids_.erase(name);
            return std::nullopt;
        }
        if (!reply) {
            // An application too busy to answer may have a password field in
            // front; one that cannot answer this question says nothing.
            return failure == Failure::TimedOut ? RoleAnswer::Unanswered : RoleAnswer::Unknown;
        }
        GVariantIter* iter = nullptr;
        g_variant_get(reply.get(), "(a(so))", &iter);
        // With a limit of one match, the count alone tells whether there is a focused element with
        // the role.
        const bool found = g_variant_iter_n_children(iter) > 0;
        g_variant_iter_free(iter);
        return found ? RoleAnswer::Has : RoleAnswer::HasNot;
    };
    auto known = std::find_if(pids_.begin(), pids_.end(),
                              [&](const auto& entry) { return entry.second == pid; });
    if (known != pids_.end()) {
        // A copy, because ask_app may erase this very entry, and a reference to its key would then
        // dangle halfway through.
        const std::string name = known->first;
        if (auto answer = ask_app(name)) {
            return *answer;
        }
    }
    // One process can have more than one connection on the bus, or a new one in place of the old.
    // The first that is still there decides.
    for (const std::string& app : applications(a11y)) {
        if (pid_of(a11y, app) == pid) {
            if (auto answer = ask_app(app)) {
                return *answer;
            }
        }
    }
    return RoleAnswer::Unknown;
}

}  // namespace orvane::platform
