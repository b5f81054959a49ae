/*
 * Runs a GTK application whose windows are WebKit views and carries calls and events between their
 * pages and native code. Builder gathers handlers and build makes the App from them; run then
 * enters the loop, where startup makes the web context before any configured window. A page's
 * message passes through handle_message and invoke and is answered by its Responder. Events and
 * Channel messages go the other way: queue collects them under outgoing_mutex_, and flush delivers
 * them on the main thread, one batch per window. Listeners are kept by window label and dropped
 * when the document changes.
 */
#include "shell/app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "shell/assets_lookup.h"
#include "shell/bridge_script.h"
#include "shell/main_thread.h"
#include "shell/paths.h"
#include "shell/services.h"
#include "shell/trace.h"
#include "shell/url.h"

// Last: the X11 headers define macros that clash with ordinary names.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace orvane::shell {
namespace {

// User data for the signal handlers below. It holds the label rather than a Window pointer, so a
// handler goes through the App's own lookups by label. Each connection owns one heap-allocated
// binding and frees it when it is disconnected. The app pointer is not owned.
struct WindowBinding {
    App* app;
    std::string label;
};

// Answers a page's request for one of its files from the embedded assets. A URI that is not an own
// page never reaches unpack_asset and gets the same "not found" error as a missing asset. The data
// pointer is App::config_, registered in startup, so the App has to outlive the web context.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto* config = static_cast<const AppConfig*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    boot_mark({"asset", uri ? uri : ""});
    auto asset = is_own_page(uri ? uri : "")
                     ? unpack_asset(webkit_uri_scheme_request_get_path(request))
                     : std::nullopt;
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s",
                                    webkit_uri_scheme_request_get_path(request));
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The size is taken before the body is moved out, because asset->body is unspecified
    // afterwards.
    auto size = static_cast<gint64>(asset->body.size());
    auto body = std::make_unique<std::string>(std::move(asset->body));
    // Pointer and length are read before the call below. The order in which arguments are
    // evaluated is unspecified, and body is null once release() has run.
    const char* bytes_data = body->data();
    std::size_t length = body->size();
    // The GBytes owns the text from here on.
    GBytes* bytes = g_bytes_new_with_free_func(
        bytes_data, length,
        [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); },
        body.release());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                config->content_security_policy.c_str());
    soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                std::string(kPageOrigin).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// Entry point for calls from a page. A value that is not a string is passed on as an empty
// message, so read_call decides what it means. TRUE tells WebKit that the reply is taken care of,
// which lets the Responder answer after this handler has returned.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto* binding = static_cast<WindowBinding*>(data);
    std::string message;
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        message = text;
        g_free(text);
    }
    binding->app->handle_message(binding->label, message, reply, jsc_value_get_context(value));
    return TRUE;
}

// The pages' own microphone (getUserMedia) and device list: granted to our
// pages only, and for sound only. Camera and screen capture stay refused;
// every other request keeps the web view's own handling.
gboolean on_media_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                     gpointer) {
    const char* uri = webkit_web_view_get_uri(view);
    const bool own = is_own_page(uri ? uri : "");
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        // A request can only be allowed or denied as a whole, so one that asks for microphone and
        // camera together is refused, sound included.
        const bool sound_only = webkit_user_media_permission_is_for_audio_device(media) &&
                                !webkit_user_media_permission_is_for_video_device(media) &&
                                !webkit_user_media_permission_is_for_display_device(media);
        if (own && sound_only) {
            webkit_permission_request_allow(request);
        } else {
            webkit_permission_request_deny(request);
        }
        return TRUE;
    }
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
        if (own) {
            webkit_permission_request_allow(request);
        } else {
            webkit_permission_request_deny(request);
        }
        return TRUE;
    }
    return FALSE;
}

// Decides navigations and new windows; other decisions, such as those on responses, return FALSE
// and keep WebKit's handling. An own page loads in place. An own page asked for in a new window is
// ignored and goes nowhere. An outside address is ignored here too, and handed to open_external
// only if the user clicked or typed for it, so a script that sets the location by itself opens
// nothing.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* navigation = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation));
    std::string target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(target)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // Links to the outside world open in the user's browser, never in our windows.
    if (!is_own_page(target) && webkit_navigation_action_is_user_gesture(navigation)) {
        if (auto error = open_external(target)) {
            std::fprintf(stderr, "[window] refused navigation: %s\n", error->c_str());
        }
    }
    return TRUE;
}

// Returning TRUE stops GTK's default handler, which would destroy the widget. When a page's
// document or web process goes away, forget_listeners removes its listener, so closing falls back
// to hiding instead of asking a page that can't answer.
gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* binding = static_cast<WindowBinding*>(data);
    // A window is never destroyed. A page that listens to the request decides
    // what closing means; otherwise the window is hidden and the program runs on.
    if (binding->app->has_listener(binding->label, "window:close-requested")) {
        binding->app->emit_to(binding->label, "window:close-requested",
                              Json{{"label", binding->label}});
    } else {
        gtk_widget_hide(widget);
    }
    return TRUE;
}

