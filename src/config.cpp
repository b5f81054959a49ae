/*
 * Builds the application configuration in one pass: environment overrides are read, checked, and
 * then used to derive the security policy, the updater address and the permission grant. inner
 * drives it all; setting picks the override or the default, and the checked_ functions either
 * return a usable value or throw, so a bad setting ends the build before a configuration exists.
 * The derived values rely on origins having no trailing slash and no characters that would split a
 * policy, which is why the checks come first. No state is kept between calls.
 */
#include "config.h"

#include <cstdlib>
#include <stdexcept>

#include "shell/assets.h"
#include "version/version.h"

namespace orvane::run {
namespace {

const char* kDefaultUpdatePubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNzJCQjAwNzA2RDEyMjhDNApSV1RFS0JKdGNBQzdj"
    "bWNDS3AwK3VZeFlCQUNyczdhN3dSOHRpaXpwcENrd0xKc1E2UmVtZmttLwo=";

// A variable that is set but empty counts as unset, so the result is empty only when the fallback
// is. The text is copied into the returned string, so a later change of the environment does not
// reach it.
std::string setting(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    return (value != nullptr && *value != '\0') ? value : fallback;
}

// Matches the exact text only: the IPv6 form needs its brackets, which checked_origin leaves on
// the host, and other spellings of a loopback address are not recognised.
bool is_loopback_host(std::string_view host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

shell::WindowDef main_window() {
    shell::WindowDef w;
    w.label = "main";
    w.page = "index.html";
    w.title = "Orvane";
    w.inner = {1100, 720};
    w.min_size = shell::Size{800, 560};
    return w;
}

// A fixed-size, undecorated, transparent window that floats above others and takes no focus, so
// showing it leaves the keyboard with the application in use.
shell::WindowDef island_window() {
    shell::WindowDef w;
    w.label = "island";
    w.page = "island.html";
    w.title = "Orvane Island";
    w.inner = {640, 220};
    w.resizable = false;
    w.visible = false;
    w.decorations = false;
    w.transparent = true;
    w.always_on_top = true;
    w.skip_taskbar = true;
    w.accept_focus = false;
    w.shadow = false;
    // Hidden until the first dictation: the main page starts first, alone.
    w.wait_for_first_page_ms = 3000;
    return w;
}

// Collects the operations that the two windows are granted, plus the address patterns for two of
// them. The names in g.windows have to match the labels set in main_window and island_window.
shell::Grant grant(const shell::ServiceSettings& services) {
    shell::Grant g;
    g.windows = {"main", "island"};
    // Stores each permission as one "service|operation" key, so add("store", {"get", "set"})
    // inserts "store|get" and "store|set". The scope keys further down use the same form.
    auto add = [&g](std::string_view service, std::initializer_list<const char*> ops) {
        for (const char* op : ops) {
            g.operations.insert(std::string(service) + "|" + op);
        }
    };
    add("app", {"name", "version", "identifier", "framework_version", "bundle_type",
                "register_listener", "remove_listener", "service_settings"});
    add("event", {"emit", "emit_to", "listen", "unlisten"});
    add("window", {"title",
                   "theme",
                   "scale_factor",
                   "current_monitor",
                   "primary_monitor",
                   "available_monitors",
                   "monitor_from_point",
                   "cursor_position",
                   "inner_position",
                   "outer_position",
                   "inner_size",
                   "outer_size",
                   "get_all_windows",
                   "is_always_on_top",
                   "is_closable",
                   "is_decorated",
                   "is_enabled",
                   "is_focused",
                   "is_fullscreen",
                   "is_maximizable",
                   "is_maximized",
                   "is_minimizable",
                   "is_minimized",
                   "is_resizable",
                   "is_visible",
                   "show",
                   "hide",
                   "set_focus",
                   "set_position",
                   "set_ignore_cursor_events",
                   "toggle_maximize"});
    add("webview",
        {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});
    add("menu", {"new",
                 "append",
                 "prepend",
                 "insert",
                 "remove",
                 "remove_at",
                 "items",
                 "get",
                 "popup",
                 "create_default",
                 "set_as_app_menu",
                 "set_as_window_menu",
                 "text",
                 "set_text",
                 "is_enabled",
                 "set_enabled",
                 "set_accelerator",
                 "set_as_windows_menu_for_nsapp",
                 "set_as_help_menu_for_nsapp",
                 "is_checked",
                 "set_checked",
                 "set_icon"});
    add("tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                 "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
                 "set_show_menu_on_left_click"});
    add("image", {"new", "from_bytes", "from_path", "rgba", "size"});
    add("path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname",
                 "basename", "is_absolute"});
    add("resources", {"close"});
    add("store",
        {"load", "get_store", "get", "set", "has", "delete", "clear", "reset", "keys", "values",
         "entries", "length", "reload", "save", "journal_append", "journal_read", "journal_clear"});
    add("clipboard", {"read_text", "write_text"});
    add("deep_link", {"get_current"});
    add("dialog", {"save"});
    add("fs", {"write_text_file"});
    add("global_shortcut", {"is_registered", "register", "unregister", "unregister_all"});
    add("http", {"fetch", "fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body"});
    add("notification", {"is_permission_granted", "request_permission", "notify",
                         "register_action_types", "register_listener", "cancel", "get_pending",
                         "remove_active", "get_active", "check_permissions", "show", "batch",
                         "list_channels", "delete_channel", "create_channel", "permission_state"});
    add("oauth", {"start", "cancel"});
    add("opener", {"open_url", "reveal_item_in_dir"});
    add("os", {"platform", "os_type", "family", "version", "arch", "locale", "exe_extension"});
    add("process", {"exit", "restart"});
    add("updater", {"check", "download", "install", "download_and_install"});
    // The backend origin has already lost its trailing slash, so the pattern holds exactly one
    // slash before the star. It follows the setting: another backend moves the scope with it.
    g.scopes["http|fetch"] = {services.backend + "/*"};
    g.scopes["opener|open_url"] = {"https://*", "http://*", "x-apple.systempreferences:*",
                                   "mailto:*", "tel:*"};
    return g;
}

}  // namespace

