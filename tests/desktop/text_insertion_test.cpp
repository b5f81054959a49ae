// Typing, pasting, the focused application and secure fields against a real
// GTK window of another process on the test display. The same executable is
// that window when started with --target.
// gtest and our headers first: X's headers define None, Bool and Status as
// macros.
#include <gtest/gtest.h>

#include "hold_listener/hold_listener.h"
#include "insertion/insertion.h"
#include "insertion/xtest.h"
#include "platform/platform.h"
#include "platform/x11.h"
#include "shell/clipboard.h"
#include "shell/global_shortcuts.h"
#include "shell/main_thread.h"
#include "support/clipboard_client.h"
#include "support/text_io.h"
#include "support/tk_target.h"
#include "support/typing_target.h"
#include "support/webview.h"
#include "support/xtest.h"
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
// clang-format on
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

using nlohmann::json;
using orvane::testing::off_main;
using orvane::testing::run_target;
using orvane::testing::spin_until;
using orvane::testing::TargetProcess;
using orvane::testing::TkTarget;
using namespace std::chrono_literals;
namespace insertion = orvane::insertion;
namespace platform = orvane::platform;

namespace {

constexpr const char* kTargetClass = "OrvaneTypingTarget";
constexpr const char* kBareClass = "OrvaneBareTarget";
constexpr const char* kDesktopId = "orvane-typing-target.desktop";

std::vector<KeySym> keyboard_mapping() {
    auto display = platform::x11::open();
    int min = 0;
    int max = 0;
    XDisplayKeycodes(display.get(), &min, &max);
    int per = 0;
    KeySym* syms =
        XGetKeyboardMapping(display.get(), static_cast<KeyCode>(min), max - min + 1, &per);
    std::vector<KeySym> out(syms, syms + (max - min + 1) * per);
    XFree(syms);
    return out;
}

std::vector<int> keys_down() {
    auto display = platform::x11::open();
    char down[32];
    XQueryKeymap(display.get(), down);
    std::vector<int> out;
    for (int code = 0; code < 256; ++code) {
        if ((down[code / 8] >> (code % 8)) & 1) {
            out.push_back(code);
        }
    }
    return out;
}

using orvane::testing::accessibility_bus_present;

class TextInsertion : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        target_ = std::make_unique<TargetProcess>("orvane-typing-target", kTargetClass);
    }
    static void TearDownTestSuite() { target_.reset(); }
    // Keys lent by an earlier test go back first, so that every test starts
    // from the keyboard map as it was.
    void SetUp() override { insertion::restore_lent_keys(); }

    static std::unique_ptr<TargetProcess> target_;
};
std::unique_ptr<TargetProcess> TextInsertion::target_;

std::optional<std::string> type(const std::string& text) {
    return off_main([text] {
        return insertion::insert_at_cursor(insertion::system_environment(), text, std::nullopt);
    });
}

// Types `text` as the program does, counting the caret reads it takes.
std::optional<std::string> type_counting_caret_reads(const std::string& text, int& reads) {
    return off_main([text, &reads] {
        auto env = insertion::system_environment();
        env.snapshot = [&reads] {
            ++reads;
            return platform::caret::snapshot();
        };
        return insertion::insert_at_cursor(env, text, std::nullopt);
    });
}

std::string mixed_long_text() {
    const std::string pieces[] = {
        "Ça, c'est déjà l'été à Noël — où êtes-vous ? Œuvre, cœur, façade. ",
        "Ζεύς. ",
        "Москва. ",
        "東京。",
        "😀 ",
        "Zoë Ñandú.\n",
    };
    std::string text;
    std::size_t chars = 0;
    for (std::size_t i = 0; chars < 2000; ++i) {
        const std::string& piece = pieces[i % std::size(pieces)];
        text += piece;
        chars += g_utf8_strlen(piece.c_str(), -1);
    }
    return text;
}

struct TypedCase {
    const char* name;
    std::string text;
};

class TypedExactly : public TextInsertion, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedExactly, TargetHoldsTheTextAndTheKeyboardIsAsBefore) {
    ASSERT_EQ(target_->ask("clear")["ok"], true);
    ASSERT_TRUE(target_->focus("text"));
    auto mapping = keyboard_mapping();
    const std::string& text = GetParam().text;
    ASSERT_EQ(type(text), std::nullopt);
    std::string got = target_->wait_text("text", text);
    EXPECT_TRUE(got == text) << "typed " << g_utf8_strlen(text.c_str(), -1) << " characters, got "
                             << g_utf8_strlen(got.c_str(), -1) << ": " << got.substr(0, 200);
    insertion::restore_lent_keys();
    EXPECT_EQ(keyboard_mapping(), mapping);
    EXPECT_EQ(keys_down(), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TypedExactly,
    ::testing::Values(
        TypedCase{"ascii", "Hello world, typed at once."},
        TypedCase{"shifted_punctuation", "A-Z: !@#$%^&*()_+{}|:\"<>? ~`[]\\;',./ = 42"},
        TypedCase{"french", "Ça, c'est déjà l'été à Noël — où êtes-vous ? Œuvre, cœur, ŒUF."},
        TypedCase{"greek", "Καλημέρα κόσμε, Ζεύς."},
        TypedCase{"cjk", "東京で会いましょう。北京欢迎你"},
        TypedCase{"emoji", "👍🏽 ok 🎉 👨‍👩‍👧"},
        TypedCase{"newline_and_tab", "line one\n\tindented\nline three"},
        // Capitals that the keyboard map lacks, one, two or three of them.
        TypedCase{"one_lone_capital", "\u00c7a marche."},
        TypedCase{"one_capital_at_the_start", "\u00c9tat"},
        TypedCase{"one_capital_and_a_space", "\u00c7a va"},
        TypedCase{"two_capitals", "\u00c7a va, \u00c9tat ?"},
        TypedCase{"three_capitals", "\u00c7a, \u00c9tat, \u00c8re."},
        TypedCase{"long_mixed_scripts", mixed_long_text()}),
    [](const auto& info) { return info.param.name; });

TEST_F(TextInsertion, LongAccentedTextArrivesWhole) {
    std::string text;
    while (g_utf8_strlen(text.c_str(), -1) < 2000) {
        text += "Élève à l'école, garçon très âgé, où ça ? ";
    }
    ASSERT_EQ(target_->ask("clear")["ok"], true);
    ASSERT_TRUE(target_->focus("text"));
    ASSERT_EQ(type(text), std::nullopt);
    std::string got = target_->wait_text("text", text);
    EXPECT_TRUE(got == text) << "got " << g_utf8_strlen(got.c_str(), -1) << " characters";
    EXPECT_EQ(keys_down(), std::vector<int>{});
}

// Alt held through XTest by another program is let go of for the typing, so
// the text arrives as typed, and is down again afterwards until that program
// lets go.
TEST_F(TextInsertion, HeldAltIsReleasedFirst) {
    ASSERT_EQ(target_->ask("clear")["ok"], true);
    ASSERT_TRUE(target_->focus("plain"));
    auto display = platform::x11::open();
    KeyCode alt = XKeysymToKeycode(display.get(), XK_Alt_L);
    XTestFakeKeyEvent(display.get(), alt, True, CurrentTime);
    XSync(display.get(), False);
    ASSERT_EQ(keys_down(), std::vector<int>{alt});
    EXPECT_EQ(type("fix it"), std::nullopt);
    EXPECT_EQ(target_->wait_text("plain", "fix it"), "fix it");
    EXPECT_EQ(keys_down(), std::vector<int>{alt});
    XTestFakeKeyEvent(display.get(), alt, False, CurrentTime);
    XSync(display.get(), False);
    EXPECT_EQ(keys_down(), std::vector<int>{});
}

TEST_F(TextInsertion, TooManyMissingCharactersTypeNothing) {
    ASSERT_EQ(target_->ask("clear")["ok"], true);
    ASSERT_TRUE(target_->focus("text"));
    std::string text = "start ";
    for (char32_t c = 0x4e00; c < 0x4e00 + 300; ++c) {
        char buffer[8];
        buffer[g_unichar_to_utf8(c, buffer)] = 0;
        text += buffer;
    }
    auto mapping = keyboard_mapping();
    auto error = type(text);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->starts_with("xtest text: 300 characters are missing from the keyboard map"))
        << *error;
    // A marker typed afterwards is the first thing the field holds.
    EXPECT_EQ(type("after"), std::nullopt);
    EXPECT_EQ(target_->wait_text("text", "after"), "after");
    EXPECT_EQ(keyboard_mapping(), mapping);
}

