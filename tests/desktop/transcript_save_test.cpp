// Saving a meeting transcript as a user does, on the test desktop: the transcript screen
// against the fake back-end, Export → "Save .md", the real save dialog driven with the
// keyboard through XTest, and the file read back. The host then refuses any other path, and
// a second write to the same one. Saving over a file keeps its mode, and over a link writes
// the file the link names. GTK's overwrite question is drawn, also while a slow disk syncs
// the page's journal.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/app_main.h"
#include "support/temp_dir.h"
#include "support/text_io.h"
#include "support/webview.h"

// Last: the X11 headers define macros (None, Status) that clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;
using orvane::testing::backend_url;
using orvane::testing::js_text;
using orvane::testing::main_view;
using orvane::testing::page_holds;
using orvane::testing::run_js;
using orvane::testing::run_to_completion;
using orvane::testing::spin_until;
using orvane::testing::wait_loaded;

// A slow disk for this process: while set, every fsync of the program's own files first waits
// this long, as a loaded disk's journal commit does.
std::atomic<int> g_fsync_wait_ms{0};

extern "C" int fsync(int fd) {
    using Real = int (*)(int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fsync"));
    if (int wait = g_fsync_wait_ms.load(); wait > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
    return real(fd);
}

namespace {

// The save dialog this process shows, once it is on screen and has the keyboard.
GtkWindow* active_file_chooser() {
    GtkWindow* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)) &&
            gtk_window_is_active(window)) {
            found = window;
        }
    }
    g_list_free(toplevels);
    return found;
}

// Opens the Export menu and picks `item` the way a pointer does.
std::string choose_export(const std::string& item) {
    return run_js(main_view(), R"(
        const byText = (selector, text) =>
          [...document.querySelectorAll(selector)].find((el) => el.textContent.trim() === text);
        const trigger = byText('button', 'Export');
        if (!trigger) return 'no Export button';
        trigger.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, pointerType: 'mouse' }));
        for (let i = 0; i < 200 && !byText('[role=menuitem]', )" +
                                   js_text(item) + R"(); i++) {
          await new Promise((r) => setTimeout(r, 25));
        }
        const entry = byText('[role=menuitem]', )" +
                                   js_text(item) + R"();
        if (!entry) return 'no menu item';
        entry.click();
        return 'ok';
    )");
}

const char* kSignInAndOpen = R"(
    const answer = await window.__ORVANE_INTERNALS__.invoke('plugin:http|fetch', {
      url: backend + '/api/auth/sign-in/email', method: 'POST',
      headers: [['content-type', 'application/json']],
      body: JSON.stringify({ email: 'ada@example.test', password: 'correct horse battery' }),
    });
    localStorage.setItem('orvane:lang', 'en');
    location.hash = '#/transcripts/cap-weekly';
    setTimeout(() => location.reload(), 0);
    return answer.status;
)";

