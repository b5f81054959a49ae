/*
 * Keeps one process-wide queue of sent key events under a mutex, numbered in the order recorded.
 * Recording also trims the queue, while each reader holds just the next number it will accept, so
 * one reader's match takes nothing from another.
 */
#include "shell/sent_keys.h"

#include <deque>
#include <mutex>

namespace orvane::shell {
namespace {

struct Entry {
    std::uint64_t number;
    unsigned keycode;
    bool pressed;
    SentKeyLog::Clock::time_point at;
};

struct Log {
    std::mutex mutex;
    std::deque<Entry> entries;
    std::uint64_t next = 0;
};

Log& log() {
    static Log* shared = new Log();  // outlives every listener thread
    return *shared;
}

// Far more than a text's strokes that can wait unread within kMaxAge.
constexpr std::size_t kCapacity = 1 << 16;

}  // namespace

void SentKeyLog::record(unsigned keycode, bool pressed, Clock::time_point now) {
    Log& l = log();
    std::lock_guard lock(l.mutex);
    l.entries.push_back({l.next++, keycode, pressed, now});
    // The entry just added has age zero, so it stops the loop and the queue is never emptied here.
    while (l.entries.size() > kCapacity || now - l.entries.front().at > kMaxAge) {
        l.entries.pop_front();
    }
}

SentKeyLog::Reader::Reader() {
    Log& l = log();
    std::lock_guard lock(l.mutex);
    next_ = l.next;
}

bool SentKeyLog::Reader::ours(unsigned keycode, bool pressed, bool synthetic,
                              Clock::time_point now) {
    if (!synthetic) {
        return false;
    }
    Log& l = log();
    std::lock_guard lock(l.mutex);
    std::uint64_t looked = 0;
    for (const Entry& entry : l.entries) {
        if (entry.number < next_ || now - entry.at > kMaxAge) {
            continue;
        }
        // Entries already passed or too old do not count: 32 candidates are compared and the 33rd
        // ends the search.
        if (looked++ == kLookahead) {
            break;
        }
        if (entry.keycode == keycode && entry.pressed == pressed) {
            // Entries skipped on the way are given up: matching number 7 while expecting 5 sets 8.
            // A miss leaves the place unchanged.
            next_ = entry.number + 1;
            return true;
        }
    }
    return false;
}

}  // namespace orvane::shell
