#include "shell/stops.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>

namespace orvane::shell {
namespace {

std::atomic<std::uint64_t> counted{0};
struct sigaction previous {};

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
    // The continue is signalled before any thread runs again, but its handler
    // may run on another thread after the caller has woken: a signal still
    // pending counts too.
    // sigpending() shows only signals this thread blocks, as listeners' threads do.
    std::uint64_t count = counted.load(std::memory_order_relaxed);
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1) {
        ++count;
    }
    return count;
}

void leave_continues_to_other_threads() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCONT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace orvane::shell
