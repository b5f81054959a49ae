/*
 * Runs a sound server connection on its own loop thread and makes its asynchronous calls look
 * synchronous. A query takes the session's lock, starts an operation with a pointer to a result on
 * its own stack, and sleeps in `await`, which releases the lock so that the loop thread can run
 * the callbacks. Those callbacks copy the reply and signal the loop, and the waiter then rechecks
 * its conditions. State changes and the deadline timer send the same signal, so a lost connection
 * or a silent server also ends the wait.
 */
#include "pulse/session.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orvane::pulse {

ServerError::ServerError(int code) : std::runtime_error(pa_strerror(code)), code(code) {}

Session::Session(std::chrono::milliseconds limit) : limit_(limit) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) {
        throw ServerError(PA_ERR_INTERNAL);
    }
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Orvane");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "app.orvane.desktop");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Orvane", props);
    pa_proplist_free(props);
    if (context_ == nullptr) {
        pa_threaded_mainloop_free(loop_);
        throw ServerError(PA_ERR_INTERNAL);
    }
    pa_context_set_state_callback(context_, &Session::on_state, this);
    // The loop thread is not running yet, so the context can be used without the lock up to here.
    // The flag keeps the library from starting a server when none is running.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        int code = pa_context_errno(context_);
        pa_context_unref(context_);
        pa_threaded_mainloop_free(loop_);
        throw ServerError(code);
    }
    int code = 0;
    {
        // Taken before the loop starts, so the new thread cannot report a state change until this
        // one is inside the wait below.
        Lock lock(*this);
        if (pa_threaded_mainloop_start(loop_) < 0) {
            code = PA_ERR_INTERNAL;
        } else {
            Deadline deadline(context_, pa_threaded_mainloop_get_api(loop_), limit_, loop_);
            for (;;) {
                pa_context_state_t state = pa_context_get_state(context_);
                if (state == PA_CONTEXT_READY) {
                    break;
                }
                if (!PA_CONTEXT_IS_GOOD(state)) {
                    code = pa_context_errno(context_);
                    break;
                }
                if (deadline.expired()) {
                    code = PA_ERR_TIMEOUT;
                    break;
                }
                // A wake-up does not say what happened, so each pass checks the state and the
                // timer again.
                pa_threaded_mainloop_wait(loop_);
            }
        }
    }
    // A constructor that throws gets no destructor call, so the cleanup is done by hand. It waits
    // until the block above has released the timer and the lock, because close() frees the loop
    // both depend on.
    if (code != 0) {
        close();
        throw ServerError(code);
    }
}

Session::~Session() {
    close();
}

void Session::close() {
    if (context_ == nullptr) {
        return;
    }
    {
        Lock lock(*this);
        // Cleared first, so that our own disconnect does not reach on_state and run the lost hook.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    // Stopping joins the loop thread, which needs the lock to finish; calling this with the lock
    // held would deadlock.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

void Session::on_state(pa_context* context, void* self) {
    auto* session = static_cast<Session*>(self);
    // Wakes the constructor or `await`, whichever is waiting. The hook runs for a failed
    // connection as well as a terminated one.
    pa_threaded_mainloop_signal(session->loop_, 0);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && session->lost_) {
        session->lost_();
    }
}

void Session::on_lost(std::function<void()> hook) {
    lost_ = std::move(hook);
}

bool Session::alive() const {
    return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
}

ServerError Session::error() const {
    int code = pa_context_errno(context_);
    // Code 0 would read as success in the exception's text, so it is replaced.
    return ServerError(code == 0 ? PA_ERR_UNKNOWN : code);
}

void Session::await(pa_operation* op) {
    // The library returns null when it could not even issue the request, and the context then
    // holds the reason.
    if (op == nullptr) {
        throw error();
    }
    Deadline deadline(context_, pa_threaded_mainloop_get_api(loop_), limit_, loop_);
    bool timed_out = false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) || deadline.expired()) {
            timed_out = deadline.expired();
            // After a cancel the operation's callback no longer runs. This matters because its
            // data pointer refers to the caller's stack, which is unwound by the throw below.
            pa_operation_cancel(op);
            break;
        }
        pa_threaded_mainloop_wait(loop_);
    }
    pa_operation_unref(op);
    if (timed_out) {
        throw ServerError(PA_ERR_TIMEOUT);
    }
    // Also reached when the loop above ended because the connection broke, so a cancelled
    // operation is not taken for a finished one.
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
        throw error();
    }
}

namespace {

template <class T>
struct Collect {
    pa_threaded_mainloop* loop;
    std::vector<T> items;
};

std::string text(const char* value) {
    return value != nullptr ? value : "";
}

StreamInfo stream_info(std::uint32_t index, std::uint32_t device, int corked,
                       const pa_proplist* props) {
    StreamInfo info;
    info.index = index;
    info.device = device;
    info.corked = corked != 0;
    info.binary = text(pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_BINARY));
    info.app_id = text(pa_proplist_gets(props, PA_PROP_APPLICATION_ID));
    info.app_name = text(pa_proplist_gets(props, PA_PROP_APPLICATION_NAME));
    if (const char* pid = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID)) {
        char* end = nullptr;
        long value = std::strtol(pid, &end, 10);
        // The whole text must be a positive number: "4242" is taken, while "", "42x" and "0" leave
        // the pid unset.
        if (end != pid && *end == '\0' && value > 0) {
            info.pid = static_cast<pid_t>(value);
        }
    }
    return info;
}

