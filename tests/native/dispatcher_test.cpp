// The command dispatcher: names, argument reading and one answer per call.
#include "dispatcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "config.h"
#include "secrets/keyring.h"
#include "support/temp_dir.h"
#include "support/text_io.h"

namespace {

using orvane::shell::Json;
using orvane::testing::read_file;

// The count starts at zero and goes up with each answer, so zero means that nothing came in time.
struct Answer {
    bool ok = false;
    std::string text;
    int count = 0;
};

// Runs commands through a real application built anew for each test, and turns the asynchronous
// answer into a return value. The mutex guards the Answer, which may be written on another thread
// than the one waiting.
class DispatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        orvane::shell::Builder builder;
        builder.commands(orvane::dispatcher::dispatch);
        app_ = builder.build(orvane::run::inner());
    }

    // Calls `command` from the main window and waits for its answer(s).
    Answer call(const std::string& command, Json args) {
        // Shared with the responder, so that an answer arriving after the wait has given up still
        // has a live object to write to.
        auto answer = std::make_shared<Answer>();
        {
            orvane::shell::Invocation invocation;
            invocation.command = command;
            invocation.args = std::move(args);
            invocation.window = "main";
            invocation.responder = std::make_shared<orvane::shell::Responder>(
                [this, answer](bool ok, std::string text) {
                    // An answer may arrive on another thread, so all three fields change under the
                    // lock and the waiter cannot see a half-written one.
                    std::lock_guard lock(mutex_);
                    answer->ok = ok;
                    answer->text = std::move(text);
                    ++answer->count;
                    cv_.notify_all();
                });
            app_->invoke(std::move(invocation));
        }
        // Locked only after invoke has returned. A command that answers on the calling thread runs
        // the responder inside invoke, and would deadlock if this thread already held the mutex.
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping, so an answer that came during invoke is not
        // missed. After five seconds without one the wait ends and the result has count 0.
        cv_.wait_for(lock, std::chrono::seconds(5), [&] { return answer->count > 0; });
        // The copy is made while the lock is still held.
        return *answer;
    }

    std::unique_ptr<orvane::shell::App> app_;
    std::mutex mutex_;
    std::condition_variable cv_;
};

TEST_F(DispatcherTest, TableHoldsEveryCommandOnce) {
    const auto& table = orvane::dispatcher::commands();
    ASSERT_EQ(table.size(), 42u);
    // A set drops duplicates, so 42 distinct names for 42 entries means no command is listed
    // twice.
    std::set<std::string_view> names;
    std::map<orvane::dispatcher::Mode, int> modes;
    for (const auto& command : table) {
        names.insert(command.name);
        // A mode not seen before starts at zero.
        ++modes[command.mode];
    }
    EXPECT_EQ(names.size(), 42u);
    using enum orvane::dispatcher::Mode;
    // The three panel-item commands run in call order on the main thread; the
    // three secrets commands answer from the keyring's lane, since the
    // keyring may wait on an unlock prompt; the sound server's permission,
    // system-audio and mix commands run in order on the sound lane.
    EXPECT_EQ(modes[Async], 12);
    // The three counts checked here make 12 + 3 + 7 = 22, which leaves 20 of the 42 commands to
    // other modes. Moving a command to another mode changes the thread it runs on and its order
    // relative to others, so these numbers should change only on purpose.
    EXPECT_EQ(modes[Deferred], 3);
    EXPECT_EQ(modes[Sound], 7);
}