TEST_F(TextInsertion, PastePutsTheClipboardTextIn) {
    ASSERT_EQ(target_->ask("clear")["ok"], true);
    ASSERT_TRUE(target_->focus("text"));
    const std::string value = "pasted ✓ déjà — 東京 😀";
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), value.c_str(), -1);
    EXPECT_EQ(off_main([] { return insertion::simulate_paste(insertion::system_environment()); }),
              std::nullopt);
    EXPECT_EQ(target_->wait_text("text", value), value);
    EXPECT_EQ(keys_down(), std::vector<int>{});
}

TEST_F(TextInsertion, FocusedAppReportsTheTarget) {
    ASSERT_TRUE(target_->focus("text"));
    auto app = platform::get_focused_app(platform::system_desktop());
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->bundle_id, kDesktopId);
    EXPECT_EQ(app->window_title, "Typing Target");
    EXPECT_EQ(app->exe_name, std::filesystem::canonical("/proc/self/exe").string());
    EXPECT_EQ(app->focused_url, std::nullopt);
    auto json = platform::to_json(app);
    EXPECT_TRUE(json.at("focusedUrl").is_null());
}

// The window the secure-field answer was asked about is told apart from the
// one that has focus when the text is typed.
TEST_F(TextInsertion, TheFocusedWindowIsTheActiveOne) {
    ASSERT_TRUE(target_->focus("text"));
    EXPECT_EQ(platform::focused_window(), target_->xid);
    TkTarget tk;
    ASSERT_TRUE(tk.focus());
    // The window manager names the active window once it has seen the focus move.
    EXPECT_TRUE(spin_until(
        [&] {
            auto now = platform::focused_window();
            return now.has_value() && *now != target_->xid;
        },
        5s));
    ASSERT_TRUE(target_->focus("text"));
    EXPECT_EQ(platform::focused_window(), target_->xid);
}

TEST_F(TextInsertion, WindowWithoutDesktopFileIsNamedByItsClass) {
    TargetProcess bare("orvane-bare-target", kBareClass);
    ASSERT_TRUE(bare.focus("text"));
    auto app = platform::get_focused_app(platform::system_desktop());
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->bundle_id, kBareClass);
    EXPECT_EQ(app->window_title, kBareClass);
    EXPECT_EQ(app->exe_name, std::filesystem::canonical("/proc/self/exe").string());
}

TEST_F(TextInsertion, PasswordEntryIsASecureFieldAndAVisibleOneIsNot) {
    ASSERT_TRUE(target_->focus("plain"));
    EXPECT_FALSE(platform::is_secure_field(platform::system_desktop()));
    ASSERT_TRUE(target_->focus("password"));
    if (!accessibility_bus_present()) {
        // Without an accessibility bus nothing can be known: the answer is false.
        EXPECT_FALSE(platform::is_secure_field(platform::system_desktop()));
        GTEST_SKIP() << "no accessibility bus in this environment";
    }
    // The target registers with the accessibility registry shortly after start.
    EXPECT_TRUE(
        spin_until([] { return platform::is_secure_field(platform::system_desktop()); }, 10s));
    ASSERT_TRUE(target_->focus("plain"));
    EXPECT_FALSE(platform::is_secure_field(platform::system_desktop()));
}

// An application on the accessibility bus that is stopped, as a busy one is,
// cannot say what has the focus: its silence never counts as "not secure",
// whichever of its fields has the focus, so its text is pasted, never typed
// into what may be a password field. A window that is not on the bus at all
// (Tk) can never say, and is typed into as before.
TEST_F(TextInsertion, ASilentApplicationCountsAsHavingAPasswordField) {
    if (!accessibility_bus_present()) {
        GTEST_SKIP() << "no accessibility bus in this environment";
    }
    auto secure = [] { return platform::is_secure_field(platform::system_desktop()); };
    for (std::string field : {"password", "plain"}) {
        ASSERT_TRUE(target_->focus(field));
        ASSERT_TRUE(spin_until([&] { return secure() == (field == "password"); }, 10s)) << field;
        ASSERT_EQ(kill(target_->pid(), SIGSTOP), 0);
        const bool stopped_answer = secure();
        kill(target_->pid(), SIGCONT);
        EXPECT_TRUE(stopped_answer) << field;
    }
    TkTarget tk;
    ASSERT_TRUE(tk.focus());
    EXPECT_FALSE(secure());
    ASSERT_EQ(kill(tk.pid(), SIGSTOP), 0);
    const bool stopped_answer = secure();
    kill(tk.pid(), SIGCONT);
    EXPECT_FALSE(stopped_answer);
}

TEST_F(TextInsertion, TypingIntoTheCaretMovesItWithoutTheUnverifiedLine) {
    if (!accessibility_bus_present()) {
        GTEST_SKIP() << "no accessibility bus in this environment";
    }
    ASSERT_EQ(target_->ask("clear")["ok"], true);
    ASSERT_TRUE(target_->focus("plain"));
    auto before = platform::caret::snapshot();
    EXPECT_FALSE(before.element.empty());
    EXPECT_EQ(type("abc"), std::nullopt);
    EXPECT_EQ(target_->wait_text("plain", "abc"), "abc");
    auto after = platform::caret::snapshot();
    EXPECT_EQ(after.element, before.element);
    EXPECT_EQ(after.location, before.location + 3);
}

// A window that answers _NET_WM_PING says when it has read the keys, so its
// caret is never read: the text goes at once. One that cannot say has its
// caret read before and after the typing.
TEST_F(TextInsertion, OnlyAWindowThatCannotSayHasItsCaretRead) {
    ASSERT_EQ(target_->ask("clear")["ok"], true);
    ASSERT_TRUE(target_->focus("plain"));
    int reads = 0;
    EXPECT_EQ(type_counting_caret_reads("abc", reads), std::nullopt);
    EXPECT_EQ(target_->wait_text("plain", "abc"), "abc");
    EXPECT_EQ(reads, 0);

    TkTarget tk;
    ASSERT_TRUE(tk.focus());
    ASSERT_FALSE(tk.answers_ping());
    reads = 0;
    EXPECT_EQ(type_counting_caret_reads("xyz", reads), std::nullopt);
    EXPECT_EQ(tk.wait_text("xyz"), "xyz");
    EXPECT_GE(reads, 2);
}

