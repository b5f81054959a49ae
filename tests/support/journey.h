// The whole program as a user runs it, on the test desktop: the three fake
// outside services, the program itself as a child process with data
// directories of its own, a GTK window of this process to dictate into, the
// keyboard through XTest and speech through the virtual microphone. Shared by
// the end-to-end test and the benchmark of the dictation road.
#pragma once

// gtest/our headers before X's: Xlib defines None, Bool and Status as macros.
#include <nlohmann/json.hpp>

#include "support/accessibility.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"
#include "support/text_io.h"
#include "support/xtest.h"
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
// clang-format on
#include <fcntl.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace orvane::testing::journey {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// ---------------------------------------------------------------- the loop

// Turns this process's main loop until `done` holds or the time runs out.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto end = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > end) {
            return false;
        }
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(1000);
    }
    return true;
}

inline void spin_for(std::chrono::milliseconds duration) {
    spin_until([] { return false; }, duration);
}

// ---------------------------------------------------------------- processes

// A child process, ended (SIGTERM, then SIGKILL after 10 s) when the object goes away.
class Child {
  public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& other) noexcept { *this = std::move(other); }
    Child& operator=(Child&& other) noexcept {
        if (this != &other) {
            stop();
            pid_ = std::exchange(other.pid_, -1);
            out_ = std::exchange(other.out_, -1);
            status_ = other.status_;
        }
        return *this;
    }
    ~Child() { stop(); }

    // Starts argv with the extra environment; stdout is kept on a pipe when
    // `output` is empty, else it goes to that file, as stderr always does
    // when `errors` is given.
    static Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const fs::path& output = {}, const fs::path& errors = {}) {
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry = *e;
            std::string name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const auto& extra : env) {
                replaced = replaced || extra.substr(0, extra.find('=')) == name;
            }
            if (!replaced) {
                environment.push_back(entry);
            }
        }
        environment.insert(environment.end(), env.begin(), env.end());
        int pipe_fds[2] = {-1, -1};
        if (output.empty() && pipe2(pipe_fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        pid_t pid = fork();
        if (pid < 0) {
            throw std::runtime_error("fork failed");
        }
        if (pid == 0) {
            setpgid(0, 0);
            int out = output.empty() ? pipe_fds[1]
                                     : open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(out, STDOUT_FILENO);
            if (!errors.empty()) {
                int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
                dup2(err, STDERR_FILENO);
            }
            std::vector<char*> args;
            for (const auto& a : argv) {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            args.push_back(nullptr);
            std::vector<char*> envp;
            for (auto& e : environment) {
                envp.push_back(e.data());
            }
            envp.push_back(nullptr);
            execvpe(args[0], args.data(), envp.data());
            _exit(127);
        }
        Child child;
        child.pid_ = pid;
        if (output.empty()) {
            close(pipe_fds[1]);
            child.out_ = pipe_fds[0];
        }
        return child;
    }

    pid_t pid() const { return pid_; }

    // The first line the child writes on its standard output (empty on time-out or exit).
    std::string first_line(std::chrono::seconds timeout = std::chrono::seconds(20)) {
        std::string line;
        auto end = Clock::now() + timeout;
        int flags = fcntl(out_, F_GETFL);
        fcntl(out_, F_SETFL, flags | O_NONBLOCK);
        while (Clock::now() < end) {
            char c = 0;
            ssize_t n = read(out_, &c, 1);
            if (n == 1) {
                if (c == '\n') {
                    return line;
                }
                line += c;
            } else if (n == 0) {
                return "";
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return "";
    }

    // The exit status once the child has ended (it is then reaped), else nothing.
    std::optional<int> poll() {
        if (pid_ <= 0) {
            return status_;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) {
            return std::nullopt;
        }
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }
    bool running() { return !poll().has_value(); }

    // Sends `signal` and waits for the end; SIGKILL after `grace`.
    void stop(int signal = SIGTERM, std::chrono::seconds grace = std::chrono::seconds(10)) {
        if (out_ >= 0) {
            close(out_);
            out_ = -1;
        }
        if (pid_ <= 0) {
            return;
        }
        kill(pid_, signal);
        auto end = Clock::now() + grace;
        while (waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (Clock::now() > end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Whatever the child started in its group (the web processes) goes with it.
        kill(-pid_, SIGKILL);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::optional<int> status_;
};

// Runs a command to completion while this process's main loop keeps turning.
inline int run_command(const std::vector<std::string>& argv) {
    Child child = Child::spawn(argv, {}, "/dev/null");
    std::optional<int> status;
    spin_until([&] { return (status = child.poll()).has_value(); }, std::chrono::seconds(60));
    return status.value_or(-1);
}

// ---------------------------------------------------------------- HTTP to the fakes

inline Json http_json(const std::string& method, const std::string& url, const Json& body = {}) {
    SessionPtr session = loopback_session();
    std::unique_ptr<SoupMessage, decltype(&g_object_unref)> msg(
        soup_message_new(method.c_str(), url.c_str()), g_object_unref);
    if (!msg) {
        throw std::runtime_error("bad URL " + url);
    }
    if (!body.is_null()) {
        std::string text = body.dump();
        GBytes* bytes = g_bytes_new(text.data(), text.size());
        soup_message_set_request_body_from_bytes(msg.get(), "application/json", bytes);
        g_bytes_unref(bytes);
    }
    GError* error = nullptr;
    GBytes* answer = soup_session_send_and_read(session.get(), msg.get(), nullptr, &error);
    if (answer == nullptr) {
        std::string text = error ? error->message : "no answer";
        g_clear_error(&error);
        throw std::runtime_error(method + " " + url + ": " + text);
    }
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(answer, &size));
    Json parsed = Json::parse(std::string(data, size), nullptr, false);
    g_bytes_unref(answer);
    return parsed;
}

// ---------------------------------------------------------------- the fakes

inline std::string source_path(const std::string& relative) {
    return std::string(ORVANE_SOURCE_DIR) + "/" + relative;
}

// The speech service, the product back-end (minting its speech keys at the
// fake speech service) and the language model, each on a loopback port.
struct Fakes {
    static constexpr const char* kSpeechUserKey = "journey-speech-account";
    static constexpr const char* kLlmKey = "sk-journey-llm";

    Child speech;
    Child backend;
    Child llm;
    std::string speech_url;  // http origin (REST and control)
    std::string backend_url;
    std::string llm_url;

    explicit Fakes(const std::string& seed) {
        speech = Child::spawn(
            {"node", source_path("tests/fakes/speech/server.mjs"), "--user-key", kSpeechUserKey},
            {});
        Json s = Json::parse(speech.first_line(), nullptr, false);
        if (!s.is_object()) {
            throw std::runtime_error("the fake speech service did not start");
        }
        speech_url = s["url"];
        backend = Child::spawn({"node", source_path("tests/fakes/backend/server.mjs"), seed,
                                "--speech-url", speech_url, "--speech-key", kSpeechUserKey},
                               {});
        std::string line = backend.first_line();
        if (line.rfind("listening ", 0) != 0) {
            throw std::runtime_error("the fake back-end did not start");
        }
        backend_url = line.substr(std::string("listening ").size());
        llm =
            Child::spawn({"node", source_path("tests/fakes/llm/server.mjs"), "--key", kLlmKey}, {});
        Json l = Json::parse(llm.first_line(), nullptr, false);
        if (!l.is_object()) {
            throw std::runtime_error("the fake language model did not start");
        }
        llm_url = l["url"];
    }

    // The words the speech service answers at the end of the audio, as final tokens.
    void script_speech(const std::vector<std::string>& tokens) {
        Json batch = Json::array();
        for (const auto& t : tokens) {
            batch.push_back({{"text", t}, {"is_final", true}, {"language", "en"}});
        }
        http_json("POST", speech_url + "/__fake/script",
                  {{"onAudio", Json::array()}, {"onEnd", Json::array({batch})}});
    }
    Json speech_sessions() { return http_json("GET", speech_url + "/__fake/sessions"); }

    Json backend_requests() { return http_json("GET", backend_url + "/__fake/requests"); }
    // Whether the back-end received `method path`, from its `from`-th request on. A
    // procedure also counts when it went out in a batch with others ("/trpc/a,b").
    bool saw(const std::string& method, const std::string& path, std::size_t from = 0) {
        Json requests = backend_requests();
        for (std::size_t i = from; i < requests.size(); ++i) {
            if (requests[i].value("method", "") == method &&
                carries(requests[i].value("path", ""), path)) {
                return true;
            }
        }
        return false;
    }
    static bool carries(const std::string& received, const std::string& path) {
        const std::string prefix = "/trpc/";
        if (received == path || received.rfind(prefix, 0) != 0 || path.rfind(prefix, 0) != 0) {
            return received == path;
        }
        std::string wanted = path.substr(prefix.size());
        std::string list = received.substr(prefix.size()) + ",";
        for (std::size_t start = 0, comma; (comma = list.find(',', start)) != std::string::npos;
             start = comma + 1) {
            if (list.compare(start, comma - start, wanted) == 0) {
                return true;
            }
        }
        return false;
    }
    void backend_fault(const Json& fault) {
        http_json("POST", backend_url + "/__fake/faults", fault);
    }
    void backend_clear_faults() { http_json("DELETE", backend_url + "/__fake/faults"); }

    // The inputs of every `dictation.endSession` the back-end received (also
    // those a fault refused), oldest first, from the `from`-th request on.
    std::vector<Json> end_sessions(std::size_t from = 0) {
        std::vector<Json> out;
        Json requests = backend_requests();
        for (std::size_t i = from; i < requests.size(); ++i) {
            const Json& r = requests[i];
            std::string path = r.value("path", "");
            if (r.value("method", "") != "POST" ||
                path.find("dictation.endSession") == std::string::npos) {
                continue;
            }
            Json body = Json::parse(r.value("body", std::string("{}")), nullptr, false);
            if (!body.is_object()) {
                continue;
            }
            if (!body.contains("0")) {  // a call of its own, not a batch
                out.push_back(body.contains("json") ? body["json"] : body);
                continue;
            }
            // A batch's inputs are keyed by the place of their procedure in the
            // path; the other procedures sent with it are not ends of sessions.
            std::string list = path.substr(path.find("/trpc/") + 6) + ",";
            std::size_t place = 0;
            for (std::size_t start = 0, comma; (comma = list.find(',', start)) != std::string::npos;
                 start = comma + 1, ++place) {
                const std::string key = std::to_string(place);
                if (list.compare(start, comma - start, "dictation.endSession") == 0 &&
                    body.contains(key)) {
                    const Json& call = body[key];
                    out.push_back(call.contains("json") ? call["json"] : call);
                }
            }
        }
        return out;
    }

    // The model's next answer, as streamed text deltas.
    void script_llm(const std::vector<std::string>& deltas) {
        http_json("POST", llm_url + "/__fake/script", Json::array({deltas}));
    }
    Json llm_requests() { return http_json("GET", llm_url + "/__fake/requests"); }
};

// ---------------------------------------------------------------- X11

class X {
  public:
    X() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) {
            throw std::runtime_error("no X display");
        }
    }
    ~X() { XCloseDisplay(display_); }
    X(const X&) = delete;
    X& operator=(const X&) = delete;

    Display* display() const { return display_; }

    std::optional<long> cardinal(Window w, const char* name) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::optional<long> out;
        if (XGetWindowProperty(display_, w, XInternAtom(display_, name, False), 0, 1, False,
                               AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
            data != nullptr && count == 1 && format == 32) {
            out = *reinterpret_cast<long*>(data);
        }
        if (data != nullptr) {
            XFree(data);
        }
        return out;
    }

    std::string title(Window w) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::string out;
        if (XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_NAME", False), 0, 256,
                               False, XInternAtom(display_, "UTF8_STRING", False), &type, &format,
                               &count, &after, &data) == Success &&
            data != nullptr) {
            out.assign(reinterpret_cast<char*>(data), count);
        }
        if (data != nullptr) {
            XFree(data);
        }
        return out;
    }

    // The client window of `pid` with this title, anywhere in the tree.
    std::optional<Window> find(pid_t pid, const std::string& name) {
        return find_under(DefaultRootWindow(display_), pid, name);
    }

    Window active() {
        auto value = cardinal(DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW");
        return value ? static_cast<Window>(*value) : 0;
    }

    bool viewable(Window w) {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display_, w, &attributes) != 0 &&
               attributes.map_state == IsViewable;
    }

    // Asks the window manager to activate the window, as a pager would.
    void activate(Window w) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, DefaultRootWindow(display_), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(display_);
    }

  private:
    std::optional<Window> find_under(Window parent, pid_t pid, const std::string& name) {
        Window root = 0;
        Window up = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display_, parent, &root, &up, &children, &count) == 0) {
            return std::nullopt;
        }
        std::optional<Window> found;
        for (unsigned i = 0; i < count && !found; ++i) {
            auto owner = cardinal(children[i], "_NET_WM_PID");
            if (owner && *owner == pid && title(children[i]) == name) {
                found = children[i];
            } else {
                found = find_under(children[i], pid, name);
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
        return found;
    }

    Display* display_;
};

