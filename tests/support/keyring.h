// The test session's keyring (gnome-keyring), as the tests drive it: lock it,
// unlock it without a prompt, and watch or answer its unlock prompt.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/text_io.h"

namespace orvane::testing {

inline void lock_keyring() {
    ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                          "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                          "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null"),
              0);
}

// Unlocks the test keyring without a prompt, through the keyring daemon's own
// interface for that. Its password is what the test environment fed the
// daemon on standard input: one empty line.
inline void unlock_keyring() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(bus, nullptr) << error->message;
    GVariant* opened = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_NE(opened, nullptr) << error->message;
    const gchar* session = nullptr;
    g_variant_get(opened, "(v&o)", nullptr, &session);
    GVariant* password = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "\n", 1, 1);
    GVariant* params = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
    GVariant* done = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new("(o(o@ay@ays))", "/org/freedesktop/secrets/collection/login", session, params,
                      password, "text/plain"),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    EXPECT_NE(done, nullptr) << (error ? error->message : "");
    if (done) {
        g_variant_unref(done);
    }
    g_variant_unref(opened);
    g_object_unref(bus);
}

// Waits for the keyring's unlock prompt to hold the keyboard, then cancels
// it with Escape, as a user would.
inline bool cancel_unlock_prompt() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        auto prompt = output_of(
            "xdotool search --onlyvisible --name 'Unlock Login Keyring' 2>/dev/null | head -n1");
        if (!prompt.empty() && output_of("xdotool getwindowfocus 2>/dev/null") == prompt) {
            return std::system("xdotool key Escape") == 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The visible unlock prompts of the keyring.
inline int open_prompts() {
    auto listed =
        output_of("xdotool search --onlyvisible --name 'Unlock Login Keyring' 2>/dev/null | wc -l");
    return std::atoi(listed.c_str());
}

// The keyring daemon's process id.
inline std::string keyring_daemon() {
    return output_of("pgrep -o -x gnome-keyring-d");
}

}  // namespace orvane::testing
