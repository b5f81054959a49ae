/*
 * Carries commands from the copies of a sender to one worker through a mutex-guarded deque, and
 * runs a capture around it. run_worker builds the stream, plays it, acknowledges the start and
 * hands the receiver to run_command_loop, which reads commands until one ends the capture. Errors
 * raised by the stream itself enter the same queue as StreamFailed, so they are handled in turn
 * with the rest. On every way out of the loop the queue is closed before the active flag is
 * cleared, so no accepted command can set the flag afterwards.
 */
#include "microphone/worker.h"

namespace orvane::microphone::worker {

// The state both ends share. The mutex guards the deque and both flags, which go from false to
// true and are never set back: senders_gone means no command can come any more, closed means none
// is taken.
class CommandQueue {
  public:
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<MicCommand> items;
    bool senders_gone = false;
    bool closed = false;
};

// Its destructor is the signal that the last CommandSender copy is gone. It is neither copied nor
// assigned, so that signal is given once for each channel.
struct CommandSender::Senders {
    explicit Senders(std::shared_ptr<CommandQueue> queue) : queue(std::move(queue)) {}
    Senders(const Senders&) = delete;
    Senders& operator=(const Senders&) = delete;
    std::shared_ptr<CommandQueue> queue;
    ~Senders() {
        {
            std::lock_guard lock(queue->mutex);
            queue->senders_gone = true;
        }
        // Sent after the block has released the mutex, so that a woken receiver does not run
        // straight into a held lock.
        queue->ready.notify_all();
    }
};

// The queue is copied first and moved second, which relies on queue_ being declared before
// senders_; in the other order queue_ would be left null.
CommandSender::CommandSender(std::shared_ptr<CommandQueue> queue)
    : queue_(queue), senders_(std::make_shared<Senders>(std::move(queue))) {}

bool CommandSender::send(MicCommand command, const std::function<void()>& on_accept) const {
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->closed) {
            return false;
        }
        // Runs with the mutex held, so the receiver cannot take the command or close the queue
        // between this step and the push. The callback must therefore not send on the same queue,
        // as the mutex is not recursive. If it throws, nothing is queued.
        if (on_accept) {
            on_accept();
        }
        queue_->items.push_back(std::move(command));
    }
    queue_->ready.notify_all();
    return true;
}

CommandReceiver::CommandReceiver(std::shared_ptr<CommandQueue> queue) : queue_(std::move(queue)) {}

CommandReceiver::~CommandReceiver() {
    // A receiver that was moved from holds a null queue and must not close the one its successor
    // now reads.
    if (queue_) {
        std::lock_guard lock(queue_->mutex);
        queue_->closed = true;
        queue_->items.clear();
    }
}

std::optional<MicCommand> CommandReceiver::receive(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(queue_->mutex);
    // Commands count before the end of the senders: what was queued before the last sender went is
    // still handed out, one per call.
    auto ready = [this] { return !queue_->items.empty() || queue_->senders_gone; };
    if (deadline) {
        // With the predicate, a command that is already queued is returned even if the deadline
        // has passed; only an empty queue lets the timeout count.
        queue_->ready.wait_until(lock, *deadline, ready);
    } else {
        queue_->ready.wait(lock, ready);
    }
    // Reached by a passed deadline or by the last sender leaving. The lock is still held from the
    // wait, so a send either came before this check and is seen, or comes later and is refused.
    if (queue_->items.empty()) {
        queue_->closed = true;  // the worker ends; nothing more is accepted
        return std::nullopt;
    }
    MicCommand command = std::move(queue_->items.front());
    queue_->items.pop_front();
    // Either command ends the worker, so the queue closes under the same lock that took it out.
    if (std::holds_alternative<Shutdown>(command) ||
        std::holds_alternative<StreamFailed>(command)) {
        queue_->closed = true;
    }
    return command;
}

void CommandReceiver::close() {
    std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
    queue_->items.clear();
}

CommandChannel command_channel() {
    auto queue = std::make_shared<CommandQueue>();
    return CommandChannel{CommandSender(queue), CommandReceiver(queue)};
}