// Types text and presses named keys as the user would (XTest, through xdotool).
inline void type_text(const std::string& text) {
    run_command({"xdotool", "type", "--delay", "20", "--", text});
}
inline void press_keys(const std::vector<std::string>& keys) {
    std::vector<std::string> argv = {"xdotool", "key", "--delay", "60"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    run_command(argv);
}

// ---------------------------------------------------------------- the program

// The program started as users start it, with its own home for data, settings
// and cache, and every outside service pointed at the fakes.
class Program {
  public:
    // `executable` is the installed program (the build's own by default); `extra` adds to
    // the environment.
    Program(const fs::path& home, const Fakes& fakes, fs::path executable = ORVANE_BINARY,
            const std::vector<std::string>& extra = {})
        : home_(home), executable_(std::move(executable)) {
        env_ = {
            "XDG_DATA_HOME=" + (home / "data").string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(),
            "XDG_CACHE_HOME=" + (home / "cache").string(),
            "ORVANE_BACKEND_URL=" + fakes.backend_url,
            "ORVANE_STT_REST_URL=" + fakes.speech_url,
            "ORVANE_STT_WS_URL=ws://" + fakes.speech_url.substr(std::string("http://").size()),
            "ORVANE_LLM_URL=" + fakes.llm_url,
            // The pages' console goes to the program's standard output.
            "ORVANE_DEVTOOLS=1",
            // Start-up steps and shortcut registrations, one line each.
            "ORVANE_TRACE=" + (home / "trace").string(),
        };
        env_.insert(env_.end(), extra.begin(), extra.end());
    }

    // One more VARIABLE=value for the program's environment; before start().
    void add_env(std::string assignment) { env_.push_back(std::move(assignment)); }
    // Removes VARIABLE from the program's environment; before start().
    void drop_env(const std::string& variable) {
        std::erase_if(env_, [&](const std::string& e) { return e.rfind(variable + "=", 0) == 0; });
    }

    void start() {
        started_ = Clock::now();
        child_ = Child::spawn({executable_.string()}, env_, home_ / "stdout", home_ / "stderr");
    }
    void stop(int signal = SIGTERM) { child_.stop(signal); }
    bool running() { return child_.running(); }
    pid_t pid() const { return child_.pid(); }
    Clock::time_point started() const { return started_; }
    // What the program wrote: its errors and the pages' console.
    std::string errors() const { return read_file(home_ / "stderr") + read_file(home_ / "stdout"); }
    // How many times, in all its runs, the program grabbed the dictation
    // shortcut the journeys hold, Alt+D.
    std::size_t shortcut_registrations() const {
        std::ifstream trace(home_ / "trace");
        std::size_t count = 0;
        for (std::string line; std::getline(trace, line);) {
            count += line == "global shortcut registered Alt+D" ? 1 : 0;
        }
        return count;
    }
    fs::path data_file(const std::string& name) const {
        return home_ / "data" / "app.orvane.desktop" / name;
    }

    // The main window, once it is on screen.
    std::optional<Window> main_window(X& x,
                                      std::chrono::seconds timeout = std::chrono::seconds(30)) {
        std::optional<Window> found;
        spin_until(
            [&] {
                found = x.find(pid(), "Orvane");
                return found && x.viewable(*found);
            },
            timeout);
        return found;
    }
    std::optional<Window> island(X& x) { return x.find(pid(), "Orvane Island"); }

  private:
    fs::path home_;
    fs::path executable_;
    std::vector<std::string> env_;
    Child child_;
    Clock::time_point started_;
};

// ---------------------------------------------------------------- the target window

// A plain GTK text window of this process to dictate into; `wm_class` names
// the application the program sees.
class Target {
  public:
    explicit Target(const std::string& wm_class, const std::string& title = "Journey target") {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_window_set_wmclass(GTK_WINDOW(window_), wm_class.c_str(), wm_class.c_str());
        G_GNUC_END_IGNORE_DEPRECATIONS
        gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), 640, 300);
        gtk_window_move(GTK_WINDOW(window_), 200, 500);
        text_ = gtk_text_view_new();
        gtk_container_add(GTK_CONTAINER(window_), text_);
        gtk_widget_show_all(window_);
    }
    ~Target() { gtk_widget_destroy(window_); }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    Window xid() const { return GDK_WINDOW_XID(gtk_widget_get_window(window_)); }

    // Brings the window to the front with the keyboard focus in its text.
    bool focus(X& x) {
        gtk_widget_grab_focus(text_);
        return spin_until([&] {
            if (x.active() != xid()) {
                x.activate(xid());
                spin_for(std::chrono::milliseconds(50));
            }
            return x.active() == xid() && gtk_window_is_active(GTK_WINDOW(window_));
        });
    }

    std::string text() const {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(text_));
        GtkTextIter start;
        GtkTextIter end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        char* chars = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
        std::string out = chars;
        g_free(chars);
        return out;
    }
    void clear() {
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(text_)), "", 0);
    }
    GtkTextBuffer* buffer() const { return gtk_text_view_get_buffer(GTK_TEXT_VIEW(text_)); }

  private:
    GtkWidget* window_ = nullptr;
    GtkWidget* text_ = nullptr;
};

