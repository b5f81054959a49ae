// Launch at login as an XDG autostart entry: the Exec quoting, the entry as
// GLib reads and starts it, and enable/query/disable through the commands.
#include "launch/launch.h"
#include "support/text_io.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "config.h"
#include "support/read_only.h"
#include "support/temp_dir.h"

namespace {

using orvane::testing::read_file;

namespace fs = std::filesystem;
using orvane::dispatcher::CallArgs;
using orvane::dispatcher::CommandError;
using orvane::shell::Json;

// The program of the entry's Exec line, split as GLib splits it to start it.
std::string exec_program(GDesktopAppInfo* info) {
    // Problems come back as texts instead of failing here, so the caller's comparison shows them
    // beside the expected path.
    int argc = 0;
    char** argv = nullptr;
    if (!g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), &argc, &argv, nullptr)) {
        return "unparsable Exec";
    }
    // Copied into a string before the argument array is freed on the next line.
    std::string program = argc == 1 ? argv[0] : "not one argument";
    g_strfreev(argv);
    return program;
}

fs::path self_exe() {
    // The link names the running test binary, which is the program that the launch code describes
    // when it runs inside this process.
    return fs::read_symlink("/proc/self/exe");
}

TEST(LaunchExec, QuotesByTheDesktopEntryRules) {
    struct Case {
        std::string arg;
        // Empty when the argument must be refused, as with a line break, a tab, DEL or a NUL byte.
        std::optional<std::string> quoted;
    };
    // Two rules act separately. Reserved characters put the whole argument in double quotes, and
    // inside them the quote, backtick, dollar and backslash get a backslash. A percent sign is
    // doubled with or without quotes, so /a/100% becomes /a/100%% and stays bare. The NUL row
    // passes its length of 8, since a plain literal would end at the NUL.
    const Case cases[] = {
        {"/usr/bin/orvane", "/usr/bin/orvane"},
        {"/opt/Orvane Beta/orvane", "\"/opt/Orvane Beta/orvane\""},
        {"/a/b\"c", "\"/a/b\\\"c\""},
        {"/a/it's", "\"/a/it's\""},
        {"/a/$HOME/`x`", "\"/a/\\$HOME/\\`x\\`\""},
        {"/a/back\\slash", "\"/a/back\\\\slash\""},
        {"/a/100%", "/a/100%%"},
        {"/a/100% sure", "\"/a/100%% sure\""},
        {"/a/x;y|z&w<>~*?#()", "\"/a/x;y|z&w<>~*?#()\""},
        {"/a/é", "/a/é"},
        {"/a/line\nbreak", std::nullopt},
        {"/a/tab\tstop", std::nullopt},
        {"/a/del\x7f", std::nullopt},
        {std::string("/a/nul\0x", 8), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orvane::launch::quote_exec_arg(c.arg), c.quoted) << c.arg;
    }
}

// A byte that is not valid UTF-8 turns into the three bytes of U+FFFD, while the valid bytes
// around it stay.
TEST(LaunchDescriptor, IsTheExecutableWithInvalidBytesReplaced) {
    EXPECT_EQ(orvane::launch::describe("/opt/Orvane.app/orvane").path, "/opt/Orvane.app/orvane");
    EXPECT_EQ(orvane::launch::describe("/opt/x\xff"
                                       "y")
                  .path,
              "/opt/x\xEF\xBF\xBDy");
    auto built = orvane::launch::build();
    // Stops the test if build returned its other alternative, because std::get would throw on it.
    ASSERT_TRUE(std::holds_alternative<orvane::launch::Descriptor>(built));
    EXPECT_EQ(std::get<orvane::launch::Descriptor>(built).path, self_exe().string());
}