void on_active_changed(GObject* widget, GParamSpec*, gpointer data) {
    auto* binding = static_cast<WindowBinding*>(data);
    binding->app->emit_to(binding->label, "window:focus-changed",
                          Json{{"label", binding->label},
                               {"focused", gtk_window_is_active(GTK_WINDOW(widget)) != FALSE}});
}

// Listeners are dropped at "committed", not at "started" or "finished". At "started" the old
// document is still there, and by "finished" the scripts of the new one may already have
// registered listeners that would be lost.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    boot_mark({"load", static_cast<WindowBinding*>(data)->label,
               event == WEBKIT_LOAD_STARTED     ? "started"
               : event == WEBKIT_LOAD_COMMITTED ? "committed"
               : event == WEBKIT_LOAD_FINISHED  ? "finished"
                                                : "redirected"});
    if (event == WEBKIT_LOAD_COMMITTED) {
        // A new document: the listeners of the previous one are gone with it.
        auto* binding = static_cast<WindowBinding*>(data);
        binding->app->forget_listeners(binding->label);
    }
}

// A dead web process takes the page's callbacks with it. Without this, has_listener would go on
// reporting a listener for the close request and the window could not be closed.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* binding = static_cast<WindowBinding*>(data);
    binding->app->forget_listeners(binding->label);
}

void delete_binding(gpointer data, GClosure*) {
    delete static_cast<WindowBinding*>(data);
}

// Completes the delivery started in flush. The finish call has to be made to collect the result or
// the error, and both are released here because no one waits for them.
void on_script_done(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (value != nullptr) {
        g_object_unref(value);
    }
    if (error != nullptr) {
        // The page may be between loads; its listeners are gone with it.
        g_error_free(error);
    }
}

// Only builds the message text; the caller still has to pass it to reject.
std::string reject_not_found(const std::string& command) {
    return "Command " + command + " not found";
}

}  // namespace

// ---- Responder ----