// ---------------------------------------------------------------- dictating

// Speech for the virtual microphone, made once with espeak-ng.
inline fs::path speech_wav(const fs::path& dir, const std::string& words) {
    fs::path wav = dir / "speech.wav";
    if (run_command({"espeak-ng", "-s", "160", "-w", wav.string(), words}) != 0) {
        throw std::runtime_error("espeak-ng failed");
    }
    return wav;
}

// Holds Alt+D, plays the speech into the virtual microphone and releases;
// `sample` runs on every turn of the loop while the keys are down. Answers
// the moment of the release.
inline Clock::time_point dictate(XKeys& keys, const fs::path& wav,
                                 const std::function<void()>& sample) {
    keys.press("LALT");
    keys.press("AC03");
    Child player =
        Child::spawn({"paplay", "--device=orvane_mic_feed", wav.string()}, {}, "/dev/null");
    spin_until(
        [&] {
            sample();
            return player.poll().has_value();
        },
        std::chrono::seconds(30));
    // The last buffers of the speech reach the microphone before the keys come up.
    auto tail = Clock::now() + std::chrono::milliseconds(250);
    spin_until([&] {
        sample();
        return Clock::now() >= tail;
    });
    keys.release("AC03");
    keys.release("LALT");
    return Clock::now();
}

