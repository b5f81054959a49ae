// An unbounded multi-producer queue for talking to a worker thread, and the
// way such threads are started.
//
// Sends never block. The queue closes for the receiver when the last copy of
// its sender is gone, and for the senders when the receiver is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

namespace orvane::shell {

namespace queue_detail {

template <class T>
struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    bool senders_gone = false;
    bool receiver_gone = false;
};

// Shared by every copy of one sender; the last copy gone closes the queue.
template <class T>
struct SenderToken {
    explicit SenderToken(std::shared_ptr<State<T>> state) : state(std::move(state)) {}
    SenderToken(const SenderToken&) = delete;
    SenderToken& operator=(const SenderToken&) = delete;
    ~SenderToken() {
        {
            std::lock_guard lock(state->mutex);
            state->senders_gone = true;
        }
        state->ready.notify_all();
    }
    std::shared_ptr<State<T>> state;
};

}  // namespace queue_detail

template <class T>
class QueueSender {
  public:
    QueueSender() = default;
    explicit QueueSender(std::shared_ptr<queue_detail::State<T>> state)
        : token_(std::make_shared<queue_detail::SenderToken<T>>(std::move(state))) {}

    // False when the receiver is gone (or this sender was reset).
    bool send(T value) const {
        if (!token_) {
            return false;
        }
        auto& state = *token_->state;
        {
            std::lock_guard lock(state.mutex);
            if (state.receiver_gone) {
                return false;
            }
            state.items.push_back(std::move(value));
        }
        state.ready.notify_all();
        return true;
    }

    // Lets go of this sending end.
    void reset() { token_.reset(); }
    explicit operator bool() const { return token_ != nullptr; }

  private:
    std::shared_ptr<queue_detail::SenderToken<T>> token_;
};

struct QueueTimeout {};
struct QueueClosed {};

template <class T>
class QueueReceiver {
  public:
    explicit QueueReceiver(std::shared_ptr<queue_detail::State<T>> state)
        : state_(std::move(state)) {}
    QueueReceiver(QueueReceiver&&) noexcept = default;
    QueueReceiver& operator=(QueueReceiver&&) noexcept = default;
    QueueReceiver(const QueueReceiver&) = delete;
    QueueReceiver& operator=(const QueueReceiver&) = delete;
    ~QueueReceiver() {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            state_->receiver_gone = true;
            state_->items.clear();
        }
    }

    // The next value; QueueTimeout once `deadline` has passed with nothing
    // queued (never without a deadline); QueueClosed once the queue is empty
    // and every sender is gone.
    std::variant<T, QueueTimeout, QueueClosed> receive(
        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
        std::unique_lock lock(state_->mutex);
        auto ready = [this] { return !state_->items.empty() || state_->senders_gone; };
        if (deadline) {
            if (!state_->ready.wait_until(lock, *deadline, ready)) {
                return QueueTimeout{};
            }
        } else {
            state_->ready.wait(lock, ready);
        }
        if (state_->items.empty()) {
            return QueueClosed{};
        }
        std::variant<T, QueueTimeout, QueueClosed> value(std::in_place_index<0>,
                                                         std::move(state_->items.front()));
        state_->items.pop_front();
        return value;
    }

    template <class Rep, class Period>
    std::variant<T, QueueTimeout, QueueClosed> receive_for(
        std::chrono::duration<Rep, Period> limit) {
        return receive(std::chrono::steady_clock::now() + limit);
    }

  private:
    std::shared_ptr<queue_detail::State<T>> state_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue() {
    auto state = std::make_shared<queue_detail::State<T>>();
    return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

// Counts the threads that an owner started without joining them, so that
// the owner's end can wait for them to finish before what they use is gone.
class ThreadTally {
  public:
    // One thread's share: its body holds it, and it counts until released.
    std::shared_ptr<void> enter() {
        {
            std::lock_guard lock(state_->mutex);
            ++state_->count;
        }
        return std::shared_ptr<void>(nullptr, [state = state_](void*) {
            {
                std::lock_guard lock(state->mutex);
                --state->count;
            }
            state->idle.notify_all();
        });
    }

    // Waits until every share is released; false when `limit` passed first.
    bool wait_idle(std::chrono::milliseconds limit) {
        std::unique_lock lock(state_->mutex);
        return state_->idle.wait_for(lock, limit, [this] { return state_->count == 0; });
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable idle;
        int count = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Starts an unnamed thread that nobody joins. Throws std::system_error when
// the system refuses to create it (the body is then never run).
using Spawn = std::function<void(std::function<void()>)>;

inline void spawn_detached(std::function<void()> body) {
    std::thread(std::move(body)).detach();
}

}  // namespace orvane::shell
