#include "run.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>
#include <variant>

#include "app_icon/app_icon.h"
#include "audio_ducking/ducking.h"
#include "config.h"
#include "dispatcher.h"
#include "insertion/commands.h"
#include "insertion/xtest.h"
#include "island/island.h"
#include "menu/menu.h"
#include "secrets/keyring.h"
#include "shell/clipboard.h"
#include "shell/floating_panels.h"
#include "shell/global_shortcuts.h"
#include "shell/paths.h"
#include "shell/save_dialog.h"
#include "shell/services.h"
#include "shell/trace.h"
#include "states.h"
#include "tray/tray.h"
#include "updater/service.h"
#include "updater/trial.h"
#include "version/version.h"
#include "window/window.h"

namespace orvane::run {
namespace {

constexpr std::size_t kStartupStack = 8 * 1024 * 1024;

// Builds the configuration on its own thread with an 8 MiB stack.
std::variant<shell::AppConfig, std::string> build_config_on_startup_thread() {
    struct Job {
        std::optional<shell::AppConfig> config;
        std::string error;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStartupStack);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            auto* job = static_cast<Job*>(data);
            pthread_setname_np(pthread_self(), "startup");
            try {
                job->config = inner();
            } catch (const std::exception& e) {
                job->error = e.what();
            } catch (...) {
                job->error = "unknown failure";
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        return std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc);
    }
    pthread_join(thread, nullptr);
    if (!job.config) {
        return "the generated context failed during creation: " + job.error;
    }
    return std::move(*job.config);
}

}  // namespace

void on_run_event(shell::App& app, shell::RunEvent event) {
    switch (event) {
        case shell::RunEvent::ExitRequested:
            // Update work and an open keyring prompt end at once rather than
            // holding the exit up.
            updater::cancel_updates(app);
            app.state<secrets::Keyring>().close();
            break;
        case shell::RunEvent::Exit:
            // A paste still waiting for its window to read the clipboard ends
            // now: the program that would answer it is ending.
            shell::clipboard::end_waits();
            updater::cancel_updates(app);
            app.state<secrets::Keyring>().close();
            audio_ducking_restore_blocking(app);
            insertion::restore_lent_keys();
            // Its text stays reachable: with a clipboard manager, and at the
            // next start. Last, for it speaks to the display, which may be gone.
            if (auto dir = shell::data_dir(app.config().identifier); !dir.empty()) {
                shell::make_private_dir(dir);
                shell::clipboard::keep_unread(dir / shell::clipboard::kUnreadPasteFile);
            }
            break;
        case shell::RunEvent::Reopen:
            window::show_main_window(app);
            break;
        case shell::RunEvent::Ready:
            updater::started(app);
            break;
        default:
            break;
    }
}

// Setup entries whose modules come later are named here so that the order of
// the setup step stays visible in one place.
std::optional<std::string> setup_app_menu(shell::App& app) {
    return menu::setup_app_menu(app);
}
std::optional<std::string> setup_tray(shell::App& app) {
    return tray::setup_tray(app);
}
void app_icon_apply_persisted(shell::App& app) {
    app_icon::apply_persisted(app);
}
void audio_ducking_recover_on_boot(shell::App& app) {
    audio_ducking::recover_on_boot(app);
}
std::optional<std::string> setup_island_panel(shell::App& app) {
    return island::setup_island_panel(app);
}
void audio_ducking_restore_blocking(shell::App& app) {
    audio_ducking::restore_blocking(app);
}

std::optional<std::string> setup(shell::App& app) {
    shell::trace("setup app menu");
    if (auto error = setup_app_menu(app)) {
        return error;
    }
    shell::trace("setup tray");
    if (auto error = setup_tray(app)) {
        return error;
    }
    shell::trace("setup app icon");
    app_icon_apply_persisted(app);
    shell::trace("setup volume recovery");
    audio_ducking_recover_on_boot(app);
    shell::trace("setup lent keys recovery");
    insertion::recover_lent_keys_on_boot(app);
    shell::trace("setup unread paste");
    if (auto dir = shell::data_dir(app.config().identifier); !dir.empty()) {
        shell::clipboard::offer_kept(dir / shell::clipboard::kUnreadPasteFile);
    }
    shell::trace("setup boot preferences");
    window::apply_boot_preferences(app);
    shell::trace("setup island panel");
    if (auto error = setup_island_panel(app)) {
        return error;
    }
    return std::nullopt;
}

shell::Builder assemble() {
    shell::Builder builder;
    // The save dialog and the one write each of its answers allows are one service: the file
    // system grants no path of its own.
    builder.service("file dialogs", [](shell::App& app) { shell::install_save_dialog(app); })
        .service("file system")
        .on_second_launch([](shell::App& app, const std::vector<std::string>&, const std::string&) {
            window::show_main_window(app);
        })
        .service("single instance")
        .service("deep links", shell::install_deep_link)
        .service("global shortcuts", shell::install_global_shortcuts)
        .service("floating panels", shell::install_floating_panels)
        .manage("MicrophoneState", std::make_shared<MicrophoneState>())
        .manage("SystemAudioState", std::make_shared<SystemAudioState>())
        .manage("AudioMixState", std::make_shared<AudioMixState>())
        .manage("MicWatcherState", std::make_shared<MicWatcherState>())
        .manage("HoldListenerState", std::make_shared<HoldListenerState>())
        .manage("DuckingState", std::make_shared<DuckingState>())
        .manage("Keyring", std::make_shared<secrets::Keyring>(secrets::make_secret_service_store()))
        .service("url opener", shell::install_opener)
        .service("sign-in redirect listener", shell::install_oauth)
        .service("os information", shell::install_os)
        .service("notifications", shell::install_notification)
        .service("clipboard", shell::install_clipboard)
        .service("http fetch", shell::install_http)
        .service("process", shell::install_process)
        .service("store", shell::install_store)
        .service("updater", updater::install_service)
        .setup(setup)
        .commands(dispatcher::dispatch);
    return builder;
}

int run(int argc, char** argv) {
    // Asked for its version (an update is tried so before it replaces the
    // running program): the answer, before anything of the desktop starts.
    if (argc == 2 && std::string_view(argv[1]) == updater::kVersionArgument) {
        std::printf("%s\n", program_version());
        return 0;
    }
    shell::boot_mark({"main"});
    shell::Builder builder = assemble();
    auto built = build_config_on_startup_thread();
    if (auto* error = std::get_if<std::string>(&built)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 101;
    }
    auto app = builder.build(std::move(std::get<shell::AppConfig>(built)));
    return app->run(on_run_event, argc, argv);
}

BootPreferences read_boot_preferences(const shell::Json& behavior) {
    BootPreferences prefs;
    if (behavior.is_object()) {
        auto flag = [&](const char* key) {
            auto found = behavior.find(key);
            return found != behavior.end() && found->is_boolean() && found->get<bool>();
        };
        prefs.hide_dock_icon = flag("hideDockIcon");
        prefs.start_in_menu_bar = flag("startInMenuBar");
    }
    return prefs;
}

}  // namespace orvane::run
