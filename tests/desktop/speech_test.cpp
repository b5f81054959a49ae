// Speech from the virtual microphone reaches the speech service: the page's
// microphone source and speech client, in the real main window, against the
// loopback fake of the service.
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <signal.h>

#include <string>

#include "config.h"
#include "support/app_harness.h"
#include "support/loopback_http.h"
#include "support/webview.h"

using orvane::shell::Json;
using orvane::testing::load_bridge_check;
using orvane::testing::run_js;
using orvane::testing::spin_until;
using orvane::testing::wait_loaded;

namespace {

orvane::shell::App* g_app = nullptr;
std::string g_fake_url;  // http origin of the fake (control API)
std::string g_fake_ws;   // its real-time endpoint

// Runs a shell command to completion while the main loop keeps turning.
bool run_command(const std::string& command) {
    return orvane::testing::run_to_completion({"/bin/sh", "-c", command});
}

Json fake_sessions() {
    orvane::testing::SessionPtr session = orvane::testing::loopback_session();
    SoupMessage* msg = soup_message_new("GET", (g_fake_url + "/__fake/sessions").c_str());
    GBytes* body = soup_session_send_and_read(session.get(), msg, nullptr, nullptr);
    Json parsed;
    if (body != nullptr) {
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(body, &size));
        parsed = Json::parse(std::string(data, size), nullptr, false);
        g_bytes_unref(body);
    }
    g_object_unref(msg);
    return parsed;
}

TEST(Speech, SpokenAudioFromTheVirtualMicrophoneReachesTheServiceAt16kHz) {
    auto* view = g_app->window("main")->view;
    ASSERT_TRUE(wait_loaded(view));
    ASSERT_TRUE(load_bridge_check(view));
    std::string wav = "/tmp/orvane-speech-" + std::to_string(getpid()) + ".wav";
    ASSERT_TRUE(run_command("espeak-ng -s 150 -w " + wav + " 'Orvane turns speech into text.'"));

    ASSERT_EQ(run_js(view, R"(
        const B = window.__bridgeCheck;
        const client = new B.SttClient({
            mint: async () => ({ apiKey: "e2e_key", expiresAt: Date.now() + 3600000 }),
            baseUrl: )" + Json(g_fake_ws).dump() +
                               R"(,
        });
        window.__source = B.createMicrophoneSource({ keepWarm: false });
        window.__session = await client.transcribe(window.__source, { languageHints: ["en"], lockLanguage: true });
        return true;)"),
              "true");
    // Let the microphone open, then speak into it.
    spin_until([] { return false; }, std::chrono::milliseconds(300));
    ASSERT_TRUE(run_command("paplay --device=orvane_mic_feed " + wav));
    spin_until([] { return false; }, std::chrono::milliseconds(300));
    std::string result = run_js(view, R"(
        await window.__source.stop();
        const result = await window.__session.finalize();
        return result.text;)");
    std::remove(wav.c_str());
    EXPECT_EQ(result, "\"hello\"");

    Json sessions = fake_sessions();
    ASSERT_TRUE(sessions.is_array() && !sessions.empty()) << sessions.dump();
    const Json& last = sessions.back();
    EXPECT_EQ(last["protocols"], Json::array({"soniox-api-key", "e2e_key"}));
    EXPECT_EQ(last["config"]["sample_rate"], 16000);
    EXPECT_EQ(last["frames"].front(), "config");
    EXPECT_EQ(last["frames"].back(), "end");
    EXPECT_TRUE(last["audio"]["hasSound"].get<bool>()) << last.dump();
    // The spoken sentence lasts about two seconds; the capture held all of it.
    EXPECT_GT(last["audio"]["durationMs"].get<double>(), 1500.0) << last.dump();
    EXPECT_EQ(last["audio"]["bytes"].get<int>() % 2, 0);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The fake speech service, as a child process on loopback.
    std::string script = std::string(ORVANE_SOURCE_DIR) + "/tests/fakes/speech/server.mjs";
    gchar* fake_argv[] = {const_cast<gchar*>("node"), const_cast<gchar*>(script.c_str()),
                          const_cast<gchar*>("--accept-key"), const_cast<gchar*>("e2e_key"),
                          nullptr};
    GPid fake_pid = 0;
    gint out_fd = -1;
    if (!g_spawn_async_with_pipes(nullptr, fake_argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                  nullptr, &fake_pid, nullptr, &out_fd, nullptr, nullptr)) {
        std::fprintf(stderr, "cannot start the fake speech service\n");
        return 1;
    }
    std::string line;
    char c = 0;
    while (read(out_fd, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    Json ready = Json::parse(line, nullptr, false);
    if (!ready.is_object()) {
        std::fprintf(stderr, "the fake speech service did not start: %s\n", line.c_str());
        kill(fake_pid, SIGTERM);
        return 1;
    }
    g_fake_url = ready["url"].get<std::string>();
    g_fake_ws = ready["wsUrl"].get<std::string>();
    // The policy must admit the fake's origin, as it admits the real service's.
    setenv("ORVANE_STT_WS_URL",
           ("ws://" + g_fake_url.substr(std::string("http://").size())).c_str(), 1);
    auto app = orvane::run::assemble().build(orvane::run::inner());
    g_app = app.get();
    int status = orvane::testing::run_tests_in_app(*app, argv);
    kill(fake_pid, SIGTERM);
    return status;
}
