// Typing and pasting into the application that has the keyboard focus. The
// command logic is written against a keystroke synthesiser and a caret
// source so that it can run with fakes; the X11 pieces live in xtest.h.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/caret.h"

namespace orvane::insertion {

enum class Key { Control, V };
enum class Direction { Press, Release, Click };

struct SynthError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Key strokes that have been sent but may not have been read yet. Those on
// lent key codes keep their characters until the window has read the strokes
// or a long quiet spell has passed, whatever becomes of this object. Used on
// any one thread at a time.
class SentKeys {
  public:
    enum class Read {
        Confirmed,  // the focused window has read every stroke
        Unknown,    // the window cannot say
        NotYet,     // the window has not answered within the limit
    };
    virtual ~SentKeys() = default;
    // Whether some strokes went to lent key codes.
    virtual bool lent() const { return true; }
    // Waits at most `limit` for the focused window to have read the strokes.
    virtual Read wait_read(std::chrono::milliseconds limit) = 0;
    // Whether the window with the keyboard focus now is one of the client
    // the strokes went to. Any thread.
    virtual bool concerns_focus() const { return true; }
};

// A paste shortcut sent to a window, as the next insertion sees it: it may
// still be read until its window was seen to read the clipboard, or to
// handle the keys without reading it, or is gone. No time limit settles it.
// Any thread; one waits on the window at a time.
class PendingPaste {
  public:
    explicit PendingPaste(std::unique_ptr<SentKeys> watch) : watch_(std::move(watch)) {}
    // Waits at most `limit`: Confirmed once read, Unknown once it will never
    // be, NotYet while it may still be.
    SentKeys::Read wait(std::chrono::milliseconds limit);
    bool concerns_focus() const { return watch_->concerns_focus(); }
    // Whether it was read, or will never be.
    bool settled() {
        std::lock_guard lock(mutex_);
        return settled_.has_value();
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool waiting_ = false;
    std::optional<SentKeys::Read> settled_;
    std::unique_ptr<SentKeys> watch_;
};

// The latest paste of the program. The clipboard gets no new text while it
// may still be read, and no text is typed into its window before it.
class PasteGate {
  public:
    // Waits at most `limit` until no paste may still be read; with
    // `same_window`, only a paste into the window focused now counts.
    // True once free.
    bool wait_free(std::chrono::milliseconds limit, bool same_window);
    // The paste just sent, from now on the latest.
    std::shared_ptr<PendingPaste> hold(std::unique_ptr<SentKeys> watch);
    // Held by a paste from its wait for the gate until it holds its own
    // paste: two pastes never both find the gate free.
    std::unique_lock<std::mutex> take_turn() { return std::unique_lock(turn_); }

  private:
    std::mutex turn_;
    std::mutex mutex_;
    std::shared_ptr<PendingPaste> latest_;
};

// How long a synthesiser's latest text took to plan and to send.
struct TypeTimings {
    std::chrono::microseconds plan{};
    std::chrono::microseconds typing{};
};

// Produces keyboard input for the focused application. Created, used and
// destroyed on the main thread; destruction releases every key still held.
class Synthesiser {
  public:
    virtual ~Synthesiser() = default;
    // Types the whole text; either every key stroke is sent or, on a
    // SynthError, none is. Null when there is nothing to wait for.
    virtual std::unique_ptr<SentKeys> type(std::string_view text) = 0;
    virtual void key(Key key, Direction direction) = 0;
    virtual TypeTimings timings() const { return {}; }
    // Whether the window with the keyboard focus will say when it has read
    // the strokes of the next text, so that no caret is needed as evidence.
    virtual bool target_confirms() { return false; }
    // Called before the paste shortcut is sent: what then tells when the
    // focused window has read the clipboard, or said it handled the keys.
    // Null when nothing can tell.
    virtual std::unique_ptr<SentKeys> watch_paste() { return nullptr; }
};

// What the commands need from the rest of the program.
struct Environment {
    std::string synthesiser_name;
    // Creates a synthesiser; throws SynthError. Called on the main thread.
    std::function<std::unique_ptr<Synthesiser>()> create;
    std::function<platform::caret::CaretSnapshot()> snapshot;
    // Runs `work` on the main thread and waits for it. The answer is the
    // work's, or a text when the hop itself failed.
    std::function<std::optional<std::string>(std::function<std::optional<std::string>()> work)>
        run_on_main;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(const std::string&)> log;
    // Optional: told the stages of every typed text, for measurements.
    std::function<void(const std::string&)> trace;
    // Main thread: puts a text to be pasted on the clipboard.
    std::function<void(const std::string&)> offer;
    // The program's latest paste; none: every insertion goes at once.
    std::shared_ptr<PasteGate> gate;
};

inline constexpr std::chrono::milliseconds kDefaultWait{200};
inline constexpr std::chrono::milliseconds kPollInterval{30};
// How long the typing waits for the window to read strokes on lent keys: a
// base and a share per character, so that a long text into a busy window is
// given the time it needs. Past it the text still counts as typed.
inline constexpr std::chrono::milliseconds kReadWaitBase{1500};
inline constexpr std::chrono::milliseconds kReadWaitPerChar{4};
inline constexpr std::chrono::milliseconds kReadWaitMax{15000};
// Lent key codes go back this long after their last strokes were read...
inline constexpr std::chrono::milliseconds kQuietRestore{3000};
// ...or, when no window has said it read them, this long after.
inline constexpr std::chrono::milliseconds kUnreadRestore{30000};

// How long a paste waits for the focused window to read the clipboard
// before it answers that the text is on the clipboard, unread.
inline constexpr std::chrono::milliseconds kPasteWaitSilent{15000};
// How long the next insertion waits for an earlier paste that may still be
// read. Past it a paste fails, leaving the clipboard as it is, and a typing
// goes ahead.
inline constexpr std::chrono::milliseconds kPasteGateWait{15000};

std::chrono::milliseconds read_wait(std::string_view text);

// The Environment of the running program: the X11 synthesiser, AT-SPI
// caret snapshots and the shell's main-thread hop.
Environment system_environment();

// Types `text`. A window that can say when it has read the strokes gets the
// text at once: when lent key codes carry some of it, the command waits at
// most read_wait(text) for the window to read them, otherwise at most
// `timeout_ms` (default 200). Any other window's caret is read before the
// typing and watched after it for at most `timeout_ms` as evidence that the
// strokes arrived. Null on success, else the error; once any key stroke has
// been sent the answer is success, so that a text is never pasted as well.
std::optional<std::string> insert_at_cursor(const Environment& env, std::string_view text,
                                            std::optional<std::uint64_t> timeout_ms);

struct Pasted {
    std::optional<std::string> error;
    // The window was seen to read the clipboard; else the text stays there,
    // ready to paste.
    bool read = false;
};

// Once no earlier paste may still be read (see kPasteGateWait), puts `text`
// (when given) on the clipboard, presses the paste shortcut (Control+V) and
// waits until the focused window has read the clipboard (see
// kPasteWaitSilent). A window that has not read it is logged, not an error.
Pasted paste(const Environment& env, const std::optional<std::string>& text);

// The paste shortcut alone, for the text already on the clipboard. Null on
// success, else the error.
std::optional<std::string> simulate_paste(const Environment& env);

// "200ms" below one second, "1s", "1.5s", "2.025s" from one second on.
std::string format_limit(std::chrono::milliseconds limit);

}  // namespace orvane::insertion
