#include "updater/trial.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "updater/version.h"

extern char** environ;

namespace orvane::updater {
namespace {

// The most of the program's answer that is read.
constexpr std::size_t kAnswerBytes = 4096;

class SystemTimer final : public Timer {
  public:
    Clock::time_point now() override { return Clock::now(); }
    void wait(std::span<pollfd> fds, Clock::time_point until) override {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        int timeout = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
            left.count(), 0, std::numeric_limits<int>::max()));
        poll(fds.data(), fds.size(), timeout);
    }
};

// A file descriptor, closed when dropped.
class OwnedFd {
  public:
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = -1;
    }

  private:
    int fd_;
};

// The program of a trial: killed with its whole process group and reaped
// when dropped, unless it was reaped already.
class Child {
  public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            reap();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Once it has ended: what is left of its group goes too, and its status.
    int reap() {
        kill(-pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

  private:
    pid_t pid_;
};

// Starts `program` with the version argument, its output into `out`, in a
// process group of its own, killed when the thread that started it ends (so
// also when this process is killed).
struct Spawned {
    pid_t pid = -1;
    int error = 0;  // why it could not be started
};
Spawned spawn(const std::filesystem::path& program, int out) {
    std::string path = program.string();
    std::string argument(kVersionArgument);
    std::array<char*, 3> argv{path.data(), argument.data(), nullptr};
    const pid_t parent = getpid();
    for (int attempt = 0;; ++attempt) {
        // The child's exec error, if any, comes back through this pipe.
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0) {
            return {-1, errno};
        }
        pid_t pid = fork();
        if (pid < 0) {
            int error = errno;
            close(report[0]);
            close(report[1]);
            return {-1, error};
        }
        if (pid == 0) {
            // Only async-signal-safe calls from here to the exec.
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) {
                _exit(127);
            }
            int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            sigset_t none;
            sigemptyset(&none);
            pthread_sigmask(SIG_SETMASK, &none, nullptr);
            execve(path.c_str(), argv.data(), environ);
            int error = errno;
            [[maybe_unused]] auto written = write(report[1], &error, sizeof error);
            _exit(127);
        }
        setpgid(pid, pid);
        close(report[1]);
        int error = 0;
        ssize_t n;
        while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
        }
        close(report[0]);
        if (n != static_cast<ssize_t>(sizeof error)) {
            return {pid, 0};
        }
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        // A file is busy while another thread's fork still holds it open for
        // writing; that passes as soon as that child has exec'd.
        if (error != ETXTBSY || attempt == 20) {
            return {-1, error};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The first line of `answer`, without the white space around it.
std::string first_line(const std::string& answer) {
    std::string line = answer.substr(0, answer.find('\n'));
    auto begin = line.find_first_not_of(" \t\r");
    auto end = line.find_last_not_of(" \t\r");
    return begin == std::string::npos ? std::string() : line.substr(begin, end - begin + 1);
}

}  // namespace

std::shared_ptr<Timer> system_timer() {
    return std::make_shared<SystemTimer>();
}

Trial::Trial(std::shared_ptr<Timer> timer)
    : timer_(std::move(timer)), cancel_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Trial::~Trial() {
    if (cancel_fd_ >= 0) {
        close(cancel_fd_);
    }
}

void Trial::cancel() {
    std::uint64_t one = 1;
    // Never read: the descriptor stays readable for every trial from now on.
    [[maybe_unused]] auto written = write(cancel_fd_, &one, sizeof one);
}

bool Trial::cancelled() const {
    pollfd fd{cancel_fd_, POLLIN, 0};
    return poll(&fd, 1, 0) > 0;
}

std::optional<std::string> Trial::run(const std::filesystem::path& program,
                                      std::string_view version, std::chrono::seconds limit) {
    if (cancelled()) {
        throw std::runtime_error("the update was cancelled");
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("cannot try the update: ") + std::strerror(errno));
    }
    OwnedFd out(ends[0]);
    OwnedFd theirs(ends[1]);
    const Clock::time_point deadline = timer_->now() + limit;
    Spawned spawned = spawn(program, theirs.get());
    theirs.reset();
    if (spawned.pid < 0) {
        return "it cannot be started: " + std::string(std::strerror(spawned.error));
    }
    Child child(spawned.pid);
    // Readable once the process has ended.
    OwnedFd ended(static_cast<int>(syscall(SYS_pidfd_open, child.pid(), 0)));
    if (ended.get() < 0) {
        throw std::runtime_error(std::string("cannot try the update: ") + std::strerror(errno));
    }
    std::string answer;
    // Keeps the start of what it says, however much that is.
    auto keep = [&answer](const char* bytes, ssize_t n) {
        std::size_t room = kAnswerBytes - std::min(answer.size(), kAnswerBytes);
        answer.append(bytes, std::min(static_cast<std::size_t>(n), room));
    };
    for (;;) {
        std::vector<pollfd> fds{{cancel_fd_, POLLIN, 0}, {ended.get(), POLLIN, 0}};
        if (out.get() >= 0) {
            fds.push_back({out.get(), POLLIN, 0});
        }
        timer_->wait(fds, deadline);
        if (fds[0].revents != 0 || cancelled()) {
            throw std::runtime_error("the update was cancelled");
        }
        if (fds.size() > 2 && fds[2].revents != 0) {
            char buffer[1024];
            ssize_t n = read(out.get(), buffer, sizeof buffer);
            if (n > 0) {
                keep(buffer, n);
            } else if (n == 0 || errno != EINTR) {
                out.reset();
            }
        }
        if (fds[1].revents != 0) {
            break;
        }
        if (timer_->now() >= deadline) {
            return "it did not answer its version within " + std::to_string(limit.count()) + " s";
        }
    }
    // It has ended; so does anything it left running.
    const int status = child.reap();
    // What it wrote before it ended is all in the pipe now.
    if (out.get() >= 0) {
        fcntl(out.get(), F_SETFL, O_NONBLOCK);
        char buffer[1024];
        ssize_t n;
        while ((n = read(out.get(), buffer, sizeof buffer)) > 0) {
            keep(buffer, n);
        }
    }
    if (WIFSIGNALED(status)) {
        return "it does not start: " + std::string(strsignal(WTERMSIG(status)));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "it ended with status " + std::to_string(WEXITSTATUS(status)) +
               " when asked for its version";
    }
    const std::string answered = first_line(answer);
    auto answered_version = parse_version(answered);
    auto expected = parse_version(version);
    if (answered.empty()) {
        return std::string("it does not answer its version");
    }
    if (!answered_version || !expected || !(*answered_version == *expected)) {
        return "it answers version " + answered;
    }
    return std::nullopt;
}

}  // namespace orvane::updater
