// What the shell needs to know about the application: identity, windows,
// security policy, service settings and the permission grant. Built once at
// start-up and never changed afterwards.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane::shell {

struct Size {
    int width = 0;
    int height = 0;
};

struct WindowDef {
    std::string label;
    std::string page;  // file of the packed interface, e.g. "index.html"
    std::string title;
    Size inner;
    std::optional<Size> min_size;
    bool create_at_start = true;
    bool resizable = true;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool focus = true;         // focused when created
    bool accept_focus = true;  // may ever take keyboard focus
    bool shadow = true;
    // When above 0, the page loads once the first window's page is running
    // (its first call), not beside it, and after this many milliseconds at
    // the latest.
    int wait_for_first_page_ms = 0;
};

// Base addresses of the services the program talks to. Compiled in, and
// replaced at start-up by environment variables for local runs and tests.
struct ServiceSettings {
    std::string backend;          // product back-end, https origin
    std::string website;          // product web site, https origin
    std::string stt_rest;         // speech service REST origin
    std::string stt_websocket;    // speech service real-time origin (wss)
    std::string stt_console;      // speech service web console
    std::string llm;              // language-model API origin
    std::string oauth_authorize;  // OAuth authorisation endpoint (full URL)
    std::string oauth_client_id;  // public OAuth client identifier
    std::string update_feed;      // update feed origin
    std::string update_pubkey;    // minisign public key, base64 of the two-line file
    // How long a detected call may leave the microphone released before its meeting capture
    // stops, in milliseconds (2 minutes; shorter in tests).
    long long call_release_stop_ms = 120000;
};

// Which shell operations ("service|operation") the pages may call, and the
// window labels the grant applies to.
struct Grant {
    std::set<std::string> windows;
    std::set<std::string> operations;
    // Scope patterns of scoped operations, e.g. "http|fetch" -> {"https://api.example/*"}.
    std::map<std::string, std::vector<std::string>> scopes;

    bool allows(const std::string& window, const std::string& operation) const {
        return windows.contains(window) && operations.contains(operation);
    }
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowDef> windows;
    std::string content_security_policy;
    std::vector<std::string> deep_link_schemes;
    std::string updater_endpoint;  // template with {{target}}, {{arch}}, {{current_version}}
    std::string updater_pubkey;
    ServiceSettings services;
    Grant grant;
};

}  // namespace orvane::shell
