/*
 * Records what other processes play through a PulseAudio server, with one record stream per sink
 * input, and mixes the streams into one paced feed. A planning step turns the server's sinks and
 * inputs into targets, and a follower thread compares that plan with the open streams when the
 * server reports a change, a stream fails or a retry falls due. Samples arrive on the loop thread
 * and enter a shared sum that outlives any one connection. The session's loop lock covers the
 * PulseAudio objects and the recordings, while a separate mutex covers the flags that wake the
 * follower.
 */
#include "system_audio/pulse_monitor.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "system_audio/playback_sum.h"

namespace orvane::system_audio {

std::vector<RecordTarget> plan_recordings(const std::vector<pulse::SinkInfo>& sinks,
                                          const std::vector<pulse::StreamInfo>& inputs,
                                          const IsOurs& is_ours) {
    std::vector<RecordTarget> targets;
    for (const auto& input : inputs) {
        // An input that reports no process id counts as foreign and is recorded; is_ours is asked
        // only when there is an id.
        if (input.corked || (input.pid && is_ours(*input.pid))) {
            continue;
        }
        auto sink = std::find_if(sinks.begin(), sinks.end(),
                                 [&](const pulse::SinkInfo& s) { return s.index == input.device; });
        // The two lists come from separate queries, so an input may name a sink that is not in the
        // other one. It is left out of this plan.
        if (sink == sinks.end() || sink->monitor_source.empty()) {
            continue;
        }
        // The sink is part of the target's equality, so an input that moves yields a new target
        // and reconcile replaces its stream.
        targets.push_back({input.index, input.device, sink->monitor_source});
    }
    return targets;
}

namespace {

using Clock = std::chrono::steady_clock;

// In microseconds: 10 * 1000 = 10000. At 16000 Hz mono float that is 160 samples, or 640 bytes.
constexpr pa_usec_t kFragment = 10 * PA_USEC_PER_MSEC;
// Between two tries to reach a server that went away.
constexpr std::chrono::milliseconds kRetry{250};
// A stream that failed on a sink is opened there again after this long.
constexpr std::chrono::milliseconds kFailedAgain{1000};

std::string content_failed(const std::string& detail) {
    return "shareable content failed (screen recording permission?): " + detail;
}

// Native-endian float lets on_read copy the bytes straight into a float vector; the server does
// the resampling and the downmix.
pa_sample_spec feed_spec() {
    return {PA_SAMPLE_FLOAT32NE, kFeedRate, 1};
}

// Wakes the thread that waits on the loop for an operation to finish. The success flag is ignored
// here.
void signal_loop(pa_context*, int, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// The record stream of one sink input. Made and destroyed with the loop's
// lock held; its samples go to the sum under their own id.
class InputRecording {
  public:
    InputRecording(pulse::Session& session, RecordTarget target, PlaybackSum& sum,
                   PlaybackSum::Id id, std::function<void()> failed)
        : target_(std::move(target)), sum_(sum), id_(id), failed_(std::move(failed)) {
        pa_sample_spec spec = feed_spec();
        stream_ = pa_stream_new(session.context(), "System audio", &spec, nullptr);
        if (stream_ == nullptr) {
            throw session.error();
        }
        // Both callbacks are set before the connect, so no state change or first fragment is
        // missed.
        pa_stream_set_state_callback(stream_, &InputRecording::on_state, this);
        pa_stream_set_read_callback(stream_, &InputRecording::on_read, this);
        pa_buffer_attr attr = pulse::record_buffer(kFragment, spec);
        // The first flag lets the server tune the source's latency to the fragment size; the
        // second keeps it from moving this record stream to another source.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        // PulseAudio takes the limit to one sink input only before the stream is connected.
        // Without it the stream would carry the sink's whole mix, our own sounds included.
        if (pa_stream_set_monitor_stream(stream_, target_.input) < 0 ||
            pa_stream_connect_record(stream_, target_.monitor.c_str(), &attr, flags) < 0) {
            // The error is read before the release can disturb it. A constructor that throws gets
            // no destructor call, so the stream has to be released here.
            pulse::ServerError failure = session.error();
            pulse::release_stream(stream_);
            throw failure;
        }
        // Opened last, so a constructor that throws leaves no open id behind in the sum.
        sum_.open(id_);
    }
    ~InputRecording() {
        pulse::release_stream(stream_);
        sum_.close(id_);  // what it delivered still plays out
    }
    // The callbacks hold `this`, so the object must stay at one address. Deleting the copies rules
    // out moves as well.
    InputRecording(const InputRecording&) = delete;
    InputRecording& operator=(const InputRecording&) = delete;

    const RecordTarget& target() const { return target_; }
    bool failed() const { return lost_; }

  private:
    // The server ends the stream when its input ends or moves to another
    // sink, and when the sink goes away.
    static void on_state(pa_stream* stream, void* data) {
        auto* self = static_cast<InputRecording*>(data);
        // The flag latches, so failed_ is called at most once per recording. Nothing is destroyed
        // here, inside the stream's own callback: reconcile erases the recording later on the
        // follower thread.
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && !self->lost_) {
            self->lost_ = true;
            self->failed_();
        }
    }

    static void on_read(pa_stream* stream, std::size_t, void* data) {
        auto* self = static_cast<InputRecording*>(data);
        // One callback may stand for several fragments, so it reads until the buffer is empty.
        // Size 0 means empty, and then there is nothing to drop.
        for (;;) {
            const void* bytes = nullptr;
            std::size_t size = 0;
            if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) {
                return;
            }
            if (bytes != nullptr) {  // null: a hole in the stream
                // The size is in bytes: 640 bytes make 160 samples. The vector is a member so that
                // its memory is reused from read to read.
                self->samples_.resize(size / sizeof(float));
                std::memcpy(self->samples_.data(), bytes, self->samples_.size() * sizeof(float));
                self->sum_.push(self->id_, self->samples_);
            }
            // A hole is dropped too. Otherwise the next peek would return the same hole and the
            // loop would not end.
            pa_stream_drop(stream);
        }
    }

