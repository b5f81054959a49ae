// The "notification" service: desktop notifications through libnotify
// (org.freedesktop.Notifications), and the answer the web views get when a
// page asks for the notification permission.
#include <libnotify/notify.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <stdexcept>

#include "shell/services.h"
#include "shell/url.h"

namespace orvane::shell {
namespace {

enum class Permission { Granted, Denied, Default };

const char* permission_text(Permission p) {
    switch (p) {
        case Permission::Granted:
            return "granted";
        case Permission::Denied:
            return "denied";
        default:
            return "default";
    }
}

struct NotificationService {
    // The freedesktop notification service asks the user for no consent, so
    // the program's permission is granted; pages and web views read this one
    // value.
    Permission permission = Permission::Granted;
};

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
        return FALSE;  // other permissions keep the web view's own handling
    }
    const auto& service = *static_cast<const std::shared_ptr<NotificationService>*>(data);
    if (service->permission == Permission::Granted) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

// New web processes learn the decided permission of the program's own origin,
// so that `Notification.permission` reads it without a request.
void on_initialize_permissions(WebKitWebContext* context, gpointer data) {
    const auto& service = *static_cast<const std::shared_ptr<NotificationService>*>(data);
    if (service->permission == Permission::Default) {
        return;
    }
    WebKitSecurityOrigin* origin =
        webkit_security_origin_new_for_uri(std::string(kPageOrigin).c_str());
    GList* origins = g_list_append(nullptr, origin);
    bool granted = service->permission == Permission::Granted;
    webkit_web_context_initialize_notification_permissions(context, granted ? origins : nullptr,
                                                           granted ? nullptr : origins);
    g_list_free(origins);
    webkit_security_origin_unref(origin);
}

// Connects `handler` with its own reference on the service.
void connect(gpointer instance, const char* signal, GCallback handler,
             const std::shared_ptr<NotificationService>& service) {
    auto holder = std::make_unique<std::shared_ptr<NotificationService>>(service);
    g_signal_connect_data(
        instance, signal, handler, holder.release(),
        [](gpointer data, GClosure*) {
            std::unique_ptr<std::shared_ptr<NotificationService>>(
                static_cast<std::shared_ptr<NotificationService>*>(data));
        },
        GConnectFlags(0));
}

std::string text_arg(const Invocation& call, const char* key) {
    auto found = call.args.find(key);
    if (found == call.args.end() || !found->is_string()) {
        throw std::invalid_argument(std::string("missing text ") + key);
    }
    return found->get<std::string>();
}

}  // namespace

void install_notification(App& app) {
    if (!notify_is_initted()) {
        notify_init(app.config().product_name.c_str());
    }
    auto service = std::make_shared<NotificationService>();

    app.on_window_created([service](App&, Window& win) {
        connect(win.view, "permission-request", G_CALLBACK(on_permission_request), service);
        WebKitWebContext* context = webkit_web_view_get_context(win.view);
        if (g_object_get_data(G_OBJECT(context), "orvane-notification-permissions") == nullptr) {
            g_object_set_data(G_OBJECT(context), "orvane-notification-permissions", service.get());
            connect(context, "initialize-notification-permissions",
                    G_CALLBACK(on_initialize_permissions), service);
        }
    });

    app.add_operation("notification|permission_state", [service](App&, Invocation& call) {
        call.responder->resolve(permission_text(service->permission));
    });
    app.add_operation("notification|is_permission_granted", [service](App&, Invocation& call) {
        call.responder->resolve(service->permission == Permission::Granted);
    });
    app.add_operation("notification|request_permission", [service](App&, Invocation& call) {
        call.responder->resolve(permission_text(service->permission));
    });
    app.add_operation("notification|notify", [service](App& app, Invocation& call) {
        if (service->permission != Permission::Granted) {
            throw std::invalid_argument("notification permission not granted");
        }
        std::string title = text_arg(call, "title");
        std::string body = call.args.contains("body") && call.args["body"].is_string()
                               ? call.args["body"].get<std::string>()
                               : std::string();
        // Showing is a round trip on the session bus: keep it off the main loop.
        app.pool().submit(
            [responder = call.responder, title = std::move(title), body = std::move(body)] {
                // libnotify keeps one shared connection: one notification at a time.
                static std::mutex serial;
                std::lock_guard lock(serial);
                NotifyNotification* note = notify_notification_new(
                    title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
                GError* error = nullptr;
                if (notify_notification_show(note, &error)) {
                    responder->resolve(nullptr);
                } else {
                    responder->reject(std::string("notification failed: ") +
                                      (error ? error->message : "unknown error"));
                    g_clear_error(&error);
                }
                g_object_unref(note);
            });
    });
}

}  // namespace orvane::shell
