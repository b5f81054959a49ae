// The real shell with real WebKit views on the test display: the packed
// pages, the security policy, the bridge, events and channels.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "config.h"
#include "run.h"
#include "shell/app.h"
#include "shell/main_thread.h"
#include "support/app_harness.h"
#include "support/webview.h"

using orvane::testing::load_bridge_check;
using orvane::testing::run_js;
using orvane::testing::spin_until;
using orvane::testing::wait_loaded;

namespace {

// Runs every test against one live App that main builds and stores here before the tests start;
// main keeps the ownership, so this pointer is only borrowed. Most checks run JavaScript inside
// the main or island page through run_js and compare the JSON text it gives back, while spin_until
// keeps the main loop turning until a result shows up. The windows and their pages are shared, so
// globals and event listeners set by one test are still there for the next until the page is
// loaded again. A test that moves the main window elsewhere therefore has to bring it back to
// index.html.
orvane::shell::App* g_app = nullptr;

// Dereferences g_app, so it works only inside tests, after main has set the pointer.
WebKitWebView* view_of(const char* label) {
    return orvane::testing::view_of(*g_app, label);
}

TEST(Shell, MainShowsIndexFromPackedFilesAndIslandExistsHidden) {
    auto* main = g_app->window("main");
    auto* island = g_app->window("island");
    // These are ASSERTs because the lines below dereference both windows; a null must end the test
    // here.
    ASSERT_NE(main, nullptr);
    ASSERT_NE(island, nullptr);
    ASSERT_TRUE(wait_loaded(main->view));
    ASSERT_TRUE(wait_loaded(island->view));
    EXPECT_STREQ(webkit_web_view_get_uri(main->view), "orvane-app://localhost/index.html");
    // run_js answers JSON text, so a string result carries its own quotes: the title Orvane comes
    // back as "\"Orvane\"", a boolean as plain true.
    EXPECT_EQ(run_js(main->view, "return document.title"), "\"Orvane\"");
    EXPECT_EQ(
        run_js(main->view, "return document.querySelectorAll('script[type=module]').length > 0"),
        "true");
    EXPECT_EQ(run_js(island->view, "return document.title"), "\"Orvane Island\"");
    EXPECT_TRUE(gtk_widget_get_visible(main->widget));
    EXPECT_FALSE(gtk_widget_get_visible(island->widget));
    // The island must also decline focus, so that showing it does not take the keyboard from the
    // application the user is working in.
    EXPECT_FALSE(gtk_window_get_accept_focus(GTK_WINDOW(island->widget)));
}

TEST(Shell, PolicyBlocksInlineScriptsButAllowsInlineStyles) {
    auto* view = view_of("main");
    // An inline script that is allowed runs during appendChild, so once the violation event has
    // arrived, a false __inlineRan is final and not just early. The div would otherwise be as wide
    // as its container; a width of 123 shows that its style attribute was applied.
    std::string result = run_js(view, R"(
        const violations = [];
        // However long a loaded machine takes to report the refusal.
        const reported = new Promise(r => document.addEventListener('securitypolicyviolation', e => {
            violations.push(e.violatedDirective);
            r();
        }));
        window.__inlineRan = false;
        const script = document.createElement('script');
        script.textContent = 'window.__inlineRan = true;';
        document.body.appendChild(script);
        const probe = document.createElement('div');
        probe.setAttribute('style', 'width: 123px');
        document.body.appendChild(probe);
        await reported;
        return { ran: window.__inlineRan, violations, width: probe.getBoundingClientRect().width };
    )");
    EXPECT_NE(result.find("\"ran\":false"), std::string::npos) << result;
    // Only part of the directive name is looked for, because an engine may report the more
    // specific script-src-elem.
    EXPECT_NE(result.find("script-src"), std::string::npos) << result;
    EXPECT_NE(result.find("\"width\":123"), std::string::npos) << result;
}

TEST(Shell, BridgeAnswersCallsWithValuesAndPlainErrorTexts) {
    auto* view = view_of("main");
    EXPECT_EQ(
        run_js(view, "return await window.__ORVANE_INTERNALS__.invoke('plugin:app|version', {})"),
        "\"0.9.0\"");
    // Command names are matched with their case: this spelling is unknown, while microphone_stop
    // below is found and fails on its arguments instead. The catch returns e itself, so the
    // expected JSON string also proves that the rejection is a plain text; an Error object would
    // not serialise to its message.
    EXPECT_EQ(run_js(view, R"(
        try { await window.__ORVANE_INTERNALS__.invoke('Microphone_Stop', {}); return 'resolved'; }
        catch (e) { return e; })"),
              "\"Command Microphone_Stop not found\"");
    EXPECT_EQ(run_js(view, R"(
        try { await window.__ORVANE_INTERNALS__.invoke('microphone_stop', {}); return 'resolved'; }
        catch (e) { return e; })"),
              "\"invalid args `keepWarm` for command `microphone_stop`: command microphone_stop "
              "missing required key keepWarm\"");
    // An operation outside the grant is refused by the shell.
    EXPECT_EQ(run_js(view, R"(
        try { await window.__ORVANE_INTERNALS__.invoke('plugin:window|close', {}); return 'resolved'; }
        catch (e) { return e; })"),
              "\"window|close not allowed on window main\"");
}

// Messages written by hand, past the bridge script: each gets an error answer
// and the host answers the next call. Handing a 64 MiB message from the page
// to the host takes seconds on a busy machine; the limit only ends a hang.
TEST(Shell, NothingAPageSendsEndsTheHost) {
    auto* view = view_of("main");
    ASSERT_TRUE(wait_loaded(view));
    // deep(3) yields "[[[]]]". The calls are put together as text so that args and top can hold
    // anything: the default top becomes the JSON boolean true, while '"true"' becomes a string,
    // which the host must not accept in its place. Each message is awaited before the next is
    // sent, so the answers stand in the order of the messages.
    std::string result = run_js(view, R"(
        const port = window.webkit.messageHandlers.orvane;
        const deep = (n) => '['.repeat(n) + ']'.repeat(n);
        const call = (cmd, args, top = 'true') =>
            `{"cmd":${JSON.stringify(cmd)},"args":${args},"top":${top}}`;
        const messages = [
            call('tray_set_title', `{"title":${deep(100000)}}`),
            call('no_such_command', `{"a":${deep(1000000)}}`),
            call('plugin:event|emit', `{"event":"x","payload":${deep(100000)}}`),
            call('plugin:store|set', `{"rid":1,"key":"k","value":${deep(100000)}}`),
            call('tray_set_recording', '{"recording":true}', '"true"'),
            call('tray_set_title', `{"title":"${'x'.repeat(64 * 1024 * 1024)}"}`),
        ];
        const answers = [];
        for (const message of messages) {
            try { await port.postMessage(message); answers.push('resolved'); }
            catch (e) { answers.push(String(e && e.message || e)); }
        }
        answers.push(await window.__ORVANE_INTERNALS__.invoke('plugin:app|version', {}));
        return answers;)",
                                std::chrono::minutes(2));
    // The second message names a command that does not exist and still gets the nesting error, so
    // depth is checked before the command is looked up. The last one carries 64 * 1024 * 1024 =
    // 67108864 characters, four times the limit of 16777216 bytes. The version at the end comes
    // from an ordinary call made after all six refusals.
    EXPECT_EQ(result,
              "[\"malformed call: nested deeper than 64 levels\","
              "\"malformed call: nested deeper than 64 levels\","
              "\"malformed call: nested deeper than 64 levels\","
              "\"malformed call: nested deeper than 64 levels\","
              "\"call refused: not from the program's own page\","
              "\"malformed call: message larger than 16777216 bytes\","
              "\"0.9.0\"]");
}

