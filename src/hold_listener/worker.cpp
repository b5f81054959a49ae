/*
 * Runs the keyboard listener on a detached thread and connects it to its owner. start_worker makes
 * the command queue, launches the thread and waits for run_worker to report through a promise that
 * the source is open. run_loop then alternates between taking commands and taking key events; keys
 * go through KeyTracker into the model's input, and the model's outputs go to the EventSink.
 * Neither side joins the other: each end of the queue marks itself gone when destroyed, and that
 * is how the other learns of it.
 */
#include "hold_listener/worker.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>

namespace orvane::hold_listener {

// The queue between a command side and one worker: unbounded, closed for
// the worker when every sender is gone and for senders when the worker is.
class CommandQueue {
  public:
    // Nonblocking, so that try_take can drain it and stop when it is empty.
    CommandQueue() : wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        if (wake_fd_ < 0) {
            throw std::system_error(errno, std::generic_category(), "eventfd");
        }
    }
    ~CommandQueue() { ::close(wake_fd_); }
    CommandQueue(const CommandQueue&) = delete;
    CommandQueue& operator=(const CommandQueue&) = delete;

    bool send(WorkerCommand command) {
        {
            std::lock_guard lock(mutex_);
            if (receiver_gone_) {
                return false;
            }
            commands_.push_back(std::move(command));
        }
        wake();
        return true;
    }

    std::optional<WorkerCommand> try_take() {
        std::uint64_t count;
        // Drains the descriptor before looking at the queue. The other way round, a send between
        // the look and the drain would lose its wake-up while its command stayed queued.
        while (::read(wake_fd_, &count, sizeof count) > 0) {
        }
        std::lock_guard lock(mutex_);
        if (!commands_.empty()) {
            WorkerCommand command = std::move(commands_.front());
            commands_.pop_front();
            return command;
        }
        // Checked only once the queue is empty, so commands sent before the sender went away are
        // still delivered; from then on each call answers Shutdown.
        if (sender_gone_) {
            return WorkerCommand{WorkerCommand::Shutdown{}};
        }
        return std::nullopt;
    }

    void sender_dropped() {
        {
            std::lock_guard lock(mutex_);
            sender_gone_ = true;
        }
        wake();
    }

    void receiver_dropped() {
        std::lock_guard lock(mutex_);
        // Set under the same lock that send checks, so nothing is queued after the clear.
        receiver_gone_ = true;
        commands_.clear();
    }

    int wake_fd() const { return wake_fd_; }

  private:
    void wake() {
        std::uint64_t one = 1;
        // A full counter makes the write fail, but the descriptor is then readable anyway, so the
        // result can be ignored.
        [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
    }

    std::mutex mutex_;
    std::deque<WorkerCommand> commands_;
    bool sender_gone_ = false;
    bool receiver_gone_ = false;
    int wake_fd_;
};

WorkerSender::WorkerSender(std::shared_ptr<CommandQueue> queue) : queue_(std::move(queue)) {}

WorkerSender::~WorkerSender() {
    // queue_ is null in a moved-from sender, which must not mark the queue as abandoned.
    if (queue_) {
        queue_->sender_dropped();
    }
}

bool WorkerSender::send(WorkerCommand command) {
    return queue_ && queue_->send(std::move(command));
}

WorkerReceiver::WorkerReceiver(std::shared_ptr<CommandQueue> queue) : queue_(std::move(queue)) {}

WorkerReceiver::~WorkerReceiver() {
    if (queue_) {
        queue_->receiver_dropped();
    }
}

std::optional<WorkerCommand> WorkerReceiver::try_take() {
    return queue_->try_take();
}

int WorkerReceiver::wake_fd() const {
    return queue_->wake_fd();
}

std::pair<WorkerSender, WorkerReceiver> make_command_queue() {
    auto queue = std::make_shared<CommandQueue>();
    return {WorkerSender(queue), WorkerReceiver(queue)};
}

// ---- Events ----

void EventSink::bind(Emit emit) {
    std::lock_guard lock(mutex_);
    // The first callback stays; later binds change nothing.
    if (!emit_) {
        emit_ = std::move(emit);
    }
}

void EventSink::emit(const ListenerOutput& output) {
    // The lock is held during the callback, so close returns only after a running emission ends.
    // The callback must therefore not call back into this sink.
    std::lock_guard lock(mutex_);
    if (closed_ || !emit_) {
        return;
    }
    try {
        if (const auto* capture = std::get_if<CaptureEvent>(&output)) {
            emit_(kCaptureEvent, payload(*capture));
        } else {
            emit_(kTriggerEvent, payload(std::get<TriggerEvent>(output)));
        }
    } catch (const std::exception& e) {
        // A failed emission is only reported; the listener goes on.
        std::fprintf(stderr, "[hold_listener] emit failed: %s\n", e.what());
    }
}

void EventSink::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    emit_ = nullptr;
}

