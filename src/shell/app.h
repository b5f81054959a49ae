// The web-view desktop shell: one GtkApplication, windows with WebKit views
// sharing one web context, the command bridge, events, per-call channels,
// managed state by type, shell operations checked against the grant, and the
// run events.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shell/config.h"
#include "shell/message.h"
#include "shell/thread_pool.h"
#include "shell/window_look.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;

struct _XDisplay;

namespace orvane::shell {

class App;
struct Window;

// One-shot answer to a page's call. Thread-safe; the first answer wins and
// later ones are ignored. A responder dropped unanswered rejects the call.
class Responder {
  public:
    // Takes references on the reply and on the script context it came from.
    Responder(WebKitScriptMessageReply* reply, JSCContext* context);
    // Answers through `callback` (ok, JSON text or error text) instead of a page.
    explicit Responder(std::function<void(bool, std::string)> callback);
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    void resolve(Json value);
    void reject(std::string error);

  private:
    void answer(bool ok, std::string text);

    std::atomic<bool> answered_{false};
    WebKitScriptMessageReply* reply_ = nullptr;
    JSCContext* context_ = nullptr;
    std::function<void(bool, std::string)> callback_;
};

// The host-side sending end of a channel object that a page passed as a
// command argument. Messages keep their order whatever thread sends them.
class Channel {
  public:
    Channel(App& app, std::string window, std::int64_t callback)
        : app_(app), window_(std::move(window)), callback_(callback) {}
    void send(const Json& message);
    // Sends the end marker; nothing may be sent after it.
    void close();
    const std::string& window() const { return window_; }

  private:
    App& app_;
    std::string window_;
    std::int64_t callback_;
    std::mutex mutex_;  // makes numbering and queueing one step
    std::uint64_t next_index_ = 0;
    bool closed_ = false;
};

struct Invocation {
    std::string command;
    Json args = Json::object();
    std::string window;  // label of the calling window
    std::shared_ptr<Responder> responder;
};

// Handler for the program's own commands; returns false for a name it does
// not know, and the shell then rejects the call.
using CommandHandler = std::function<bool(App&, Invocation&)>;
// A shell operation ("service|op"), reached by pages as "plugin:service|op".
using ShellOperation = std::function<void(App&, Invocation&)>;
using SetupStep = std::function<std::optional<std::string>(App&)>;

enum class RunEvent { Ready, ExitRequested, Exit, Reopen };
using RunEventHandler = std::function<void(App&, RunEvent)>;
// Called for every window as it is created, before its page starts loading.
using WindowHook = std::function<void(App&, Window&)>;
using SecondLaunchHandler =
    std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

struct Window {
    WindowDef def;
    GtkWidget* widget = nullptr;
    WebKitWebView* view = nullptr;
};

// Assembles the application in the order start-up adds its parts.
class Builder {
  public:
    Builder& service(std::string name, std::function<void(App&)> install = {});
    template <class T>
    Builder& manage(std::string name, std::shared_ptr<T> state) {
        trace_state(name);
        states_.emplace(std::type_index(typeid(T)), std::move(state));
        return *this;
    }
    Builder& on_second_launch(SecondLaunchHandler handler);
    Builder& setup(SetupStep step);
    Builder& commands(CommandHandler handler);
    std::unique_ptr<App> build(AppConfig config);

  private:
    void trace_state(const std::string& name);

    std::vector<std::function<void(App&)>> installers_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
    SecondLaunchHandler second_launch_;
    SetupStep setup_;
    CommandHandler commands_;
};

class App {
  public:
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const AppConfig& config() const { return config_; }

    template <class T>
    T& state() {
        return *static_cast<T*>(states_.at(std::type_index(typeid(T))).get());
    }

    // Runs the main loop until the program exits; returns the exit status.
    int run(RunEventHandler handler, int argc, char** argv);
    // Orderly exit with `code`: the exit run event fires, then the loop stops.
    void exit(int code);

    // Windows, by label; null when there is no such window. Main thread only.
    Window* window(const std::string& label);
    std::vector<std::string> window_labels() const;

    // Calls one page callback (a callback id the page registered) with
    // `payload`, in order with events and channel messages. Any thread.
    void call_back(const std::string& window, std::int64_t callback, const Json& payload);

