// Saving through the save dialog: the dialog's request as the page gives it,
// and the write that only a path the dialog returned to the same window allows,
// once. The dialog itself is a stand-in here; the desktop test drives the real one.
#include "shell/save_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "config.h"
#include "shell/main_thread.h"
#include "support/temp_dir.h"
#include "support/text_io.h"

namespace {

namespace fs = std::filesystem;
using orvane::shell::Json;
using orvane::shell::SaveRequest;

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller goes on.
void put(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// What a command's responder delivered. The answered flag keeps a call that got no reply apart
// from one that was refused, since ok is false in both.
struct Answer {
    bool answered = false;
    bool ok = false;
    std::string text;
};

// Builds an App holding only the save dialog service, with a chooser that answers from choice_.
// Tests set choice_, call save() to obtain permission for a path, then write() to use it, both
// through the App's normal invoke route.
class SaveDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Operations that need the main loop run inline on the test's thread.
        orvane::shell::mark_main_thread();
        orvane::shell::Builder builder;
        builder.service("file dialogs", [this](orvane::shell::App& app) {
            orvane::shell::install_save_dialog(
                app, [this](GtkWidget*, const SaveRequest& request, auto done) {
                    // The request is kept for the test to inspect, and done is called before the
                    // chooser returns. That is why call() can expect its answer as soon as invoke
                    // comes back.
                    requests_.push_back(request);
                    done(choice_);
                });
        });
        app_ = builder.build(orvane::run::inner());
    }

    // Sends one command as a page in the given window would and returns the reply. The window
    // matters, because permission to write belongs to the window that opened the dialog.
    Answer call(const std::string& window, const std::string& command, Json args) {
        // Shared with the responder's lambda, so a reply arriving after this function has returned
        // would still write to a live object.
        auto answer = std::make_shared<Answer>();
        orvane::shell::Invocation invocation;
        // For example, "dialog|save" is sent as "plugin:dialog|save".
        invocation.command = "plugin:" + command;
        invocation.args = std::move(args);
        invocation.window = window;
        invocation.responder =
            std::make_shared<orvane::shell::Responder>([answer](bool ok, std::string text) {
                answer->answered = true;
                answer->ok = ok;
                answer->text = std::move(text);
            });
        app_->invoke(std::move(invocation));
        EXPECT_TRUE(answer->answered) << command;
        return *answer;
    }

    // Opens the dialog with fixed arguments. What comes back depends only on choice_, not on the
    // suggested name.
    Answer save(const std::string& window = "main") {
        return call(window, "dialog|save",
                    {{"defaultPath", "meeting-point-2026-03-03.md"},
                     {"filters", Json::array({{{"name", "Markdown"}, {"extensions", {"md"}}}})}});
    }

    Answer write(const std::string& window, const fs::path& path, const std::string& text) {
        return call(window, "fs|write_text_file", {{"path", path.string()}, {"contents", text}});
    }

    orvane::testing::TempDir dir_;
    std::optional<std::string> choice_;
    std::vector<SaveRequest> requests_;
    // Declared last so that it is destroyed first: the chooser inside it uses requests_ and
    // choice_ through this.
    std::unique_ptr<orvane::shell::App> app_;
};

TEST_F(SaveDialogTest, ThePathTheDialogReturnedIsWrittenOnce) {
    fs::path chosen = dir_.path() / "notes.md";
    choice_ = chosen.string();
    Answer saved = save();
    ASSERT_TRUE(saved.ok) << saved.text;
    // The reply is JSON text, so the path arrives quoted and has to be parsed before comparing.
    EXPECT_EQ(Json::parse(saved.text), chosen.string());
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].current_name, "meeting-point-2026-03-03.md");
    // The default path was a bare file name, which gives a name to suggest but no folder to open.
    EXPECT_EQ(requests_[0].current_folder, std::nullopt);
    ASSERT_EQ(requests_[0].filters.size(), 1u);
    EXPECT_EQ(requests_[0].filters[0].name, "Markdown");
    EXPECT_EQ(requests_[0].filters[0].extensions, std::vector<std::string>{"md"});

    Answer written = write("main", chosen, "# Point\n\n**Ada** — bonjour é\n");
    ASSERT_TRUE(written.ok) << written.text;
    EXPECT_EQ(orvane::testing::read_file(chosen), "# Point\n\n**Ada** — bonjour é\n");

    // A second write needs a second dialog.
    Answer again = write("main", chosen, "overwritten");
    EXPECT_FALSE(again.ok);
    EXPECT_NE(again.text.find("was not chosen in the save dialog"), std::string::npos)
        << again.text;
    EXPECT_EQ(orvane::testing::read_file(chosen), "# Point\n\n**Ada** — bonjour é\n");
}

TEST_F(SaveDialogTest, AnyOtherPathIsRefusedAndNothingIsWritten) {
    fs::path chosen = dir_.path() / "notes.md";
    choice_ = chosen.string();
    ASSERT_TRUE(save().ok);
    // Permission goes by the path exactly as the dialog spelled it. Two of these lead to the
    // chosen file and are refused all the same.
    const fs::path others[] = {
        dir_.path() / "other.md",
        dir_.path() / "." / "notes.md",  // the same file, spelled differently
        dir_.path() / "sub" / ".." / "notes.md",
        fs::path("notes.md"),
    };
    for (const auto& other : others) {
        Answer refused = write("main", other, "x");
        EXPECT_FALSE(refused.ok) << other;
    }
    EXPECT_FALSE(fs::exists(dir_.path() / "other.md"));
    EXPECT_FALSE(fs::exists(chosen));
    // The island window never opened a dialog: the main window's choice is not its.
    EXPECT_FALSE(write("island", chosen, "x").ok);
    EXPECT_FALSE(fs::exists(chosen));
    // Refusals do not use up the permission: after four other paths and one other window, the
    // right window can still write the chosen path.
    EXPECT_TRUE(write("main", chosen, "kept").ok);
}

