// Helpers for tests that drive real WebKit views inside a running shell.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvane::testing {

// Spins the main loop until `done` is true or `timeout` has passed.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// Runs a program (looked up on PATH) to completion while the main loop keeps
// turning, so that the windows it talks to go on handling their events. True
// when it exits with status 0 within `timeout`.
inline bool run_to_completion(std::vector<std::string> args,
                              std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    GPid pid = 0;
    if (!g_spawn_async(nullptr, argv.data(), nullptr,
                       GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                       nullptr, &pid, nullptr)) {
        return false;
    }
    struct Outcome {
        bool done = false;
        bool ok = false;
    };
    auto outcome = std::make_shared<Outcome>();
    g_child_watch_add_full(
        G_PRIORITY_DEFAULT, pid,
        [](GPid child, gint status, gpointer data) {
            auto* out = static_cast<std::shared_ptr<Outcome>*>(data);
            (*out)->ok = g_spawn_check_wait_status(status, nullptr);
            (*out)->done = true;
            g_spawn_close_pid(child);
        },
        new std::shared_ptr<Outcome>(outcome),
        [](gpointer data) { delete static_cast<std::shared_ptr<Outcome>*>(data); });
    return spin_until([&] { return outcome->done; }, timeout) && outcome->ok;
}

// Runs `body` as an async function in the page (it may await) and returns
// its result as JSON text, or "error: <message>" when it throws. `limit` only
// ends a call that hangs; a call given up on is cancelled, and its answer,
// should it still come, goes nowhere.
inline std::string run_js(WebKitWebView* view, const std::string& body,
                          std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    struct Result {
        bool done = false;
        std::string text;
    };
    auto result = std::make_shared<Result>();
    GCancellable* cancellable = g_cancellable_new();
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, cancellable,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::shared_ptr<Result>> out(
                static_cast<std::shared_ptr<Result>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), res, &error);
            if (error != nullptr) {
                (*out)->text = std::string("error: ") + error->message;
                g_error_free(error);
            } else {
                char* json = jsc_value_to_json(value, 0);
                (*out)->text = json ? json : "undefined";
                g_free(json);
                g_object_unref(value);
            }
            (*out)->done = true;
        },
        new std::shared_ptr<Result>(result));
    bool answered = spin_until([&] { return result->done; }, limit);
    if (!answered) {
        g_cancellable_cancel(cancellable);
    }
    g_object_unref(cancellable);
    return answered ? result->text : "error: timed out";
}

// `text` as a JavaScript string literal, to splice into a page script.
inline std::string js_text(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Whether the page's text holds `text` now.
inline bool page_holds(WebKitWebView* view, const std::string& text) {
    return run_js(view, "return document.body.textContent.includes(" + js_text(text) + ")") ==
           "true";
}

inline bool wait_loaded(WebKitWebView* view) {
    return spin_until([view] {
        const char* uri = webkit_web_view_get_uri(view);
        return uri != nullptr && !webkit_web_view_is_loading(view);
    });
}

#ifdef ORVANE_BRIDGE_CHECK_JS
// Loads the interface's bridge modules into a page (as a privileged script,
// the way the page's own bundle would have them).
inline bool load_bridge_check(WebKitWebView* view) {
    gchar* text = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(ORVANE_BRIDGE_CHECK_JS, &text, &size, nullptr)) {
        return false;
    }
    auto done = std::make_shared<bool>(false);
    webkit_web_view_evaluate_javascript(
        view, text, static_cast<gssize>(size), nullptr, nullptr, nullptr,
        [](GObject*, GAsyncResult*, gpointer flag) {
            std::unique_ptr<std::shared_ptr<bool>> out(static_cast<std::shared_ptr<bool>*>(flag));
            **out = true;
        },
        new std::shared_ptr<bool>(done));
    g_free(text);
    return spin_until([&] { return *done; }, std::chrono::seconds(60)) &&
           run_js(view, "return typeof window.__bridgeCheck") == "\"object\"";
}

#endif

}  // namespace orvane::testing