TEST_F(TextInsertion, TypesIntoOurOwnWindowsLikeAnyOther) {
    GtkWidget* own = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(own), entry);
    gtk_widget_show_all(own);
    ASSERT_TRUE(spin_until([own] {
        gtk_window_present_with_time(GTK_WINDOW(own),
                                     gdk_x11_get_server_time(gtk_widget_get_window(own)));
        return gtk_window_is_active(GTK_WINDOW(own)) != FALSE;
    }));
    const std::string text = "d\u00e9j\u00e0 vu \u2014 \u00c7a";
    EXPECT_EQ(type(text), std::nullopt);
    EXPECT_TRUE(spin_until([&] { return gtk_entry_get_text(GTK_ENTRY(entry)) == text; }));
    EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(entry)), text);
    EXPECT_EQ(keys_down(), std::vector<int>{});
    gtk_widget_destroy(own);
}

// The window stops answering while the keys arrive: borrowed keys keep their
// characters until it has read them all.
TEST_F(TextInsertion, ABusyWindowGetsEveryCharacter) {
    const std::string text = "caf\u00e9 \u2014 na\u00efve \u201cquoted\u201d r\u00e9sum\u00e9";
    ASSERT_EQ(target_->ask("clear")["ok"], true);
    ASSERT_TRUE(target_->focus("plain"));
    auto mapping = keyboard_mapping();
    ASSERT_EQ(target_->ask("block 800")["ok"], true);
    EXPECT_EQ(type(text), std::nullopt);
    EXPECT_EQ(target_->wait_text("plain", text), text);
    insertion::restore_lent_keys();
    EXPECT_EQ(keyboard_mapping(), mapping);
}

