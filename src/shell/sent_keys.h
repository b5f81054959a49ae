// The key events this program synthesises, in the order it sends them, so
// that the keyboard listeners can tell our own typing from other programs'
// synthetic keys. Every synthetic key of every client arrives through the
// same XTest device; software KVMs, VNC servers, on-screen keyboards and
// macro tools send the user's keys that way, and those count as the user's.
// A listener matches each synthetic event it reads against the events sent
// since it began to listen: events are read in the order they were sent,
// though the server drops a few (the release of a key that is not down).
#pragma once

#include <chrono>
#include <cstdint>

namespace orvane::shell {

class SentKeyLog {
  public:
    using Clock = std::chrono::steady_clock;

    // Notes one event, just before it is sent. Any thread.
    static void record(unsigned keycode, bool pressed, Clock::time_point now = Clock::now());

    // One listener's place in the log; used by one thread at a time.
    class Reader {
      public:
        // Expects only events recorded from now on.
        Reader();
        // Whether a synthetic event just read is one of ours. An event from a
        // keyboard is never ours; a synthetic one is when it is among the next
        // few unmatched events recorded in the last few seconds.
        bool ours(unsigned keycode, bool pressed, bool synthetic,
                  Clock::time_point now = Clock::now());

      private:
        std::uint64_t next_;
    };

    // How far ahead a synthetic event may match, past events the server
    // dropped, and how long a recorded event waits to be read.
    static constexpr std::uint64_t kLookahead = 32;
    static constexpr std::chrono::seconds kMaxAge{5};
};

}  // namespace orvane::shell