TEST(Shell, EventsReachEveryWindowAndChannelsKeepOrder) {
    auto* main = view_of("main");
    auto* island = view_of("island");
    // The island listens; the main page emits.
    ASSERT_EQ(run_js(island, R"(
        const I = window.__ORVANE_INTERNALS__;
        const got = [];  // this listener's own: one of an earlier run may still listen
        window.__got = got;
        const handler = I.transformCallback(e => got.push(e.payload));
        await I.invoke('plugin:event|listen', { event: 'test:ping', handler });
        return true;)"),
              "true");
    ASSERT_EQ(run_js(main, R"(
        await window.__ORVANE_INTERNALS__.invoke('plugin:event|emit', { event: 'test:ping', payload: { n: 1 } });
        return true;)"),
              "true");
    // The emit call settling in the main page does not say that the island's page has run its
    // handler yet, so the count is polled.
    EXPECT_TRUE(spin_until([&] { return run_js(island, "return window.__got.length") == "1"; }));
    EXPECT_EQ(run_js(island, "return window.__got[0]"), "{\"n\":1}");

    // 10,000 messages from a worker thread, then the end marker.
    std::string result = run_js(main, R"(
        const I = window.__ORVANE_INTERNALS__;
        const seen = [];
        let endIndex = -1;
        const done = new Promise(resolve => {
            const id = I.transformCallback(m => {
                if (m.end) { endIndex = m.index; resolve(); } else { seen.push([m.index, m.message]); }
            });
            I.invoke('plugin:test|stream', { channel: { __ORVANE_CHANNEL__: id }, count: 10000 });
        });
        await done;
        const inOrder = seen.every(([index, value], i) => index === i && value === i);
        return `${seen.length} ${inOrder} ${endIndex}`;
    )");
    // The operation registered in main sends 0 to 9999 and then closes. Each message must have
    // both its index and its value equal to its position, and the end marker takes the next index:
    // 10000 messages seen, in order, end at 10000.
    EXPECT_EQ(result, "\"10000 true 10000\"");
}