Responder::Responder(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(reply), context_(context) {
    // References are taken because an operation may keep the Responder and answer long after the
    // signal handler that supplied these pointers has returned.
    if (reply_ != nullptr) {
        webkit_script_message_reply_ref(reply_);
    }
    if (context_ != nullptr) {
        g_object_ref(context_);
    }
}

// A Responder without a page behind it. The callback runs directly on whichever thread answers;
// unlike a page reply, it is not moved to the main thread.
Responder::Responder(std::function<void(bool, std::string)> callback)
    : callback_(std::move(callback)) {}

// Makes sure that a page's promise does not stay pending when a handler forgets to answer. If an
// answer was already given, answered_ is set and this call does nothing.
Responder::~Responder() {
    answer(false, "command dropped without an answer");
}

// The page receives JSON text, so null arrives as the string "null". dump throws on invalid UTF-8,
// and it does so before answered_ is set, so a caller that catches the exception can still reject.
void Responder::resolve(Json value) {
    answer(true, value.dump());
}

void Responder::reject(std::string error) {
    answer(false, std::move(error));
}

// The one way out for resolve, reject and the destructor. The atomic exchange lets the first
// answer win, even when two threads answer at once; later ones are silently dropped. For example,
// a handler that resolves and then throws has its result kept, and the reject made from the
// exception does nothing.
void Responder::answer(bool ok, std::string text) {
    if (answered_.exchange(true)) {
        return;
    }
    if (callback_) {
        callback_(ok, std::move(text));
        return;
    }
    if (reply_ == nullptr) {
        return;
    }
    // Ownership of both references passes from the members to the closure, which releases them
    // once the reply is sent. Clearing the members leaves nothing behind that could be released
    // twice.
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    reply_ = nullptr;
    context_ = nullptr;
    auto send = [reply, context, ok, text = std::move(text)] {
        if (ok) {
            JSCValue* value = jsc_value_new_string(context, text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(reply, text.c_str());
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    };
    // WebKit and JavaScriptCore objects belong to the main thread, so an answer from a worker is
    // posted there. The closure holds all it needs and does not touch this, as the Responder may
    // be gone by the time it runs.
    if (on_main_thread()) {
        send();
    } else {
        post_main(std::move(send));
    }
}

// ---- Channel ----

void Channel::send(const Json& message) {
    // The lock is held through queue, so messages enter the outgoing list in the order of their
    // indexes even when several threads send. Messages sent after close are dropped.
    std::lock_guard lock(mutex_);
    if (closed_) {
        return;
    }
    // Invalid UTF-8 is replaced here rather than thrown on, so one bad string in a stream does not
    // lose the message or raise an exception in the sender.
    std::string payload = "{\"index\":" + std::to_string(next_index_++) + ",\"message\":" +
                          message.dump(-1, ' ', false, Json::error_handler_t::replace) + "}";
    app_.queue(window_, callback_, std::move(payload));
}

// Queues an end marker that carries the next unused index. After a message with index 4 the marker
// has index 5, which tells the page how far the stream goes. A second close does nothing, so the
// marker is sent once.
void Channel::close() {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return;
    }
    closed_ = true;
    app_.queue(window_, callback_, "{\"index\":" + std::to_string(next_index_) + ",\"end\":true}");
}

// ---- Builder ----

Builder& Builder::service(std::string name, std::function<void(App&)> install) {
    trace("service " + name);
    if (install) {
        installers_.push_back(std::move(install));
    }
    return *this;
}

void Builder::trace_state(const std::string& name) {
    trace("state " + name);
}

Builder& Builder::on_second_launch(SecondLaunchHandler handler) {
    second_launch_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupStep step) {
    trace("setup installed");
    setup_ = std::move(step);
    return *this;
}

Builder& Builder::commands(CommandHandler handler) {
    trace("commands installed");
    commands_ = std::move(handler);
    return *this;
}

// Moves the collected states and handlers into the new App, so a Builder serves for one build. The
// configuration is set first because the core operations and the installers receive the App and
// may read it.
std::unique_ptr<App> Builder::build(AppConfig config) {
    std::unique_ptr<App> app(new App());  // private constructor
    app->config_ = std::move(config);
    app->states_ = std::move(states_);
    app->second_launch_ = std::move(second_launch_);
    app->setup_ = std::move(setup_);
    app->commands_ = std::move(commands_);
    app->pool_ = std::make_unique<ThreadPool>(4);
    app->sound_lane_ = std::make_unique<ThreadPool>(1);
    app->register_core_operations();
    // Installers run in the order in which they were added, after the core operations. As
    // add_operation overwrites, an installer that uses a core operation's name replaces it.
    for (auto& install : installers_) {
        install(*app);
    }
    trace("application built");
    boot_mark({"application built"});
    return app;
}

// ---- App ----

App::~App() {
    // The timer's callback holds a raw pointer to this App and must not fire after it is gone.
    if (waiting_timer_ != 0) {
        g_source_remove(waiting_timer_);
    }
    // The pools go first, while the windows, listeners and queues still exist, so work that ends
    // during their destruction still finds a whole App.
    pool_.reset();
    sound_lane_.reset();
    windows_.clear();
    if (context_ != nullptr) {
        g_object_unref(context_);
    }
    if (gtk_app_ != nullptr) {
        g_object_unref(gtk_app_);
    }
}

// Registers or replaces the operation of that name. Pages reach it as "plugin:" plus the name,
// provided the grant allows it for their window.
void App::add_operation(const std::string& name, ShellOperation op) {
    operations_[name] = std::move(op);
}

void App::register_core_operations() {
    // Adds a listener to the nested map: window, then event, then id, with the page's callback
    // number as the value. Ids come from one counter shared by all windows. The arguments are read
    // before the map is touched, so a missing or mistyped one throws, invoke turns it into a
    // rejection, and nothing is left half registered.
    add_operation("event|listen", [](App& app, Invocation& call) {
        const auto& event = call.args.at("event").get_ref<const std::string&>();
        auto handler = call.args.at("handler").get<std::int64_t>();
        std::int64_t id;
        {
            std::lock_guard lock(app.listeners_mutex_);
            id = app.next_listener_++;
            app.listeners_[call.window][event][id] = handler;
        }
        call.responder->resolve(id);
    });
    // An unknown id is not an error: erase finds nothing and the call still resolves with null.
    // Removing the last listener leaves an empty inner map behind, which has_listener allows for.
    add_operation("event|unlisten", [](App& app, Invocation& call) {
        const auto& event = call.args.at("event").get_ref<const std::string&>();
        auto id = call.args.at("eventId").get<std::int64_t>();
        {
            std::lock_guard lock(app.listeners_mutex_);
            app.listeners_[call.window][event].erase(id);
        }
        call.responder->resolve(nullptr);
    });
    // Reaches listeners in every window, the calling one included. A missing payload is sent as
    // null.
    add_operation("event|emit", [](App& app, Invocation& call) {
        app.emit(call.args.at("event").get<std::string>(), call.args.value("payload", Json()));
        call.responder->resolve(nullptr);
    });
    add_operation("event|emit_to", [](App& app, Invocation& call) {
        const auto& target = call.args.at("target");
        if (!target.is_string()) {
            // Caught in invoke, so the page sees "event|emit_to: target must be a window label".
            throw std::invalid_argument("target must be a window label");
        }
        app.emit_to(target.get<std::string>(), call.args.at("event").get<std::string>(),
                    call.args.value("payload", Json()));
        call.responder->resolve(nullptr);
    });
    install_window(*this);
    add_operation("app|name", [](App& app, Invocation& call) {
        call.responder->resolve(app.config_.product_name);
    });
    add_operation("app|version",
                  [](App& app, Invocation& call) { call.responder->resolve(app.config_.version); });
    add_operation("app|identifier", [](App& app, Invocation& call) {
        call.responder->resolve(app.config_.identifier);
    });
    add_operation("app|service_settings", [](App& app, Invocation& call) {
        const auto& s = app.config_.services;
        call.responder->resolve(Json{{"backendUrl", s.backend},
                                     {"websiteUrl", s.website},
                                     {"sttRestUrl", s.stt_rest},
                                     {"sttWebSocketUrl", s.stt_websocket},
                                     {"sttConsoleUrl", s.stt_console},
                                     {"llmUrl", s.llm},
                                     {"oauthAuthorizeUrl", s.oauth_authorize},
                                     {"oauthClientId", s.oauth_client_id},
                                     {"callReleaseStopMs", s.call_release_stop_ms}});
    });
}

// Returns null when the value does not name a channel, so the caller has to check. The Channel
// keeps a reference to this App and must not be used after it is destroyed.
std::shared_ptr<Channel> App::channel_from(const std::string& window, const Json& value) {
    auto callback = channel_callback(value);
    return callback ? std::make_shared<Channel>(*this, window, *callback) : nullptr;
}

// The caller must hold listeners_mutex_, as emit and emit_to do. The body is JSON text already,
// made once and reused for each listener. A listener with id 3 gets
// {"event":"window:focus-changed","id":3,"payload":...}, with the event name quoted and escaped by
// dump.
void App::queue_event(const std::string& window, const std::string& event,
                      const std::string& body) {
    auto events = listeners_.find(window);
    if (events == listeners_.end()) {
        return;
    }
    auto found = events->second.find(event);
    if (found == events->second.end()) {
        return;
    }
    std::string name = Json(event).dump();
    for (const auto& [id, callback] : found->second) {
        queue(
            window, callback,
            "{\"event\":" + name + ",\"id\":" + std::to_string(id) + ",\"payload\":" + body + "}");
    }
}

void App::emit(const std::string& event, const Json& payload) {
    std::string body = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Held while queue takes outgoing_mutex_. The order is listeners_mutex_ first, then
    // outgoing_mutex_; code that took them the other way round could deadlock. The payload is
    // serialized before the lock to keep it short.
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [window, events] : listeners_) {
        queue_event(window, event, body);
    }
}

// Like emit but for one window. A label without listeners is not an error; the event is simply not
// queued.
void App::emit_to(const std::string& window, const std::string& event, const Json& payload) {
    std::string body = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::lock_guard lock(listeners_mutex_);
    queue_event(window, event, body);
}

// Looks for an actual entry, not just for the event's key, since unlisten leaves an empty map in
// place.
bool App::has_listener(const std::string& window, const std::string& event) {
    std::lock_guard lock(listeners_mutex_);
    auto events = listeners_.find(window);
    if (events == listeners_.end()) {
        return false;
    }
    auto found = events->second.find(event);
    return found != events->second.end() && !found->second.empty();
}

void App::on_window_created(WindowHook hook) {
    window_hooks_.push_back(std::move(hook));
}

// Sends the bare payload to one callback of the page, without the envelope that events and channel
// messages have.
void App::call_back(const std::string& window, std::int64_t callback, const Json& payload) {
    queue(window, callback, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Can be called from worker threads. The first item after a flush posts the next flush and later
// ones only join the list, so a hundred messages queued before the main loop gets round to them
// cost one posted task. The payload must be valid JSON, because it is pasted into the batch as it
// is and one broken item would make JSON.parse fail for the window's whole batch.
void App::queue(std::string window, std::int64_t callback, std::string payload) {
    bool schedule = false;
    {
        std::lock_guard lock(outgoing_mutex_);
        outgoing_.push_back({std::move(window), callback, std::move(payload)});
        if (!flush_scheduled_) {
            flush_scheduled_ = true;
            schedule = true;
        }
    }
    if (schedule) {
        post_main([this] { flush(); });
    }
}

// Runs on the main thread, posted by queue, and groups the waiting items by window. Order is kept
// within a window but not between windows.
void App::flush() {
    std::vector<Outgoing> items;
    {
        std::lock_guard lock(outgoing_mutex_);
        // List and flag change under the same lock. An item queued after this point finds
        // flush_scheduled_ false and posts a flush of its own, so none is stranded.
        items.swap(outgoing_);
        flush_scheduled_ = false;
    }
    std::map<std::string, std::string> batches;
    for (auto& item : items) {
        std::string& batch = batches[item.window];
        // Builds an array of pairs: items for callbacks 7 and 9 become [[7,...],[9,...]]. The
        // opening bracket doubles as the sign of a batch already begun, and the closing one is
        // added below.
        batch += batch.empty() ? "[" : ",";
        batch += "[" + std::to_string(item.callback) + "," + item.payload + "]";
    }
    for (auto& [label, batch] : batches) {
        Window* target = window(label);
        // Items for a window that does not exist are dropped, not kept for later.
        if (target == nullptr || target->view == nullptr) {
            continue;
        }
        batch += "]";
        // The batch travels as a named argument of the function, not inside the script text, so it
        // needs no JavaScript escaping. g_variant_new_string requires valid UTF-8, another reason
        // for the replacing dumps above.
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&builder, "{sv}", "batch", g_variant_new_string(batch.c_str()));
        webkit_web_view_call_async_javascript_function(
            target->view, "window.__ORVANE_INTERNALS__.__deliver(JSON.parse(batch));", -1,
            g_variant_builder_end(&builder), nullptr, nullptr, nullptr, on_script_done, nullptr);
    }
}

// Wraps the reply in a Responder at once, so each way out below, exceptions included, ends in an
// answer. The call is refused before it is parsed if the window has no view or shows a page that
// is not the program's own.
void App::handle_message(const std::string& window_label, const std::string& message,
                         WebKitScriptMessageReply* reply, JSCContext* context) {
    auto responder = std::make_shared<Responder>(reply, context);
    // Nothing a page sends may end the host: every failure is the call's answer.
    try {
        Window* source = window(window_label);
        const char* uri = source && source->view ? webkit_web_view_get_uri(source->view) : nullptr;
        // The call comes from a window whose page is one of the program's own. WebKit does not
        // say which frame posted it, and a same-origin subframe can post as well, so this is
        // not the boundary: the content-security policy and the navigation policy
        // (on_decide_policy) are, and they let only our own pages and scripts run in any frame.
        if (uri == nullptr || !is_own_page(uri)) {
            responder->reject(std::string(kRefusedNotOwnPage));
            return;
        }
        auto read = read_call(message);
        if (auto* error = std::get_if<std::string>(&read)) {
            responder->reject(*error);
            return;
        }
        auto& page_call = std::get<BridgeCall>(read);
        boot_mark({"call", window_label, page_call.command});
        // A well-formed call from the first window created proves that its page is running, so the
        // windows held back for it may load now. This is repeated on later calls, when the waiting
        // list is normally empty and nothing happens.
        if (!window_order_.empty() && window_label == window_order_.front()) {
            load_waiting_pages();  // the first page is running
        }
        Invocation call;
        call.command = std::move(page_call.command);
        call.args = std::move(page_call.args);
        call.window = window_label;
        call.responder = responder;
        invoke(std::move(call));
    } catch (const std::exception& e) {
        // Also catches what commands_ throws, as invoke only guards the plugin operations. If the
        // call was already answered, this does nothing.
        responder->reject(std::string("call failed: ") + e.what());
    }
}

// Splits calls by prefix: "plugin:event|listen" is looked up as the operation "event|listen",
// anything else goes to the application's command handler. A handler may keep call.responder and
// answer later.
void App::invoke(Invocation call) {
    constexpr std::string_view kPlugin = "plugin:";
    if (call.command.starts_with(kPlugin)) {
        std::string op = call.command.substr(kPlugin.size());
        // The grant is checked before the lookup, so a window gets the same refusal for an
        // operation it may not use whether or not that operation exists.
        if (!config_.grant.allows(call.window, op)) {
            call.responder->reject(op + " not allowed on window " + call.window);
            return;
        }
        auto found = operations_.find(op);
        if (found == operations_.end()) {
            call.responder->reject(reject_not_found(call.command));
            return;
        }
        try {
            found->second(*this, call);
        } catch (const std::exception& e) {
            call.responder->reject(op + ": " + e.what());
        }
        return;
    }
    // The handler returns false for a command it does not know. Having no handler at all counts
    // the same.
    if (!commands_ || !commands_(*this, call)) {
        call.responder->reject(reject_not_found(call.command));
    }
}

// The pointer stays owned by windows_, and null means no such label. windows_ has no lock, unlike
// the listeners and the outgoing list, so this is for the main thread.
Window* App::window(const std::string& label) {
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.get();
}

std::vector<std::string> App::window_labels() const {
    return window_order_;
}

// Builds the view, then the GTK window around it, and registers the pair at the very end. The web
// context must exist already, and the scheme must be registered before a page is loaded.
void App::create_window(const WindowDef& def) {
    auto owned = std::make_unique<Window>();
    Window& win = *owned;
    win.def = def;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The label goes in the same script as the bridge, ahead of it, so it is defined when the
    // bridge code runs. Going through Json quotes and escapes it. The script is injected into the
    // top frame only.
    std::string script =
        "const __orvaneLabel = " + Json(def.label).dump() + ";\n" + std::string(kBridgeScript);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    if (!def.transparent && window_look_) {
        // The page's root element carries the stored theme before its style
        // sheet first paints (the document itself starts dark).
        WebKitUserScript* look_script = webkit_user_script_new(
            window_look_script(*window_look_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, look_script);
        webkit_user_script_unref(look_script);
    }
    auto binding = std::make_unique<WindowBinding>(WindowBinding{this, def.label});
    // The signal connection owns the binding and frees it when disconnected.
    g_signal_connect_data(
        content, "script-message-with-reply-received::orvane", G_CALLBACK(on_script_message),
        binding.release(),
        [](gpointer data, GClosure*) {
            std::unique_ptr<WindowBinding>(static_cast<WindowBinding*>(data));
        },
        GConnectFlags(0));
    // Registered after the signal is connected, so no message can arrive while there is no handler
    // for it.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "orvane",
                                                                           nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_media_stream(settings, TRUE);
    // For developers: the web inspector, and the pages' console on standard output.
    const bool devtools = std::getenv("ORVANE_DEVTOOLS") != nullptr;
    webkit_settings_set_enable_developer_extras(settings, devtools);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, devtools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Two small pages: compositing them on the GPU costs a GL context and tile
    // buffers per page (tens of MiB, most of what the island adds while it
    // shows) for nothing they need.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // Every window's page runs in the first window's web process: one process
    // instead of one per window (each costs tens of MiB), with each view keeping
    // its own bridge script and settings.
    WebKitWebView* related = nullptr;
    for (const auto& label : window_order_) {
        if (auto found = windows_.find(label); found != windows_.end() && found->second->view) {
            related = found->second->view;
            break;
        }
    }
    // Our pages play their short sounds (the dictation's start and stop) when
    // a key held in another application asks for them, never after a gesture
    // in the page itself: the default policy would refuse them.
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    // A related view takes its web context from the view it is related to, so the context is
    // passed only for the first one.
    win.view = related != nullptr
                   ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                  "user-content-manager", content, "settings",
                                                  settings, "website-policies", policies, nullptr))
                   : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                  "user-content-manager", content, "settings",
                                                  settings, "website-policies", policies, nullptr));
    // The view holds its own references to these three objects; only the ones made here are
    // dropped.
    g_object_unref(policies);
    g_object_unref(content);
    g_object_unref(settings);
    g_signal_connect(win.view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(win.view, "permission-request", G_CALLBACK(on_media_permission_request),
                     nullptr);

    win.widget = gtk_application_window_new(gtk_app_);
    GtkWindow* gtk_window = GTK_WINDOW(win.widget);
    gtk_window_set_title(gtk_window, def.title.c_str());
    gtk_window_set_default_size(gtk_window, def.inner.width, def.inner.height);
    if (def.min_size) {
        GdkGeometry hints{};
        hints.min_width = def.min_size->width;
        hints.min_height = def.min_size->height;
        gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(gtk_window, def.resizable);
    gtk_window_set_decorated(gtk_window, def.decorations);
    gtk_window_set_keep_above(gtk_window, def.always_on_top);
    gtk_window_set_skip_taskbar_hint(gtk_window, def.skip_taskbar);
    gtk_window_set_skip_pager_hint(gtk_window, def.skip_taskbar);
    gtk_window_set_accept_focus(gtk_window, def.accept_focus);
    // A window that refuses focus must not ask for it when it appears, whatever def.focus says.
    gtk_window_set_focus_on_map(gtk_window, def.accept_focus && def.focus);
    if (def.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(win.widget);
        // Without an RGBA visual the window keeps its default one and is still created, just not
        // see-through.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
            gtk_widget_set_visual(win.widget, visual);
        }
        gtk_widget_set_app_paintable(win.widget, TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(win.view, &clear);
    } else if (GdkRGBA colour{};
               window_look_ && gdk_rgba_parse(&colour, window_look_->background.c_str())) {
        // Window and web view in the stored background from the first frame.
        webkit_web_view_set_background_color(win.view, &colour);
        GtkCssProvider* css = gtk_css_provider_new();
        // The stored text reaches the style sheet only after gdk_rgba_parse has accepted it as a
        // colour; otherwise this branch is skipped and the window keeps the toolkit's background.
        std::string rule = "window { background-color: " + window_look_->background + "; }";
        gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(win.widget),
                                       GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
    }
    // Connected before the page is loaded, so the first load's events are seen too.
    connect_window_events(win);
    gtk_container_add(GTK_CONTAINER(win.widget), GTK_WIDGET(win.view));
    gtk_widget_show(GTK_WIDGET(win.view));

    // Hooks see the finished widgets before the page starts loading. The window is not registered
    // yet, so a hook must use the reference it is given and not look the label up.
    for (auto& hook : window_hooks_) {
        hook(*this, win);
    }
    // The first window never waits, because window_order_ is still empty while it is being
    // created. A later one waits only if it asks to and the first page has not called yet; once
    // that has happened, new windows load at once.
    if (def.wait_for_first_page_ms > 0 && !window_order_.empty() && !first_page_running_) {
        wait_for_first_page(def.label, def.wait_for_first_page_ms);
    } else {
        load_page(win);
    }
    if (def.visible) {
        gtk_widget_show(win.widget);
        if (def.focus && def.accept_focus) {
            gtk_window_present(gtk_window);
        }
    } else {
        // Realizing creates the native window without showing it, so a hidden window already has
        // one before it is first shown.
        gtk_widget_realize(win.widget);
    }
    // Registered last: until here the loop for the related view and the test for the first window
    // see only the earlier windows.
    window_order_.push_back(def.label);
    windows_[def.label] = std::move(owned);
    trace("window " + def.label + (def.visible ? " visible" : " hidden"));
    boot_mark({"window", def.label, "created"});
}

void App::load_page(Window& win) {
    std::string uri = std::string(kPageOrigin) + "/" + win.def.page;
    webkit_web_view_load_uri(win.view, uri.c_str());
}

// One timer serves all waiting windows, and the first caller sets its length. If one window asks
// for 3000 ms and a second then asks for 5000, both load after 3000 at the latest, counted from
// the first.
void App::wait_for_first_page(const std::string& label, int latest_ms) {
    waiting_pages_.push_back(label);
    if (waiting_timer_ == 0) {
        // A first page that never calls (a broken build, a dead web process)
        // holds the others back this long at most.
        waiting_timer_ = g_timeout_add(
            static_cast<guint>(latest_ms),
            +[](gpointer data) -> gboolean {
                auto* self = static_cast<App*>(data);
                // Cleared first, because load_waiting_pages would otherwise remove the very source
                // that is running, and G_SOURCE_REMOVE would then remove it again.
                self->waiting_timer_ = 0;
                self->load_waiting_pages();
                return G_SOURCE_REMOVE;
            },
            this);
    }
}

// Reached from the first page's call or from the timer, whichever comes first. Setting the flag
// also stops windows created later from waiting, even if the first page never ran.
void App::load_waiting_pages() {
    first_page_running_ = true;
    if (waiting_timer_ != 0) {
        g_source_remove(waiting_timer_);
        waiting_timer_ = 0;
    }
    // The list is emptied before the loop, so a label added meanwhile does not disturb the
    // iteration and no window is loaded twice from it.
    for (const auto& label : std::exchange(waiting_pages_, {})) {
        if (Window* win = window(label)) {
            boot_mark({"page", label, "loading"});
            load_page(*win);
        }
    }
}

void App::connect_window_events(Window& win) {
    // Makes a new binding for each connection. delete_binding runs once per connection, so a
    // shared binding would be freed several times.
    auto bind = [&] { return new WindowBinding{this, win.def.label}; };
    g_signal_connect_data(win.widget, "delete-event", G_CALLBACK(on_delete_event), bind(),
                          delete_binding, GConnectFlags(0));
    g_signal_connect_data(win.widget, "notify::is-active", G_CALLBACK(on_active_changed), bind(),
                          delete_binding, GConnectFlags(0));
    g_signal_connect_data(win.view, "load-changed", G_CALLBACK(on_load_changed), bind(),
                          delete_binding, GConnectFlags(0));
    g_signal_connect_data(win.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                          bind(), delete_binding, GConnectFlags(0));
}

// Also advances the window's document number under the same lock, so whoever compares numbers from
// document_of can tell that the page was replaced.
void App::forget_listeners(const std::string& window) {
    std::lock_guard lock(listeners_mutex_);
    listeners_.erase(window);
    ++documents_[window];
}

// Zero until the first document is committed; each committed load and each loss of the web process
// adds one. A caller can note the number when work starts and compare it later, before sending the
// result to what may be a new page.
std::uint64_t App::document_of(const std::string& window) {
    std::lock_guard lock(listeners_mutex_);
    auto found = documents_.find(window);
    return found == documents_.end() ? 0 : found->second;
}

void App::fire(RunEvent event) {
    if (run_handler_) {
        run_handler_(*this, event);
    }
}

// Shared by exit, run and on_display_lost. The atomic flag keeps the exit event to a single run
// even if the display is lost while the program is already quitting.
void App::fire_exit_once() {
    if (!exit_fired_.exchange(true)) {
        fire(RunEvent::Exit);
    }
}

namespace {

// Xlib's error handler takes no user data, so the App and the handler it displaced are kept in
// globals.
App* g_display_owner = nullptr;
XIOErrorHandler g_toolkit_io_handler = nullptr;

}  // namespace

// Xlib calls this when the connection is already gone, so the exit event's handlers must not use
// the display. Xlib does not expect the function to return, hence the immediate end below when the
// toolkit left no handler.
int App::on_display_lost(_XDisplay* display) {
    if (g_display_owner != nullptr) {
        g_display_owner->fire_exit_once();
    }
    if (g_toolkit_io_handler != nullptr) {
        return g_toolkit_io_handler(display);  // the toolkit's own report and exit
    }
    // _Exit skips destructors and stream flushing, so buffered output is written out first.
    std::fflush(nullptr);
    std::_Exit(1);
}

// Runs once in the first instance, from the "startup" signal. The order counts: folders, then the
// stored look, then the context with its scheme, then the windows that need all three, and the
// setup step last, so it can look up the windows made at start.
void App::startup() {
    // A lost X connection ends the process from inside Xlib, past the orderly
    // exit; the exit event still runs first (it puts a lowered volume back).
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        g_display_owner = this;
        g_toolkit_io_handler = XSetIOErrorHandler(&App::on_display_lost);
    }
    // The loop is ready: one persistent web context for every window.
    std::filesystem::path data = data_dir(config_.identifier);
    std::filesystem::path cache = cache_dir(config_.identifier);
    // Our folders are the user's alone, the web engine's among them.
    for (const auto& root : {config_dir(config_.identifier), data, cache}) {
        make_private_dir(root);
        make_private_tree(root);
    }
    make_private_dir(data / "webview");
    make_private_dir(cache / "webview");
    // The look the interface showed last: the windows are painted in it from
    // their first frame.
    window_look_ = read_window_look(window_look_path(config_.identifier));
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", (data / "webview").c_str(), "base-cache-directory",
        (cache / "webview").c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    boot_mark({"web context made"});
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    std::string scheme(kPageScheme);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    // Passes a pointer into this App, not a copy; on_scheme_request reads the policy from it on
    // each request.
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), on_scheme_request, &config_,
                                           nullptr);

    for (const auto& def : config_.windows) {
        if (def.create_at_start) {
            create_window(def);
        }
    }
    if (setup_) {
        boot_mark({"setup begins"});
        if (auto error = setup_(*this)) {
            std::fprintf(stderr, "error while running application: setup failed: %s\n",
                         error->c_str());
            // The code 1 is what run returns in the end. With exiting_ set, a later call to exit
            // does nothing and cannot replace it, and the Ready event is not fired.
            exit_code_ = 1;
            exiting_ = true;
            g_application_quit(G_APPLICATION(gtk_app_));
            return;
        }
    }
    trace("ready");
    boot_mark({"ready"});
    fire(RunEvent::Ready);
}

