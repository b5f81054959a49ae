#include "system_audio/pulse_monitor.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvane::system_audio {

std::optional<std::string> choose_monitor(const pulse::ServerInfo& server,
                                          const std::vector<pulse::SinkInfo>& sinks,
                                          const std::vector<pulse::StreamInfo>& inputs,
                                          const IsOurs& is_ours) {
    const pulse::SinkInfo* fallback = nullptr;
    const pulse::SinkInfo* playing = nullptr;
    for (const auto& sink : sinks) {
        if (sink.name == server.default_sink) {
            fallback = &sink;
        }
        bool carries = false;
        for (const auto& input : inputs) {
            if (input.device == sink.index && !input.corked &&
                !(input.pid && is_ours(*input.pid))) {
                carries = true;
                break;
            }
        }
        if (carries && (playing == nullptr || sink.name == server.default_sink)) {
            playing = &sink;
        }
    }
    if (fallback == nullptr && !sinks.empty()) {
        fallback = &sinks.front();
    }
    const pulse::SinkInfo* chosen = playing != nullptr ? playing : fallback;
    if (chosen == nullptr || chosen->monitor_source.empty()) {
        return std::nullopt;
    }
    return chosen->monitor_source;
}

namespace {

constexpr pa_usec_t kFragment = 10 * PA_USEC_PER_MSEC;

std::string content_failed(const std::string& detail) {
    return "shareable content failed (screen recording permission?): " + detail;
}

// A recording stream on one monitor source. With the loop's lock held.
class MonitorStream {
  public:
    MonitorStream(pulse::Session& session, const std::string& monitor, BufferSink sink)
        : session_(session), sink_(std::move(sink)) {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 16000, 1};
        stream_ = pa_stream_new(session_.context(), "System audio", &spec, nullptr);
        if (stream_ == nullptr) {
            throw SourceError("addStreamOutput failed: " + std::string(session_.error().what()));
        }
        pa_stream_set_state_callback(
            stream_,
            [](pa_stream*, void* loop) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
            },
            session_.loop());
        pa_stream_set_read_callback(stream_, &MonitorStream::on_read, this);
        pa_buffer_attr attr = pulse::record_buffer(kFragment, spec);
        if (pa_stream_connect_record(stream_, monitor.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) <
            0) {
            std::string text = session_.error().what();
            release();
            throw SourceError("addStreamOutput failed: " + text);
        }
        pulse::Deadline deadline(session_.context(), pa_threaded_mainloop_get_api(session_.loop()),
                                 session_.limit(), session_.loop());
        for (;;) {
            pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) {
                break;
            }
            if (!PA_STREAM_IS_GOOD(state) || deadline.expired()) {
                std::string text = PA_STREAM_IS_GOOD(state) ? pa_strerror(PA_ERR_TIMEOUT)
                                                            : session_.error().what();
                release();
                throw SourceError("start capture failed: " + text);
            }
            pa_threaded_mainloop_wait(session_.loop());
        }
    }
    ~MonitorStream() { release(); }
    MonitorStream(const MonitorStream&) = delete;
    MonitorStream& operator=(const MonitorStream&) = delete;

    std::uint32_t index() const { return pa_stream_get_index(stream_); }
    std::string device() const {
        const char* name = pa_stream_get_device_name(stream_);
        return name != nullptr ? name : "";
    }

  private:
    void release() { pulse::release_stream(stream_); }

    static void on_read(pa_stream* stream, std::size_t, void* data) {
        auto* self = static_cast<MonitorStream*>(data);
        for (;;) {
            const void* bytes = nullptr;
            std::size_t size = 0;
            if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) {
                return;
            }
            if (bytes != nullptr && self->sink_) {  // null: a hole in the stream
                self->sink_({static_cast<const std::uint8_t*>(bytes), size});
            }
            pa_stream_drop(stream);
        }
    }

    pulse::Session& session_;
    BufferSink sink_;
    pa_stream* stream_ = nullptr;
};