// A keyring whose every call waits for an unlock prompt nobody answers.
class OpenPromptStore : public orvane::secrets::Store {
  public:
    // Blocks its caller until cancel() is called, then reports a failure.
    orvane::secrets::Outcome run(const orvane::secrets::Request&) override {
        std::unique_lock lock(mutex_);
        ++calls_;
        // Waiting on the flag and not just on the signal means a cancel() that comes first is
        // still noticed.
        cancelled_cv_.wait(lock, [&] { return cancelled_; });
        return {orvane::secrets::Status::Failed, "cancelled"};
    }
    // The flag is never reset: every waiting call is woken, and later calls return at once.
    void cancel() override {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        cancelled_cv_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cancelled_cv_;
    int calls_ = 0;
    bool cancelled_ = false;
};

// Key reads held by an open prompt leave the command pool (which also runs
// the pages' fetches) to the other commands.
TEST(DispatcherKeyring, KeyReadsWaitingForAPromptLeaveThePoolFree) {
    orvane::shell::Builder builder;
    // The blocking store replaces the real keyring, so the test neither needs nor touches the
    // user's keys.
    builder.manage("Keyring",
                   std::make_shared<orvane::secrets::Keyring>(std::make_shared<OpenPromptStore>()));
    builder.commands(orvane::dispatcher::dispatch);
    auto app = builder.build(orvane::run::inner());
    std::mutex mutex;
    std::condition_variable cv;
    std::map<std::string, int> answered;
    auto invoke = [&](const std::string& command, Json args) {
        orvane::shell::Invocation invocation;
        invocation.command = command;
        invocation.args = std::move(args);
        invocation.window = "main";
        // The command name is captured by copy because it is a parameter of the lambda and is gone
        // when a late answer arrives. The mutex, condition and map are captured by reference and
        // must outlive the application's work.
        invocation.responder =
            std::make_shared<orvane::shell::Responder>([&, command](bool, std::string) {
                std::lock_guard lock(mutex);
                ++answered[command];
                cv.notify_all();
            });
        app->invoke(std::move(invocation));
    };
    // Six reads are sent before the other command, so they are already waiting or queued when it
    // comes.
    for (const char* provider : {"soniox", "anthropic", "a", "b", "c", "d"}) {
        invoke("secrets_get", {{"provider", provider}});
    }
    invoke("app_icon_get", Json::object());
    std::unique_lock lock(mutex);
    // The wait releases the mutex while sleeping, which lets the responder record the answer.
    EXPECT_TRUE(
        cv.wait_for(lock, std::chrono::seconds(5), [&] { return answered["app_icon_get"] == 1; }));
    // No key read may have been answered yet. This shows that the prompt was still open when
    // app_icon_get got through.
    EXPECT_EQ(answered["secrets_get"], 0);
    // The lock must be released before the application is destroyed: reads cancelled on the way
    // out may still answer, and the responder takes this mutex. Destroying the application here,
    // not at the end of the scope, also matters because the mutex, condition and map were declared
    // later and would be destroyed before it.
    lock.unlock();
    // Quitting with the prompt open: the application ends.
    app.reset();
}

struct Case {
    const char* command;
    Json args;
    const char* error;  // exact rejection text
};

TEST_F(DispatcherTest, RejectsUnknownNamesAndBadArgumentsWithTheShellTexts) {
    // Names must match exactly, including case and spaces, so "microphone_stop " with its trailing
    // blank is unknown and leaves two blanks in the text. A missing key, a wrong type and a value
    // out of range each have their own wording. The integer 4294967296 is 2^32, one more than a
    // u32 can hold.
    const Case cases[] = {
        {"nope", Json::object(), "Command nope not found"},
        {"Microphone_start", Json::object(), "Command Microphone_start not found"},
        {"microphone_stop ", Json::object(), "Command microphone_stop  not found"},
        {"microphone_stop", Json::object(),
         "invalid args `keepWarm` for command `microphone_stop`: command microphone_stop missing "
         "required key keepWarm"},
        {"microphone_stop", Json{{"keepWarm", "yes"}},
         "invalid args `keepWarm` for command `microphone_stop`: invalid type: string \"yes\", "
         "expected a boolean"},
        {"microphone_start", Json{{"sampleRate", "16000"}},
         "invalid args `sampleRate` for command `microphone_start`: invalid type: string "
         "\"16000\", expected u32"},
        {"microphone_start", Json{{"sampleRate", -1}},
         "invalid args `sampleRate` for command `microphone_start`: invalid value: integer `-1`, "
         "expected u32"},
        {"microphone_start", Json{{"sampleRate", 4294967296}},
         "invalid args `sampleRate` for command `microphone_start`: invalid value: integer "
         "`4294967296`, expected u32"},
        // The optional label may be null or missing; the channel is read next.
        {"microphone_start", Json{{"sampleRate", 16000}, {"deviceLabel", nullptr}},
         "invalid args `channel` for command `microphone_start`: command microphone_start missing "
         "required key channel"},
        {"microphone_start", Json{{"sampleRate", 16000}, {"channel", 5}},
         "invalid args `channel` for command `microphone_start`: invalid type: integer `5`, "
         "expected a channel"},
        // Arguments are read in table order: the first failing one is reported.
        {"secrets_set", Json::object(),
         "invalid args `provider` for command `secrets_set`: command secrets_set missing required "
         "key provider"},
        {"app_icon_set", Json{{"variant", "Dark"}},
         "invalid args `variant` for command `app_icon_set`: unknown variant `Dark`, expected one "
         "of `dark`, `light`"},
        {"insertion_insert_at_cursor", Json{{"text", "hi"}, {"timeoutMs", 1.5}},
         "invalid args `timeoutMs` for command `insertion_insert_at_cursor`: invalid type: "
         "floating "
         "point `1.5`, expected u64"},
        {"insertion_insert_at_cursor", Json{{"text", "hi"}, {"unlessSecure", "yes"}},
         "invalid args `unlessSecure` for command `insertion_insert_at_cursor`: invalid type: "
         "string \"yes\", expected a boolean"},
    };
    for (const auto& c : cases) {
        Answer answer = call(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.command;
        EXPECT_EQ(answer.text, c.error) << c.command << " " << c.args.dump();
        // A refused call also gets exactly one answer, so the page is not left waiting.
        EXPECT_EQ(answer.count, 1) << c.command;
    }
}

// The icon, login and fingerprint commands, called by name, do their work:
// files appear and go in the user's folders, and the answers are the facts.
TEST_F(DispatcherTest, PeripheryCommandsDoTheirWork) {
    orvane::testing::TempDir home;
    const char* before = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string because the pointer from getenv may become invalid once setenv changes
    // the variable. The optional keeps a variable that was unset apart from one that was empty.
    std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    // The application was already built in SetUp, so this works only as long as the commands look
    // up the folder when they are called.
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    // Puts the reason of a failure into the compared text, so a failed command shows its error and
    // cannot match an expected answer.
    auto ok = [](const Answer& answer) {
        return answer.ok ? answer.text : "error: " + answer.text;
    };

    // Answers are JSON texts, hence the inner quotes. The folder is still empty, so this is the
    // default variant.
    EXPECT_EQ(ok(call("app_icon_get", Json::object())), "\"dark\"");
    EXPECT_EQ(ok(call("app_icon_set", {{"variant", "light"}})), "null");
    // The folder is named after the configured identifier. The content is compared byte for byte:
    // two blanks of indentation and no newline at the end.
    EXPECT_EQ(read_file(home.path() / "app.orvane.desktop" / "app-icon.json"),
              "{\n  \"variant\": \"light\"\n}");
    EXPECT_EQ(ok(call("app_icon_get", Json::object())), "\"light\"");

    const auto entry = home.path() / "autostart" / "orvane.desktop";
    EXPECT_EQ(ok(call("launch_is_enabled", Json::object())), "false");
    // Switching on writes the desktop entry, switching off deletes it, and the answer of
    // launch_is_enabled has to follow both changes.
    EXPECT_EQ(ok(call("launch_set", {{"enabled", true}})), "null");
    EXPECT_NE(read_file(entry).find("Exec="), std::string::npos);
    EXPECT_EQ(ok(call("launch_is_enabled", Json::object())), "true");
    EXPECT_EQ(ok(call("launch_set", {{"enabled", false}})), "null");
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(ok(call("launch_is_enabled", Json::object())), "false");

    // The machine id hashed by the system's own tool, the same at every call.
    std::string digest = orvane::testing::output_of(
        "printf %s \"$(tr -d '[:space:]' < /etc/machine-id)\" | sha256sum | cut -c1-64");
    // The 64 digits are followed by the newline that cut prints, which makes 65. The comparisons
    // below take the first 64 characters to leave it out.
    ASSERT_EQ(digest.size(), 65u) << digest;
    EXPECT_EQ(ok(call("fingerprint_get", Json::object())), "\"" + digest.substr(0, 64) + "\"");
    EXPECT_EQ(ok(call("fingerprint_get", Json::object())), "\"" + digest.substr(0, 64) + "\"");

    // The variable belongs to the process, so later tests must find it as it was, which includes
    // being unset.
    if (saved) {
        setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

TEST_F(DispatcherTest, EveryCommandAnswersExactlyOnce) {
    for (const auto& command : orvane::dispatcher::commands()) {
        // The empty object makes commands with required arguments answer with a rejection, while
        // the others really run. Both kinds must answer within the five seconds of call(), and
        // even a command without a result has a text to give, such as "null".
        Answer answer = call(std::string(command.name), Json::object());
        EXPECT_EQ(answer.count, 1) << command.name;
        EXPECT_FALSE(answer.text.empty()) << command.name;
    }
}

}  // namespace
