/*
 * Reads and sets PulseAudio sink volumes with blocking calls, each on a connection that is made
 * and closed within the call. Every PulseVolume method goes through read_sink, which replaces an
 * empty sink name with the default sink's and fetches the raw channel values. Reads turn those
 * into scalars where PA_VOLUME_NORM is 1, while a write takes the channel count from them and then
 * sends new values. The PulseAudio callbacks store results through pointers to locals, so these
 * are examined only after Connection::wait has returned.
 */
#include "audio_ducking/pulse_volume.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "pulse/deadline.h"

namespace orvane::audio_ducking {
namespace {

constexpr const char* kNoReadable = "audio ducking: no readable volume scalar on default output";
constexpr const char* kNoWritable = "audio ducking: no writable volume scalar on default output";

std::string device_error(int code) {
    return "audio ducking: default output device failed (OSStatus=" + std::to_string(code) + ")";
}

// One blocking connection to the sound server, closed on destruction.
class Connection {
  public:
    // A failed connection leaves ready_ false, and error() then gives the reason.
    // PA_CONTEXT_NOAUTOSPAWN makes an absent server a failure instead of starting one. A single
    // deadline covers the whole handshake, not each turn of the loop.
    Connection() : loop_(pa_mainloop_new()) {
        if (!loop_) {
            return;
        }
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "orvane volume");
        if (!context_ ||
            pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return;
        }
        pulse::Deadline deadline(context_, pa_mainloop_get_api(loop_), pulse::kServerTimeout);
        for (;;) {
            // The state is looked at before the deadline, so a connection that became ready during
            // the last iteration still counts when the time has also run out.
            auto state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) {
                ready_ = true;
                return;
            }
            if (deadline.expired()) {
                timed_out_ = true;
                return;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_iterate(loop_, 1, nullptr) < 0) {
                return;
            }
        }
    }
    ~Connection() {
        // The context goes before the loop, because it was built on the loop's API and must not
        // outlive it.
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) {
            pa_mainloop_free(loop_);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ready() const { return ready_; }
    int error() const {
        // The context's own error code knows nothing of the time limit kept here, so the flag
        // comes first. It is not cleared again: after one timeout, later failures on this
        // connection read as PA_ERR_TIMEOUT too.
        if (timed_out_) {
            return PA_ERR_TIMEOUT;
        }
        return context_ ? pa_context_errno(context_) : PA_ERR_INTERNAL;
    }
    pa_context* context() const { return context_; }

    // Runs the loop until the operation ends; false when it could not, or
    // when the server did not answer in time.
    bool wait(pa_operation* op) {
        // PulseAudio gives a null operation when it could not issue the request. Any other
        // operation is owned from here on and released below, so callers pass the request's result
        // straight in. A true result means only that the operation is no longer running; callers
        // still check what the callback stored.
        if (!op) {
            return false;
        }
        bool ok = true;
        pulse::Deadline deadline(context_, pa_mainloop_get_api(loop_), pulse::kServerTimeout);
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            if (deadline.expired()) {
                timed_out_ = true;
                // Cancelling keeps the callback from firing later with a pointer to a caller's
                // local that no longer exists.
                pa_operation_cancel(op);
                ok = false;
                break;
            }
            if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) {
                ok = false;
                break;
            }
        }
        pa_operation_unref(op);
        return ok;
    }

    // The default sink's name, or the error text.
    std::variant<std::string, std::string> default_sink() {
        // Both alternatives are std::string, so only the index tells them apart: 0 is the name and
        // 1 the error text.
        if (!ready_) {
            return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                          device_error(error()));
        }
        std::string name;
        auto on_info = [](pa_context*, const pa_server_info* info, void* data) {
            if (info && info->default_sink_name) {
                *static_cast<std::string*>(data) = info->default_sink_name;
            }
        };
        // The request can succeed and still leave the name empty when the server has no default
        // sink; that counts as a failure too.
        if (!wait(pa_context_get_server_info(context_, on_info, &name)) || name.empty()) {
            return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                          device_error(error()));
        }
        return std::variant<std::string, std::string>(std::in_place_index<0>, name);
    }

  private:
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
    bool timed_out_ = false;
};

// What the sink callback fills in; `found` tells a sink that was never reported from one whose
// volume is all zeros.
struct SinkVolume {
    bool found = false;
    pa_cvolume volume{};
};