TEST(TranscriptSave, TheRealSaveDialogChoosesWhereTheTranscriptIsWritten) {
    ASSERT_TRUE(wait_loaded(main_view()));
    ASSERT_EQ(
        run_js(main_view(), "const backend = " + js_text(backend_url()) + ";" + kSignInAndOpen),
        "200");
    ASSERT_TRUE(
        spin_until([] { return page_holds("Point hebdo — Équipe"); }, std::chrono::seconds(60)));

    orvane::testing::TempDir dir;
    const fs::path target = dir.path() / "weekly notes.md";
    ASSERT_EQ(choose_export("Save .md"), "\"ok\"");
    GtkWindow* chooser = nullptr;
    ASSERT_TRUE(spin_until([&] { return (chooser = active_file_chooser()) != nullptr; },
                           std::chrono::seconds(30)));
    // The proposed name is the transcript's file name.
    gchar* proposed = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
    EXPECT_STREQ(proposed, "meeting-point-hebdo-equipe-2026-03-03.md");
    g_free(proposed);

    // The name field has the keyboard: replace its text with a full path and confirm.
    ASSERT_TRUE(run_to_completion({"xdotool", "key", "--clearmodifiers", "ctrl+a"}));
    ASSERT_TRUE(run_to_completion({"xdotool", "type", "--delay", "15", "--", target.string()}));
    ASSERT_TRUE(run_to_completion({"xdotool", "key", "Return"}));

    ASSERT_TRUE(
        spin_until([] { return page_holds("Transcript saved"); }, std::chrono::seconds(30)));
    ASSERT_TRUE(fs::exists(target));
    std::string saved = orvane::testing::read_file(target);
    EXPECT_TRUE(saved.starts_with("---\ntitle: \"Point hebdo — Équipe\"\n")) << saved;
    EXPECT_NE(saved.find("\n\n_Mic muted · 1:00–1:15_\n\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("**Speaker 1** — Back \\*again\\* with\\_notes"), std::string::npos)
        << saved;
    EXPECT_NE(saved.find("**Ada** — Bonjour à tous"), std::string::npos) << saved;

    // The page may not write there again, nor anywhere the dialog did not return.
    for (const fs::path& path : {target, dir.path() / "other.md"}) {
        std::string refused = run_js(
            main_view(),
            "try { await window.__ORVANE_INTERNALS__.invoke('plugin:fs|write_text_file', {path: " +
                js_text(path.string()) +
                ", contents: 'x'}); return 'written'; } catch (e) { return String(e); }");
        EXPECT_NE(refused.find("was not chosen in the save dialog"), std::string::npos) << refused;
    }
    EXPECT_EQ(orvane::testing::read_file(target), saved);
    EXPECT_FALSE(fs::exists(dir.path() / "other.md"));
}

// Export → "Save .md", and `path` typed into the real dialog's name field.
void type_save_path(const fs::path& path) {
    ASSERT_EQ(choose_export("Save .md"), "\"ok\"");
    ASSERT_TRUE(
        spin_until([] { return active_file_chooser() != nullptr; }, std::chrono::seconds(30)));
    ASSERT_TRUE(run_to_completion({"xdotool", "key", "--clearmodifiers", "ctrl+a"}));
    ASSERT_TRUE(run_to_completion({"xdotool", "type", "--delay", "15", "--", path.string()}));
}

// Export → "Save .md", the path typed into the real dialog, and "Replace" answered by keyboard
// in the overwrite question. That question runs a nested main loop from inside this test's own
// loop turn, so the keys that answer it are sent by a process started beforehand; Escape
// follows in case the question was not answered, so that a failure cannot hang the test.
void save_over(const fs::path& path) {
    type_save_path(path);
    ASSERT_TRUE(run_to_completion(
        {"sh", "-c",
         "xdotool key Return; sleep 2; xdotool key --clearmodifiers alt+r; sleep 4; "
         "xdotool key Escape"}));
}

TEST(TranscriptSave, SavingOverAFileKeepsItsModeAndWritesThroughALink) {
    ASSERT_TRUE(spin_until([] { return page_holds("Point hebdo — Équipe"); }));
    orvane::testing::TempDir dir;
    const auto private_mode = fs::perms::owner_read | fs::perms::owner_write;

    // A private file stays private once replaced.
    const fs::path private_file = dir.path() / "private.md";
    std::ofstream(private_file) << "old";
    fs::permissions(private_file, private_mode);
    save_over(private_file);
    ASSERT_TRUE(spin_until([&] { return orvane::testing::read_file(private_file) != "old"; },
                           std::chrono::seconds(30)));
    EXPECT_TRUE(orvane::testing::read_file(private_file).starts_with("---\ntitle: "));
    EXPECT_EQ(fs::status(private_file).permissions() & fs::perms::all, private_mode);

    // A link chosen in the dialog stays a link; the file it names gets the transcript.
    fs::create_directory(dir.path() / "notes");
    const fs::path real = dir.path() / "notes" / "real.md";
    std::ofstream(real) << "old";
    fs::permissions(real, private_mode | fs::perms::group_read);
    const fs::path link = dir.path() / "link.md";
    fs::create_symlink("notes/real.md", link);
    save_over(link);
    ASSERT_TRUE(spin_until([&] { return orvane::testing::read_file(real) != "old"; },
                           std::chrono::seconds(30)));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), fs::path("notes/real.md"));
    EXPECT_TRUE(orvane::testing::read_file(real).starts_with("---\ntitle: "));
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              private_mode | fs::perms::group_read);
    EXPECT_FALSE(page_holds("Could not save transcript"));
}

// The overwrite question GTK asks on screen, once it is shown.
GtkWidget* shown_replace_question() {
    GtkWidget* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        auto* widget = GTK_WIDGET(item->data);
        if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_mapped(widget)) {
            found = widget;
        }
    }
    g_list_free(toplevels);
    return found;
}

// What the X server shows of `widget`'s own area: the pixels a user sees.
struct Shown {
    int dark = 0;  // pixels far darker than the area's most common colour
    int total = 0;
    double background = 0;  // luminance (0–1) of the most common colour
};