    // Sends an event to every window. Any thread.
    void emit(const std::string& event, const Json& payload);
    // Sends an event to the page of one window only. Any thread.
    void emit_to(const std::string& window, const std::string& event, const Json& payload);
    // Whether the page of `window` listens to `event`. Any thread.
    bool has_listener(const std::string& window, const std::string& event);

    // Drops every listener of the page of `window` (its document was replaced).
    void forget_listeners(const std::string& window);
    // Which document the page of `window` shows: a number that changes each time its
    // document is replaced (a load or a reload). Any thread.
    std::uint64_t document_of(const std::string& window);

    // Registers a hook run for each window as it is created.
    void on_window_created(WindowHook hook);

    // Registers a handler run for every later launch, after the builder's one. Main thread.
    void on_second_launch(SecondLaunchHandler handler);
    // The arguments the program was started with (argv[0] first); empty before run().
    const std::vector<std::string>& launch_args() const { return launch_args_; }

    // The look the interface last reported; windows made from now on start in
    // it. Main thread only.
    const std::optional<WindowLook>& window_look() const { return window_look_; }
    void set_window_look(WindowLook look) { window_look_ = std::move(look); }

    // Registers a shell operation under "service|op".
    void add_operation(const std::string& name, ShellOperation op);

    // Reads the channel object a page passed as an argument.
    std::shared_ptr<Channel> channel_from(const std::string& window, const Json& value);

    ThreadPool& pool() { return *pool_; }
    // One thread for the sound server's commands, in the order they come.
    ThreadPool& sound_lane() { return *sound_lane_; }

    // Dispatches one call as if it came from the page of `window`. The
    // bridge uses it; tests may too.
    void invoke(Invocation call);

    // Called by the document-start script's message handler.
    void handle_message(const std::string& window, const std::string& message,
                        WebKitScriptMessageReply* reply, JSCContext* context);

  private:
    friend class Builder;
    friend class Channel;
    std::optional<WindowLook> window_look_;
    App() = default;

    struct Outgoing {
        std::string window;
        std::int64_t callback;
        std::string payload;  // serialised JSON
    };

    void queue(std::string window, std::int64_t callback, std::string payload);
    // Queues `event` for the listeners of one window; listeners_mutex_ held.
    void queue_event(const std::string& window, const std::string& event, const std::string& body);
    void connect_window_events(Window& win);
    void flush();
    void startup();
    void create_window(const WindowDef& def);
    void load_page(Window& win);
    // Holds a page back until the first window's page is running (its first
    // call), so that the two do not share the web process's thread while the
    // first one starts.
    void wait_for_first_page(const std::string& label, int latest_ms);
    void load_waiting_pages();
    void register_core_operations();
    void fire(RunEvent event);
    // Fires the Exit run event unless it has fired already (from any thread).
    void fire_exit_once();
    // The X connection is gone: the process ends right after, so the exit
    // path runs here.
    static int on_display_lost(_XDisplay* display);

    AppConfig config_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
    std::map<std::string, ShellOperation> operations_;
    std::vector<std::function<void(App&)>> installers_;
    std::vector<WindowHook> window_hooks_;
    SecondLaunchHandler second_launch_;
    std::vector<SecondLaunchHandler> second_launch_hooks_;
    std::vector<std::string> launch_args_;
    SetupStep setup_;
    CommandHandler commands_;
    RunEventHandler run_handler_;

    GtkApplication* gtk_app_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    std::map<std::string, std::unique_ptr<Window>> windows_;
    std::vector<std::string> window_order_;
    std::vector<std::string> waiting_pages_;
    bool first_page_running_ = false;
    unsigned int waiting_timer_ = 0;  // GLib source id

    // Event listeners per window: event name -> (listener id -> callback id).
    std::mutex listeners_mutex_;
    std::map<std::string, std::map<std::string, std::map<std::int64_t, std::int64_t>>> listeners_;
    std::int64_t next_listener_ = 1;
    std::map<std::string, std::uint64_t> documents_;  // under listeners_mutex_

    std::mutex outgoing_mutex_;
    std::vector<Outgoing> outgoing_;
    bool flush_scheduled_ = false;

    bool started_ = false;
    bool exiting_ = false;
    std::atomic<bool> exit_fired_{false};
    int exit_code_ = 0;

    std::unique_ptr<ThreadPool> pool_;
    std::unique_ptr<ThreadPool> sound_lane_;
};

}  // namespace orvane::shell
