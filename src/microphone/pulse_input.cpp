/*
 * Captures microphone audio from a PulseAudio server. The input object opens a connection, asks
 * the server for its sources and wraps them as devices that share that connection; a stream built
 * from a device takes a share too, so the connection outlives the device object if need be. Calls
 * into the library run with the main loop's lock held, while the library's callbacks run on the
 * loop's thread and wake the waiting caller by a signal. Captured bytes go from the read callback
 * through a byte queue, which keeps split samples together, to the caller's typed data callback.
 */
#include "microphone/pulse_input.h"

#include <pulse/pulseaudio.h>

#include <cstring>
#include <vector>

#include "pulse/session.h"

namespace orvane::microphone {
namespace {

constexpr pa_usec_t kFragment = 10 * PA_USEC_PER_MSEC;

// The layer's words for a failure of the server: one that does not answer is
// named as such, so that a hung server never passes for a missing device.
std::string server_failure(int code) {
    if (code == PA_ERR_TIMEOUT) {
        return backend_specific("the sound server did not answer in time (Timeout)");
    }
    return backend_specific(pa_strerror(code));
}

// Keeps the numeric code beside the text, because probe_access() has to tell a refused connection
// from other failures and cannot do that from the message.
struct ConnectFailure : AudioError {
    ConnectFailure(int code) : AudioError(server_failure(code)), code(code) {}
    int code;
};

// Holds the main loop's lock for one scope.
class LoopLock {
  public:
    // The lock keeps the loop's thread out of its callbacks while the caller touches streams,
    // operations or the structs those callbacks fill. pa_threaded_mainloop_wait() gives it up
    // while it sleeps, so callbacks can still run then.
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    // A copy would unlock the same loop a second time.
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

// One connection to the server, with its own main-loop thread (the shared
// session, its failures in this layer's words).
class Connection {
  public:
    // The session connects while it is being constructed as a member, so only a try block around
    // the whole constructor can catch its failure and turn it into a ConnectFailure.
    Connection() try : session_() {
    } catch (const pulse::ServerError& e) {
        throw ConnectFailure(e.code);
    }

    pa_threaded_mainloop* loop() const { return session_.loop(); }
    pa_context* context() const { return session_.context(); }

    // The failure text for the context's last error.
    AudioError error() const { return AudioError(server_failure(session_.error().code)); }

    // Waits, with the lock held, until `op` has finished. Throws when the
    // connection fails meanwhile or the server does not answer in time.
    void await(pa_operation* op) {
        try {
            session_.await(op);
        } catch (const pulse::ServerError& e) {
            throw AudioError(server_failure(e.code));
        }
    }

  private:
    pulse::Session session_;
};

struct SourceInfo {
    std::string name;
    std::optional<std::string> description;
    pa_sample_spec spec{};
    pa_channel_map map{};
    bool monitor = false;
};

// Copies what is needed out of the library's record, whose strings are valid only during the
// callback. A missing name becomes an empty string, whereas a missing description stays unset so
// that name() can report it.
SourceInfo to_source(const pa_source_info& info) {
    SourceInfo source;
    source.name = info.name ? info.name : "";
    if (info.description != nullptr) {
        source.description = info.description;
    }
    source.spec = info.sample_spec;
    source.map = info.channel_map;
    // A monitor source records what a sink plays; its monitor_of_sink holds that sink's index, and
    // PA_INVALID_INDEX marks a source that is not a monitor.
    source.monitor = info.monitor_of_sink != PA_INVALID_INDEX;
    return source;
}

struct Collect {
    pa_threaded_mainloop* loop;
    std::vector<SourceInfo> sources;
};

// Runs once per source with eol 0, then a last time with a non-zero eol and no source: positive at
// the end of the list, negative on failure. Both endings wake the waiter, so looking up a name the
// server does not know simply leaves the list empty.
void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* collect = static_cast<Collect*>(data);
    if (eol == 0 && info != nullptr) {
        collect->sources.push_back(to_source(*info));
    }
    if (eol != 0) {
        pa_threaded_mainloop_signal(collect->loop, 0);
    }
}

class PulseDevice : public InputDevice {
  public:
    PulseDevice(std::shared_ptr<Connection> connection, SourceInfo source)
        : connection_(std::move(connection)), source_(std::move(source)) {}

