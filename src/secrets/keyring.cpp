#include "secrets/keyring.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace orvane::secrets {
namespace {

// How long closing lets a call in progress end by itself before the thread
// is left to finish on its own.
constexpr std::chrono::milliseconds kCloseGrace{200};

bool same_item(const Entry& a, const Entry& b) {
    return a.service == b.service && a.account == b.account;
}

}  // namespace

struct Keyring::Lane {
    struct Job {
        Request request;
        std::vector<Reply> replies;
    };

    explicit Lane(std::shared_ptr<Store> store) : store(std::move(store)) {}

    std::shared_ptr<Store> store;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> waiting;
    std::optional<Job> running;
    bool closed = false;
    bool finished = false;

    // With the lock held: the job a read of `entry` may join, if any.
    Job* joinable_read(const Entry& entry) {
        for (auto job = waiting.rbegin(); job != waiting.rend(); ++job) {
            if (same_item(job->request.entry, entry)) {
                return job->request.op == Op::Read ? &*job : nullptr;
            }
        }
        if (running && running->request.op == Op::Read &&
            same_item(running->request.entry, entry)) {
            return &*running;
        }
        return nullptr;
    }

    void serve() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return closed || !waiting.empty(); });
            if (closed) {
                break;
            }
            running = std::move(waiting.front());
            waiting.pop_front();
            Request request = running->request;
            lock.unlock();
            Outcome outcome = store->run(request);
            lock.lock();
            if (closed) {
                break;
            }
            std::vector<Reply> replies = std::move(running->replies);
            running.reset();
            if (outcome.locked) {
                // The user turned the prompt down: those who waited behind it
                // get that answer, not a prompt each.
                for (auto& job : waiting) {
                    for (auto& reply : job.replies) {
                        replies.push_back(std::move(reply));
                    }
                }
                waiting.clear();
            }
            lock.unlock();
            for (auto& reply : replies) {
                reply(outcome);
            }
            replies.clear();
            lock.lock();
        }
        finished = true;
        changed.notify_all();
    }
};

Keyring::Keyring(std::shared_ptr<Store> store) : lane_(std::make_shared<Lane>(std::move(store))) {
    thread_ = std::thread([lane = lane_] { lane->serve(); });
}

Keyring::~Keyring() {
    close();
}

void Keyring::submit(Request request, Reply reply) {
    {
        std::lock_guard lock(lane_->mutex);
        if (!lane_->closed) {
            if (request.op == Op::Read) {
                if (auto* job = lane_->joinable_read(request.entry)) {
                    job->replies.push_back(std::move(reply));
                    return;
                }
            }
            lane_->waiting.push_back({std::move(request), {}});
            lane_->waiting.back().replies.push_back(std::move(reply));
            lane_->changed.notify_all();
            return;
        }
    }
    reply({Status::Failed, std::string(kClosed)});
}

void Keyring::close() {
    std::deque<Lane::Job> dropped;
    std::optional<Lane::Job> interrupted;
    {
        std::lock_guard lock(lane_->mutex);
        if (lane_->closed) {
            return;
        }
        lane_->closed = true;
        dropped = std::move(lane_->waiting);
        interrupted = std::move(lane_->running);
        lane_->changed.notify_all();
    }
    lane_->store->cancel();
    dropped.clear();
    interrupted.reset();
    if (!thread_.joinable()) {
        return;
    }
    std::unique_lock lock(lane_->mutex);
    if (lane_->changed.wait_for(lock, kCloseGrace, [this] { return lane_->finished; })) {
        lock.unlock();
        thread_.join();
    } else {
        // Still inside a call that does not give up: it ends on its own and
        // answers nobody; the lane it holds outlives this object.
        thread_.detach();
    }
}

}  // namespace orvane::secrets
