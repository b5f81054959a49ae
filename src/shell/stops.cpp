#include "shell/stops.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <ctime>
#include <mutex>

namespace orvane::shell {
namespace {

sigset_t continue_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCONT);
    return set;
}

void hold_continues(int /*argc*/, char** /*argv*/, char** /*env*/) {
    sigset_t set = continue_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Run by the loader before the constructors of any library, some of which
// start threads as they load (the script engine's helpers): every thread of
// the process is then started from one that blocks the signal, and inherits
// that.
[[gnu::section(".preinit_array"), gnu::used]] void (*hold_continues_first)(int, char**,
                                                                           char**) = hold_continues;

std::atomic<std::uint64_t> counted{0};
std::mutex taking;
struct sigaction previous {};

// Counts a continue taken by a thread that lets the signal through anyway
// (one a library made with a mask of its own). A listener may then look
// between the signal's delivery and this count: the mask is the rule, this
// handler only the fallback.
void on_continue(int signal, siginfo_t* info, void* context) {
    counted.fetch_add(1, std::memory_order_relaxed);
    // A handler that was there before keeps working.
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, context);
    } else if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
               previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
    }
}

}  // namespace

std::uint64_t continues() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_sigaction = on_continue;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGCONT, &action, &previous);
    });
    // The continue is pending from before any thread runs again until it is
    // taken here; taking and counting under one lock means that no caller
    // sees it neither pending nor counted.
    std::lock_guard lock(taking);
    const sigset_t set = continue_set();
    const timespec now{0, 0};
    while (sigtimedwait(&set, nullptr, &now) == SIGCONT) {
        counted.fetch_add(1, std::memory_order_relaxed);
    }
    return counted.load(std::memory_order_relaxed);
}

void release_continues() {
    sigset_t set = continue_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace orvane::shell