std::unique_ptr<pulse::Session> connect() {
    try {
        return std::make_unique<pulse::Session>();
    } catch (const pulse::ServerError& e) {
        throw SourceError(content_failed(e.what()));
    }
}

// A running capture, and the thread that moves it after the playback.
class PulseRecording : public Recording {
  public:
    PulseRecording(IsOurs is_ours, BufferSink sink) : is_ours_(std::move(is_ours)) {
        session_ = connect();
        std::string monitor;
        try {
            auto chosen = target();
            if (!chosen) {
                throw SourceError("no display available");
            }
            monitor = *chosen;
        } catch (const pulse::ServerError& e) {
            throw SourceError(content_failed(e.what()));
        }
        pulse::Session::Lock lock(*session_);
        stream_ = std::make_unique<MonitorStream>(*session_, monitor, std::move(sink));
        pa_context_set_subscribe_callback(
            session_->context(),
            [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
                static_cast<PulseRecording*>(self)->changed();
            },
            this);
        auto mask = static_cast<pa_subscription_mask_t>(
            PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT |
            PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_SERVER);
        if (pa_operation* op = pa_context_subscribe(session_->context(), mask, nullptr, nullptr)) {
            pa_operation_unref(op);
        }
        follower_ = std::thread([this] { follow(); });
    }

    ~PulseRecording() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        follower_.join();
        pulse::Session::Lock lock(*session_);
        pa_context_set_subscribe_callback(session_->context(), nullptr, nullptr);
        stream_.reset();
    }

  private:
    std::optional<std::string> target() {
        auto server = pulse::server_info(*session_);
        return choose_monitor(server, pulse::sinks(*session_), pulse::sink_inputs(*session_),
                              is_ours_);
    }

    // On the loop thread: something about sinks or playback changed.
    void changed() {
        {
            std::lock_guard lock(mutex_);
            dirty_ = true;
        }
        wake_.notify_all();
    }

    void follow() {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return dirty_ || stopping_; });
                if (stopping_) {
                    return;
                }
                dirty_ = false;
            }
            try {
                auto chosen = target();
                pulse::Session::Lock lock(*session_);
                if (chosen && *chosen != stream_->device()) {
                    session_->await(pa_context_move_source_output_by_name(
                        session_->context(), stream_->index(), chosen->c_str(),
                        [](pa_context*, int, void* loop) {
                            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop),
                                                        0);
                        },
                        session_->loop()));
                }
            } catch (const pulse::ServerError&) {
                // The next change tries again.
            }
        }
    }

    IsOurs is_ours_;
    std::unique_ptr<pulse::Session> session_;
    std::unique_ptr<MonitorStream> stream_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool dirty_ = false;
    bool stopping_ = false;
    std::thread follower_;
};

class PulseMonitor : public SystemAudioSource {
  public:
    explicit PulseMonitor(IsOurs is_ours) : is_ours_(std::move(is_ours)) {}

    std::unique_ptr<Recording> start(BufferSink sink) override {
        return std::make_unique<PulseRecording>(is_ours_, std::move(sink));
    }

    // Granted when the default sink's monitor can be opened.
    bool allowed() override {
        try {
            auto session = connect();
            auto server = pulse::server_info(*session);
            std::string monitor;
            for (const auto& sink : pulse::sinks(*session)) {
                if (sink.name == server.default_sink) {
                    monitor = sink.monitor_source;
                }
            }
            if (monitor.empty()) {
                return false;
            }
            pulse::Session::Lock lock(*session);
            MonitorStream probe(*session, monitor, {});
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

  private:
    IsOurs is_ours_;
};

}  // namespace

std::shared_ptr<SystemAudioSource> make_pulse_monitor(IsOurs is_ours) {
    return std::make_shared<PulseMonitor>(std::move(is_ours));
}

}  // namespace orvane::system_audio
