// The microphone commands as the pages call them, on the real shell, WebKit
// and sound server: chunks and levels on channels, the end marker, the error
// event and permission.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "shell/app.h"
#include "shell/main_thread.h"
#include "support/app_main.h"
#include "support/text_io.h"
#include "support/webview.h"

using orvane::testing::main_view;
using orvane::testing::run_js;
using orvane::testing::spin_until;
using orvane::testing::wait_loaded;

namespace {

using orvane::testing::output_of;

// Drives one capture through the page's own calls: subscribe to levels, start, try a second start,
// wait for data, mute, stop. The second start is caught in the script, so its rejection text
// becomes the first result. The script's `until` gives up quietly after 500 waits of 10 ms, about
// 5 s, so a chunk that never comes shows up as a wrong value in the result and not as an
// exception.
TEST(MicrophoneBridge, StreamsChunksAndLevelsThenEndsWithAnEmptyArray) {
    auto* view = main_view();
    ASSERT_TRUE(wait_loaded(view));
    std::string result = run_js(view, R"(
        const I = window.__ORVANE_INTERNALS__;
        const chunks = [], levels = [];
        let ended = false;
        const chunkId = I.transformCallback(m => { if (m.end) ended = true; else chunks.push(m.message); });
        const levelId = I.transformCallback(m => levels.push(m.message));
        await I.invoke('microphone_subscribe_level', { channel: { __ORVANE_CHANNEL__: levelId } });
        await I.invoke('microphone_start', { sampleRate: 16000, deviceLabel: 'Orvane Test Microphone',
                                             channel: { __ORVANE_CHANNEL__: chunkId } });
        let second;
        try {
            await I.invoke('microphone_start', { sampleRate: 16000, deviceLabel: 'Orvane Test Microphone',
                                                 channel: { __ORVANE_CHANNEL__: I.transformCallback(() => {}) } });
            second = 'resolved';
        } catch (e) { second = e; }
        const until = async (pred) => { for (let i = 0; i < 500 && !pred(); i++) await new Promise(r => setTimeout(r, 10)); };
        await until(() => chunks.length >= 5 && levels.length >= 2);
        await I.invoke('microphone_set_muted', { muted: true });
        await I.invoke('microphone_stop', { keepWarm: false });
        await until(() => chunks.length > 0 && chunks[chunks.length - 1].length === 0);
        const body = chunks.slice(0, -1);
        const bytesOk = body.every(c => Array.isArray(c) && c.length > 0 && c.length % 2 === 0 &&
                                        c.every(b => Number.isInteger(b) && b >= 0 && b <= 255));
        const levelOk = levels.every(l => Object.keys(l).sort().join() === 'peak,rms' &&
                                          l.rms >= 0 && l.rms <= 1 && l.peak >= 0 && l.peak <= 1);
        return [second, body.length >= 5, bytesOk, levelOk, JSON.stringify(chunks[chunks.length - 1]), ended];
    )");
    // The fifth value is the last chunk passed through JSON.stringify, hence the quoted "[]". The
    // closing false says that the empty array came as an ordinary message: no message on the chunk
    // channel had `end` set.
    EXPECT_EQ(result, R"(["already running",true,true,true,"[]",false])");
}

TEST(MicrophoneBridge, PermissionIsGrantedWhenTheSoundServerAnswers) {
    auto* view = main_view();
    EXPECT_EQ(run_js(view, R"(
        const I = window.__ORVANE_INTERNALS__;
        return [await I.invoke('microphone_check_permission', {}),
                await I.invoke('microphone_request_permission', {})];)"),
              R"(["granted","granted"])");
}

// Takes the virtual microphone away from the sound server during a capture and loads it again at
// the end. The listener is registered before the start, so an error raised early is still
// collected.
TEST(MicrophoneBridge, ALostSourceArrivesAsTheErrorEvent) {
    auto* view = main_view();
    ASSERT_EQ(run_js(view, R"(
        const I = window.__ORVANE_INTERNALS__;
        window.__micErrors = [];
        window.__micChunks = 0;
        const handler = I.transformCallback(e => window.__micErrors.push(e.payload));
        await I.invoke('plugin:event|listen', { event: 'microphone:error', handler });
        const id = I.transformCallback(m => { window.__micChunks++; });
        await I.invoke('microphone_start', { sampleRate: 16000, deviceLabel: null,
                                             channel: { __ORVANE_CHANNEL__: id } });
        return true;)"),
              "true");
    // A chunk that has arrived proves the stream is delivering, so the removal below hits a
    // running capture and not one still opening.
    ASSERT_TRUE(
        spin_until([&] { return run_js(view, "return window.__micChunks > 0") == "true"; }));
    // Gives the first remap module as its id, a tab and its load arguments. The arguments are kept
    // because the same source has to be created again after the unload.
    std::string line = output_of(
        "pactl list short modules | awk -F'\\t' '$2 == \"module-remap-source\" { print $1 \"\\t\" "
        "$3; exit }'");
    auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos);
    std::string arguments = line.substr(tab + 1);
    // Trailing whitespace, such as a newline from the command, would otherwise end up inside the
    // quoted arguments of the reload. The cast is needed because std::isspace is undefined for
    // negative char values.
    while (!arguments.empty() && std::isspace(static_cast<unsigned char>(arguments.back()))) {
        arguments.pop_back();
    }
    // The reload wraps the arguments in single quotes, which a quote inside them would end early.
    // Checking before the unload means a failure here leaves the microphone in place.
    ASSERT_EQ(arguments.find('\''), std::string::npos);
    ASSERT_EQ(std::system(("pactl unload-module " + line.substr(0, tab)).c_str()), 0);
    EXPECT_TRUE(
        spin_until([&] { return run_js(view, "return window.__micErrors.length") == "1"; }));
    // run_js hands back JSON text, so the expected string carries its own quotes.
    EXPECT_EQ(run_js(view, "return window.__micErrors[0]"),
              "\"stream error: The requested device is no longer available. For example, it has "
              "been unplugged.\"");
    // The default source is set again because the unload removed the one that was default. With &&
    // the status is 0 only if both commands succeed.
    ASSERT_EQ(std::system(("pactl load-module module-remap-source '" + arguments +
                           "' >/dev/null && pactl set-default-source orvane_mic")
                              .c_str()),
              0);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has by now removed the flags it recognises from argv, so the app gets only
    // the rest.
    return orvane::testing::run_in_app(argv);
}
