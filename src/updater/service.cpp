/*
 * Connects the updater to the page calls, running the work on the application's worker pool. A
 * check stores its offer under a numeric id, a download turns that offer into a staged file under
 * the same id, and an install takes the staged file out and puts it in place. One Service per
 * application holds this state, shared by its operations. Errors travel as exceptions up to
 * on_pool, which turns them into rejected calls.
 */
#include "updater/service.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "shell/paths.h"
#include "updater/updater.h"

namespace orvane::updater {
namespace {

// The longest a download may go without receiving anything.
constexpr std::chrono::seconds kStallLimit{30};

// The feed's name for the machine this build runs on.
#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#else
#error "no update feed architecture for this machine"
#endif

using shell::Json;

// Used by several pool threads at once, so its maps and id counter are touched only under mutex_,
// which is not held during a check, a download or an install.
class Service {
  public:
    explicit Service(const shell::AppConfig& config)
        : updater_(Settings{config.updater_endpoint, config.updater_pubkey, config.version, "linux",
                            kArch, shell::executable_path()},
                   soup_transport(config.product_name + "/" + config.version, kStallLimit)) {}

    void cancel() { updater_.cancel(); }

    void remove_stale() {
        if (int removed = remove_stale_downloads(updater_.settings().executable); removed > 0) {
            std::fprintf(stderr, "[updater] removed %d unfinished download(s)\n", removed);
        }
    }

    // The request runs before the lock is taken, so a slow feed does not hold up the other calls.
    // Each offer found gets a new id, 1 then 2, even for the same version, and earlier ids stay
    // known.
    Json check() {
        auto offer = updater_.check();
        if (!offer) {
            return nullptr;
        }
        std::lock_guard lock(mutex_);
        std::int64_t rid = next_rid_++;
        offers_[rid] = *offer;
        return Json{
            {"rid", rid},
            {"version", offer->version},
            {"currentVersion", offer->current_version},
            {"date", offer->date},
            {"body", offer->notes},
            {"installBlocked",
             offer->install_blocked.empty() ? Json(nullptr) : Json(offer->install_blocked)}};
    }