long long checked_duration_ms(std::string_view name, std::string_view value) {
    constexpr long long kDayMs = 24LL * 3600 * 1000;
    long long ms = 0;
    // Nine digits at most keep the sum far from overflow, while the largest accepted value,
    // 86400000, needs only eight. Leading zeros count towards the nine.
    bool ok = !value.empty() && value.size() <= 9;
    for (char c : value) {
        // Once ok is false it stays false and ms stays 0, so a long or malformed text is never
        // accumulated. For "12a" ms goes 1, 12, 0, and the test below throws. A sign, a space or a
        // decimal point fails in the same way.
        ok = ok && c >= '0' && c <= '9';
        ms = ok ? ms * 10 + (c - '0') : 0;
    }
    if (!ok || ms < 1 || ms > kDayMs) {
        throw std::invalid_argument(std::string(name) +
                                    ": not a duration in milliseconds (1 to 86400000): \"" +
                                    std::string(value) + "\"");
    }
    return ms;
}

// Works on a copy without trailing slashes and splits it into scheme, authority and host. The host
// is needed only for the loopback test; what is returned is the whole trimmed text, port included.
std::string checked_origin(std::string_view name, std::string_view value, std::string_view secure,
                           std::string_view plain) {
    std::string text(value);
    while (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    // Builds the exception and leaves the throw to the caller. It quotes the value as it was
    // given, before the slashes were trimmed, so that the user can find it in the environment.
    auto fail = [&](const char* why) {
        return std::invalid_argument(std::string(name) + ": " + why + ": \"" + std::string(value) +
                                     "\"");
    };
    // A value made of a scheme and its slashes alone has lost those slashes by now, so it fails
    // here and not at the empty authority test.
    auto sep = text.find("://");
    if (sep == std::string::npos) {
        throw fail("not an address");
    }
    std::string scheme = text.substr(0, sep);
    std::string authority = text.substr(sep + 3);
    // A slash, question mark or hash would mean more than an origin. An '@' would put the real
    // host after a user part, and the host split below would read the wrong text. Spaces, quotes
    // and semicolons have a meaning in the security policy into which these origins are pasted.
    // The empty test must also stay ahead of host.front().
    if (authority.empty() || authority.find_first_of("/?#@ \"'\\;") != std::string::npos) {
        throw fail("not an origin");
    }
    std::string host = authority;
    // An IPv6 host contains colons itself, so it is cut at the closing bracket and not at the
    // first colon: "[::1]:8080" gives "[::1]", while "localhost:8080" gives "localhost".
    if (host.front() == '[') {
        auto close = host.find(']');
        if (close == std::string::npos) {
            throw fail("not an origin");
        }
        host = host.substr(0, close + 1);
    } else if (auto colon = host.find(':'); colon != std::string::npos) {
        host = host.substr(0, colon);
    }
    // The comparison is exact, so a scheme in capitals is refused. The plain scheme passes only
    // together with a loopback host, which allows a local test server without encryption.
    if (scheme == secure || (scheme == plain && is_loopback_host(host))) {
        return text;
    }
    throw fail("scheme not allowed");
}

// Joins the directives into one string, with the script hashes added to 'self' in script-src. Of
// the service origins only the backend, the two speech addresses and the language model are listed
// under connect-src; a page that is to connect to another origin needs it added here.
std::string content_security_policy(const shell::ServiceSettings& s) {
    std::string script_src = "'self'";
    for (auto hash : shell::embedded_script_hashes()) {
        script_src += " " + std::string(hash);
    }
    return "default-src 'self'; connect-src 'self' " + s.backend + " " + s.stt_websocket + " " +
           s.stt_rest + " " + s.llm +
           " ipc: http://ipc.localhost; img-src 'self' data: asset: http://asset.localhost; "
           "style-src 'self' 'unsafe-inline'; font-src 'self' data:; media-src 'self' blob: asset: "
           "http://asset.localhost; script-src " +
           script_src;
}

// Settings come first, since everything in the second half is derived from them. Defaults pass
// through the same checks as overrides, so a mistyped default throws as well.
shell::AppConfig inner() {
    shell::ServiceSettings s;
    s.backend =
        checked_origin("ORVANE_BACKEND_URL",
                       setting("ORVANE_BACKEND_URL", "https://api.orvane.app"), "https", "http");
    s.website = checked_origin(
        "ORVANE_WEBSITE_URL", setting("ORVANE_WEBSITE_URL", "https://orvane.app"), "https", "http");
    s.stt_rest =
        checked_origin("ORVANE_STT_REST_URL",
                       setting("ORVANE_STT_REST_URL", "https://api.soniox.com"), "https", "http");
    s.stt_websocket = checked_origin(
        "ORVANE_STT_WS_URL", setting("ORVANE_STT_WS_URL", "wss://stt-rt.soniox.com"), "wss", "ws");
    s.stt_console = checked_origin("ORVANE_STT_CONSOLE_URL",
                                   setting("ORVANE_STT_CONSOLE_URL", "https://console.soniox.com"),
                                   "https", "http");
    s.llm = checked_origin("ORVANE_LLM_URL", setting("ORVANE_LLM_URL", "https://api.anthropic.com"),
                           "https", "http");
    s.oauth_authorize =
        setting("ORVANE_OAUTH_AUTHORIZE_URL", "https://accounts.google.com/o/oauth2/v2/auth");
    // The authorisation endpoint is a full address; its origin must still be safe.
    {
        // Finds the first slash after the scheme, so that only the origin goes to the check. With
        // "https" the separator is at 5 and the search starts at 8; starting at 0 would stop at
        // the slash at 6. Without a separator the search starts at 0 and checked_origin rejects
        // the text.
        auto path = s.oauth_authorize.find('/', s.oauth_authorize.find("://") == std::string::npos
                                                    ? 0
                                                    : s.oauth_authorize.find("://") + 3);
        // Called only for its exception. The returned origin is dropped because s.oauth_authorize
        // has to keep its path.
        checked_origin("ORVANE_OAUTH_AUTHORIZE_URL", s.oauth_authorize.substr(0, path), "https",
                       "http");
    }
    s.oauth_client_id =
        setting("ORVANE_OAUTH_CLIENT_ID", "318547602217-orvane-desktop.apps.googleusercontent.com");
    s.update_feed = checked_origin("ORVANE_UPDATE_URL",
                                   setting("ORVANE_UPDATE_URL", "https://releases.orvane.app"),
                                   "https", "http");
    s.update_pubkey = setting("ORVANE_UPDATE_PUBKEY", kDefaultUpdatePubkey);
    s.call_release_stop_ms = checked_duration_ms("ORVANE_CALL_RELEASE_STOP_MS",
                                                 setting("ORVANE_CALL_RELEASE_STOP_MS", "120000"));

    shell::AppConfig config;
    config.product_name = "Orvane";
    config.version = program_version();
    config.identifier = "app.orvane.desktop";
    config.windows = {main_window(), island_window()};
    config.content_security_policy = content_security_policy(s);
    config.deep_link_schemes = {"orvane"};
    // The double braces are plain text at this point: the three placeholders go into the
    // configuration unfilled.
    config.updater_endpoint = s.update_feed + "/{{target}}/{{arch}}/{{current_version}}";
    config.updater_pubkey = s.update_pubkey;
    config.grant = grant(s);
    // Must stay the last use of s: the policy, the updater fields and the grant all read it, and
    // the move leaves its strings unspecified.
    config.services = std::move(s);
    return config;
}

}  // namespace orvane::run
