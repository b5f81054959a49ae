/*
 * Decides whether an address falls under a list of patterns by parsing both sides the same way and
 * comparing the parts. Each pattern loses one trailing star before it is parsed, and the first
 * match ends the search. An address that fails to parse is outside every scope, while a pattern
 * that fails is merely skipped.
 */
#include "shell/scope.h"

#include <glib.h>

#include <memory>

namespace orvane::shell {
namespace {

struct Parsed {
    std::string scheme, host, path;
    int port = -1;
};

bool parse(std::string_view text, Parsed& out) {
    // GLib needs a terminated string, which a view does not promise.
    std::string copy(text);
    GError* error = nullptr;
    GUri* uri = g_uri_parse(copy.c_str(), G_URI_FLAGS_NONE, &error);
    if (uri == nullptr) {
        g_clear_error(&error);
        return false;
    }
    std::unique_ptr<GUri, decltype(&g_uri_unref)> owned(uri, g_uri_unref);
    const char* host = g_uri_get_host(uri);
    if (host == nullptr || *host == '\0' || g_uri_get_userinfo(uri) != nullptr) {
        return false;
    }
    out.scheme = g_uri_get_scheme(uri);
    gchar* lower = g_ascii_strdown(host, -1);
    out.host = lower;
    g_free(lower);
    out.port = g_uri_get_port(uri);
    if (out.port == -1) {
        out.port = out.scheme == "https" ? 443 : out.scheme == "http" ? 80 : -1;
    }
    out.path = g_uri_get_path(uri);
    return true;
}

}  // namespace

bool url_in_scope(std::string_view url, const std::vector<std::string>& patterns) {
    Parsed target;
    if (!parse(url, target)) {
        return false;
    }
    for (const auto& pattern : patterns) {
        std::string_view base = pattern;
        if (base.ends_with("*")) {
            base.remove_suffix(1);
        }
        Parsed allowed;
        if (!parse(base, allowed)) {
            continue;
        }
        std::string prefix = allowed.path.empty() ? "/" : allowed.path;
        std::string path = target.path.empty() ? "/" : target.path;
        if (target.scheme == allowed.scheme && target.host == allowed.host &&
            target.port == allowed.port && path.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

}  // namespace orvane::shell