// ---- Held keys ----

void KeyTracker::press_held(unsigned keycode, const KeyRole& role, InputState& input) {
    apply(KeyEvent{keycode, true}, role, input);
}

void KeyTracker::apply(const KeyEvent& event, const KeyRole& role, InputState& input) {
    auto found = held_.find(event.keycode);
    if (event.pressed) {
        // A repeated key-down of a held keycode changes nothing, so auto-repeat does not make an
        // older key the latest again.
        if (found == held_.end()) {
            held_.emplace(event.keycode, role);
            if (role.name) {
                input.set_key(*role.name, true);
            }
        }
    } else {
        // The role the key had when it went down, even if the keymap changed since.
        const KeyRole& was = found != held_.end() ? found->second : role;
        if (was.name) {
            input.set_key(*was.name, false);
        }
        // Erased last, because was may refer into this entry.
        if (found != held_.end()) {
            held_.erase(found);
        }
    }
    refresh_modifiers(input);
}

void KeyTracker::refresh_modifiers(InputState& input) const {
    // Rebuilt from all held keys, since several keycodes can share a modifier: with both Shift
    // keys down, letting go of one leaves Shift set.
    input.modifiers.clear();
    for (const auto& [keycode, role] : held_) {
        if (role.modifier) {
            input.modifiers.insert(*role.modifier);
        }
    }
}

// ---- The worker ----