// The volume of `sink`, which names the default sink once read when it is
// empty; a failure says whether the server no longer has it.
std::variant<SinkVolume, WriteFailure> read_sink(Connection& connection, std::string& sink) {
    if (sink.empty()) {
        auto found = connection.default_sink();
        if (found.index() == 1) {
            return WriteFailure{std::get<1>(found)};
        }
        // The name goes back to the caller's string. read_volume reports it, and write_volume
        // sends its change to this same sink even if the default moves between the two requests.
        sink = std::get<0>(found);
    }
    SinkVolume result;
    auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
        // The callback runs once for the sink with eol 0, then once more with a nonzero eol and no
        // info to mark the end of the list or an error.
        if (eol == 0 && info) {
            auto* out = static_cast<SinkVolume*>(data);
            out->found = true;
            out->volume = info->volume;
        }
    };
    bool answered = connection.wait(
        pa_context_get_sink_info_by_name(connection.context(), sink.c_str(), on_sink, &result));
    // For an unknown name the operation still ends normally, but no sink is reported and the
    // context holds PA_ERR_NOENTITY. Only this combination sets `gone`; timeouts and other errors
    // do not.
    if (answered && !result.found && connection.error() == PA_ERR_NOENTITY) {
        return WriteFailure{"audio ducking: output " + sink + " is gone", true};
    }
    if (!answered || !result.found) {
        return WriteFailure{device_error(connection.error())};
    }
    return result;
}

// The volume of every channel of `sink`, which is the default when empty.
std::variant<Volumes, WriteFailure> read_channels(Connection& connection, std::string& sink) {
    auto read = read_sink(connection, sink);
    if (auto* failure = std::get_if<WriteFailure>(&read)) {
        return *failure;
    }
    const auto& volume = std::get<SinkVolume>(read).volume;
    if (volume.channels == 0 || !pa_cvolume_valid(&volume)) {
        return WriteFailure{kNoReadable};
    }
    Volumes volumes;
    for (unsigned i = 0; i < volume.channels; ++i) {
        // PA_VOLUME_NORM is 65536, so a raw 32768 becomes 0.5 and a boosted 98304 becomes 1.5.
        volumes.push_back(static_cast<double>(volume.values[i]) / PA_VOLUME_NORM);
    }
    return volumes;
}

}  // namespace

std::variant<OutputVolume, std::string> PulseVolume::read_volume() {
    Connection connection;
    std::string sink;
    auto read = read_channels(connection, sink);
    if (auto* failure = std::get_if<WriteFailure>(&read)) {
        return failure->text;
    }
    return OutputVolume{sink, std::get<Volumes>(std::move(read))};
}

std::variant<Volumes, WriteFailure> PulseVolume::read_output(const std::string& sink) {
    Connection connection;
    // A copy, since the lookup overwrites an empty name.
    std::string name = sink;
    return read_channels(connection, name);
}

std::optional<WriteFailure> PulseVolume::write_volume(const std::string& sink,
                                                      const Volumes& volumes) {
    Connection connection;
    std::string name = sink;
    auto read = read_sink(connection, name);
    if (auto* failure = std::get_if<WriteFailure>(&read)) {
        return *failure;
    }
    // Starting from the sink's present volume supplies the channel count that the new values must
    // match.
    pa_cvolume levels = std::get<SinkVolume>(read).volume;
    if (levels.channels == 0 || volumes.empty()) {
        return WriteFailure{kNoWritable};
    }
    // Scales a scalar to raw units and rounds to the nearest step, so 0.5 gives 32768. The clamp
    // comes before the conversion to keep negative or huge values inside PulseAudio's range.
    auto raw = [](double v) {
        return static_cast<pa_volume_t>(
            std::lround(std::clamp(v * PA_VOLUME_NORM, 0.0, double(PA_VOLUME_MAX))));
    };
    if (volumes.size() == levels.channels) {
        for (unsigned i = 0; i < levels.channels; ++i) {
            levels.values[i] = raw(volumes[i]);
        }
    } else {
        double sum = 0;
        for (double v : volumes) {
            sum += v;
        }
        // The values cannot be matched to channels, so all get the mean: {0.5, 1.0} on a
        // six-channel sink sets each channel to 0.75, raw 49152.
        pa_cvolume_set(&levels, levels.channels, raw(sum / double(volumes.size())));
    }
    struct Outcome {
        bool done = false;
        bool ok = false;
    } outcome;
    auto on_done = [](pa_context*, int success, void* data) {
        auto* out = static_cast<Outcome*>(data);
        out->done = true;
        out->ok = success != 0;
    };
    // Both checks are needed: the operation may fail to finish, or finish with the server refusing
    // the change.
    if (!connection.wait(pa_context_set_sink_volume_by_name(connection.context(), name.c_str(),
                                                            &levels, on_done, &outcome)) ||
        !outcome.ok) {
        return WriteFailure{kNoWritable};
    }
    return std::nullopt;
}

}  // namespace orvane::audio_ducking
