// The life of one microphone capture on its own thread: open the input
// stream, acknowledge the start, serve the command queue until shutdown, a
// stream failure or the keep-warm timeout, then close the stream.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "microphone/audio_input.h"
#include "microphone/pipeline.h"

namespace orvane::microphone::worker {

inline constexpr std::chrono::nanoseconds kKeepWarmTimeout = std::chrono::seconds(15);

// One reply to the starter: nothing on success, else the failure text.
using Ack = std::function<void(std::optional<std::string>)>;

struct Shutdown {};
struct Pause {};
// Makes a paused capture deliver again once its stream is confirmed to run;
// `reply`, when given, learns whether it does.
struct Resume {
    Ack reply;
};
struct StreamFailed {
    std::string text;
};
using MicCommand = std::variant<Shutdown, Pause, Resume, StreamFailed>;

class CommandQueue;

// A sending end of a worker's unbounded command queue. Sends never block;
// they fail once the worker has stopped reading.
class CommandSender {
  public:
    explicit CommandSender(std::shared_ptr<CommandQueue> queue);

    // `on_accept`, when given, runs under the queue's lock just before the
    // command is queued, so that it happens only if the worker will read it.
    bool send(MicCommand command, const std::function<void()>& on_accept = {}) const;

  private:
    struct Senders;
    std::shared_ptr<CommandQueue> queue_;
    std::shared_ptr<Senders> senders_;  // shared by every copy; the last one gone wakes the worker
};

// The receiving end. The queue closes (sends fail from then on) in the same
// step in which the worker decides to end: when it takes Shutdown or
// StreamFailed, when its deadline passes with nothing queued, or when the
// receiver is dropped. A command that was accepted is therefore always read.
class CommandReceiver {
  public:
    explicit CommandReceiver(std::shared_ptr<CommandQueue> queue);
    CommandReceiver(CommandReceiver&&) = default;
    CommandReceiver& operator=(CommandReceiver&&) = default;
    ~CommandReceiver();

    // The next command, waiting at most until `deadline`; none when the
    // deadline passed or every sender is gone.
    std::optional<MicCommand> receive(
        std::optional<std::chrono::steady_clock::time_point> deadline);
    // Refuses every later command and drops the ones not read: the worker ends.
    void close();

  private:
    std::shared_ptr<CommandQueue> queue_;
};

struct CommandChannel {
    CommandSender sender;
    CommandReceiver receiver;
};
CommandChannel command_channel();

// What a worker is started with. The three flags are shared with the starter
// and the pipeline, never copied.
struct SessionConfig {
    std::optional<std::string> device_label;
    std::uint32_t sample_rate = 0;
    std::shared_ptr<std::atomic<bool>> muted;
    std::shared_ptr<std::atomic<bool>> active;
    std::shared_ptr<std::atomic<bool>> reset;
};

// Opens the input stream for `config`. Throws AudioError-free: failures come
// back as the text.
std::variant<std::unique_ptr<InputStream>, std::string> build_stream(
    AudioInput& input, const SessionConfig& config, ChunkSink chunk_sink, LevelSink level_sink,
    ErrorSink error_sink, CommandSender sender);

// Makes sure the stream still runs, waiting for the system's answer; the
// failure text when it does not.
using StreamCheck = std::function<std::optional<std::string>()>;

// A Resume is acted on once `check` (when given) confirms the stream; when it
// fails, the capture ends and the Resume's reply carries the failure.
void run_command_loop(std::shared_ptr<std::atomic<bool>> active,
                      std::shared_ptr<std::atomic<bool>> reset, ErrorSink error_sink,
                      CommandReceiver receiver, std::chrono::nanoseconds keep_warm,
                      const StreamCheck& check = {});

void run_worker(std::shared_ptr<AudioInput> input, SessionConfig config, ChunkSink chunk_sink,
                LevelSink level_sink, ErrorSink error_sink, Ack ack, CommandSender sender,
                CommandReceiver receiver, std::chrono::nanoseconds keep_warm = kKeepWarmTimeout);

}  // namespace orvane::microphone::worker