    RecordTarget target_;
    PlaybackSum& sum_;
    PlaybackSum::Id id_;
    std::function<void()> failed_;
    pa_stream* stream_ = nullptr;
    // Set on the loop thread and read by reconcile under the loop's lock.
    bool lost_ = false;
    std::vector<float> samples_;
};

// A running capture: the session, one record stream per playing foreign sink
// input, the thread that follows the server's changes and reconnects, and
// the paced feed.
class PulseRecording : public Recording {
  public:
    PulseRecording(IsOurs is_ours, std::chrono::milliseconds window, BufferSink sink,
                   FailureSink failed)
        : is_ours_(std::move(is_ours)), window_(window), failed_(std::move(failed)) {
        // The first connection is made on the caller's thread, so a server that is missing at the
        // start shows up as a SourceError from the constructor and not through failed_.
        try {
            connect();
            reconcile();
        } catch (const pulse::ServerError& e) {
            close_session();
            throw SourceError(content_failed(e.what()));
        }
        try {
            feed_ = std::make_unique<PacedFeed>(sum_, [sink = std::move(sink)](
                                                          std::span<const float> samples) {
                sink({reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size_bytes()});
            });
            follower_ = std::thread([this] { follow(); });
        } catch (...) {
            // The destructor does not run when the constructor throws, so the feed and the session
            // are taken down here, in the destructor's order.
            feed_.reset();
            close_session();
            throw;
        }
    }

    ~PulseRecording() override {
        {
            // Set under the mutex, so the follower cannot check the flag, miss it and then sleep
            // through the notify.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // The follower uses the session without mutex_, so it must have ended before the session
        // is closed. A round in progress is finished first.
        follower_.join();
        feed_.reset();  // no buffer is delivered after this
        close_session();
    }

  private:
    // On the loop thread: sinks, playback or the connection changed.
    void changed() {
        {
            std::lock_guard lock(mutex_);
            // A flag is enough, because reconcile reads the server's full state: five changes
            // before the follower wakes cost one round. The queries themselves wait for the loop
            // and so cannot run on its thread.
            dirty_ = true;
        }
        wake_.notify_all();
    }

    // Throws ServerError.
    void connect() {
        session_ = std::make_unique<pulse::Session>();
        pulse::Session::Lock lock(*session_);
        session_->on_lost([this] { changed(); });
        // Subscribed before the caller's first reconcile, so a change that comes between the two
        // sets dirty_ and gets a round of its own.
        pa_context_set_subscribe_callback(
            session_->context(),
            [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
                static_cast<PulseRecording*>(self)->changed();
            },
            this);
        auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                        PA_SUBSCRIPTION_MASK_SINK_INPUT);
        session_->await(
            pa_context_subscribe(session_->context(), mask, &signal_loop, session_->loop()));
    }