TEST(Shell, ForeignPagesCannotNavigateInOrCallTheHost) {
    auto* view = view_of("main");
    // A page cannot take the window elsewhere.
    run_js(view, "window.location.href = 'https://example.invalid/'; return true");
    // A condition that is never true just runs the main loop for 300 ms. The navigation gets that
    // time to happen; checked at once, the address would still be the old one whatever the shell
    // decided.
    spin_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_STREQ(webkit_web_view_get_uri(view), "orvane-app://localhost/index.html");

    // Even if a foreign document were loaded, the host refuses its calls.
    guint blocked =
        g_signal_handlers_block_matched(view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, g_app);
    // The handlers are picked by their user data, the App pointer. If none matched, the shell
    // would still be steering this view's navigation and the foreign page below could not stand in
    // for one that got through.
    ASSERT_GT(blocked, 0u);
    webkit_web_view_load_html(view, "<html><body>foreign</body></html>", "http://foreign.invalid/");
    // The load is asynchronous, and the old page is not loading either, so the address has to
    // change as well before the wait may end. The address can be null in between.
    ASSERT_TRUE(spin_until([view] {
        const char* uri = webkit_web_view_get_uri(view);
        return uri && std::string(uri).starts_with("http://foreign.invalid") &&
               !webkit_web_view_is_loading(view);
    }));
    // The bridge object exists in the foreign page too, so the call does leave the page and the
    // refusal is the host's answer, not a missing script.
    EXPECT_EQ(run_js(view, R"(
        try { await window.__ORVANE_INTERNALS__.invoke('plugin:app|version', {}); return 'resolved'; }
        catch (e) { return e; })"),
              "\"call refused: not from the program's own page\"");
    // The handlers must be active again before later tests use this view; blocking is counted, so
    // each block needs its matching unblock.
    g_signal_handlers_unblock_matched(view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, g_app);
    // Later tests expect the program's own page in this shared window. Loading it anew also drops
    // the globals that earlier tests left there.
    webkit_web_view_load_uri(view, "orvane-app://localhost/index.html");
    ASSERT_TRUE(wait_loaded(view));
}