Shown shown_pixels(GtkWidget* widget) {
    Shown shown;
    // Read from the root window, at the widget's place on the screen: what the display shows,
    // whether or not a compositing manager draws the windows.
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    GtkAllocation area;
    gtk_widget_get_allocation(widget, &area);
    int x = 0, y = 0, origin_x = 0, origin_y = 0;
    gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &origin_x, &origin_y);
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), origin_x + x,
                                                   origin_y + y, area.width, area.height);
    if (const char* dir = std::getenv("ORVANE_TEST_SHOTS"); dir != nullptr && pixels != nullptr) {
        fs::create_directories(dir);
        gdk_pixbuf_save(pixels, (fs::path(dir) / "replace-question.png").c_str(), "png", nullptr,
                        nullptr);
    }
    if (pixels == nullptr) {
        return shown;
    }
    const int channels = gdk_pixbuf_get_n_channels(pixels);
    const int stride = gdk_pixbuf_get_rowstride(pixels);
    const guchar* data = gdk_pixbuf_read_pixels(pixels);
    std::vector<double> luminance;
    std::map<int, int> counts;
    for (int row = 0; row < gdk_pixbuf_get_height(pixels); ++row) {
        for (int column = 0; column < gdk_pixbuf_get_width(pixels); ++column) {
            const guchar* p = data + row * stride + column * channels;
            double l = (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255.0;
            luminance.push_back(l);
            ++counts[static_cast<int>(l * 20)];
        }
    }
    g_object_unref(pixels);
    int common = 0;
    for (const auto& [bucket, count] : counts) {
        if (count > counts[common]) {
            common = bucket;
        }
    }
    shown.background = common / 20.0;
    shown.total = static_cast<int>(luminance.size());
    for (double l : luminance) {
        shown.dark += l < shown.background - 0.35 ? 1 : 0;
    }
    return shown;
}

// The first label of `widget` whose text starts with `prefix`.
GtkWidget* label_starting(GtkWidget* widget, const std::string& prefix) {
    if (GTK_IS_LABEL(widget) && gtk_widget_get_mapped(widget) &&
        std::string(gtk_label_get_text(GTK_LABEL(widget))).starts_with(prefix)) {
        return widget;
    }
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* item = children; item != nullptr && found == nullptr; item = item->next) {
            found = label_starting(GTK_WIDGET(item->data), prefix);
        }
        g_list_free(children);
    }
    return found;
}

// What the question shows at one moment: its window and its text.
struct QuestionLook {
    Shown window, text;

    bool drawn() const { return window.background > 0.5 && text.dark > 30; }
};

QuestionLook look_at(GtkWidget* question) {
    GtkWidget* text = label_starting(question, "A file named");
    return {shown_pixels(question), text == nullptr ? Shown{} : shown_pixels(text)};
}

// A plain window laid over `question`'s whole frame, above it, for as long as it lives.
GtkWidget* cover_over(GtkWidget* question) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gtk_widget_get_window(question), &frame);
    GtkWidget* cover = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_move(GTK_WINDOW(cover), frame.x, frame.y);
    gtk_window_set_default_size(GTK_WINDOW(cover), frame.width, frame.height);
    gtk_widget_show(cover);
    return cover;
}