TEST_F(SaveDialogTest, ACancelledDialogAnswersNullAndAllowsNothing) {
    choice_ = std::nullopt;
    Answer cancelled = save();
    ASSERT_TRUE(cancelled.ok);
    // Cancelling is a successful call whose result is JSON null, so the page must test the value
    // and not wait for an error.
    EXPECT_EQ(cancelled.text, "null");
    EXPECT_FALSE(write("main", dir_.path() / "notes.md", "x").ok);
}

TEST_F(SaveDialogTest, AFailedWriteIsReportedWithTheSystemsReason) {
    // The folder does not exist, so the dialog's choice is accepted and only the write itself
    // fails.
    fs::path chosen = dir_.path() / "missing-folder" / "notes.md";
    choice_ = chosen.string();
    ASSERT_TRUE(save().ok);
    Answer failed = write("main", chosen, "x");
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.text.starts_with("fs|write_text_file: ")) << failed.text;
}

TEST_F(SaveDialogTest, AReplacedFileKeepsItsModeAndALinkStillPointsAtItsFile) {
    // A private file stays private.
    fs::path private_file = dir_.path() / "private.md";
    put(private_file, "old");
    // Mode 0600 is set by hand because a file newly created in its place would otherwise take its
    // mode from the umask.
    fs::permissions(private_file, fs::perms::owner_read | fs::perms::owner_write);
    choice_ = private_file.string();
    ASSERT_TRUE(save().ok);
    Answer written = write("main", private_file, "new");
    ASSERT_TRUE(written.ok) << written.text;
    EXPECT_EQ(orvane::testing::read_file(private_file), "new");
    EXPECT_EQ(fs::status(private_file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A relative link, through a second link, is followed to the file it names.
    fs::create_directory(dir_.path() / "notes");
    fs::path real = dir_.path() / "notes" / "real.md";
    put(real, "old");
    // Mode 0640 differs from the 0600 used above, so a writer that applied one fixed mode to
    // everything would fail one of the two checks.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A relative target is resolved from the folder holding the link, not from the working
    // directory, so this one leads to notes/real.md under dir_.
    fs::create_symlink("notes/real.md", dir_.path() / "inner.md");
    fs::path link = dir_.path() / "link.md";
    fs::create_symlink(dir_.path() / "inner.md", link);
    choice_ = link.string();
    ASSERT_TRUE(save().ok);
    written = write("main", link, "through the link");
    ASSERT_TRUE(written.ok) << written.text;
    // Renaming a new file over the link's own path would have replaced the link with a regular
    // file and left real.md unchanged.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(dir_.path() / "inner.md"));
    EXPECT_EQ(orvane::testing::read_file(real), "through the link");
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Nothing is left beside the files.
    size_t entries = 0;
    // A leftover temporary adds 100 instead of 1, so it shows in the total: one of them would give
    // 105.
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
        entries += entry.path().filename().string().starts_with(".orvane-save") ? 100 : 1;
    }
    // The five are private.md, the notes folder, real.md inside it, inner.md and link.md.
    EXPECT_EQ(entries, 5u);
}

TEST_F(SaveDialogTest, ALinkToAFolderIsRefused) {
    fs::create_directory(dir_.path() / "folder");
    fs::path link = dir_.path() / "folder-link.md";
    fs::create_symlink(dir_.path() / "folder", link);
    choice_ = link.string();
    ASSERT_TRUE(save().ok);
    Answer refused = write("main", link, "x");
    EXPECT_FALSE(refused.ok);
    // The dialog did return this path, so the refusal comes from what the link leads to, not from
    // a lack of permission.
    EXPECT_NE(refused.text.find("not a regular file"), std::string::npos) << refused.text;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_empty(dir_.path() / "folder"));
}

TEST(SaveRequest, ReadsTheDefaultPathAndRefusesPatternsInExtensions) {
    // The default path is split at its last slash: what follows becomes the suggested name, what
    // precedes it the folder to open.
    auto request = orvane::shell::parse_save_request(
        {{"defaultPath", "/home/ada/Documents/x.txt"},
         {"filters", Json::array({{{"name", "Text"}, {"extensions", {"txt"}}}})}});
    EXPECT_EQ(request.current_name, "x.txt");
    EXPECT_EQ(request.current_folder, "/home/ada/Documents");
    // Both keys may be missing; an empty object is a valid request with no suggested name.
    EXPECT_EQ(orvane::shell::parse_save_request(Json::object()).current_name, "");

    // In order: arguments that are not an object, a path that is not a string, filters that are
    // not a list, a wildcard, a separator inside an extension, and a filter without extensions.
    const Json bad[] = {
        Json::array(),
        {{"defaultPath", 3}},
        {{"filters", "md"}},
        {{"filters", Json::array({{{"name", "All"}, {"extensions", {"*"}}}})}},
        {{"filters", Json::array({{{"name", "x"}, {"extensions", {"md;rm"}}}})}},
        {{"filters", Json::array({{{"name", "x"}}})}},
    };
    for (const auto& args : bad) {
        EXPECT_THROW(orvane::shell::parse_save_request(args), std::invalid_argument) << args;
    }
}

}  // namespace