// Runs on the loop thread once per item with `eol` 0, then once with a nonzero `eol`, which
// carries no item and wakes the waiter. The item is converted at once because the library's
// structure is valid only during the callback. `Convert` is a type, not an argument, so that this
// stays a plain function pointer.
template <class T, class Info, class Convert>
void on_item(pa_context*, const Info* info, int eol, void* data) {
    auto* collect = static_cast<Collect<T>*>(data);
    if (eol == 0 && info != nullptr) {
        collect->items.push_back(Convert{}(*info));
    }
    if (eol != 0) {
        pa_threaded_mainloop_signal(collect->loop, 0);
    }
}

struct ToSink {
    SinkInfo operator()(const pa_sink_info& info) const {
        return {info.index, text(info.name), text(info.monitor_source_name)};
    }
};
struct ToSource {
    SourceInfo operator()(const pa_source_info& info) const {
        return {info.index, text(info.name), info.monitor_of_sink != PA_INVALID_INDEX,
                info.state == PA_SOURCE_RUNNING};
    }
};
struct ToSinkInput {
    StreamInfo operator()(const pa_sink_input_info& info) const {
        return stream_info(info.index, info.sink, info.corked, info.proplist);
    }
};
struct ToSourceOutput {
    StreamInfo operator()(const pa_source_output_info& info) const {
        return stream_info(info.index, info.source, info.corked, info.proplist);
    }
};

template <class T, class Info, class Convert, class List>
std::vector<T> list(Session& session, List start) {
    // Held from the request to the end of the wait, so the reply cannot be signalled before
    // `await` is listening.
    Session::Lock lock(session);
    Collect<T> collect{session.loop(), {}};
    session.await(start(session.context(), &on_item<T, Info, Convert>, &collect));
    // A member of a local is not moved implicitly on return; without std::move the vector would be
    // copied.
    return std::move(collect.items);
}

}  // namespace

ServerInfo server_info(Session& session) {
    Session::Lock lock(session);
    struct Reply {
        pa_threaded_mainloop* loop;
        ServerInfo info;
    } reply{session.loop(), {}};
    // This reply comes in a single callback with no end marker, so the callback always signals. A
    // null `info` leaves both names empty.
    session.await(pa_context_get_server_info(
        session.context(),
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* reply = static_cast<Reply*>(data);
            if (info != nullptr) {
                reply->info.default_sink = text(info->default_sink_name);
                reply->info.default_source = text(info->default_source_name);
            }
            pa_threaded_mainloop_signal(reply->loop, 0);
        },
        &reply));
    return reply.info;
}

std::vector<SinkInfo> sinks(Session& session) {
    return list<SinkInfo, pa_sink_info, ToSink>(session, pa_context_get_sink_info_list);
}

std::vector<SourceInfo> sources(Session& session) {
    return list<SourceInfo, pa_source_info, ToSource>(session, pa_context_get_source_info_list);
}

std::vector<StreamInfo> sink_inputs(Session& session) {
    return list<StreamInfo, pa_sink_input_info, ToSinkInput>(session,
                                                             pa_context_get_sink_input_info_list);
}

std::vector<StreamInfo> source_outputs(Session& session) {
    return list<StreamInfo, pa_source_output_info, ToSourceOutput>(
        session, pa_context_get_source_output_info_list);
}

bool is_own_process(pid_t pid) {
    const pid_t self = getpid();
    // Climbs from `pid` through its parents until it meets this process. If we are 100, a process
    // 250 whose parent is 180, itself a child of 100, goes 250, 180, 100 and is ours. Reaching pid
    // 1 or 0 ends the climb with false, and 64 steps bound it should the process tree change
    // meanwhile.
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        if (pid == self) {
            return true;
        }
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) {
            return false;
        }
        // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
        auto close = line.rfind(')');
        if (close == std::string::npos) {
            return false;
        }
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        if (!(rest >> state >> parent)) {
            return false;
        }
        pid = parent;
    }
    return false;
}

pa_buffer_attr record_buffer(pa_usec_t fragment, const pa_sample_spec& spec) {
    pa_buffer_attr attr;
    // The largest 32-bit value asks the server to choose.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    // For example, 20,000 microseconds of 16-bit mono at 48,000 Hz are 960 samples, or 1920 bytes.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragment, &spec));
    return attr;
}

void release_stream(pa_stream*& stream) {
    if (stream == nullptr) {
        return;
    }
    // Detached before the disconnect, so that the state change it causes cannot call back into an
    // owner that is being torn down.
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        pa_stream_disconnect(stream);
    }
    pa_stream_unref(stream);
    stream = nullptr;
}

}  // namespace orvane::pulse