// ---------------------------------------------------------------- signing in

// The user of tests/fixtures/journey-seed.json.
constexpr const char* kJourneyEmail = "journey@example.test";
constexpr const char* kJourneyPassword = "speak slowly please";

// Waits until the signed-in main page has started the dictation engine: it
// fetched the user's dictionary, snippets, profiles and shortcuts after the
// `from`-th request, and the program grabbed the dictation shortcut more than
// the `registered` times it had before.
inline bool wait_engine_ready(Fakes& fakes, const Program& program, std::size_t from,
                              std::size_t registered) {
    return spin_until(
        [&] {
            return fakes.saw("GET", "/trpc/shortcuts.list", from) &&
                   fakes.saw("GET", "/trpc/dictionary.list", from) &&
                   fakes.saw("GET", "/trpc/snippets.list", from) &&
                   fakes.saw("GET", "/trpc/profiles.list", from) &&
                   program.shortcut_registrations() > registered;
        },
        std::chrono::seconds(30));
}

// Gives the field the focus, as a click into it does, and types `text` into
// it; where the field's text can be read, until it reads `text`.
inline bool type_into(Accessibility& a11y, pid_t pid, const std::string& role,
                      const std::string& name, const std::string& text, bool readable) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!spin_until([&] { return a11y.focus(pid, role, name); }, std::chrono::seconds(10))) {
            return false;
        }
        press_keys({"ctrl+a", "BackSpace"});
        type_text(text);
        if (!readable || spin_until([&] { return a11y.text(pid, role, name) == text; },
                                    std::chrono::seconds(2))) {
            return true;
        }
    }
    return false;
}