// Stops a process for a while from another thread, and always lets it go on.
class Stopped {
  public:
    Stopped(pid_t pid, std::chrono::milliseconds after, std::chrono::milliseconds length)
        : pid_(pid), thread_([this, after, length] {
              std::this_thread::sleep_for(after);
              kill(pid_, SIGSTOP);
              std::unique_lock lock(mutex_);
              wake_.wait_for(lock, length, [this] { return done_; });
              kill(pid_, SIGCONT);
          }) {}
    ~Stopped() { go_on(); }
    void go_on() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    pid_t pid_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// The window stops in the middle of a long text, for longer than the typing
// waits for it: the text counts as typed (it is never pasted as well), and
// the lent keys keep their characters until the window has read them all.
TEST_F(TextInsertion, AWindowStoppedMidwayGetsTheTextOnceAndWhole) {
    std::string text;
    while (g_utf8_strlen(text.c_str(), -1) < 600) {
        text += "caf\u00e9 \u2014 na\u00efve \u201cquoted\u201d r\u00e9sum\u00e9 ";
    }
    ASSERT_EQ(target_->ask("clear")["ok"], true);
    ASSERT_TRUE(target_->focus("text"));
    auto mapping = keyboard_mapping();
    ASSERT_GT(7s, insertion::read_wait(text));
    Stopped stopped(target_->pid(), 20ms, 7s);
    EXPECT_EQ(type(text), std::nullopt);
    stopped.go_on();
    std::string got = target_->wait_text("text", text);
    EXPECT_TRUE(got == text) << "got " << g_utf8_strlen(got.c_str(), -1)
                             << " characters: " << got.substr(0, 200);
    insertion::restore_lent_keys();
    EXPECT_EQ(keyboard_mapping(), mapping);
}

// Pastes a text as the program does: the text on the clipboard once no
// earlier paste may still be read, then the paste shortcut.
insertion::Pasted paste_text(const std::string& text) {
    return off_main([text] { return insertion::paste(insertion::system_environment(), text); });
}

std::optional<std::string> paste(const std::string& text) {
    return paste_text(text).error;
}

struct PasteCase {
    const char* name;
    bool second_typed;  // else pasted too
};

class PastedInOrder : public TextInsertion, public ::testing::WithParamInterface<PasteCase> {};

// The window stops before it reads the first pasted text, and stays stopped
// while the next text comes: the paste is done only once the window has read
// the clipboard, so the next text waits, and both land once and in order.
TEST_P(PastedInOrder, IntoAStoppedWindowEachTextLandsOnceInOrder) {
    const std::string first = "first \u00e9t\u00e9 \u2014 ";
    const std::string second = "second d\u00e9j\u00e0";
    ASSERT_EQ(target_->ask("clear")["ok"], true);
    ASSERT_TRUE(target_->focus("text"));
    Stopped stopped(target_->pid(), 0ms, 3600ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(paste(first), std::nullopt);
    EXPECT_EQ(GetParam().second_typed ? type(second) : paste(second), std::nullopt);
    stopped.go_on();
    EXPECT_EQ(target_->wait_text("text", first + second), first + second);
    // Nothing more arrives later.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(target_->ask("get")["text"], first + second);
}

INSTANTIATE_TEST_SUITE_P(Pastes, PastedInOrder,
                         ::testing::Values(PasteCase{"then_pasted", false},
                                           PasteCase{"then_typed", true}),
                         [](const auto& info) { return info.param.name; });

// Whether the window was seen to read a text pasted as the program does.
bool paste_read(const std::string& text) {
    auto pasted = paste_text(text);
    return !pasted.error && pasted.read;
}

// Pastes `first` into the window of process `pid`, stopped from now on for
// 3.6 s, and sends `second` (pasted, or typed) at 2.2 s; the window runs
// again once both answered, at 3.7 s at the earliest.
void two_texts_into_a_stopped_window(pid_t pid, const std::string& first, const std::string& second,
                                     bool second_typed) {
    const auto started = std::chrono::steady_clock::now();
    Stopped stopped(pid, 0ms, 3600ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(paste(first), std::nullopt);
    std::this_thread::sleep_until(started + 2200ms);
    EXPECT_EQ(second_typed ? type(second) : paste(second), std::nullopt);
    std::this_thread::sleep_until(started + 3700ms);
}

class PastedIntoTk : public TextInsertion, public ::testing::WithParamInterface<PasteCase> {};

// A Tk window answers no ping, so only its read of the clipboard says that
// it took the paste. Stopped for 3.6 s with the next text coming at 2.2 s, it
// gets each text once and in order.
TEST_P(PastedIntoTk, AStoppedWindowThatCannotSayGetsEachTextOnceInOrder) {
    const std::string first = "first \u00e9t\u00e9 \u2014 ";
    const std::string second = "second d\u00e9j\u00e0";
    TkTarget tk;
    ASSERT_TRUE(tk.focus());
    ASSERT_FALSE(tk.answers_ping());
    ASSERT_EQ(tk.ask("clear"), "ok");
    two_texts_into_a_stopped_window(tk.pid(), first, second, GetParam().second_typed);
    EXPECT_EQ(tk.wait_text(first + second), first + second);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(tk.ask("get"), first + second);
}

INSTANTIATE_TEST_SUITE_P(Pastes, PastedIntoTk,
                         ::testing::Values(PasteCase{"then_pasted", false},
                                           PasteCase{"then_typed", true}),
                         [](const auto& info) { return info.param.name; });

// Another client takes every text put on the clipboard over at once, as some
// clipboard managers do: the window's read then goes to it, and is not seen.
// Stopped for 3.6 s with the next text coming at 2.2 s, the window still gets
// each text once and in order.
TEST_F(TextInsertion, AClipboardTakenOverStillGivesEachTextOnceInOrder) {
    const std::string first = "premier \u00e9t\u00e9 \u2014 ";
    const std::string second = "second d\u00e9j\u00e0";
    // An earlier test's text is not ours to hand over.
    gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    orvane::testing::ClipboardClient taker(orvane::testing::ClipboardClient::Mode::TakeOver);
    ASSERT_EQ(target_->ask("clear")["ok"], true);
    ASSERT_TRUE(target_->focus("text"));
    two_texts_into_a_stopped_window(target_->pid(), first, second, false);
    EXPECT_EQ(target_->wait_text("text", first + second), first + second);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(target_->ask("get")["text"], first + second);
    EXPECT_EQ(taker.taken(), (std::vector<std::string>{first, second}));
}

struct ReadCase {
    const char* name;
    bool ignores_paste;  // Ctrl+V means something else there
};

class PasteSeen : public TextInsertion, public ::testing::WithParamInterface<ReadCase> {};

// A paste counts as read only when the window was seen to read the
// clipboard; one that handles Ctrl+V otherwise leaves the text there.
TEST_P(PasteSeen, OnlyAWindowThatReadTheClipboardHasReadIt) {
    TargetProcess window("orvane-paste-seen", "OrvanePasteSeen");
    if (GetParam().ignores_paste) {
        ASSERT_EQ(window.ask("ignore-paste")["ok"], true);
    }
    ASSERT_TRUE(window.focus("text"));
    const std::string text = "sixty-one words or so \u2014 d\u00e9j\u00e0";
    EXPECT_EQ(paste_read(text), !GetParam().ignores_paste);
    if (GetParam().ignores_paste) {
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(window.ask("get")["text"], "");
        EXPECT_NE(orvane::shell::clipboard::mark().offer, 0u) << "the text left the clipboard";
    } else {
        EXPECT_EQ(window.wait_text("text", text), text);
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, PasteSeen,
                         ::testing::Values(ReadCase{"reads", false},
                                           ReadCase{"ignores_paste", true}),
                         [](const auto& info) { return info.param.name; });

// When the paste ends, the window has the text: it has read the clipboard.
TEST_F(TextInsertion, APasteEndsOnceTheWindowHasReadTheClipboard) {
    ASSERT_EQ(target_->ask("clear")["ok"], true);
    ASSERT_TRUE(target_->focus("plain"));
    EXPECT_EQ(paste("read at once"), std::nullopt);
    // This process's main loop, which answers the clipboard, runs no more.
    std::string got;
    for (auto until = std::chrono::steady_clock::now() + 3s;
         got != "read at once" && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(20ms);
        got = target_->ask("get")["plain"].get<std::string>();
    }
    EXPECT_EQ(got, "read at once");
}

// Lent keys go back on their own once the window has read the strokes and
// a quiet spell has passed.
TEST_F(TextInsertion, LentKeysGoBackAfterAQuietSpell) {
    insertion::restore_lent_keys();
    auto mapping = keyboard_mapping();
    ASSERT_EQ(target_->ask("clear")["ok"], true);
    ASSERT_TRUE(target_->focus("plain"));
    const std::string text = "\u00c7a, \u00e9t\u00e9 \u2014 d\u00e9j\u00e0";
    EXPECT_EQ(type(text), std::nullopt);
    EXPECT_EQ(target_->wait_text("plain", text), text);
    EXPECT_NE(keyboard_mapping(), mapping);
    EXPECT_TRUE(
        spin_until([&] { return keyboard_mapping() == mapping; }, insertion::kQuietRestore + 5s));
}

// A Tk window answers no _NET_WM_PING, so nothing can say when it has read
// the keys; stopped for 2 s, it still gets every character.
TEST_F(TextInsertion, AWindowThatCannotSayWhenItReadGetsEveryCharacter) {
    TkTarget tk;
    ASSERT_TRUE(tk.focus());
    ASSERT_FALSE(tk.answers_ping());
    const std::string text = "caf\u00e9 \u2014 na\u00efve \u201cquoted\u201d r\u00e9sum\u00e9";
    Stopped stopped(tk.pid(), 0ms, 2s);
    std::this_thread::sleep_for(50ms);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(type(text), std::nullopt);
    // No time is spent waiting for an answer that cannot come.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    stopped.go_on();
    EXPECT_EQ(tk.wait_text(text), text);
}

// Events as the hold listener sends them to the pages.
struct HoldEvents {
    explicit HoldEvents(std::shared_ptr<orvane::hold_listener::EventSink> sink)
        : sink(std::move(sink)) {
        this->sink->bind([this](std::string_view event, const nlohmann::ordered_json& payload) {
            std::lock_guard lock(mutex);
            events.push_back(std::string(event) + " " + payload.dump());
        });
    }
    ~HoldEvents() { sink->close(); }
    // Waits until the listener has sent `event`. The listener applies a command
    // before the next key it reads, so a capture started while the user's last
    // keys are still unread would take them as captured keys.
    bool wait_for(const std::string& event) {
        return spin_until(
            [&] {
                std::lock_guard lock(mutex);
                return std::find(events.begin(), events.end(), event) != events.end();
            },
            10s);
    }
    // Once a capture event for a tap of the fence key comes back, everything
    // the listener saw before it has been sent: the trigger events from
    // before. The fence is L, or while keys are held a key without a name
    // (which leaves the held combination as it is).
    std::vector<std::string> triggers_before_fence(orvane::HoldListenerState& state,
                                                   orvane::testing::XKeys& keys,
                                                   const char* fence = "AC09") {
        EXPECT_EQ(orvane::hold_listener::start_capture(state), std::nullopt);
        keys.tap(fence);
        EXPECT_TRUE(spin_until(
            [&] {
                std::lock_guard lock(mutex);
                return std::any_of(events.begin(), events.end(), [](const std::string& e) {
                    return e.starts_with("hold_listener:capture ");
                });
            },
            10s));
        EXPECT_EQ(orvane::hold_listener::stop_capture(state), std::nullopt);
        std::lock_guard lock(mutex);
        std::vector<std::string> triggers;
        for (const auto& event : events) {
            if (event.starts_with("hold_listener:capture ")) {
                break;
            }
            if (event.starts_with("hold_listener:trigger ")) {
                triggers.push_back(event);
            }
        }
        events.clear();
        return triggers;
    }

    std::shared_ptr<orvane::hold_listener::EventSink> sink;
    std::mutex mutex;
    std::vector<std::string> events;
};

const std::string kHoldPress = R"(hold_listener:trigger {"phase":"press"})";
const std::string kHoldRelease = R"(hold_listener:trigger {"phase":"release"})";

// The user holds the combination for the next dictation while the text of
// the last one is typed: the hold goes on, the text arrives whole, the
// focused window sees the keys held again, and letting go ends the hold.
TEST_F(TextInsertion, AKeyHeldThroughTheTypingStaysHeld) {
    orvane::HoldListenerState state;
    HoldEvents events(state.sink);
    ASSERT_EQ(orvane::hold_listener::arm(state, "Alt+D"), std::nullopt);
    ASSERT_EQ(target_->ask("clear")["ok"], true);
    ASSERT_TRUE(target_->focus("plain"));
    orvane::testing::XKeys keys;
    keys.press("LALT");
    keys.press("AC03");
    ASSERT_TRUE(spin_until([&] {
        std::lock_guard lock(events.mutex);
        return events.events == std::vector<std::string>{kHoldPress};
    }));
    events.events.clear();
    EXPECT_EQ(type("d\u00e9j\u00e0 Fini!"), std::nullopt);
    EXPECT_EQ(target_->wait_text("plain", "d\u00e9j\u00e0 Fini!"), "d\u00e9j\u00e0 Fini!");
    EXPECT_EQ(events.triggers_before_fence(state, keys, "KPEN"), std::vector<std::string>{});
    // The focused window sees the keys held again, as the user holds them.
    std::vector<int> held{static_cast<int>(keys.code("LALT")), static_cast<int>(keys.code("AC03"))};
    std::sort(held.begin(), held.end());
    EXPECT_EQ(keys_down(), held);
    keys.release("AC03");
    keys.release("LALT");
    EXPECT_TRUE(events.wait_for(kHoldRelease));
    EXPECT_EQ(events.triggers_before_fence(state, keys), std::vector<std::string>{kHoldRelease});
    EXPECT_EQ(orvane::hold_listener::disarm(state), std::nullopt);
    EXPECT_TRUE(spin_until([] { return keys_down().empty(); }, 5s));
}

// Another program that holds a key through XTest lets go of it while a long
// text is typed: the key is not pressed again for it, so nothing stays down.
TEST_F(TextInsertion, AKeyAnotherProgramLetGoOfDuringTheTypingStaysUp) {
    ASSERT_EQ(target_->ask("clear")["ok"], true);
    ASSERT_TRUE(target_->focus("text"));
    orvane::testing::XKeys remote(orvane::testing::XKeys::From::OtherProgram);
    remote.press("LALT");
    std::string text;
    while (text.size() < 2000) {
        text += "Typed while the other side lets go. ";
    }
    // The other program lets go once the first typed key has gone by.
    auto watch = platform::x11::open();
    ASSERT_TRUE(watch);
    int major = 2;
    int minor = 2;
    XIQueryVersion(watch.get(), &major, &minor);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(watch.get(), DefaultRootWindow(watch.get()), &mask, 1);
    XSync(watch.get(), False);
    const unsigned alt = remote.code("LALT");
    std::thread let_go([&] {
        Display* display = watch.get();
        for (auto until = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < until;) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 50);
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                bool typed = false;
                if (event.xcookie.type == GenericEvent && XGetEventData(display, &event.xcookie)) {
                    auto* raw = static_cast<XIRawEvent*>(event.xcookie.data);
                    typed = static_cast<unsigned>(raw->detail) != alt;
                    XFreeEventData(display, &event.xcookie);
                }
                if (typed) {
                    remote.release("LALT");
                    return;
                }
            }
        }
    });
    EXPECT_EQ(type(text), std::nullopt);
    let_go.join();
    EXPECT_EQ(target_->wait_text("text", text), text);
    EXPECT_TRUE(spin_until([] { return keys_down().empty(); }, 2s));
    EXPECT_EQ(keys_down(), std::vector<int>{});
}

TEST_F(TextInsertion, TypedCapitalsNeverFireAShiftHold) {
    orvane::HoldListenerState state;
    HoldEvents events(state.sink);
    ASSERT_EQ(orvane::hold_listener::arm(state, "Shift"), std::nullopt);
    ASSERT_EQ(target_->ask("clear")["ok"], true);
    ASSERT_TRUE(target_->focus("plain"));
    const std::string text = "ABC \u00c9t\u00e9 ? OK!";
    EXPECT_EQ(type(text), std::nullopt);
    EXPECT_EQ(target_->wait_text("plain", text), text);
    orvane::testing::XKeys keys;
    EXPECT_EQ(events.triggers_before_fence(state, keys), std::vector<std::string>{});
    keys.tap("LFSH");  // the user's own Shift still works
    EXPECT_TRUE(events.wait_for(kHoldRelease));
    EXPECT_EQ(events.triggers_before_fence(state, keys),
              (std::vector<std::string>{kHoldPress, kHoldRelease}));
    EXPECT_EQ(orvane::hold_listener::disarm(state), std::nullopt);
}

// A global-shortcut service that records the states it reports.
struct ShortcutCalls {
    std::vector<std::string> calls;
    orvane::shell::GlobalShortcuts service{
        [this](const std::string&, std::int64_t, const orvane::shell::Json& payload) {
            calls.push_back(payload.at("state").get<std::string>());
        }};
};

// A "!" typed under a "Shift+1" shortcut reaches the window and fires
// nothing; the user's own Shift+1 still does.
TEST_F(TextInsertion, TypedKeysNeverFireAGlobalShortcut) {
    ShortcutCalls shortcuts;
    auto& calls = shortcuts.calls;
    auto& service = shortcuts.service;
    ASSERT_EQ(service.add("Shift+1", "main", 1), std::nullopt);
    ASSERT_EQ(target_->ask("clear")["ok"], true);
    ASSERT_TRUE(target_->focus("plain"));
    const std::string text = "Go! 1!! \u00e9!";
    EXPECT_EQ(type(text), std::nullopt);
    EXPECT_EQ(target_->wait_text("plain", text), text);
    EXPECT_EQ(calls, std::vector<std::string>{});
    orvane::testing::XKeys keys;
    keys.press("LFSH");
    keys.tap("AE01");
    keys.release("LFSH");
    EXPECT_TRUE(spin_until([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls, (std::vector<std::string>{"Pressed", "Released"}));
}

// The user holds a global shortcut for the next dictation while the last
// one's text is typed: the text reaches the window, not the shortcut's grab,
// and the shortcut stays held until the user lets go.
TEST_F(TextInsertion, TypingWhileAGlobalShortcutIsHeld) {
    ShortcutCalls shortcuts;
    auto& calls = shortcuts.calls;
    auto& service = shortcuts.service;
    ASSERT_EQ(service.add("Alt+K", "main", 1), std::nullopt);
    ASSERT_EQ(target_->ask("clear")["ok"], true);
    ASSERT_TRUE(target_->focus("plain"));
    orvane::testing::XKeys keys;
    keys.press("LALT");
    keys.press("AC08");
    ASSERT_TRUE(spin_until([&] { return calls.size() == 1; }));
    const std::string text = "pendant \u00e7a";
    EXPECT_EQ(type(text), std::nullopt);
    EXPECT_EQ(target_->wait_text("plain", text), text);
    EXPECT_EQ(calls, std::vector<std::string>{"Pressed"});
    keys.release("AC08");
    keys.release("LALT");
    EXPECT_TRUE(spin_until([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls, (std::vector<std::string>{"Pressed", "Released"}));
}

// Another program (a software KVM, a VNC server) presses the user's keys
// through XTest: they start a dictation at once, by a hold combination and
// by a global shortcut alike, and end it when let go.
TEST_F(TextInsertion, AnotherProgramsSyntheticKeysAreTheUsers) {
    orvane::HoldListenerState state;
    HoldEvents events(state.sink);
    ASSERT_EQ(orvane::hold_listener::arm(state, "Alt+D"), std::nullopt);
    ShortcutCalls shortcuts;
    ASSERT_EQ(shortcuts.service.add("Alt+K", "main", 1), std::nullopt);
    ASSERT_EQ(target_->ask("clear")["ok"], true);
    ASSERT_TRUE(target_->focus("plain"));
    orvane::testing::XKeys remote(orvane::testing::XKeys::From::OtherProgram);
    remote.press("LALT");
    remote.press("AC03");
    EXPECT_TRUE(events.wait_for(kHoldPress));
    remote.release("AC03");
    remote.release("LALT");
    EXPECT_TRUE(events.wait_for(kHoldRelease));
    // Released at once, long before any autorepeat could come.
    remote.press("LALT");
    remote.tap("AC08");
    remote.release("LALT");
    EXPECT_TRUE(spin_until([&] { return shortcuts.calls.size() == 2; }, 5s));
    EXPECT_EQ(shortcuts.calls, (std::vector<std::string>{"Pressed", "Released"}));
    EXPECT_EQ(orvane::hold_listener::disarm(state), std::nullopt);
}

// The user presses Alt+K, then types "abc": what the target's plain field
// holds once it shows "abc", or after 3 s. This thread's main loop is not run.
std::string shortcut_then_abc(TargetProcess& target) {
    orvane::testing::XKeys keys;
    keys.press("LALT");
    keys.tap("AC08");
    keys.release("LALT");
    for (const char* key : {"AC01", "AB05", "AB03"}) {
        keys.tap(key);
    }
    auto deadline = std::chrono::steady_clock::now() + 3s;
    std::string got;
    while (std::chrono::steady_clock::now() < deadline && got != "abc") {
        got = target.ask("get")["plain"].get<std::string>();
        std::this_thread::sleep_for(20ms);
    }
    return got;
}

// The main loop is busy for seconds right after the user pressed a global
// shortcut: the keyboard still goes on at once, so what the user types next
// reaches the other application while the main loop is still busy.
TEST_F(TextInsertion, ABusyMainLoopNeverHoldsTheKeyboard) {
    ShortcutCalls shortcuts;
    ASSERT_EQ(shortcuts.service.add("Alt+K", "main", 1), std::nullopt);
    ASSERT_EQ(target_->ask("clear")["ok"], true);
    ASSERT_TRUE(target_->focus("plain"));
    // From here on this thread does not run its main loop.
    EXPECT_EQ(shortcut_then_abc(*target_), "abc");
    // The shortcut itself fired once the main loop ran again.
    EXPECT_TRUE(spin_until([&] { return shortcuts.calls.size() == 2; }, 5s));
    EXPECT_EQ(shortcuts.calls, (std::vector<std::string>{"Pressed", "Released"}));
}

// A helper process: this executable started with "--helper ROLE ARGS...".
// It answers one line once it is ready, and ends with its standard input.
class Helper {
  public:
    explicit Helper(std::vector<std::string> args) {
        std::string self = std::filesystem::canonical("/proc/self/exe").string();
        std::vector<const char*> argv = {self.c_str(), "--helper"};
        for (const auto& arg : args) {
            argv.push_back(arg.c_str());
        }
        argv.push_back(nullptr);
        GError* error = nullptr;
        process_ = g_subprocess_newv(argv.data(),
                                     static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                                   G_SUBPROCESS_FLAGS_STDOUT_PIPE),
                                     &error);
        if (process_ == nullptr) {
            ADD_FAILURE() << "cannot start the helper: " << error->message;
            g_error_free(error);
            return;
        }
        out_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
        pid_ = std::stoi(g_subprocess_get_identifier(process_));
        first_line = read_line();
    }
    ~Helper() {
        if (process_ != nullptr) {
            if (g_subprocess_get_identifier(process_) != nullptr) {
                kill(pid_, SIGCONT);
            }
            g_output_stream_close(g_subprocess_get_stdin_pipe(process_), nullptr, nullptr);
            g_subprocess_wait(process_, nullptr, nullptr);
            g_object_unref(out_);
            g_object_unref(process_);
        }
    }
    pid_t pid() const { return pid_; }
    // The next line the helper writes; empty at its end.
    std::string read_line() {
        gsize length = 0;
        char* line = g_data_input_stream_read_line_utf8(out_, &length, nullptr, nullptr);
        std::string out = line != nullptr ? line : "";
        g_free(line);
        return out;
    }
    // Whether the helper writes nothing more for `length`.
    bool quiet_for(std::chrono::milliseconds length) {
        if (g_buffered_input_stream_get_available(G_BUFFERED_INPUT_STREAM(out_)) > 0) {
            return false;
        }
        pollfd fd{
            g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(g_subprocess_get_stdout_pipe(process_))),
            POLLIN, 0};
        return poll(&fd, 1, static_cast<int>(length.count())) == 0;
    }
    // Writes `line` to the helper and answers the line it writes back.
    std::string ask(const std::string& line) {
        std::string out = line + "\n";
        g_output_stream_write_all(g_subprocess_get_stdin_pipe(process_), out.data(), out.size(),
                                  nullptr, nullptr, nullptr);
        return read_line();
    }
    // Waits for the end; the exit status, or 128 + the signal.
    int wait() {
        g_subprocess_wait(process_, nullptr, nullptr);
        return g_subprocess_get_if_signaled(process_) ? 128 + g_subprocess_get_term_sig(process_)
                                                      : g_subprocess_get_exit_status(process_);
    }

    std::string first_line;

  private:
    GSubprocess* process_ = nullptr;
    GDataInputStream* out_ = nullptr;
    pid_t pid_ = -1;
};

// Stops `pid` and answers once every one of its threads has stopped: the
// signal is only on its way when kill() returns, and a thread still running
// would read what comes next as it happens.
bool stop_wholly(pid_t pid) {
    if (kill(pid, SIGSTOP) != 0) {
        return false;
    }
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    return spin_until(
        [&] {
            std::error_code error;
            for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
                std::string stat = orvane::testing::read_file(task.path() / "stat");
                auto end = stat.rfind(')');
                if (end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] != 'T') {
                    return false;
                }
            }
            return !error;
        },
        10s);
}

// The program that grabbed a global shortcut is stopped (a debugger, a core
// dump being written, swap): the user presses the shortcut anyway, and what
// the user types next still reaches the focused window at once.
TEST_F(TextInsertion, AStoppedProgramNeverFreezesTheKeyboard) {
    Helper holder({"shortcut", "Alt+K"});
    ASSERT_EQ(holder.first_line, "ready");
    ASSERT_EQ(target_->ask("clear")["ok"], true);
    ASSERT_TRUE(target_->focus("plain"));
    ASSERT_TRUE(stop_wholly(holder.pid()));
    EXPECT_EQ(shortcut_then_abc(*target_), "abc");
    kill(holder.pid(), SIGCONT);
}

// The user holds a global shortcut while the program types the last text,
// and the program is stopped before the user lets go (a debugger, swap):
// letting go gives the keyboard back at once, though the program cannot run,
// and it sees the release once it runs again.
TEST_F(TextInsertion, AProgramStoppedAfterTypingUnderAHeldShortcutHoldsNoKeys) {
    const std::string text = "pendant \u00e7a ";
    Helper holder({"shortcut", "Alt+K", text});
    ASSERT_EQ(holder.first_line, "ready");
    ASSERT_EQ(target_->ask("clear")["ok"], true);
    ASSERT_TRUE(target_->focus("plain"));
    orvane::testing::XKeys keys;
    keys.press("LALT");
    keys.press("AC08");
    ASSERT_EQ(holder.read_line(), "Pressed");
    ASSERT_EQ(holder.ask("type"), "typed");
    ASSERT_EQ(target_->wait_text("plain", text), text);
    ASSERT_TRUE(stop_wholly(holder.pid()));
    keys.release("AC08");
    keys.release("LALT");
    for (const char* key : {"AC01", "AB05", "AB03"}) {
        keys.tap(key);
    }
    std::string got = target_->wait_text("plain", text + "abc");
    kill(holder.pid(), SIGCONT);
    EXPECT_EQ(got, text + "abc");
    EXPECT_EQ(holder.read_line(), "Released");
    // Running again, it lets go of the keys it pressed again after its typing
    // for the user, who let go of them meanwhile: none stays down, repeating.
    EXPECT_TRUE(spin_until(
        [] {
            return insertion::device_keys_down(platform::x11::open().get(), /*synthetic=*/true)
                .empty();
        },
        10s));
}

struct StoppedHoldCase {
    const char* name;
    std::vector<std::string> helper;
    std::vector<const char*> keys;  // pressed in order, released in reverse
    const char* press_line;
    const char* release_line;
    friend void PrintTo(const StoppedHoldCase& c, std::ostream* out) { *out << c.name; }
};

class StoppedHold : public TextInsertion, public ::testing::WithParamInterface<StoppedHoldCase> {};

// The user holds the combination and lets go of it while the program is
// stopped: once it runs again, that hold starts nothing. A hold made once it
// runs works as ever.
TEST_P(StoppedHold, AHoldThatEndedBeforeTheProgramSawItStartsNothing) {
    const auto& c = GetParam();
    Helper listener(c.helper);
    ASSERT_EQ(listener.first_line, "ready");
    ASSERT_EQ(target_->ask("clear")["ok"], true);
    ASSERT_TRUE(target_->focus("plain"));
    orvane::testing::XKeys keys;
    auto hold = [&] {
        for (const char* key : c.keys) {
            keys.press(key);
        }
    };
    auto let_go = [&] {
        for (auto key = c.keys.rbegin(); key != c.keys.rend(); ++key) {
            keys.release(*key);
        }
    };
    ASSERT_TRUE(stop_wholly(listener.pid()));
    hold();
    let_go();
    ASSERT_EQ(kill(listener.pid(), SIGCONT), 0);
    EXPECT_TRUE(listener.quiet_for(1500ms));
    hold();
    EXPECT_EQ(listener.read_line(), c.press_line);
    let_go();
    EXPECT_EQ(listener.read_line(), c.release_line);
}

INSTANTIATE_TEST_SUITE_P(
    Listeners, StoppedHold,
    ::testing::Values(
        StoppedHoldCase{
            "global_shortcut", {"shortcut", "Alt+K"}, {"LALT", "AC08"}, "Pressed", "Released"},
        StoppedHoldCase{
            "held_combination", {"hold", "Alt+Shift"}, {"LALT", "LFSH"}, "press", "release"}),
    [](const auto& info) { return info.param.name; });

// The program is killed while lent key codes carry the characters of its
// last text: its next start gives them back, but for one another program
// has mapped since, which stays as that program made it.
TEST_F(TextInsertion, KeysLentByAKilledRunGoBackAtTheNextStart) {
    auto home =
        std::filesystem::temp_directory_path() / ("orvane-lent-keys-" + std::to_string(getpid()));
    std::filesystem::remove_all(home);
    const auto record = home / "data" / "app.orvane.desktop" / "lent-keys.state.json";
    auto mapping = keyboard_mapping();
    ASSERT_EQ(target_->ask("clear")["ok"], true);
    ASSERT_TRUE(target_->focus("plain"));
    const std::string text = "\u00c7a, \u00e9t\u00e9 \u2014 d\u00e9j\u00e0 \u00fc\u00f1\u00ee";
    {
        Helper lender({"lend", record.string(), text});
        ASSERT_EQ(lender.first_line, "typed");
        EXPECT_EQ(lender.wait(), 128 + SIGKILL);
    }
    EXPECT_EQ(target_->wait_text("plain", text), text);
    ASSERT_NE(keyboard_mapping(), mapping);
    ASSERT_TRUE(std::filesystem::exists(record));
    EXPECT_EQ(std::filesystem::status(record).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Another program maps one of the lent keys to a character of its own.
    auto recorded = json::parse(orvane::testing::read_file(record));
    ASSERT_GE(recorded["keys"].size(), 2u);
    const int taken = recorded["keys"][0]["keycode"].get<int>();
    {
        auto display = platform::x11::open();
        int per = 0;
        XFree(XGetKeyboardMapping(display.get(), static_cast<KeyCode>(taken), 1, &per));
        std::vector<KeySym> syms(static_cast<std::size_t>(per), NoSymbol);
        syms[0] = XK_ssharp;
        XChangeKeyboardMapping(display.get(), taken, per, syms.data(), 1);
        XSync(display.get(), False);
    }
    auto expected = keyboard_mapping();
    {
        int min = 0;
        int max = 0;
        auto display = platform::x11::open();
        XDisplayKeycodes(display.get(), &min, &max);
        std::size_t per = expected.size() / static_cast<std::size_t>(max - min + 1);
        for (std::size_t code = static_cast<std::size_t>(min);
             code <= static_cast<std::size_t>(max); ++code) {
            if (static_cast<int>(code) != taken) {
                for (std::size_t level = 0; level < per; ++level) {
                    expected[(code - min) * per + level] = mapping[(code - min) * per + level];
                }
            }
        }
    }
    pid_t program = fork();
    if (program == 0) {
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(ORVANE_BINARY, ORVANE_BINARY, nullptr);
        _exit(127);
    }
    EXPECT_TRUE(spin_until([&] { return !std::filesystem::exists(record); }, 30s));
    EXPECT_TRUE(keyboard_mapping() == expected);
    kill(program, SIGTERM);
    int status = 0;
    waitpid(program, &status, 0);
    // The other program's key is left to it; the test puts it back.
    {
        auto display = platform::x11::open();
        int min = 0;
        int max = 0;
        XDisplayKeycodes(display.get(), &min, &max);
        int per = static_cast<int>(mapping.size()) / (max - min + 1);
        XChangeKeyboardMapping(display.get(), taken, per,
                               mapping.data() + static_cast<std::size_t>((taken - min) * per), 1);
        XSync(display.get(), False);
    }
    EXPECT_EQ(keyboard_mapping(), mapping);
    std::filesystem::remove_all(home);
}

// The program is killed the moment it has sent a long text to a stopped
// window, and starts again at once: the start keeps the lent keys as a run
// does, until the window has said it read them, so the window gets every
// character once it runs again; then they go back.
TEST_F(TextInsertion, KeysLentToAStoppedWindowOutliveAKillAndARestart) {
    auto home = std::filesystem::temp_directory_path() /
                ("orvane-lent-stopped-" + std::to_string(getpid()));
    std::filesystem::remove_all(home);
    const auto record = home / "lent-keys.state.json";
    std::string text;
    while (g_utf8_strlen(text.c_str(), -1) < 600) {
        text +=
            "\u00c7a, d\u00e9j\u00e0 l'\u00e9t\u00e9 \u2014 \u0396\u03b5\u03cd\u03c2 \U0001F600 ";
    }
    auto mapping = keyboard_mapping();
    ASSERT_EQ(target_->ask("clear")["ok"], true);
    ASSERT_TRUE(target_->focus("text"));
    ASSERT_EQ(kill(target_->pid(), SIGSTOP), 0);
    {
        Helper lender({"lend-and-die-at-once", record.string(), text});
        EXPECT_EQ(lender.first_line, "sent");
        EXPECT_EQ(lender.wait(), 128 + SIGKILL);
    }
    Helper next({"keep", record.string()});
    EXPECT_EQ(next.first_line, "kept");
    kill(target_->pid(), SIGCONT);
    std::string got = target_->wait_text("text", text);
    EXPECT_TRUE(got == text) << "got " << g_utf8_strlen(got.c_str(), -1) << " of "
                             << g_utf8_strlen(text.c_str(), -1) << " characters";
    EXPECT_TRUE(spin_until([&] { return keyboard_mapping() == mapping; }, 15s));
    // The record goes only after the keys are back, so that a kill between the
    // two leaves it for the next start.
    EXPECT_TRUE(spin_until([&] { return !std::filesystem::exists(record); }, 15s));
    std::filesystem::remove_all(home);
}

// Records its lent keys in `record`, types `text` into the focused window and
// is killed before it can give the keys back.
int lend_and_die(const std::string& record, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(record).parent_path());
    insertion::keep_lent_keys_record(record);
    if (type(text)) {
        std::printf("failed\n");
        return 1;
    }
    std::printf("typed\n");
    std::fflush(stdout);
    raise(SIGKILL);
    return 1;
}

// A synthesiser that dies the moment its text's strokes are sent, before any
// window could read them.
class DyingSynthesiser final : public insertion::Synthesiser {
  public:
    explicit DyingSynthesiser(std::unique_ptr<insertion::Synthesiser> inner)
        : inner_(std::move(inner)) {}
    std::unique_ptr<insertion::SentKeys> type(std::string_view text) override {
        auto sent = inner_->type(text);
        std::printf("sent\n");
        std::fflush(stdout);
        raise(SIGKILL);
        return sent;
    }
    void key(insertion::Key key, insertion::Direction direction) override {
        inner_->key(key, direction);
    }
    bool target_confirms() override { return inner_->target_confirms(); }

