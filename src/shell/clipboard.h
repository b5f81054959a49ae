// The CLIPBOARD selection as this program holds it. Every text it offers is
// told apart from the next, and every window that reads it is noted, so that
// a paste can wait until the window it went to has read the text, and the
// text stays on the clipboard until then.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace orvane::shell::clipboard {

// Main thread. Puts `text` on the CLIPBOARD as this program's offer.
void offer_text(const std::string& text);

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
};

// Any thread. Waits until the offer of `since` is read after `since` by a
// reader whose requesting window `accept` takes, until `deadline`. `accept`
// is called with the mutex held and must not wait.
Outcome wait_read(const Mark& since, const std::function<bool(unsigned long)>& accept,
                  std::chrono::steady_clock::time_point deadline);

// Any thread. Every wait, now and later, ends at once as Replaced: the
// program is ending, and nothing more will answer a reader.
void end_waits();

}  // namespace orvane::shell::clipboard
