/*
 * Routes a page's call to the function that implements it and sees that the outcome reaches the
 * page. dispatch looks the name up in the table from commands and chooses a thread by the
 * command's mode; run_body then checks the arguments, runs the body and turns a result or an
 * exception into an answer through the responder. The table is the only shared state and does not
 * change once built, so worker threads read it without a lock.
 */
#include "dispatcher.h"

#include "app_icon/app_icon.h"
#include "audio_ducking/ducking.h"
#include "audio_mix/audio_mix.h"
#include "fingerprint/fingerprint.h"
#include "hold_listener/hold_listener.h"
#include "insertion/commands.h"
#include "island/metrics.h"
#include "island/placement.h"
#include "launch/launch.h"
#include "mic_watcher/watcher.h"
#include "microphone/commands.h"
#include "platform/platform.h"
#include "secrets/secrets.h"
#include "system_audio/capture.h"
#include "tray/tray.h"
#include "window/window.h"

namespace orvane::dispatcher {

// The table is built on the first call and lives until the program ends. Queued tasks point into
// it, so it must not be rebuilt or changed at run time.
const std::vector<Command>& commands() {
    static const std::vector<Command> table = [] {
        using enum Mode;
        // Each row gives name, mode, arguments, body and, for Deferred rows alone, a nullptr body
        // followed by the deferred one. The keys are matched exactly against the names the page
        // sends, as in "topOffset". A second row with the same name would never be reached,
        // because the lookup stops at the first.
        std::vector<Command> t = {
            {"audio_ducking_restore", Async, {}, audio_ducking::command_restore},
            {"audio_ducking_apply", Async, {{"percent", Arg::F32}}, audio_ducking::command_apply},
            {"window_set_dock_icon_visible",
             Async,
             {{"visible", Arg::Bool}},
             window::command_set_dock_icon_visible},
            {"window_set_look",
             Sync,
             {{"background", Arg::Text},
              {"theme", Arg::Text},
              {"accent", Arg::Text},
              {"language", Arg::Text}},
             window::command_set_look},
            {"tray_set_capture_menu",
             Sync,
             {{"active", Arg::Bool}, {"muted", Arg::Bool}},
             tray::command_set_capture_menu},
            {"tray_set_title", Sync, {{"title", Arg::Text}}, tray::command_set_title},
            {"tray_set_recording", Sync, {{"recording", Arg::Bool}}, tray::command_set_recording},
            {"app_icon_set", Async, {{"variant", Arg::AppIconVariant}}, app_icon::command_set},
            {"app_icon_get", Async, {}, app_icon::command_get},
            {"secrets_delete",
             Deferred,
             {{"provider", Arg::Text}},
             nullptr,
             secrets::command_delete},
            {"secrets_set",
             Deferred,
             {{"provider", Arg::Text}, {"value", Arg::Text}},
             nullptr,
             secrets::command_set},
            {"secrets_get", Deferred, {{"provider", Arg::Text}}, nullptr, secrets::command_get},
            {"fingerprint_get", Sync, {}, fingerprint::command_get},
            {"launch_set", Sync, {{"enabled", Arg::Bool}}, launch::command_set},
            {"launch_is_enabled", Sync, {}, launch::command_is_enabled},
            {"island_pin_to_screen_top",
             Async,
             {{"topOffset", Arg::F64}},
             island::command_pin_to_screen_top},
            {"island_metrics", Async, {}, island::command_metrics},
            {"insertion_simulate_paste",
             Async,
             {{"text", Arg::OptionalText}},
             insertion::command_simulate_paste},
            {"insertion_insert_at_cursor",
             Async,
             {{"text", Arg::Text},
              {"timeoutMs", Arg::OptionalU64},
              {"unlessSecure", Arg::OptionalBool}},
             insertion::command_insert_at_cursor},
            {"hold_listener_disarm", Sync, {}, hold_listener::command_disarm},
            {"hold_listener_arm", Sync, {{"combo", Arg::Text}}, hold_listener::command_arm},
            {"hold_listener_stop_capture", Sync, {}, hold_listener::command_stop_capture},
            {"hold_listener_start_capture", Sync, {}, hold_listener::command_start_capture},
            {"mic_watcher_set_enabled",
             Sync,
             {{"enabled", Arg::Bool}},
             mic_watcher::command_set_enabled},
            {"audio_mix_stop", Sound, {}, audio_mix::command_stop},
            {"audio_mix_start",
             Sound,
             {{"microphoneOnly", Arg::Bool}, {"channel", Arg::Channel}},
             audio_mix::command_start},
            {"audio_mix_set_muted", Sync, {{"muted", Arg::Bool}}, audio_mix::command_set_muted},
            {"system_audio_open_settings", Sync, {}, system_audio::command_open_settings},
            {"system_audio_request_permission",
             Sound,
             {},
             system_audio::command_request_permission},
            {"system_audio_check_permission", Sound, {}, system_audio::command_check_permission},
            {"system_audio_stop", Sound, {}, system_audio::command_stop},
            {"system_audio_start", Sound, {}, system_audio::command_start},
            {"microphone_subscribe_level",
             Sync,
             {{"channel", Arg::Channel}},
             microphone::commands::command_subscribe_level},
            {"microphone_request_permission",
             Async,
             {},
             microphone::commands::command_request_permission},
            {"microphone_check_permission",
             Sound,
             {},
             microphone::commands::command_check_permission},
            {"microphone_set_muted",
             Sync,
             {{"muted", Arg::Bool}},
             microphone::commands::command_set_muted},
            {"microphone_stop",
             Async,
             {{"keepWarm", Arg::Bool}},
             microphone::commands::command_stop},
            {"microphone_start",
             Async,
             {{"sampleRate", Arg::U32},
              {"deviceLabel", Arg::OptionalText},
              {"channel", Arg::Channel}},
             microphone::commands::command_start},
            {"platform_request_accessibility", Sync, {}, platform::command_request_accessibility},
            {"platform_check_accessibility", Sync, {}, platform::command_check_accessibility},
            {"platform_is_secure_field", Sync, {}, platform::command_is_secure_field},
            {"platform_get_focused_app", Sync, {}, platform::command_get_focused_app},
        };
        return t;
    }();
    return table;
}

namespace {

// Runs on whichever thread dispatch chose. An exception must not leave it unanswered, so the
// handlers below turn each standard one into a rejection that the page can show.
void run_body(shell::App& app, const Command& command, shell::Invocation& call) {
    try {
        CallArgs args(app, call);
        // All listed arguments are checked before the body starts, so a bad last argument cannot
        // leave a command half done. The values are discarded; the body reads them again through
        // args.
        check_args(command, args);
        // The choice rests on which function the row carries, not on its mode, so a Deferred row
        // must fill the deferred field.
        if (command.deferred) {
            // args is a local object that refers to call, so a deferred body has to copy what it
            // needs before it returns. The responder is a shared pointer and may be kept for the
            // later answer.
            command.deferred(app, args, call.responder);
        } else {
            call.responder->resolve(command.body(app, args));
        }
    } catch (const ArgumentError& e) {
        // Argument and command errors already carry the full text for the page. Both derive from
        // std::exception, so their handlers must stay above the general one, which would put the
        // command name in front.
        call.responder->reject(e.what());
    } catch (const CommandError& e) {
        call.responder->reject(e.what());
    } catch (const std::exception& e) {
        // Other exceptions may not say where they came from, so the name is added: a failure "no
        // display" in island_metrics reads "island_metrics: no display".
        call.responder->reject(std::string(command.name) + ": " + e.what());
    }
}

}  // namespace

bool dispatch(shell::App& app, shell::Invocation& call) {
    const auto& table = commands();
    auto found = std::find_if(table.begin(), table.end(),
                              [&](const Command& c) { return c.name == call.command; });
    // The call has not been touched or moved here, so the caller can still handle it after a
    // false.
    if (found == table.end()) {
        return false;
    }
    switch (found->mode) {
        // Both modes run at once on the calling thread. They differ only inside run_body, where a
        // Deferred command may return before its answer is given.
        case Mode::Sync:
        case Mode::Deferred:
            run_body(app, *found, call);
            break;
        case Mode::Async:
        case Mode::Sound: {
            // The pool takes Async work and the sound lane takes Sound work; what is submitted is
            // the same for both.
            auto& runner = found->mode == Mode::Async ? app.pool() : app.sound_lane();
            // The call is moved into the task because the caller's object may be gone when it
            // runs; after this the caller's copy must not be read. The command pointer stays valid
            // through the static table, but app is held by reference and has to outlive queued
            // tasks. The lambda is mutable because run_body takes the call by non-const reference.
            runner.submit([&app, command = &*found, call = std::move(call)]() mutable {
                run_body(app, *command, call);
            });
            break;
        }
    }
    // True means that the command was found, not that it succeeded: failures travel through the
    // responder.
    return true;
}

}  // namespace orvane::dispatcher