TEST(Shell, InterfaceModulesRoundTripThroughTheRealBridge) {
    auto* main = view_of("main");
    auto* island = view_of("island");
    // Each page has its own window object, so __bridgeCheck has to be loaded into both.
    ASSERT_TRUE(load_bridge_check(main));
    ASSERT_TRUE(load_bridge_check(island));

    // A wrapper's failure carries "<command> failed: <detail>" and its code.
    EXPECT_EQ(run_js(main, R"(
        const B = window.__bridgeCheck;
        try {
            await B.invokeOrThrow('microphone_stop', {}, e =>
                new B.MicrophoneError(B.commandFailedMessage('microphone_stop', e), 'invoke_failed'));
            return 'resolved';
        } catch (e) { return [e.name, e.code, e.message]; })"),
              "[\"MicrophoneError\",\"invoke_failed\",\"microphone_stop failed: invalid args "
              "`keepWarm` for command `microphone_stop`: command microphone_stop missing required "
              "key keepWarm\"]");

    // An event emitted by the main page reaches the island page's listener.
    ASSERT_EQ(run_js(island, R"(
        window.__heard = [];
        window.__unlisten = await window.__bridgeCheck.listenEvent('test:hello',
            e => window.__heard.push(e.payload));
        return true;)"),
              "true");
    run_js(main, "await window.__bridgeCheck.emitEvent('test:hello', {from: 'main'}); return 1");
    EXPECT_TRUE(spin_until([&] { return run_js(island, "return window.__heard.length") == "1"; }));
    // The listener is removed before the result is read, so it does not stay behind in the shared
    // island page.
    EXPECT_EQ(run_js(island, "await window.__unlisten(); return window.__heard[0].from"),
              "\"main\"");

    // 10,000 channel messages from a worker thread arrive in order through HostChannel.
    EXPECT_EQ(run_js(main, R"(
        const B = window.__bridgeCheck;
        const seen = [];
        const channel = new B.HostChannel(m => seen.push(m));
        await B.invokeCommand('plugin:test|stream', { channel, count: 10000 });
        while (!channel.closed) { await new Promise(r => setTimeout(r, 10)); }
        return seen.length === 10000 && seen.every((v, i) => v === i);)"),
              "true");
}

// Sends one HTTP request line to the loopback listener; returns the reply.
std::string send_redirect(int port, const std::string& target) {
    GSocketClient* client = g_socket_client_new();
    // A listener that never answers fails the test instead of hanging it.
    g_socket_client_set_timeout(client, 60);
    // Connecting and reading block the calling thread, so callers run this on a thread of their
    // own while the main loop turns. Any failure to connect, whatever its cause, gives null and is
    // reported as "refused".
    GSocketConnection* connection =
        g_socket_client_connect_to_host(client, "127.0.0.1", port, nullptr, nullptr);
    g_object_unref(client);
    if (connection == nullptr) {
        return "refused";
    }
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)),
                              request.data(), request.size(), nullptr, nullptr, nullptr);
    std::string reply;
    char buffer[4096];
    gssize n;
    // Reading goes on until the listener closes the connection (0) or an error or the timeout ends
    // it (-1). The buffer is not null-terminated, so exactly n bytes are appended.
    while ((n = g_input_stream_read(g_io_stream_get_input_stream(G_IO_STREAM(connection)), buffer,
                                    sizeof buffer, nullptr, nullptr)) > 0) {
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    g_object_unref(connection);
    return reply;
}

TEST(Shell, SignInRedirectReachesThePageOnlyWhileTheListenerRuns) {
    auto* view = view_of("main");
    // The port comes back as a JSON number, that is, bare digits: std::stoi can read it, and the
    // same text is spliced into the expected address and the cancel call below.
    std::string port = run_js(view, R"(
        const I = window.__ORVANE_INTERNALS__;
        window.__redirects = [];
        const handler = I.transformCallback(e => window.__redirects.push(e.payload));
        await I.invoke('plugin:event|listen', { event: 'oauth://url', handler });
        return await I.invoke('plugin:oauth|start', {});)");
    int listener = std::stoi(port);
    ASSERT_GT(listener, 0);
    // Another thread plays the browser while the main loop keeps running.
    std::string reply;
    std::thread browser([&] { reply = send_redirect(listener, "/?code=c0de&state=s1"); });
    spin_until([&] { return run_js(view, "return window.__redirects.length") == "1"; });
    // The thread writes reply, so it may be read only after the join.
    browser.join();
    EXPECT_NE(reply.find("200 OK"), std::string::npos);
    EXPECT_EQ(run_js(view, "return window.__redirects[0]"),
              "\"http://127.0.0.1:" + port + "/?code=c0de&state=s1\"");
    run_js(view, "return await window.__ORVANE_INTERNALS__.invoke('plugin:oauth|cancel', { port: " +
                     port + " })");
    // Gives the cancelled listener time to close before the late attempt.
    spin_until([] { return false; }, std::chrono::milliseconds(200));
    std::thread late([&] { reply = send_redirect(listener, "/?code=x&state=y"); });
    // The main loop runs during the late attempt, so a listener that was still open would get the
    // chance to answer and the check below would notice.
    spin_until([] { return false; }, std::chrono::milliseconds(300));
    late.join();
    EXPECT_EQ(reply, "refused");
}