    // Monitor sources stay in the list that devices() returns and are marked here as unable to
    // capture.
    bool supports_input() const override { return !source_.monitor; }

    std::string name() const override {
        if (!source_.description) {
            throw AudioError(backend_specific("the source has no description"));
        }
        return *source_.description;
    }

    DefaultConfig default_input_config() const override {
        if (!pa_sample_spec_valid(&source_.spec)) {
            throw AudioError(std::string(kStreamTypeNotSupported));
        }
        DefaultConfig config;
        config.sample_rate = source_.spec.rate;
        config.channels = source_.spec.channels;
        // The stream is opened as float or signed 16-bit samples whatever the
        // source holds: the server converts every other format to them.
        switch (source_.spec.format) {
            // These formats carry no more than 16 bits of resolution, so signed 16-bit samples
            // lose nothing.
            case PA_SAMPLE_U8:
            case PA_SAMPLE_ALAW:  // companded 8-bit, decoded by the server
            case PA_SAMPLE_ULAW:
            case PA_SAMPLE_S16LE:
            case PA_SAMPLE_S16BE:
                config.format = SampleFormat::I16;
                break;
            case PA_SAMPLE_FLOAT32LE:
            case PA_SAMPLE_FLOAT32BE:
            case PA_SAMPLE_S32LE:  // wider than 16 bits: float keeps the resolution
            case PA_SAMPLE_S32BE:
            case PA_SAMPLE_S24LE:
            case PA_SAMPLE_S24BE:
            case PA_SAMPLE_S24_32LE:
            case PA_SAMPLE_S24_32BE:
                config.format = SampleFormat::F32;
                break;
            default:
                throw AudioError(std::string(kStreamTypeNotSupported));
        }
        return config;
    }

    const std::shared_ptr<Connection>& connection() const { return connection_; }
    const SourceInfo& source() const { return source_; }

  private:
    std::shared_ptr<Connection> connection_;
    SourceInfo source_;
};

class PulseStream : public InputStream {
  public:
    // Returns only once the server has the stream ready, and throws otherwise. If it throws, the
    // destructor does not run, so each failure after pa_stream_new() has succeeded must call
    // release() itself. The lock is a local of the body and is therefore given up before the
    // members, the connection among them, are destroyed.
    PulseStream(std::shared_ptr<Connection> connection, const SourceInfo& source,
                const StreamConfig& config, DataCallback data, StreamErrorCallback error)
        : connection_(std::move(connection)), data_(std::move(data)), error_(std::move(error)) {
        pa_sample_spec spec{};
        // The callback's alternative decides the sample format: index 0 takes floats and index 1
        // signed 16-bit integers, both in native byte order, so no swapping is needed later. The
        // test reads data_ because the parameter has already been moved from.
        switch (data_.index()) {
            case 0:
                spec.format = PA_SAMPLE_FLOAT32NE;
                sample_size_ = sizeof(float);
                break;
            case 1:
                spec.format = PA_SAMPLE_S16NE;
                sample_size_ = sizeof(std::int16_t);
                break;
            default:  // the server has no unsigned 16-bit format
                throw AudioError(std::string(kStreamConfigNotSupported));
        }
        spec.rate = config.sample_rate;
        spec.channels = static_cast<std::uint8_t>(config.channels);
        // The range is checked on the caller's count, not on the narrowed one: 258 channels would
        // become 2 in eight bits and pass as valid.
        if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
            throw AudioError(std::string(kStreamConfigNotSupported));
        }
        // The map must have as many channels as the sample spec, or the stream cannot be created.
        // The source's own layout is kept when the counts agree; otherwise a default layout of the
        // requested size replaces it.
        pa_channel_map map = source.map;
        if (map.channels != spec.channels) {
            pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        }
        pending_.reserve(64 * 1024);