namespace {

// Applies the waiting commands; false when the worker is to end.
bool take_commands(WorkerReceiver& commands, ListenerModel& model) {
    while (auto command = commands.try_take()) {
        if (auto* update = std::get_if<WorkerCommand::UpdateConfig>(&command->value)) {
            model.update_config(std::move(update->config));
        } else {
            return false;
        }
    }
    return true;
}

// Emits what the keys made while the program was stopped gave, but for a
// hold that began and ended among them: it was over before the program saw
// it, and starts nothing.
void emit_late(EventSink& sink, std::vector<ListenerOutput>& late) {
    auto is_trigger = [](const ListenerOutput& output, Phase phase) {
        const auto* trigger = std::get_if<TriggerEvent>(&output);
        return trigger != nullptr && trigger->phase == phase;
    };
    // Each removal takes a trigger press and the next release after it, and i stays put because
    // the following output moves into its place. Press, release, press thus leaves the last press;
    // a press without a release ends the search. Capture events are kept.
    for (std::size_t i = 0; i < late.size();) {
        if (!is_trigger(late[i], Phase::Press)) {
            ++i;
            continue;
        }
        auto release = std::find_if(late.begin() + static_cast<std::ptrdiff_t>(i) + 1, late.end(),
                                    [&](const auto& o) { return is_trigger(o, Phase::Release); });
        if (release == late.end()) {
            break;
        }
        // The later element goes first, so that index i still points at the press.
        late.erase(release);
        late.erase(late.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (const auto& output : late) {
        sink.emit(output);
    }
    late.clear();
}

void run_loop(EventSink& sink, WorkerReceiver& commands, KeyboardSource& source,
              ListenerModel& model, KeyTracker& tracker,
              std::chrono::steady_clock::time_point start) {
    std::vector<ListenerOutput> late;
    while (take_commands(commands, model)) {
        auto events = source.take_events();
        if (events.empty()) {
            source.wait(commands.wake_fd(), kSlice);
            continue;
        }
        for (const auto& event : events) {
            // A command sent while this batch came in applies to the keys after it.
            if (!take_commands(commands, model)) {
                return;
            }
            if (event.synthetic) {
                continue;
            }
            if (!event.while_stopped) {
                // The first key made while running flushes the held-back outputs, so they come out
                // ahead of its own.
                emit_late(sink, late);
            }
            tracker.apply(event, source.role(event.keycode), model.input());
            // Milliseconds since the worker started; the steady clock keeps durations free of
            // changes to the system time.
            auto now =
                static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count());
            // The tracker has edited the model's input in place; apply_input gets a copy of it to
            // evaluate.
            for (auto& output : model.apply_input(model.input(), now)) {
                if (event.while_stopped) {
                    late.push_back(std::move(output));
                } else {
                    sink.emit(output);
                }
            }
        }
        emit_late(sink, late);
    }
}

}  // namespace

void run_worker(std::shared_ptr<EventSink> sink, WorkerReceiver commands,
                std::promise<std::optional<std::string>> ready, ListenerConfig config,
                const SourceOpener& open) {
    auto start = std::chrono::steady_clock::now();
    OpenResult opened = open();
    if (auto* error = std::get_if<std::string>(&opened)) {
        ready.set_value(std::move(*error));
        return;
    }
    auto source = std::move(std::get<std::unique_ptr<KeyboardSource>>(opened));
    ListenerModel model(std::move(config));
    KeyTracker tracker;
    // Keys already down count as held, without an event of their own.
    for (unsigned keycode : source->held_keycodes()) {
        tracker.press_held(keycode, source->role(keycode), model.input());
    }
    // Reported only once the source is open and the held keys are known. Those keys give no output
    // by themselves; they count when the next event is applied.
    ready.set_value(std::nullopt);
    run_loop(*sink, commands, *source, model, tracker, start);
}

std::variant<WorkerSender, std::string> start_worker(std::shared_ptr<EventSink> sink,
                                                     ListenerConfig config, SourceOpener open) {
    auto [sender, receiver] = make_command_queue();
    std::promise<std::optional<std::string>> ready;
    auto answer = ready.get_future();
    try {
        std::thread thread([sink = std::move(sink), receiver = std::move(receiver),
                            ready = std::move(ready), config = std::move(config),
                            open = std::move(open)]() mutable {
            pthread_setname_np(pthread_self(), "hold-listener");
            // An exception leaving the thread function would terminate the whole program.
            try {
                run_worker(std::move(sink), std::move(receiver), std::move(ready),
                           std::move(config), open);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "[hold_listener] worker failed: %s\n", e.what());
            }
        });
        thread.detach();
    } catch (const std::system_error& e) {
        return std::string("listener_start_failed:") + e.what();
    }
    // On timeout the thread may still be opening its source. Returning destroys sender, so if the
    // worker does get going, its first take_commands finds Shutdown and it ends.
    if (answer.wait_for(kStartTimeout) != std::future_status::ready) {
        return std::string("listener_start_timeout");
    }
    try {
        // No text means the worker is ready. If run_worker threw before setting ready, the promise
        // is broken and get throws.
        if (auto error = answer.get()) {
            return std::move(*error);
        }
    } catch (const std::future_error&) {
        // The worker ended without a word.
        return std::string("listener_start_timeout");
    }
    return std::move(sender);
}

}  // namespace orvane::hold_listener
