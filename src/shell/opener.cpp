/*
 * Lets a caller open an address outside the program, but only after the address has been vetted.
 * Each call goes through open_url_refusal first, and open_external runs only when that returns
 * nothing. A refusal text or an error from open_external rejects the call; otherwise it resolves
 * with null.
 */
#include "shell/opener.h"

#include <glib.h>

#include "shell/services.h"
#include "shell/url.h"

namespace orvane::shell {
namespace {

bool is_loopback(std::string_view host) {
    return host == "localhost" || host == "::1" || host == "[::1]" ||
           (host.starts_with("127.") && host.find_first_not_of("0123456789.") == host.npos);
}

}  // namespace

std::optional<std::string> open_url_refusal(std::string_view url) {
    std::string text(url);
    if (text.find_first_of(" \t\r\n") != std::string::npos) {
        return "url not allowed: it contains white space";
    }
    auto scheme = uri_scheme(text);
    if (!scheme) {
        return "url not allowed: no scheme";
    }
    if (*scheme != "https" && *scheme != "http" && *scheme != "mailto") {
        return "url not allowed: " + *scheme + ":";
    }
    GError* error = nullptr;
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
    if (uri == nullptr) {
        std::string detail = error ? error->message : "unparsable";
        g_clear_error(&error);
        return "url not allowed: " + detail;
    }
    // Copied because the string GLib returns belongs to `uri`, which is released two lines below.
    std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    bool has_user = g_uri_get_userinfo(uri) != nullptr;
    g_uri_unref(uri);
    // A mail address has no host, so it must leave before the host checks, though it still had to
    // parse.
    if (*scheme == "mailto") {
        return std::nullopt;
    }
    if (host.empty()) {
        return "url not allowed: " + *scheme + ": without a host";
    }
    if (has_user) {
        return "url not allowed: user information in the address";
    }
    if (*scheme == "http" && !is_loopback(host)) {
        return "url not allowed: plain http to " + host + " (only https, or http to loopback)";
    }
    return std::nullopt;
}

void install_opener(App& app) {
    app.add_operation("opener|open_url", [](App&, Invocation& call) {
        auto found = call.args.find("url");
        if (found == call.args.end() || !found->is_string()) {
            call.responder->reject("missing url");
            return;
        }
        std::string url = found->get<std::string>();
        if (auto refusal = open_url_refusal(url)) {
            call.responder->reject(*refusal);
            return;
        }
        if (auto error = open_external(url)) {
            call.responder->reject(*error);
            return;
        }
        call.responder->resolve(nullptr);
    });
}

}  // namespace orvane::shell