    void close_session() {
        // With no session there is nothing to do, so error paths can call this even when connect
        // threw while making one.
        if (!session_) {
            return;
        }
        {
            pulse::Session::Lock lock(*session_);
            // The streams belong to the session's context and must go before it.
            recordings_.clear();
            session_->on_lost(nullptr);
            pa_context_set_subscribe_callback(session_->context(), nullptr, nullptr);
        }
        // The lock refers to the session, so its scope has to end before this.
        session_.reset();
        // Input indexes belong to one server run; after a reconnect the same number may mean
        // another input.
        failures_.clear();
    }

    void retry_at(Clock::time_point at) {
        // The earliest time wins: with a retry due in 700 ms, a request for 250 ms replaces it and
        // one for 900 ms is ignored.
        if (!retry_ || at < *retry_) {
            retry_ = at;
        }
    }

    // Opens and closes record streams so that every playing foreign sink
    // input has one on its present sink. Throws ServerError.
    void reconcile() {
        auto sinks = pulse::sinks(*session_);
        auto inputs = pulse::sink_inputs(*session_);
        auto targets = plan_recordings(sinks, inputs, is_ours_);
        pulse::Session::Lock lock(*session_);
        auto now = Clock::now();
        // Old streams go first. An input that moved is then missing from the map, and the last
        // loop opens it on its new sink in the same round.
        for (auto it = recordings_.begin(); it != recordings_.end();) {
            const auto& recording = *it->second;
            if (recording.failed()) {
                failures_[it->first] = {recording.target(), now};
            }
            bool wanted =
                std::find(targets.begin(), targets.end(), recording.target()) != targets.end();
            if (!wanted || recording.failed()) {
                it = recordings_.erase(it);
            } else {
                ++it;
            }
        }
        // Checked against all inputs and not just the targets, so an input that corks and uncorks
        // keeps its entry and still waits out the delay.
        std::erase_if(failures_, [&](const auto& failure) {
            return std::none_of(inputs.begin(), inputs.end(), [&](const pulse::StreamInfo& input) {
                return input.index == failure.first;
            });
        });
        for (const auto& target : targets) {
            if (recordings_.contains(target.input)) {
                continue;
            }
            auto failure = failures_.find(target.input);
            // A stream that failed at 5000 ms and is looked at again at 5400 ms is put off to 6000
            // ms. If the input has moved, the target differs and it is opened at once.
            if (failure != failures_.end() && failure->second.target == target &&
                now - failure->second.at < kFailedAgain) {
                retry_at(failure->second.at + kFailedAgain);
                continue;
            }
            try {
                // A fresh id for each stream keeps a reopened one apart from what its predecessor
                // still has to play out.
                recordings_.emplace(
                    target.input, std::make_unique<InputRecording>(
                                      *session_, target, sum_, next_id_++, [this] { changed(); }));
            } catch (const pulse::ServerError&) {
                // One input that cannot be opened does not stop the others; it gets a retry of its
                // own.
                failures_[target.input] = {target, now};
                retry_at(now + kFailedAgain);
            }
        }
    }

    void follow() {
        std::unique_lock lock(mutex_);
        for (;;) {
            auto ready = [this] { return dirty_ || stopping_; };
            // A wait that times out goes on to step with dirty_ unset, which is how a retry runs
            // without any change from the server.
            if (retry_) {
                wake_.wait_until(lock, *retry_, ready);
            } else {
                wake_.wait(lock, ready);
            }
            if (stopping_) {
                return;
            }
            // Cleared before the round, so a change that arrives during it causes another one.
            dirty_ = false;
            // The loop thread calls changed with the loop's lock held, and changed takes mutex_.
            // Keeping mutex_ while step takes the loop's lock would reverse that order and could
            // deadlock.
            lock.unlock();
            step();
            lock.lock();
        }
    }

    // One round of following: the streams, or the connection.
    void step() {
        // The old time is spent; the paths below that need another try set a new one.
        retry_.reset();
        if (session_) {
            bool alive = false;
            {
                pulse::Session::Lock lock(*session_);
                alive = session_->alive();
                if (!alive) {
                    // Read while the session still exists, and kept for the report if the window
                    // runs out.
                    lost_text_ = session_->error().what();
                }
            }
            if (alive) {
                try {
                    reconcile();
                } catch (const pulse::ServerError&) {
                    retry_at(Clock::now() + kRetry);
                }
                return;
            }
            close_session();  // the feed goes on, silent
            // The first reconnect follows at once, without waiting for kRetry.
            lost_at_ = Clock::now();
        }
        if (!lost_at_) {
            return;  // gave up already
        }
        try {
            connect();
            reconcile();
            // Reset only after both calls succeed, so a server that accepts connections but fails
            // the queries still uses up the window.
            lost_at_.reset();
            return;
        } catch (const pulse::ServerError&) {
            close_session();
        }
        // Checked after a try, so there is at least one even with a window of zero. With a window
        // of 1000 ms, quick failures come at about 0, 250, 500, 750 and 1000 ms, and the last one
        // gives up.
        if (Clock::now() - *lost_at_ >= window_) {
            lost_at_.reset();
            if (failed_) {
                // Runs on the follower thread, so the callback must not destroy this recording:
                // the destructor joins that thread.
                failed_(lost_text_);
            }
            return;
        }
        retry_at(Clock::now() + kRetry);
    }