// The paths of the back-end's requests from the `from`-th on, for a message.
inline std::string requests_since(Fakes& fakes, std::size_t from) {
    std::string out;
    Json requests = fakes.backend_requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
        out += " " + requests[i].value("method", "") + " " + requests[i].value("path", "");
    }
    return out;
}

// Signs in on the sign-in screen as a user would: the "sign in" tab, the
// address and the password typed into their fields, and Enter. The form is
// found on the accessibility bus and each field takes the focus before its
// keys go, so neither a page that draws late nor what else the window shows
// (the update card comes first in the tab order) sends them elsewhere.
// Answers what went wrong, or "".
inline std::string sign_in(Fakes& fakes, Program& program, X& x) {
    auto main = program.main_window(x);
    if (!main) {
        return "the main window never showed";
    }
    Accessibility a11y;
    const pid_t pid = program.pid();
    if (!spin_until([&] { return a11y.has(pid, "toggle button", "SIGN IN"); },
                    std::chrono::seconds(30))) {
        return "the sign-in form never showed";
    }
    if (!spin_until([&] {
            x.activate(*main);
            spin_for(std::chrono::milliseconds(50));
            return x.active() == *main;
        })) {
        return "the main window never took the focus";
    }
    if (!spin_until(
            [&] {
                return a11y.has(pid, "push button", "Sign in") ||
                       a11y.press(pid, "toggle button", "SIGN IN");
            },
            std::chrono::seconds(10)) ||
        !spin_until([&] { return a11y.has(pid, "push button", "Sign in"); })) {
        return "the sign-in tab never opened";
    }
    if (!type_into(a11y, pid, "entry", "email", kJourneyEmail, true)) {
        return "the address field never took the address";
    }
    if (!type_into(a11y, pid, "password text", "password", kJourneyPassword, false)) {
        return "the password field never took the focus";
    }
    const std::size_t from = fakes.backend_requests().size();
    const std::size_t registered = program.shortcut_registrations();
    press_keys({"Return"});
    if (!spin_until([&] { return fakes.saw("POST", "/api/auth/sign-in/email"); },
                    std::chrono::seconds(20))) {
        return "the sign-in form was never sent; the address field holds \"" +
               a11y.text(pid, "entry", "email").value_or("(gone)") + "\"";
    }
    if (!wait_engine_ready(fakes, program, from, registered)) {
        return "the dictation engine never fetched the user's lists and registered its shortcut; "
               "the back-end received:" +
               requests_since(fakes, from);
    }
    return "";
}