// Saving over a file asks first; the question is drawn: its window is the theme's light
// background, never solid black, and the pixels of its text are on screen. It stays drawn:
// once something has lain over it and gone, it draws itself again, as a window that has
// stopped drawing would not. The question runs a nested main loop, so it is looked at from a
// timer that runs inside that loop, and answered there once read.
TEST(TranscriptSave, TheReplaceQuestionIsDrawnWithItsText) {
    ASSERT_TRUE(spin_until([] { return page_holds("Point hebdo — Équipe"); }));
    orvane::testing::TempDir dir;
    const fs::path existing = dir.path() / "existing.md";
    std::ofstream(existing) << "old";

    enum class Step { Waiting, Shown, Covered, Uncovered, Answered };
    struct Look {
        Step step = Step::Waiting;
        std::chrono::steady_clock::time_point since{};
        GtkWidget* cover = nullptr;
        QuestionLook first, covered, again;
    } look;
    guint timer = g_timeout_add(
        100,
        +[](gpointer data) -> gboolean {
            auto* look = static_cast<Look*>(data);
            if (look->step == Step::Answered) {
                return G_SOURCE_REMOVE;
            }
            GtkWidget* question = shown_replace_question();
            if (question == nullptr) {
                return G_SOURCE_CONTINUE;
            }
            const auto now = std::chrono::steady_clock::now();
            const auto next = [&](Step step) {
                look->step = step;
                look->since = now;
            };
            // Each step is given the six seconds a user waited in vain.
            const bool waited = now - look->since > std::chrono::seconds(6);
            switch (look->step) {
                case Step::Waiting:
                    next(Step::Shown);
                    return G_SOURCE_CONTINUE;
                case Step::Shown:
                    look->first = look_at(question);
                    if (look->first.drawn()) {
                        look->cover = cover_over(question);
                        next(Step::Covered);
                    } else if (waited) {
                        break;
                    }
                    return G_SOURCE_CONTINUE;
                case Step::Covered:
                    // Gone from the screen under the cover before it is taken away.
                    look->covered = look_at(question);
                    if (look->covered.text.dark == 0 || waited) {
                        gtk_widget_destroy(look->cover);
                        look->cover = nullptr;
                        next(Step::Uncovered);
                    }
                    return G_SOURCE_CONTINUE;
                case Step::Uncovered:
                    look->again = look_at(question);
                    if (!look->again.drawn() && !waited) {
                        return G_SOURCE_CONTINUE;
                    }
                    break;
                case Step::Answered:
                    break;
            }
            if (look->cover != nullptr) {
                gtk_widget_destroy(look->cover);
                look->cover = nullptr;
            }
            look->step = Step::Answered;
            gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
            return G_SOURCE_CONTINUE;
        },
        &look);

    type_save_path(existing);
    ASSERT_TRUE(run_to_completion({"xdotool", "key", "Return"}));
    const bool answered =
        spin_until([&] { return look.step == Step::Answered; }, std::chrono::seconds(60));
    if (!answered) {
        g_source_remove(timer);
        if (look.cover != nullptr) {
            gtk_widget_destroy(look.cover);
        }
    }
    ASSERT_TRUE(answered) << "no overwrite question was shown";
    EXPECT_GT(look.first.window.background, 0.5) << "the question's window is not drawn";
    EXPECT_GT(look.first.text.dark, 30)
        << "no text pixels in the question (of " << look.first.text.total << ", background "
        << look.first.text.background << ")";
    EXPECT_EQ(look.covered.text.dark, 0) << "the question's text still showed under a cover";
    EXPECT_TRUE(look.again.drawn())
        << "the question was not drawn again once uncovered (background "
        << look.again.window.background << ", " << look.again.text.dark << " text pixels)";
    ASSERT_TRUE(spin_until([&] { return orvane::testing::read_file(existing) != "old"; },
                           std::chrono::seconds(30)));
    EXPECT_TRUE(orvane::testing::read_file(existing).starts_with("---\ntitle: "));
}

// Another program's window passing over `cover` (screen coordinates) for half a second, on a
// connection of its own, then what the screen shows of `area` six seconds after it went: the
// question must have drawn itself again by then, whatever this program's main thread is doing.
class WindowPassingOver {
  public:
    struct Seen {
        int cover = 0;  // pixels still in the passing window's colour
        int dark = 0;   // text-dark pixels
        int total = 0;
    };

    WindowPassingOver(GdkRectangle cover, GdkRectangle area)
        : thread_([this, cover, area] { seen_ = run(cover, area); }) {}
    ~WindowPassingOver() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool done() const { return done_; }
    // Once it has gone and the screen was read.
    Seen seen() {
        if (thread_.joinable()) {
            thread_.join();
        }
        return seen_;
    }

  private:
    Seen run(GdkRectangle cover, GdkRectangle area) {
        Seen seen;
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            done_ = true;
            return seen;
        }
        ::Window root = DefaultRootWindow(display);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = 0xff0000;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::Window passing = XCreateWindow(display, root, cover.x, cover.y, cover.width, cover.height,
                                         0, CopyFromParent, InputOutput, CopyFromParent,
                                         CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(display, passing);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        XDestroyWindow(display, passing);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::seconds(6));
        if (XImage* image = XGetImage(display, root, area.x, area.y, area.width, area.height,
                                      AllPlanes, ZPixmap)) {
            for (int y = 0; y < area.height; ++y) {
                for (int x = 0; x < area.width; ++x) {
                    unsigned long pixel = XGetPixel(image, x, y);
                    int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
                    seen.cover += r > 200 && g < 60 && b < 60 ? 1 : 0;
                    seen.dark += 0.2126 * r + 0.7152 * g + 0.0722 * b < 90 ? 1 : 0;
                    ++seen.total;
                }
            }
            XDestroyImage(image);
        }
        XCloseDisplay(display);
        done_ = true;
        return seen;
    }

    std::atomic<bool> done_{false};
    Seen seen_;
    std::thread thread_;
};