// Writes the entry for an executable script at a path full of characters
// that need quoting, then lets GLib parse and start it.
TEST(LaunchEntry, ParsesAsADesktopEntryWhoseExecRunsTheProgram) {
    orvane::testing::TempDir dir;
    // One folder name that combines spaces, both kinds of quotes, a dollar, backticks, a backslash
    // and parentheses. A slip in quoting any of them changes the path that GLib reads back.
    fs::path program_dir = dir.path() / "Orvane \"Beta\" it's $HOME `id` back\\slash (x)";
    fs::create_directories(program_dir);
    fs::path program = program_dir / "orvane host";
    fs::path marker = dir.path() / "ran";
    {
        // The braces close the stream before the launch. That flushes the script, and Linux
        // refuses to execute a file that is still open for writing.
        std::ofstream script(program);
        // The script records the path it was started by and its argument count, so a path split at
        // a space would show in the marker file.
        script << "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$#\" > \"$ORVANE_LAUNCH_MARKER\"\n";
    }
    fs::permissions(program, fs::perms::owner_all);
    // The launched script inherits this variable and learns from it where to write.
    setenv("ORVANE_LAUNCH_MARKER", marker.c_str(), 1);

    fs::path entry = dir.path() / "autostart" / "orvane.desktop";
    // The autostart folder does not exist yet, so this also needs add_entry to create it. An empty
    // result means success.
    ASSERT_EQ(orvane::launch::add_entry(orvane::launch::describe(program), "Orvane", entry),
              std::nullopt);
    // Only the owner may read or write the entry, and nobody may execute it.
    EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << read_file(entry);
    EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "Orvane");
    EXPECT_FALSE(g_desktop_app_info_get_is_hidden(info));
    EXPECT_EQ(exec_program(info), program.string());

    GPid pid = 0;
    GError* error = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD keeps the script a direct child that this test can wait for. The
    // callback captures nothing, as a C function pointer requires, and stores the process id
    // through the data pointer.
    gboolean launched = g_desktop_app_info_launch_uris_as_manager(
        info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
        [](GDesktopAppInfo*, GPid pid, gpointer data) { *static_cast<GPid*>(data) = pid; }, &pid,
        &error);
    ASSERT_TRUE(launched) << (error ? error->message : "");
    // Checked before the wait because waitpid gives zero and negative ids another meaning: they
    // select a group of children or any child.
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The whole path arrived as the program name and no arguments followed it, so the quoting
    // survived a real start.
    EXPECT_EQ(read_file(marker), program.string() + "|0");
    g_object_unref(info);
}

TEST(LaunchEntry, RefusesMissingRelativeAndControlCharacterPaths) {
    orvane::testing::TempDir dir;
    fs::path entry = dir.path() / "autostart" / "orvane.desktop";
    auto add = [&](const fs::path& path) {
        return orvane::launch::add_entry(orvane::launch::describe(path), "Orvane", entry);
    };
    EXPECT_EQ(add(dir.path() / "absent"),
              "app path doesn't exist: " + (dir.path() / "absent").string());

    fs::path cwd = fs::current_path();
    std::ofstream(dir.path() / "relative") << "";
    // With the folder as working directory the relative name does exist, so it is refused for
    // being relative and not for being absent. The directory belongs to the whole process, hence
    // the restore two lines down.
    fs::current_path(dir.path());
    EXPECT_EQ(add("relative"), "app path is not absolute: relative");
    fs::current_path(cwd);

    // The file is really created, so the existence check passes and the line break is what gets
    // refused.
    fs::path odd = dir.path() / "line\nbreak";
    std::ofstream(odd) << "";
    EXPECT_EQ(add(odd), "app path contains a control character");
    // quote_exec_arg can double a percent sign, yet add_entry refuses a program path that contains
    // one.
    fs::path percent = dir.path() / "100%";
    std::ofstream(percent) << "";
    EXPECT_EQ(add(percent), "app path contains a percent sign");
    // Holds for all the refusals above: none of them left an entry behind.
    EXPECT_FALSE(fs::exists(entry));
}

TEST(LaunchEntry, QueryTellsTheProgramsOwnEntryFromTheUsers) {
    using orvane::launch::Entry;
    orvane::testing::TempDir dir;
    fs::path entry = dir.path() / "orvane.desktop";
    const auto item = orvane::launch::describe("/usr/bin/orvane");
    const std::string head =
        "[Desktop Entry]\nType=Application\nName=Orvane\nExec=/usr/bin/orvane\n";
    struct Case {
        std::string content;
        Entry read;
    };
    // In a [Desktop Entry] group, the marker set to true makes the entry the program's own.
    // Hidden=true or the GNOME key set to false then makes it Disabled, while a Hidden value that
    // is no boolean does not. Without the marker, only the exact older form with the same Exec
    // counts: one added Comment line, or another program in Exec, makes it the user's. A marker in
    // another group has no effect.
    const Case cases[] = {
        {head + "X-Orvane-Autostart=true\n", Entry::Enabled},
        {head + "Hidden=false\nX-Orvane-Autostart=true\n", Entry::Enabled},
        {head + "Hidden=true\nX-Orvane-Autostart=true\n", Entry::Disabled},
        {head + "X-GNOME-Autostart-enabled=false\nX-Orvane-Autostart=true\n", Entry::Disabled},
        {head + "X-GNOME-Autostart-enabled=true\nX-Orvane-Autostart=true\n", Entry::Enabled},
        {"[Desktop Entry]\nHidden=maybe\nX-Orvane-Autostart=true\n", Entry::Enabled},
        // What earlier versions wrote, before they marked their entry.
        {head + "Terminal=false\nHidden=false\n", Entry::Enabled},
        {"[Desktop Entry]\nType=Application\nName=Orvane\nExec=/usr/bin/other\nTerminal=false\n"
         "Hidden=false\n",
         Entry::Users},
        {head + "Terminal=false\nHidden=false\nComment=mine\n", Entry::Users},
        {head, Entry::Users},
        {head + "X-Orvane-Autostart=false\n", Entry::Users},
        {"[Other]\nName=Orvane\nX-Orvane-Autostart=true\n", Entry::Users},
        {"not a key file", Entry::Users},
        {"", Entry::Users},
    };
    EXPECT_EQ(orvane::launch::query_entry(item, "Orvane", entry), Entry::Absent);
    for (const auto& c : cases) {
        // The temporary stream replaces the old content and closes at the end of the statement, so
        // the query reads the complete file.
        std::ofstream(entry) << c.content;
        EXPECT_EQ(orvane::launch::query_entry(item, "Orvane", entry), c.read) << c.content;
    }
    // A link to an entry of the program's own is the user's doing.
    fs::path target = dir.path() / "target.desktop";
    std::ofstream(target) << head + "X-Orvane-Autostart=true\n";
    // The last case's file has to go first, because create_symlink fails when the name is taken.
    fs::remove(entry);
    fs::create_symlink(target, entry);
    EXPECT_EQ(orvane::launch::query_entry(item, "Orvane", entry), Entry::Users);
    // Removal is refused with the text for a user's entry, and the link itself must survive.
    EXPECT_EQ(orvane::launch::remove_entry(item, "Orvane", entry),
              orvane::launch::users_entry_text(entry));
    EXPECT_TRUE(fs::is_symlink(entry));
}

class LaunchCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // Points the configuration folder at this test's own temporary directory, so the commands
        // work on entry() and not on the real autostart folder of whoever runs the tests.
        setenv("XDG_CONFIG_HOME", home_.path().c_str(), 1);
        app_ = orvane::shell::Builder().build(orvane::run::inner());
    }

    // Calls the command function directly, without a lookup by name or a responder, so a
    // CommandError reaches the caller as an exception.
    Json call(Json (*body)(orvane::shell::App&, const CallArgs&), Json args = Json::object()) {
        orvane::shell::Invocation invocation;
        invocation.args = std::move(args);
        return body(*app_, CallArgs(*app_, invocation));
    }

    // Only CommandError is turned into text. A command that succeeds gives "no failure", which
    // then shows up in the failed comparison.
    std::string failure(Json (*body)(orvane::shell::App&, const CallArgs&), Json args) {
        try {
            call(body, std::move(args));
        } catch (const CommandError& e) {
            return e.what();
        }
        return "no failure";
    }

    fs::path entry() const { return home_.path() / "autostart" / "orvane.desktop"; }

    // Declared before app_, so it is destroyed after it and the folder outlasts the app.
    orvane::testing::TempDir home_;
    std::unique_ptr<orvane::shell::App> app_;
};

TEST_F(LaunchCommands, EnableQueryDisableQuery) {
    using orvane::launch::command_is_enabled;
    using orvane::launch::command_set;
    EXPECT_EQ(call(command_is_enabled), false);
    // A successful set answers with JSON null.
    EXPECT_EQ(call(command_set, {{"enabled", true}}), nullptr);
    EXPECT_EQ(call(command_is_enabled), true);
    // Enabling again rewrites the entry.
    EXPECT_EQ(call(command_set, {{"enabled", true}}), nullptr);
    EXPECT_EQ(call(command_is_enabled), true);

    // GLib reads the file back as a desktop would. The program it names is the test binary,
    // because the command describes the running executable.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry().c_str());
    ASSERT_NE(info, nullptr) << read_file(entry());
    EXPECT_EQ(exec_program(info), self_exe().string());
    EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "Orvane");
    g_object_unref(info);

    EXPECT_EQ(call(command_set, {{"enabled", false}}), nullptr);
    // Switching off deletes the file; it does not leave an entry with Hidden=true behind.
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(call(command_is_enabled), false);
    // Disabling what is not there is not an error.
    EXPECT_EQ(call(command_set, {{"enabled", false}}), nullptr);
    // Nothing but the entry was ever written there.
    EXPECT_TRUE(fs::is_empty(entry().parent_path()));
}