    void download(std::int64_t rid, const std::shared_ptr<shell::Channel>& channel) {
        // Tried, not waited for: a second download fails at once instead of occupying a pool
        // thread until the first ends. The lock lasts until this method returns or throws.
        std::unique_lock busy(busy_, std::try_to_lock);
        if (!busy.owns_lock()) {
            throw std::runtime_error("an update is already being downloaded");
        }
        Offer offer = find_offer(rid);
        Progress progress{
            [&](std::optional<std::uint64_t> length) {
                // Made an object explicitly, so that an unknown length sends an empty object and
                // not null.
                Json data = Json::object();
                if (length) {
                    data["contentLength"] = *length;
                }
                send(channel, {{"event", "Started"}, {"data", std::move(data)}});
            },
            [&](std::size_t n) {
                send(channel, {{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
            }};
        auto staged = updater_.download(offer, progress);
        send(channel, {{"event", "Finished"}});
        // Downloading the same id again replaces the earlier staged file here.
        std::lock_guard lock(mutex_);
        staged_[rid] = std::move(staged);
    }

    // An id can be installed once per download: the staged file leaves the map before anything is
    // tried, so after a failure the update must be downloaded again.
    void install(std::int64_t rid) {
        std::unique_ptr<Staged> staged;
        {
            std::lock_guard lock(mutex_);
            auto found = staged_.find(rid);
            if (found == staged_.end()) {
                throw std::runtime_error("the update has not been downloaded");
            }
            // Taken out under the lock, so two installs of the same id cannot both get the file;
            // the second finds nothing and throws.
            staged = std::move(found->second);
            staged_.erase(found);
        }
        if (updater_.cancelled()) {
            // Quitting: the downloaded file is dropped, the program stays as it was.
            throw std::runtime_error("the update was cancelled");
        }
        staged->install();
    }

  private:
    // Returns a copy, so the download works on its own offer after the lock is released.
    Offer find_offer(std::int64_t rid) {
        std::lock_guard lock(mutex_);
        auto found = offers_.find(rid);
        if (found == offers_.end()) {
            throw std::runtime_error("unknown update");
        }
        return found->second;
    }

    // Without a channel the progress is dropped and the download goes on.
    static void send(const std::shared_ptr<shell::Channel>& channel, const Json& message) {
        if (channel) {
            channel->send(message);
        }
    }

    Updater updater_;
    std::mutex busy_;  // one download at a time
    std::mutex mutex_;
    std::int64_t next_rid_ = 1;
    std::map<std::int64_t, Offer> offers_;
    std::map<std::int64_t, std::unique_ptr<Staged>> staged_;
};

// Accepts JSON integers only: 3 passes, while 3.0 and "3" are refused like a missing id.
std::int64_t rid_of(const Json& args) {
    auto found = args.find("rid");
    if (found == args.end() || !found->is_number_integer()) {
        throw std::runtime_error("missing update id");
    }
    return found->get<std::int64_t>();
}

// Runs `body` on the worker pool and answers the call with its result.
template <class Body>
shell::ShellOperation on_pool(std::shared_ptr<Service> service, Body body) {
    // The operation and each queued job hold the service by shared_ptr, so it lives until the last
    // of them is gone. The call is copied into the job, because it is answered after this function
    // has returned; `app` is held by reference and must outlive the job.
    return [service, body](shell::App& app, shell::Invocation& call) {
        app.pool().submit([service, body, &app, call]() mutable {
            try {
                call.responder->resolve(body(app, *service, call));
            } catch (const std::exception& e) {
                call.responder->reject(e.what());
            }
        });
    };
}

// The service of each application, for cancel_updates.
std::mutex g_services_mutex;
// Weak pointers, so this map does not keep a service alive; cancel_updates skips one that has
// gone.
std::map<const shell::App*, std::weak_ptr<Service>> g_services;

}  // namespace

// Runs on the pool, so the caller does not wait for the file work; the line is logged only when
// forget_previous reports success.
void started(shell::App& app) {
    app.pool().submit([] {
        if (forget_previous(shell::executable_path())) {
            std::fprintf(stderr,
                         "[updater] the update has started; the previous program is removed\n");
        }
    });
}

void cancel_updates(shell::App& app) {
    std::shared_ptr<Service> service;
    {
        // The global lock covers only the lookup. The shared_ptr taken here keeps the service
        // alive through the cancel that follows.
        std::lock_guard lock(g_services_mutex);
        auto found = g_services.find(&app);
        if (found != g_services.end()) {
            service = found->second.lock();
        }
    }
    if (service) {
        service->cancel();
    }
}

void install_service(shell::App& app) {
    auto service = std::make_shared<Service>(app.config());
    {
        // Registered before any job is queued or operation added, so cancel_updates can already
        // find the service when work begins.
        std::lock_guard lock(g_services_mutex);
        g_services[&app] = service;
    }
    app.pool().submit([service] { service->remove_stale(); });
    // A call without `onEvent` passes a JSON null on to channel_from.
    auto channel = [](shell::App& app, const shell::Invocation& call) {
        return app.channel_from(call.window, call.args.value("onEvent", Json()));
    };
    app.add_operation(
        "updater|check",
        on_pool(service, [](shell::App&, Service& s, shell::Invocation&) { return s.check(); }));
    app.add_operation(
        "updater|download",
        on_pool(service, [channel](shell::App& app, Service& s, shell::Invocation& call) -> Json {
            s.download(rid_of(call.args), channel(app, call));
            return nullptr;
        }));
    app.add_operation(
        "updater|install",
        on_pool(service, [](shell::App&, Service& s, shell::Invocation& call) -> Json {
            s.install(rid_of(call.args));
            return nullptr;
        }));
    app.add_operation(
        "updater|download_and_install",
        on_pool(service, [channel](shell::App& app, Service& s, shell::Invocation& call) -> Json {
            // Both steps run in one job with a single answer: when the download throws, the
            // install is not reached and the call is rejected with that error.
            std::int64_t rid = rid_of(call.args);
            s.download(rid, channel(app, call));
            s.install(rid);
            return nullptr;
        }));
}

}  // namespace orvane::updater
