// The hold-listener worker: a thread named "hold-listener" that owns a
// listen-only keyboard source, feeds a ListenerModel with every key event and
// emits what the model answers. The source is a small interface so that the
// worker runs the same on X11 and on a fake in tests.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hold_listener/automaton.h"
#include "hold_listener/parse.h"

namespace orvane::hold_listener {

// One key going down or up, by keycode. A synthetic event was made by this
// program's own typing, not by the user: it never counts as something the
// user holds. (Other programs' synthetic keys are the user's.)
struct KeyEvent {
    unsigned keycode = 0;
    bool pressed = false;
    bool synthetic = false;
    // Made while the program was stopped: it could not see it then.
    bool while_stopped = false;
};

// What a keycode stands for: one of the named keys, a modifier, or nothing.
struct KeyRole {
    std::optional<std::string> name;
    std::optional<Modifier> modifier;
};

// A listen-only view of the whole session's keyboard, used only by the
// worker thread that opened it.
class KeyboardSource {
  public:
    virtual ~KeyboardSource() = default;
    virtual KeyRole role(unsigned keycode) const = 0;
    // The keys already down when the source opened.
    virtual std::vector<unsigned> held_keycodes() = 0;
    // The key events that have arrived, without waiting. After the program
    // was stopped, every event made until it ran again comes in one batch,
    // each marked `while_stopped`.
    virtual std::vector<KeyEvent> take_events() = 0;
    // Waits until key events arrive, `wake_fd` becomes readable or `timeout`
    // has passed.
    virtual void wait(int wake_fd, std::chrono::milliseconds timeout) = 0;
};

// Opens the source on the worker thread: the source, or the start error text.
using OpenResult = std::variant<std::unique_ptr<KeyboardSource>, std::string>;
using SourceOpener = std::function<OpenResult()>;

// Where workers send their events. Shared by the state and its workers; once
// closed, nothing more leaves, whatever a worker still does.
class EventSink {
  public:
    using Emit = std::function<void(std::string_view event, const nlohmann::ordered_json&)>;

    // Sets where events go, unless already set.
    void bind(Emit emit);
    void emit(const ListenerOutput& output);
    void close();

  private:
    std::mutex mutex_;
    Emit emit_;
    bool closed_ = false;
};

struct WorkerCommand {
    struct UpdateConfig {
        ListenerConfig config;
    };
    struct Shutdown {};
    std::variant<UpdateConfig, Shutdown> value;
};

class CommandQueue;

// The sending end of a worker's command queue. Dropping it closes the queue.
class WorkerSender {
  public:
    explicit WorkerSender(std::shared_ptr<CommandQueue> queue);
    WorkerSender(WorkerSender&&) noexcept = default;
    WorkerSender& operator=(WorkerSender&&) noexcept = default;
    ~WorkerSender();
    // False when the worker has ended.
    bool send(WorkerCommand command);

  private:
    std::shared_ptr<CommandQueue> queue_;
};

// The worker's receiving end. Dropping it makes every later send fail.
class WorkerReceiver {
  public:
    explicit WorkerReceiver(std::shared_ptr<CommandQueue> queue);
    WorkerReceiver(WorkerReceiver&&) noexcept = default;
    ~WorkerReceiver();
    // The next command without waiting; Shutdown once every sender is gone.
    std::optional<WorkerCommand> try_take();
    // Readable whenever a command may be waiting.
    int wake_fd() const;

  private:
    std::shared_ptr<CommandQueue> queue_;
};

std::pair<WorkerSender, WorkerReceiver> make_command_queue();

// Follows which keycodes are held. A key-down of a key already held is an
// autorepeat and changes nothing; the modifier set is the one of the held
// modifier keys.
class KeyTracker {
  public:
    // A key already down when the listener started.
    void press_held(unsigned keycode, const KeyRole& role, InputState& input);
    void apply(const KeyEvent& event, const KeyRole& role, InputState& input);

  private:
    void refresh_modifiers(InputState& input) const;

    std::map<unsigned, KeyRole> held_;
};

inline constexpr std::chrono::milliseconds kSlice{50};
inline constexpr std::chrono::milliseconds kStartTimeout{2000};

// Body of the "hold-listener" thread. Sends exactly one ready message (no
// text for success) unless it fails before it could.
void run_worker(std::shared_ptr<EventSink> sink, WorkerReceiver commands,
                std::promise<std::optional<std::string>> ready, ListenerConfig config,
                const SourceOpener& open);

// Starts a worker and waits for its ready message: the sending end of its
// command queue, or the start error text.
std::variant<WorkerSender, std::string> start_worker(std::shared_ptr<EventSink> sink,
                                                     ListenerConfig config, SourceOpener open);

}  // namespace orvane::hold_listener