// Files in the autostart folder that the program did not write: each is left
// byte for byte as it is, never read as the program's own, and both commands
// say that the switch cannot change it.
TEST_F(LaunchCommands, TheUsersOwnEntryIsLeftAsItIs) {
    using orvane::launch::command_is_enabled;
    using orvane::launch::command_set;
    const std::string own = self_exe().string();
    // Each text fails to be the program's own for a different reason: another program, an extra
    // argument, an extra key in the older form, and content that is no key file at all.
    const std::string files[] = {
        "[Desktop Entry]\nType=Application\nName=My own launcher\n"
        "Exec=/usr/local/bin/orvane-wrapper --quiet\n",
        "[Desktop Entry]\nType=Application\nName=Orvane\nExec=" + own + " --minimized\n",
        "[Desktop Entry]\nType=Application\nName=Orvane\nExec=" + own +
            "\nTerminal=false\nHidden=false\nComment=mine\n",
        "not a desktop entry",
    };
    // The tail that the three commands share; each puts its own prefix before it.
    const std::string cannot =
        "the user's own autostart entry is left as it is: " + entry().string();
    for (const auto& content : files) {
        SCOPED_TRACE(content);
        fs::create_directories(entry().parent_path());
        std::ofstream(entry()) << content;
        EXPECT_EQ(failure(command_is_enabled, Json::object()), "is_enabled: " + cannot);
        EXPECT_EQ(failure(command_set, {{"enabled", false}}), "disable: " + cannot);
        // Read after the disable and again after the enable, so a changed file points to the
        // command that changed it.
        EXPECT_EQ(read_file(entry()), content);
        EXPECT_EQ(failure(command_set, {{"enabled", true}}), "enable: " + cannot);
        EXPECT_EQ(read_file(entry()), content);
    }
}

// The program's own entry, switched off by the desktop's own keys, reads as
// off, as the desktop will not start it; switching on writes it afresh.
TEST_F(LaunchCommands, OwnEntryTheDesktopWouldNotStartReadsAsOff) {
    using orvane::launch::command_is_enabled;
    using orvane::launch::command_set;
    const char* switches[] = {"Hidden=true", "X-GNOME-Autostart-enabled=false"};
    for (const char* line : switches) {
        SCOPED_TRACE(line);
        ASSERT_EQ(call(command_set, {{"enabled", true}}), nullptr);
        // Kept for two uses: the switch line is added to it, and the rewritten file must match it
        // at the end.
        std::string written = read_file(entry());
        std::ofstream(entry()) << written << line << "\n";
        // GLib still loads the file, so the off state below comes from the added key and not from
        // a broken entry.
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry().c_str());
        ASSERT_NE(info, nullptr);
        g_object_unref(info);
        EXPECT_EQ(call(command_is_enabled), false);
        ASSERT_EQ(call(command_set, {{"enabled", true}}), nullptr);
        EXPECT_EQ(call(command_is_enabled), true);
        // Equal byte for byte, so enabling dropped the added line and did not add a second key to
        // override it.
        EXPECT_EQ(read_file(entry()), written);
    }
}

// An entry written by earlier versions, before the program marked its own,
// is still the program's: it reads as on and switching off removes it.
TEST_F(LaunchCommands, EntryOfAnEarlierVersionIsStillTheProgramsOwn) {
    using orvane::launch::command_is_enabled;
    using orvane::launch::command_set;
    fs::create_directories(entry().parent_path());
    // Has no marker line, so it is recognised by its exact form alone. Going through
    // quote_exec_arg keeps the Exec line in the expected form even when the test binary's path
    // contains a space.
    std::ofstream(entry()) << "[Desktop Entry]\nType=Application\nName=Orvane\nExec="
                           << *orvane::launch::quote_exec_arg(self_exe().string())
                           << "\nTerminal=false\nHidden=false\n";
    EXPECT_EQ(call(command_is_enabled), true);
    EXPECT_EQ(call(command_set, {{"enabled", false}}), nullptr);
    EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(LaunchCommands, FailuresCarryTheirPrefixes) {
    using orvane::launch::command_set;
    // The autostart directory cannot be created: a file stands in the way.
    std::ofstream(home_.path() / "autostart") << "";
    std::string enable = failure(command_set, {{"enabled", true}});
    // Only the prefix is compared here; the rest of the message is printed if the check fails.
    EXPECT_TRUE(enable.starts_with("enable: ")) << enable;
    // With a plain file where the folder should be, the query reports off and does not fail.
    EXPECT_EQ(call(orvane::launch::command_is_enabled), false);

    // The program's own entry cannot be removed: the folder is read-only.
    fs::remove(home_.path() / "autostart");
    // Needs the blocking file removed just above, and leaves a real entry for the child to fail
    // on.
    ASSERT_EQ(call(command_set, {{"enabled", true}}), nullptr);
    // The child makes the folder read-only and tries to disable. It reports through its exit
    // status, since a failed expectation there would not reach the parent: 0 for the expected
    // text, 1 for any other, 2 if the folder could not be made read-only.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!orvane::testing::make_read_only_here(entry().parent_path())) {
            // _exit skips destructors and exit handlers, so the child neither deletes the
            // temporary home that the parent still uses nor runs on into the other tests.
            _exit(2);
        }
        _exit(failure(command_set, {{"enabled", false}}) == "disable: Read-only file system" ? 0
                                                                                             : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The failed removal must leave the entry in place, as seen from the parent.
    EXPECT_TRUE(fs::exists(entry()));
}

}  // namespace