// A meeting being captured appends to its journal, and each line is synced before the page is
// answered. On a slow disk those syncs must not hold the thread that draws the windows: when
// another window passes over the question while the page's lines are being synced, the
// question shows its text again within the six seconds a user waited in vain for it (its keys
// were handled, its window stayed unpainted).
TEST(TranscriptSave, TheReplaceQuestionIsDrawnWhileTheDiskIsSlow) {
    ASSERT_TRUE(spin_until([] { return page_holds("Point hebdo — Équipe"); }));
    orvane::testing::TempDir dir;
    const fs::path existing = dir.path() / "existing.md";
    std::ofstream(existing) << "old";
    // The lines are not entries, so the page skips them when it reads the journal.
    ASSERT_EQ(run_js(main_view(), R"(
        const invoke = window.__ORVANE_INTERNALS__.invoke;
        const rid = await invoke('plugin:store|load', { path: 'meetings-pending-sync.json' });
        window.__appendLines = () => {
          window.__journalWrites = [];
          for (let i = 0; i < 20; i++) {
            window.__journalWrites.push(invoke('plugin:store|journal_append', { rid, line: { probe: i } }));
          }
        };
        return 'ready';
    )"),
              "\"ready\"");

    struct Look {
        std::unique_ptr<WindowPassingOver> passing;
        bool answered = false;
    } look;
    guint timer = g_timeout_add(
        100,
        +[](gpointer data) -> gboolean {
            auto* look = static_cast<Look*>(data);
            GtkWidget* question = shown_replace_question();
            if (question == nullptr || look->answered) {
                return G_SOURCE_CONTINUE;
            }
            if (!look->passing) {
                if (!look_at(question).drawn()) {
                    return G_SOURCE_CONTINUE;
                }
                // Drawn once: the page starts its lines, each synced for a second, and another
                // window passes over the question.
                GdkWindow* window = gtk_widget_get_window(question);
                GdkRectangle frame;
                gdk_window_get_frame_extents(window, &frame);
                GdkRectangle area{0, 0, gdk_window_get_width(window),
                                  gdk_window_get_height(window)};
                gdk_window_get_origin(window, &area.x, &area.y);
                g_fsync_wait_ms = 1000;
                webkit_web_view_evaluate_javascript(main_view(), "window.__appendLines()", -1,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr);
                look->passing = std::make_unique<WindowPassingOver>(frame, area);
                return G_SOURCE_CONTINUE;
            }
            if (look->passing->done()) {
                look->answered = true;
                gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
            }
            return G_SOURCE_CONTINUE;
        },
        &look);

    type_save_path(existing);
    ASSERT_TRUE(run_to_completion({"xdotool", "key", "Return"}));
    const bool answered = spin_until([&] { return look.answered; }, std::chrono::seconds(120));
    g_source_remove(timer);
    g_fsync_wait_ms = 0;
    ASSERT_TRUE(answered) << "no overwrite question was shown";
    const auto seen = look.passing->seen();
    EXPECT_LT(seen.cover, seen.total / 100)
        << "the question was not drawn again: " << seen.cover << " of " << seen.total
        << " pixels still showed the window that passed over it";
    EXPECT_GT(seen.dark, 30) << "no text pixels in the question";

    // Every line still reaches the disk, and the page is answered for each.
    EXPECT_EQ(run_js(main_view(), R"(
        await Promise.all(window.__journalWrites);
        return window.__journalWrites.length;
    )"),
              "20");
    ASSERT_TRUE(spin_until([&] { return orvane::testing::read_file(existing) != "old"; },
                           std::chrono::seconds(60)));
}

TEST(TranscriptSave, CancellingTheDialogWritesNothing) {
    ASSERT_TRUE(spin_until([] { return page_holds("Point hebdo — Équipe"); }));
    ASSERT_EQ(choose_export("Save .txt"), "\"ok\"");
    ASSERT_TRUE(
        spin_until([] { return active_file_chooser() != nullptr; }, std::chrono::seconds(30)));
    ASSERT_TRUE(run_to_completion({"xdotool", "key", "Escape"}));
    ASSERT_TRUE(spin_until([] { return active_file_chooser() == nullptr; }));
    // Export is usable again and nothing was reported.
    EXPECT_TRUE(spin_until([] {
        return run_js(main_view(), R"(return [...document.querySelectorAll('button')]
            .some((b) => b.textContent.trim() === 'Export' && !b.disabled))") == "true";
    }));
    EXPECT_FALSE(page_holds("Could not save transcript"));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    orvane::testing::AppWithBackend app("../../fixtures/meetings-seed.json");
    // The dialog is GTK's own here, not a desktop portal's.
    unsetenv("GTK_USE_PORTAL");
    return app.run(argv);
}