        LoopLock lock(connection_->loop());
        stream_ = pa_stream_new(connection_->context(), "Microphone", &spec, &map);
        if (stream_ == nullptr) {
            throw connection_->error();
        }
        pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
        pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
        pa_buffer_attr attr = pulse::record_buffer(kFragment, spec);
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_, source.name.c_str(), &attr, flags) < 0) {
            // The error is read before release(), since further library calls may change the
            // context's last error.
            AudioError failure = connection_->error();
            release();
            throw failure;
        }
        pulse::Deadline deadline(connection_->context(),
                                 pa_threaded_mainloop_get_api(connection_->loop()),
                                 pulse::kServerTimeout, connection_->loop());
        // A wake-up does not say what happened, so the state is read again after each one. The
        // loop ends when the stream is ready, has failed, or the deadline has expired with the
        // state still good, which is reported as a timeout.
        for (;;) {
            pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) {
                break;
            }
            if (!PA_STREAM_IS_GOOD(state) || deadline.expired()) {
                AudioError failure = PA_STREAM_IS_GOOD(state)
                                         ? AudioError(server_failure(PA_ERR_TIMEOUT))
                                         : failure_text();
                release();
                throw failure;
            }
            pa_threaded_mainloop_wait(connection_->loop());
        }
        // From here on a failure goes to the error callback; until now the constructor threw it,
        // and on_state() must not report it as well.
        running_ = true;
    }

    ~PulseStream() override {
        LoopLock lock(connection_->loop());
        release();
    }

    // Uncorks the stream and waits for the server's answer, also when it
    // already runs: a resume after a warm pause learns here that a server
    // which stopped answering meanwhile no longer serves the stream.
    void play() override {
        LoopLock lock(connection_->loop());
        if (stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_READY) {
            throw failure_text();
        }
        struct Answer {
            pa_threaded_mainloop* loop;
            bool ok = false;
        } answer{connection_->loop()};
        // The second argument 0 means uncork. The answer lands in the local struct, which the
        // callback fills on the loop's thread before it signals.
        connection_->await(pa_stream_cork(
            stream_, 0,
            [](pa_stream*, int success, void* data) {
                auto* answer = static_cast<Answer*>(data);
                answer->ok = success != 0;
                pa_threaded_mainloop_signal(answer->loop, 0);
            },
            &answer));
        if (!answer.ok) {
            throw failure_text();
        }
    }

  private:
    // With the lock held.
    void release() { pulse::release_stream(stream_); }

    // The description of the stream's failure: a source that was removed
    // (the stream was killed, or it no longer exists) is a lost device.
    AudioError failure_text() const {
        int code = pa_context_errno(connection_->context());
        if (code == PA_ERR_KILLED || code == PA_ERR_NOENTITY) {
            return AudioError(std::string(kDeviceNotAvailable));
        }
        return AudioError(backend_specific(pa_strerror(code)));
    }

    // Runs on the loop's thread at each state change. The signal wakes the constructor's wait, and
    // a failure of a running stream reaches the error callback once at most, because reported_ is
    // set before the call.
    static void on_state(pa_stream* stream, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        pa_threaded_mainloop_signal(self->connection_->loop(), 0);
        pa_stream_state_t state = pa_stream_get_state(stream);
        if (self->running_ && !PA_STREAM_IS_GOOD(state) && !self->reported_) {
            self->reported_ = true;
            self->error_(self->failure_text().what());
        }
    }

    // Empties the server's queue fragment by fragment, as several may be waiting. A size of 0
    // means nothing is left and nothing must be dropped. A hole has a size but no bytes: it is not
    // delivered, yet must still be dropped or the next peek would return it again.
    static void on_read(pa_stream* stream, std::size_t, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        for (;;) {
            const void* bytes = nullptr;
            std::size_t size = 0;
            if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) {
                return;
            }
            if (bytes != nullptr) {  // null: a hole in the stream
                // The bytes belong to the library and are valid only until pa_stream_drop(), so
                // they are delivered first.
                self->deliver(static_cast<const std::uint8_t*>(bytes), size);
            }
            pa_stream_drop(stream);
        }
    }

    template <class T>
    void deliver_as(const std::function<void(std::span<const T>)>& callback) {
        std::size_t count = pending_.size() / sizeof(T);
        // Rounds the byte count up to whole floats: three 16-bit samples are 6 bytes, and 6 / 4 +
        // 1 gives 2 floats, or 8 bytes. The extra element also keeps the storage non-empty.
        typed_.resize(count * sizeof(T) / sizeof(float) + 1);
        std::memcpy(typed_.data(), pending_.data(), count * sizeof(T));
        // The span points into typed_, which the next delivery overwrites, so the callback must
        // copy whatever it wants to keep.
        callback(std::span<const T>(reinterpret_cast<const T*>(typed_.data()), count));
    }

    void deliver(const std::uint8_t* bytes, std::size_t size) {
        pending_.insert(pending_.end(), bytes, bytes + size);
        // A fragment may end inside a sample. With 2-byte samples and 5 bytes queued, whole is 4:
        // two samples go out and the fifth byte waits for the next fragment.
        std::size_t whole = pending_.size() - pending_.size() % sample_size_;
        if (whole == 0) {
            return;
        }
        if (data_.index() == 0) {
            deliver_as(std::get<0>(data_));
        } else {
            // Index 1 is the only other possibility, since the constructor refuses the rest.
            deliver_as(std::get<1>(data_));
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
    }

    std::shared_ptr<Connection> connection_;
    DataCallback data_;
    StreamErrorCallback error_;
    pa_stream* stream_ = nullptr;
    std::size_t sample_size_ = 0;
    std::vector<std::uint8_t> pending_;
    std::vector<float> typed_;  // aligned storage for the samples handed out
    bool running_ = false;
    bool reported_ = false;
};