    struct Failure {
        RecordTarget target;
        Clock::time_point at;
    };

    IsOurs is_ours_;
    std::chrono::milliseconds window_;
    FailureSink failed_;
    // Declared before the recordings and the feed, which refer to it, so it is destroyed after
    // them.
    PlaybackSum sum_;
    // Touched by the follower thread only (and by the constructor and the
    // destructor while it does not run); the recordings with the loop's lock.
    std::unique_ptr<pulse::Session> session_;
    std::map<std::uint32_t, std::unique_ptr<InputRecording>> recordings_;
    std::map<std::uint32_t, Failure> failures_;
    PlaybackSum::Id next_id_ = 0;
    std::optional<Clock::time_point> retry_;
    // Set from the loss until the reconnect succeeds or is given up. Empty with no session means
    // given up, and later wake-ups do nothing.
    std::optional<Clock::time_point> lost_at_;
    std::string lost_text_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool dirty_ = false;
    bool stopping_ = false;
    std::unique_ptr<PacedFeed> feed_;
    std::thread follower_;
};

std::unique_ptr<pulse::Session> connect_for(const char* purpose) {
    try {
        return std::make_unique<pulse::Session>();
    } catch (const pulse::ServerError& e) {
        throw SourceError(std::string(purpose) + e.what());
    }
}

class PulseMonitor : public SystemAudioSource {
  public:
    PulseMonitor(IsOurs is_ours, std::chrono::milliseconds window)
        : is_ours_(std::move(is_ours)), window_(window) {}

    std::unique_ptr<Recording> start(BufferSink sink, FailureSink failed) override {
        // is_ours_ is copied, so one source can start several recordings.
        return std::make_unique<PulseRecording>(is_ours_, window_, std::move(sink),
                                                std::move(failed));
    }

    // Granted when the default sink's monitor can be opened.
    bool allowed() override {
        try {
            auto session = connect_for("");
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
            return opens(*session, monitor);
        } catch (const std::exception&) {
            return false;
        }
    }

  private:
    // With the loop's lock held: whether a record stream on `monitor` gets
    // ready within the server's time limit.
    static bool opens(pulse::Session& session, const std::string& monitor) {
        pa_sample_spec spec = feed_spec();
        pa_stream* stream = pa_stream_new(session.context(), "System audio", &spec, nullptr);
        if (stream == nullptr) {
            return false;
        }
        pa_stream_set_state_callback(
            stream,
            [](pa_stream*, void* loop) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
            },
            session.loop());
        pa_buffer_attr attr = pulse::record_buffer(kFragment, spec);
        bool ready = false;
        // No limit to one input here: only the stream's state matters and no samples are read.
        if (pa_stream_connect_record(stream, monitor.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) ==
            0) {
            pulse::Deadline deadline(session.context(),
                                     pa_threaded_mainloop_get_api(session.loop()), session.limit(),
                                     session.loop());
            // The state is read before each wait, so a change that has already happened is not
            // waited for. The wait gives up the loop's lock while it sleeps, which lets the
            // callback run.
            for (;;) {
                pa_stream_state_t state = pa_stream_get_state(stream);
                if (state == PA_STREAM_READY) {
                    ready = true;
                    break;
                }
                if (!PA_STREAM_IS_GOOD(state) || deadline.expired()) {
                    break;
                }
                pa_threaded_mainloop_wait(session.loop());
            }
        }
        pulse::release_stream(stream);
        return ready;
    }

    IsOurs is_ours_;
    std::chrono::milliseconds window_;
};

}  // namespace

std::shared_ptr<SystemAudioSource> make_pulse_monitor(IsOurs is_ours,
                                                      std::chrono::milliseconds reconnect_window) {
    return std::make_shared<PulseMonitor>(std::move(is_ours), reconnect_window);
}

}  // namespace orvane::system_audio
