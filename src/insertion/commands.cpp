#include "insertion/commands.h"

#include <glib.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <thread>

#include "insertion/insertion.h"
#include "insertion/xtest.h"
#include "platform/platform.h"
#include "shell/app.h"
#include "shell/clipboard.h"
#include "shell/main_thread.h"
#include "shell/paths.h"

namespace orvane::insertion {
namespace {

// The main loop runs while its thread holds the default context: the
// application acquires it for the whole run. Never called on that thread.
bool main_loop_running() {
    GMainContext* context = g_main_context_default();
    if (g_main_context_acquire(context)) {
        g_main_context_release(context);
        return false;
    }
    return true;
}

std::optional<std::string> run_on_main(std::function<std::optional<std::string>()> work) {
    if (!main_loop_running()) {
        return "run_on_main_thread dispatch: the main loop is not running";
    }
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto reply = promise->get_future();
    auto error = shell::post_main([promise, work = std::move(work)] {
        std::optional<std::string> answer;
        try {
            answer = work();
        } catch (const std::exception& e) {
            answer = e.what();
        }
        promise->set_value(std::move(answer));
    });
    if (error) {
        return "run_on_main_thread dispatch: " + *error;
    }
    // Work queued while the loop was ending never runs; its reply never comes.
    while (reply.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (!main_loop_running() &&
            reply.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            return "run_on_main_thread recv: the main loop stopped before answering";
        }
    }
    try {
        return reply.get();
    } catch (const std::exception& e) {
        return std::string("run_on_main_thread recv: ") + e.what();
    }
}

}  // namespace

Environment system_environment() {
    Environment env;
    env.synthesiser_name = kSynthesiserName;
    env.create = [] { return create_xtest_synthesiser(); };
    env.snapshot = [] { return platform::caret::snapshot(); };
    env.run_on_main = run_on_main;
    env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    env.now = [] { return std::chrono::steady_clock::now(); };
    env.log = [](const std::string& line) { std::cerr << line << std::endl; };
    env.trace = env.log;
    env.offer = [](const std::string& text) { shell::clipboard::offer_text(text, true); };
    // One for the whole run, never destroyed: a paste it holds keeps an X
    // connection, which must not go back to its pool while the program ends.
    static auto* const gate = new std::shared_ptr<PasteGate>(std::make_shared<PasteGate>());
    env.gate = *gate;
    return env;
}

shell::Json command_insert_at_cursor(shell::App&, const dispatcher::CallArgs& args) {
    // With `unlessSecure` the password-field question is asked here, the
    // moment before the keys go, of the element focused then; a password
    // field gets no keys and the answer says so (the caller pastes instead).
    const bool unless_secure = args.optional_boolean("unlessSecure").value_or(false);
    auto env = system_environment();
    if (unless_secure) {
        const auto asked = env.now();
        const bool secure = platform::is_secure_field(platform::system_desktop());
        char line[80];
        std::snprintf(line, sizeof line, "[insertion] stages: secure-field question %.1f ms",
                      std::chrono::duration<double, std::milli>(env.now() - asked).count());
        env.trace(line);
        if (secure) {
            return shell::Json{{"secure", true}};
        }
    }
    auto error = insert_at_cursor(env, args.text("text"), args.optional_u64("timeoutMs"));
    if (error) {
        throw dispatcher::CommandError(*error);
    }
    return unless_secure ? shell::Json{{"secure", false}} : shell::Json(nullptr);
}

shell::Json command_simulate_paste(shell::App&, const dispatcher::CallArgs& args) {
    // With `text` the text goes on the clipboard here, once no earlier paste
    // may still be read; the answer says whether the window read it.
    auto text = args.optional_text("text");
    auto pasted = paste(system_environment(), text);
    if (pasted.error) {
        throw dispatcher::CommandError(*pasted.error);
    }
    return text ? shell::Json{{"read", pasted.read}} : shell::Json(nullptr);
}

void recover_lent_keys_on_boot(shell::App& app) {
    auto dir = shell::data_dir(app.config().identifier);
    if (dir.empty()) {
        return;
    }
    shell::make_private_dir(dir);
    keep_lent_keys_record(dir / kLentKeysFile);
}

}  // namespace orvane::insertion