// These hooks add up and run after the Builder's single handler, in the order in which they were
// added.
void App::on_second_launch(SecondLaunchHandler handler) {
    second_launch_hooks_.push_back(std::move(handler));
}

// Blocks until the application quits. The thread that calls it becomes the main thread, and it is
// marked before the loop starts because exit and the Responder ask on_main_thread where they are.
int App::run(RunEventHandler handler, int argc, char** argv) {
    run_handler_ = std::move(handler);
    launch_args_.assign(argv, argv + argc);
    mark_main_thread();
    gtk_app_ = gtk_application_new(config_.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);

    g_signal_connect(gtk_app_, "startup", G_CALLBACK(+[](GApplication* gapp, gpointer data) {
                         // GApplication emits this in the primary instance only, which is why
                         // started_ tells the two kinds of launch apart after the loop.
                         auto* self = static_cast<App*>(data);
                         g_application_hold(gapp);  // live on with every window hidden
                         self->started_ = true;
                         boot_mark({"toolkit started"});
                         self->startup();
                     }),
                     this);
    g_signal_connect(gtk_app_, "command-line",
                     G_CALLBACK(+[](GApplication*, GApplicationCommandLine* line, gpointer data) {
                         auto* self = static_cast<App*>(data);
                         // The first instance's own launch arrives here as well and is not a
                         // second launch. A remote one brings the other process's arguments and
                         // working directory.
                         if (!g_application_command_line_get_is_remote(line)) {
                             return 0;
                         }
                         int count = 0;
                         gchar** args = g_application_command_line_get_arguments(line, &count);
                         std::vector<std::string> list(args, args + count);
                         g_strfreev(args);
                         const gchar* cwd = g_application_command_line_get_cwd(line);
                         if (self->second_launch_) {
                             self->second_launch_(*self, list, cwd ? cwd : "");
                         }
                         for (const auto& hook : self->second_launch_hooks_) {
                             hook(*self, list, cwd ? cwd : "");
                         }
                         return 0;
                     }),
                     this);
    g_signal_connect(gtk_app_, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                         static_cast<App*>(data)->fire(RunEvent::Reopen);
                     }),
                     this);
    // GLib runs this from the main loop rather than inside the signal handler, so it may call exit
    // like ordinary code. The source stays installed; a second signal finds exiting_ set and
    // changes nothing.
    auto on_signal = +[](gpointer data) -> gboolean {
        static_cast<App*>(data)->exit(0);
        return G_SOURCE_CONTINUE;
    };
    // A closed terminal or session (SIGHUP) ends the run like SIGTERM does.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(signal, on_signal, this);
    }

    int status = g_application_run(G_APPLICATION(gtk_app_), argc, argv);
    if (!started_) {
        return status;  // a second launch handed over to the running instance
    }
    // The loop can end without a call to exit, and the exit event is still due then. Setting
    // exiting_ first turns a call to exit from the event's handler into a no-op.
    if (!exiting_) {
        exiting_ = true;
        fire_exit_once();
    }
    close_main_queue();
    // A code given to exit or set by a failed setup wins over GLib's status: exit(3) returns 3,
    // while exit(0) returns whatever the loop reported.
    return exit_code_ != 0 ? exit_code_ : status;
}

// Can be called from other threads; the work is posted to the main thread, so exiting_ and
// exit_code_ are touched only there. The first call wins: after exit(2), a later exit(0) leaves
// the code at 2.
void App::exit(int code) {
    if (!on_main_thread()) {
        post_main([this, code] { exit(code); });
        return;
    }
    if (exiting_) {
        return;
    }
    // Set before the events are fired, so a handler that calls exit itself returns at once instead
    // of recursing. ExitRequested comes before Exit, and the loop is told to stop only after both
    // have run.
    exiting_ = true;
    exit_code_ = code;
    fire(RunEvent::ExitRequested);
    fire_exit_once();
    trace("exit");
    g_application_quit(G_APPLICATION(gtk_app_));
}

}  // namespace orvane::shell
