// One connection to the sound server on its own main-loop thread, with the
// introspection the meeting-audio modules need. Every wait is bounded by
// kServerTimeout; a server that does not answer in time fails the call with
// the server library's "Timeout" text.
#pragma once

#include <pulse/pulseaudio.h>

#include <sys/types.h>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pulse/deadline.h"

namespace orvane::pulse {

// A failure of the server or of the connection; what() is the server
// library's own text (pa_strerror).
struct ServerError : std::runtime_error {
    explicit ServerError(int code);
    int code;
};

class Session {
  public:
    // Connects; throws ServerError.
    explicit Session(std::chrono::milliseconds limit = kServerTimeout);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }
    std::chrono::milliseconds limit() const { return limit_; }

    // The error of the context's last failure.
    ServerError error() const;

    // With the lock held: waits until `op` has finished; throws ServerError
    // when the connection fails or the time limit passes.
    void await(pa_operation* op);

    // With the lock held: `hook` runs on the loop thread, with the lock held,
    // when the connection fails or ends (the server went away).
    void on_lost(std::function<void()> hook);
    // With the lock held: whether the connection still stands.
    bool alive() const;

    // Holds the main loop's lock for one scope.
    class Lock {
      public:
        explicit Lock(const Session& session) : loop_(session.loop_) {
            pa_threaded_mainloop_lock(loop_);
        }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        pa_threaded_mainloop* loop_;
    };

  private:
    void close();
    static void on_state(pa_context* context, void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::chrono::milliseconds limit_;
    std::function<void()> lost_;
};

struct ServerInfo {
    std::string default_sink;
    std::string default_source;
};

struct SinkInfo {
    std::uint32_t index = 0;
    std::string name;
    std::string monitor_source;
};

struct SourceInfo {
    std::uint32_t index = 0;
    std::string name;
    bool monitor = false;
    bool running = false;
};

// A client's stream: a sink input (playback) or a source output (recording).
struct StreamInfo {
    std::uint32_t index = 0;
    std::uint32_t device = 0;  // the sink or source it is connected to
    bool corked = false;
    std::optional<pid_t> pid;  // application.process.id
    std::string binary;        // application.process.binary
    std::string app_id;        // application.id
    std::string app_name;      // application.name
};

// Each takes the lock itself; throws ServerError.
ServerInfo server_info(Session& session);
std::vector<SinkInfo> sinks(Session& session);
std::vector<SourceInfo> sources(Session& session);
std::vector<StreamInfo> sink_inputs(Session& session);
std::vector<StreamInfo> source_outputs(Session& session);

// Buffer sizes for a record stream: the server's defaults, and fragments of
// `fragment` microseconds of `spec`.
pa_buffer_attr record_buffer(pa_usec_t fragment, const pa_sample_spec& spec);

// Detaches a stream's callbacks, disconnects it while it is still good and
// drops our reference; `stream` becomes null. With the loop's lock held.
void release_stream(pa_stream*& stream);

// Whether `pid` is this process or one of its descendants (the web
// processes). Reads /proc; an unknown process is not ours.
bool is_own_process(pid_t pid);

}  // namespace orvane::pulse
