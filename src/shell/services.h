// Shell services the pages reach as "plugin:<service>|<operation>".
#pragma once

#include "shell/app.h"
#include "shell/deep_link.h"
#include "shell/main_thread.h"

namespace orvane::shell {

// Process control: exit with a code, restart.
void install_process(App& app);
// Window operations and queries, by label.
void install_window(App& app);
// Operating-system facts.
void install_os(App& app);
// The desktop clipboard, plain text.
void install_clipboard(App& app);
// Desktop notifications and the web views' notification permission.
void install_notification(App& app);
// Key-value store files in the data directory.
void install_store(App& app);
// Opening web and mail addresses with the desktop's default handler.
void install_opener(App& app);

// Wraps an operation that touches GTK so that it always runs on the main
// thread, whichever thread the call arrived on.
inline ShellOperation on_main_loop(ShellOperation op) {
    return [op = std::move(op)](App& app, Invocation& call) {
        if (on_main_thread()) {
            op(app, call);
            return;
        }
        auto moved = std::make_shared<Invocation>(std::move(call));
        auto error = post_main([op, &app, moved] {
            try {
                op(app, *moved);
            } catch (const std::exception& e) {
                moved->responder->reject(moved->command.substr(moved->command.find(':') + 1) +
                                         ": " + e.what());
            }
        });
        if (error) {
            moved->responder->reject(*error);
        }
    };
}

}  // namespace orvane::shell

namespace orvane::shell {

// HTTP fetch for the pages within the back-end scope, with the cookie jar:
// "http|fetch" {id?, url, method, headers: [[name, value]…], body?} →
// {status, statusText, url, headers, body}; "http|fetch_cancel" {id}.
void install_http(App& app);

// Loopback sign-in redirect listener: "oauth|start" {timeoutMs?} → port, the
// redirect address as the event "oauth://url"; "oauth|cancel" {port}.
void install_oauth(App& app);

}  // namespace orvane::shell