  private:
    std::unique_ptr<insertion::Synthesiser> inner_;
};

// Records its lent keys in `record`, and types `text` into the focused window
// with a synthesiser that dies once the strokes are sent.
int lend_and_die_at_once(const std::string& record, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(record).parent_path());
    insertion::keep_lent_keys_record(record);
    auto env = insertion::system_environment();
    auto create = env.create;
    env.create = [create] { return std::make_unique<DyingSynthesiser>(create()); };
    off_main([&] { return insertion::insert_at_cursor(env, text, std::nullopt); });
    std::printf("failed\n");
    return 1;
}

// Takes over the lent keys recorded in `record`, as a start does, and lives
// on until its input ends.
int keep_record(const std::string& record) {
    insertion::keep_lent_keys_record(record);
    std::printf("kept\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

// Arms the hold listener with a combination and writes a line for each of
// its triggers ("press", "release") until its input ends.
int hold_combination(const std::string& combination) {
    orvane::HoldListenerState state;
    state.sink->bind([](std::string_view, const nlohmann::ordered_json& payload) {
        std::printf("%s\n", payload.at("phase").get<std::string>().c_str());
        std::fflush(stdout);
    });
    if (auto error = orvane::hold_listener::arm(state, combination)) {
        std::printf("%s\n", error->c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    state.sink->close();
    return 0;
}

// Registers a global shortcut and serves it until its input ends, writing
// a line for each state it reports. With a text, an input line "type" types
// it into the focused window and answers "typed"; any other input ends it.
int hold_shortcut(const std::string& combination, std::optional<std::string> text) {
    orvane::shell::GlobalShortcuts service(
        [](const std::string&, std::int64_t, const orvane::shell::Json& payload) {
            std::printf("%s\n", payload.at("state").get<std::string>().c_str());
            std::fflush(stdout);
        });
    if (auto error = service.add(combination, "main", 1)) {
        std::printf("%s\n", error->c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    struct Run {
        GMainLoop* loop;
        std::optional<std::string> text;
    } run{g_main_loop_new(nullptr, FALSE), std::move(text)};
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(
        in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP),
        [](GIOChannel* channel, GIOCondition, gpointer data) -> gboolean {
            auto* run = static_cast<Run*>(data);
            gchar* raw = nullptr;
            g_io_channel_read_line(channel, &raw, nullptr, nullptr, nullptr);
            std::string line = raw != nullptr ? raw : "";
            g_free(raw);
            if (run->text && line == "type\n") {
                std::printf("%s\n", type(*run->text) ? "failed" : "typed");
                std::fflush(stdout);
                return G_SOURCE_CONTINUE;
            }
            g_main_loop_quit(run->loop);
            return G_SOURCE_REMOVE;
        },
        &run);
    g_main_loop_run(run.loop);
    g_io_channel_unref(in);
    g_main_loop_unref(run.loop);
    return 0;
}

int run_helper(int argc, char** argv) {
    gtk_init(&argc, &argv);
    orvane::shell::mark_main_thread();
    std::string role = argc > 2 ? argv[2] : "";
    if (role == "shortcut" && argc > 3) {
        return hold_shortcut(argv[3],
                             argc > 4 ? std::optional<std::string>(argv[4]) : std::nullopt);
    }
    if (role == "lend" && argc > 4) {
        return lend_and_die(argv[3], argv[4]);
    }
    if (role == "lend-and-die-at-once" && argc > 4) {
        return lend_and_die_at_once(argv[3], argv[4]);
    }
    if (role == "hold" && argc > 3) {
        return hold_combination(argv[3]);
    }
    if (role == "keep" && argc > 3) {
        return keep_record(argv[3]);
    }
    std::printf("unknown helper\n");
    return 2;
}

TEST_F(TextInsertion, TrustedOnThisDisplay) {
    EXPECT_TRUE(platform::is_trusted(platform::system_desktop(), false));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--target") {
        return run_target(argv[2], argv[3]);
    }
    if (argc >= 2 && std::string(argv[1]) == "--helper") {
        return run_helper(argc, argv);
    }
    // The desktop entry of the target, in this environment's data directory.
    const char* data_home = g_getenv("XDG_DATA_HOME");
    if (data_home == nullptr) {
        std::fprintf(stderr, "XDG_DATA_HOME is not set: run inside the test environment\n");
        return 1;
    }
    auto dir = std::filesystem::path(data_home) / "applications";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / kDesktopId) << "[Desktop Entry]\nType=Application\nName=Typing Target\n"
                                       "Exec=true\nStartupWMClass="
                                    << kTargetClass << "\n";
    ::testing::InitGoogleTest(&argc, argv);
    gtk_init(&argc, &argv);
    orvane::shell::mark_main_thread();
    int status = RUN_ALL_TESTS();
    std::filesystem::remove(dir / kDesktopId);
    return status;
}