class PulseInput : public AudioInput {
  public:
    // Needs two requests on one connection: the first yields the default source's name, the second
    // its details. Returns null when the server names no default, when that source cannot be
    // found, or when it is a monitor.
    std::shared_ptr<InputDevice> default_input_device() override {
        auto connection = std::make_shared<Connection>();
        // Declared after the connection, so it unlocks before this function's reference goes; a
        // connection that no device took over is then closed without the lock held.
        LoopLock lock(connection->loop());
        struct Server {
            pa_threaded_mainloop* loop;
            std::string default_source;
        } server{connection->loop(), {}};
        connection->await(pa_context_get_server_info(
            connection->context(),
            [](pa_context*, const pa_server_info* info, void* data) {
                auto* server = static_cast<Server*>(data);
                if (info != nullptr && info->default_source_name != nullptr) {
                    server->default_source = info->default_source_name;
                }
                pa_threaded_mainloop_signal(server->loop, 0);
            },
            &server));
        if (server.default_source.empty()) {
            return nullptr;
        }
        Collect collect{connection->loop(), {}};
        pa_operation* op = pa_context_get_source_info_by_name(
            connection->context(), server.default_source.c_str(), on_source, &collect);
        connection->await(op);
        if (collect.sources.empty() || collect.sources.front().monitor) {
            return nullptr;  // a monitor source is no microphone
        }
        return std::make_shared<PulseDevice>(connection, std::move(collect.sources.front()));
    }

    std::vector<std::shared_ptr<InputDevice>> devices() override {
        auto connection = std::make_shared<Connection>();
        LoopLock lock(connection->loop());
        Collect collect{connection->loop(), {}};
        connection->await(
            pa_context_get_source_info_list(connection->context(), on_source, &collect));
        std::vector<std::shared_ptr<InputDevice>> devices;
        for (auto& source : collect.sources) {
            devices.push_back(std::make_shared<PulseDevice>(connection, std::move(source)));
        }
        return devices;
    }

    std::unique_ptr<InputStream> build_input_stream(const InputDevice& device,
                                                    const StreamConfig& config, DataCallback data,
                                                    StreamErrorCallback error) override {
        // Only devices made by this layer carry a connection and a source, so any other kind is
        // refused.
        const auto* pulse = dynamic_cast<const PulseDevice*>(&device);
        if (pulse == nullptr) {
            throw AudioError(
                "The requested device does not support this capability (invalid argument)");
        }
        return std::make_unique<PulseStream>(pulse->connection(), pulse->source(), config,
                                             std::move(data), std::move(error));
    }

    // Opening a connection is the whole test; it is closed again on return. A refusal by access
    // rights or authentication key counts as denied, while any other failure, such as a timeout,
    // is passed on because it says nothing about permission.
    Access probe_access() override {
        try {
            Connection connection;
            return Access::Granted;
        } catch (const ConnectFailure& failure) {
            if (failure.code == PA_ERR_ACCESS || failure.code == PA_ERR_AUTHKEY) {
                return Access::Denied;
            }
            throw;
        }
    }
};

}  // namespace

std::shared_ptr<AudioInput> make_pulse_input() {
    return std::make_shared<PulseInput>();
}

}  // namespace orvane::microphone