TEST(Shell, SignInListenerDropsConnectionsThatSendNothing) {
    auto* view = view_of("main");
    ASSERT_TRUE(wait_loaded(view));
    std::string port = run_js(view, R"(
        const I = window.__ORVANE_INTERNALS__;
        window.__silentRedirects = [];
        const handler = I.transformCallback(e => window.__silentRedirects.push(e.payload));
        await I.invoke('plugin:event|listen', { event: 'oauth://url', handler });
        return await I.invoke('plugin:oauth|start', {});)");
    int listener = std::stoi(port);
    ASSERT_GT(listener, 0);
    // Local processes that connect and say nothing, more of them than the listener serves at
    // once; the browser's redirect comes after them.
    std::vector<GSocketConnection*> silent;
    GSocketClient* client = g_socket_client_new();
    // The timeout also covers the reads on these connections further down: a connection left open
    // makes its read fail after 20 s instead of blocking for good.
    g_socket_client_set_timeout(client, 20);
    for (int i = 0; i < 6; ++i) {
        GSocketConnection* connection =
            g_socket_client_connect_to_host(client, "127.0.0.1", listener, nullptr, nullptr);
        ASSERT_NE(connection, nullptr);
        silent.push_back(connection);
    }
    g_object_unref(client);
    std::string reply;
    std::thread browser([&] { reply = send_redirect(listener, "/?code=late&state=s2"); });
    // The outcome is kept and checked at the end, since leaving the test early with a thread still
    // joinable would terminate the whole process.
    bool reached =
        spin_until([&] { return run_js(view, "return window.__silentRedirects.length") == "1"; },
                   std::chrono::seconds(45));
    // Each silent connection is closed by the listener, not left waiting.
    std::atomic<int> closed{0};
    std::thread readers([&] {
        for (auto* connection : silent) {
            char byte;
            gssize n = g_input_stream_read(g_io_stream_get_input_stream(G_IO_STREAM(connection)),
                                           &byte, 1, nullptr, nullptr);
            // Only 0, the orderly end of the stream, counts as closed by the listener. A timeout
            // or another error gives -1 and leaves the count short.
            if (n == 0) {
                ++closed;
            }
        }
    });
    spin_until([&] { return closed.load() == static_cast<int>(silent.size()); },
               std::chrono::seconds(45));
    readers.join();
    browser.join();
    // Released only after the join, because the reader thread uses these connections until then.
    for (auto* connection : silent) {
        g_object_unref(connection);
    }
    run_js(view, "return await window.__ORVANE_INTERNALS__.invoke('plugin:oauth|cancel', { port: " +
                     port + " })");
    EXPECT_TRUE(reached);
    EXPECT_NE(reply.find("200 OK"), std::string::npos) << reply;
    EXPECT_EQ(closed.load(), static_cast<int>(silent.size()));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    auto config = orvane::run::inner();
    // The grant has to be extended before the configuration is moved into build; without this
    // entry the page's calls to test|stream would be refused, as window|close is.
    config.grant.operations.insert("test|stream");
    auto app = orvane::run::assemble().build(std::move(config));
    // A worker thread streams numbers on the page's channel, then ends it.
    app->add_operation("test|stream", [](orvane::shell::App& app, orvane::shell::Invocation& call) {
        auto channel = app.channel_from(call.window, call.args.at("channel"));
        int count = call.args.at("count").get<int>();
        // The call is answered before the numbers flow, so its promise says nothing about the
        // stream being over; pages wait for the end marker instead.
        call.responder->resolve(nullptr);
        // The detached thread outlives this call, so it holds its own copies of channel and count;
        // references to the locals would dangle.
        std::thread([channel, count] {
            for (int i = 0; i < count; ++i) {
                channel->send(i);
            }
            // Closing after the loop sends the end marker behind the last number, which is what
            // lets the waiting pages finish.
            channel->close();
        }).detach();
    });
    // Must be set before the tests run, since view_of and the tests dereference it without a
    // check.
    g_app = app.get();
    return orvane::testing::run_tests_in_app(*app, argv);
}