// Signs in with the keyboard alone, for a measurement: a process that has
// been on the accessibility bus stays there, and while it does every
// accessible window reports each change it makes, which slows the window the
// text is typed into. Fits a window that shows nothing but the sign-in
// screen (no update card ahead of the form); the keys go again when the form
// was not sent. Answers what went wrong, or "".
inline std::string sign_in_by_keyboard(Fakes& fakes, Program& program, X& x) {
    auto main = program.main_window(x);
    if (!main) {
        return "the main window never showed";
    }
    if (!spin_until([&] { return fakes.saw("GET", "/api/auth/get-session"); },
                    std::chrono::seconds(30))) {
        return "the page never asked for the session";
    }
    const std::size_t from = fakes.backend_requests().size();
    const std::size_t registered = program.shortcut_registrations();
    for (int attempt = 0; attempt < 3; ++attempt) {
        spin_for(std::chrono::milliseconds(500 + 1000 * attempt));  // the screen renders late
        if (!spin_until([&] {
                x.activate(*main);
                spin_for(std::chrono::milliseconds(50));
                return x.active() == *main;
            })) {
            return "the main window never took the focus";
        }
        press_keys({"Tab", "Tab", "space", "Tab", "ctrl+a", "BackSpace"});
        type_text(kJourneyEmail);
        press_keys({"Tab", "ctrl+a", "BackSpace"});
        type_text(kJourneyPassword);
        press_keys({"Return"});
        if (spin_until([&] { return fakes.saw("POST", "/api/auth/sign-in/email", from); },
                       std::chrono::seconds(5))) {
            if (!wait_engine_ready(fakes, program, from, registered)) {
                return "the dictation engine never fetched the user's lists and registered its "
                       "shortcut; the back-end received:" +
                       requests_since(fakes, from);
            }
            return "";
        }
    }
    return "the sign-in form was never sent";
}

}  // namespace orvane::testing::journey