// Picks the device, takes its default configuration and joins it to a new Pipeline by callbacks.
// The stream comes back opened; run_worker is what plays it.
std::variant<std::unique_ptr<InputStream>, std::string> build_stream(
    AudioInput& input, const SessionConfig& config, ChunkSink chunk_sink, LevelSink level_sink,
    ErrorSink error_sink, CommandSender sender) {
    std::shared_ptr<InputDevice> device;
    if (!config.device_label) {
        try {
            device = input.default_input_device();
        } catch (const AudioError& e) {
            return std::string("default input device failed: ") + e.what();
        }
        if (!device) {
            return std::string("no input device");
        }
    } else {
        std::vector<std::shared_ptr<InputDevice>> all;
        try {
            all = input.devices();
        } catch (const AudioError& e) {
            return std::string("enumerate devices failed: ") + e.what();
        }
        // The first input device with exactly the wanted name wins, so of two devices with the
        // same name the earlier in the list is used.
        for (auto& candidate : all) {
            if (!candidate->supports_input()) {
                continue;
            }
            try {
                if (candidate->name() == *config.device_label) {
                    device = candidate;
                    break;
                }
            } catch (const AudioError&) {
                // A device whose name cannot be read is skipped.
            }
        }
        if (!device) {
            return "device not found: " + *config.device_label;
        }
    }

    DefaultConfig defaults;
    try {
        defaults = device->default_input_config();
    } catch (const AudioError& e) {
        return std::string("config unsupported: ") + e.what();
    }

    std::optional<Resampler> resampler;
    // The stream runs at the device's own rate and the pipeline converts. With a device at 48000
    // and a configured 16000 a resampler from 48000 to 16000 is made; with equal rates the
    // pipeline gets none.
    if (defaults.sample_rate != config.sample_rate) {
        try {
            resampler.emplace(defaults.sample_rate, config.sample_rate);
        } catch (const ResamplerError& e) {
            return std::string("resampler init failed: ") + e.what();
        }
    }

    auto pipeline = std::make_shared<Pipeline>(
        std::move(resampler), Flags{config.muted, config.active, config.reset},
        std::move(chunk_sink), std::move(level_sink), std::move(error_sink), defaults.channels);

    DataCallback data;
    // The format is not passed to build_input_stream as a value: the sample type of the span that
    // the chosen lambda takes is what carries it.
    switch (defaults.format) {
        case SampleFormat::F32:
            data = [pipeline](std::span<const float> s) { pipeline->on_buffer(s); };
            break;
        case SampleFormat::I16:
            data = [pipeline](std::span<const std::int16_t> s) { pipeline->on_buffer(s); };
            break;
        case SampleFormat::U16:
            data = [pipeline](std::span<const std::uint16_t> s) { pipeline->on_buffer(s); };
            break;
        default:
            return "unsupported sample format " + std::string(short_name(defaults.format));
    }
    pipeline.reset();  // the data callback is its only owner from here on

    // Holds a sender of its own, so an error reaches the worker as a command. The result of send
    // is ignored: a refusal means the worker is already ending.
    StreamErrorCallback on_error = [sender = std::move(sender)](const std::string& description) {
        sender.send(StreamFailed{"stream error: " + description});
    };
    try {
        return input.build_input_stream(*device, {defaults.channels, defaults.sample_rate},
                                        std::move(data), std::move(on_error));
    } catch (const AudioError& e) {
        return std::string("build_input_stream failed: ") + e.what();
    }
}

void run_command_loop(std::shared_ptr<std::atomic<bool>> active,
                      std::shared_ptr<std::atomic<bool>> /*reset*/, ErrorSink error_sink,
                      CommandReceiver receiver, std::chrono::nanoseconds keep_warm,
                      const StreamCheck& check) {
    // Set only while paused. Without a deadline the loop waits for the next command however long
    // it takes.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    for (;;) {
        auto command = receiver.receive(deadline);
        if (!command) {
            break;
        }
        if (std::holds_alternative<Shutdown>(*command)) {
            break;
        }
        if (auto* failed = std::get_if<StreamFailed>(&*command)) {
            // The exchange clears the flag and tells in one step whether the capture was
            // delivering. A stream that fails while paused therefore ends the worker without a
            // report.
            if (active->exchange(false)) {
                error_sink(failed->text);
            }
            break;
        }
        // The flags themselves were changed by the sender in the same step
        // as the send (a warm stop clears the active flag and requests the
        // reset before it sends Pause; a resume sets the flag as its Resume
        // is accepted). Changing them again here could undo a later command
        // whose flag change came before this one was read.
        if (std::holds_alternative<Pause>(*command)) {
            // Counted from when the Pause is read, and a second Pause starts it anew. With a
            // keep_warm of 15 s, a Resume queued after 14 s is still served, while 15 s without a
            // command end the loop.
            deadline = std::chrono::steady_clock::now() + keep_warm;
            continue;
        }
        // Otherwise the deadline of the earlier pause would end the resumed capture.
        deadline.reset();
        // A stream kept open while paused may have stopped running meanwhile
        // without a word (a sound server that hangs reports nothing): the
        // resume is answered only once the stream is known to run. When it
        // does not, the capture ends here, so that the next start opens the
        // device afresh, and the starter's answer is the one report of it.
        auto& resume = std::get<Resume>(*command);
        std::optional<std::string> failure = check ? check() : std::nullopt;
        if (failure) {
            // Closing comes first: a resume that sets the flag as it is accepted is then either
            // already over, and undone by the store below, or refused. The reply comes last, so
            // whoever gets it finds the queue closed and the flag cleared.
            receiver.close();
            active->store(false);
        }
        if (resume.reply) {
            resume.reply(failure);
        }
        if (failure) {
            break;
        }
    }
    active->store(false);
}

void run_worker(std::shared_ptr<AudioInput> input, SessionConfig config, ChunkSink chunk_sink,
                LevelSink level_sink, ErrorSink error_sink, Ack ack, CommandSender sender,
                CommandReceiver receiver, std::chrono::nanoseconds keep_warm) {
    // The error sink is copied here because the pipeline and the command loop each need one; the
    // sender is moved, so the worker keeps none for itself.
    auto built = build_stream(*input, config, std::move(chunk_sink), std::move(level_sink),
                              error_sink, std::move(sender));
    if (auto* failure = std::get_if<std::string>(&built)) {
        ack(std::move(*failure));
        return;
    }
    auto stream = std::move(std::get<std::unique_ptr<InputStream>>(built));
    try {
        stream->play();
    } catch (const AudioError& e) {
        ack(std::string("stream play failed: ") + e.what());
        return;
    }
    ack(std::nullopt);
    // Calls play again on the open stream and turns whatever standard exception it throws into the
    // failure text. It refers to the local stream, which outlives the loop that uses it.
    StreamCheck check = [&stream]() -> std::optional<std::string> {
        try {
            stream->play();
        } catch (const std::exception& e) {
            return std::string("stream play failed: ") + e.what();
        }
        return std::nullopt;
    };
    run_command_loop(config.active, config.reset, std::move(error_sink), std::move(receiver),
                     keep_warm, check);
    // The receiver was moved into the loop and is gone by now, so an error raised while the stream
    // closes is refused by the queue.
    stream.reset();
}

}  // namespace orvane::microphone::worker
