// The CLIPBOARD selection as this program holds it. Every text it offers is
// told apart from the next, and every window that reads it is noted, so that
// a paste can wait until the window it went to has read the text, and the
// text stays on the clipboard until then.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace orvane::shell::clipboard {

// Main thread. Puts `text` on the CLIPBOARD as this program's offer; a
// clipboard manager may keep it once the program ends. With `for_paste` the
// offer waits to be read by the window it is pasted into (see seen_read and
// keep_unread).
void offer_text(const std::string& text, bool for_paste = false);

// Any thread. The window an offer for a paste went to has read it.
void seen_read(std::uint64_t offer);

// Where an offer stands: which one is on the clipboard (0 when the clipboard
// is not ours) and how many reads it has had.
struct Mark {
    std::uint64_t offer = 0;
    std::size_t reads = 0;
};

// Any thread.
Mark mark();

enum class Outcome {
    Read,      // a reader that `accept` took has read the offer since the mark
    Replaced,  // the offer is no longer on the clipboard
    TimedOut,
    Ending,  // the program is ending
};

// Any thread. Waits until the offer of `since` is read after `since` by a
// reader whose requesting window `accept` takes, until `deadline`. `accept`
// is called with the mutex held and must not wait.
Outcome wait_read(const Mark& since, const std::function<bool(unsigned long)>& accept,
                  std::chrono::steady_clock::time_point deadline);

// Any thread. Every wait, now and later, ends at once as Ending: the
// program is ending, and nothing more will answer a reader.
void end_waits();

// Main thread, as the program ends. When the offer on the clipboard is a
// pasted text that its window was not seen to read, it is handed to a
// running clipboard manager (the SAVE_TARGETS request) and written to `file`
// (mode 0600), so that the next run offers it again.
void keep_unread(const std::filesystem::path& file);

// Main thread, at start. Offers again the text an earlier run left in `file`
// (and forgets the file), unless the clipboard holds some other text by now.
void offer_kept(const std::filesystem::path& file);

// The file of the text kept between runs, in the program's data folder.
inline constexpr const char* kUnreadPasteFile = "unread-paste.txt";

}  // namespace orvane::shell::clipboard
