/*
 * Lets a page save text to a file that the user picked. "dialog|save" parses the arguments, shows
 * the dialog through the runner and records the chosen path in a SaveGrants object;
 * "fs|write_text_file" must take that grant before write_text_file touches the disk. Both handlers
 * share the one grants object, so a write works only after a dialog answered the same window. The
 * write itself goes to a temporary file that is renamed over the target.
 */
#include "shell/save_dialog.h"

#include <errno.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "shell/services.h"

namespace orvane::shell {
namespace {

// A missing key and a null both read as empty text; any other non-text value throws, so callers
// must expect std::invalid_argument.
std::string text_field(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return {};
    }
    if (!found->is_string()) {
        throw std::invalid_argument(std::string(key) + " must be a text");
    }
    return found->get<std::string>();
}

// The extension becomes part of a "*." pattern in the dialog, so wildcards and separators are kept
// out: "md" passes, "tar.gz" and "*" fail. Letters are ASCII only, whatever the locale.
bool plain_extension(const std::string& extension) {
    if (extension.empty() || extension.size() > 16) {
        return false;
    }
    for (unsigned char c : extension) {
        if (!g_ascii_isalnum(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace

SaveRequest parse_save_request(const Json& args) {
    if (!args.is_object()) {
        throw std::invalid_argument("arguments must be an object");
    }
    SaveRequest request;
    request.title = text_field(args, "title");
    std::string default_path = text_field(args, "defaultPath");
    if (!default_path.empty()) {
        gchar* base = g_path_get_basename(default_path.c_str());
        request.current_name = base;
        g_free(base);
        // GLib returns these two when the path holds no file name, and neither can be proposed as
        // one.
        if (request.current_name == "/" || request.current_name == ".") {
            request.current_name.clear();
        }
        // "/home/u/a.md" proposes "a.md" in /home/u. A relative "docs/a.md" proposes only "a.md",
        // because its folder would depend on the working directory.
        if (g_path_is_absolute(default_path.c_str())) {
            gchar* dir = g_path_get_dirname(default_path.c_str());
            request.current_folder = dir;
            g_free(dir);
        }
    }
    auto filters = args.find("filters");
    if (filters != args.end() && !filters->is_null()) {
        if (!filters->is_array()) {
            throw std::invalid_argument("filters must be a list");
        }
        for (const auto& entry : *filters) {
            if (!entry.is_object()) {
                throw std::invalid_argument("a filter must be an object");
            }
            SaveFilter filter{text_field(entry, "name"), {}};
            auto extensions = entry.find("extensions");
            if (extensions == entry.end() || !extensions->is_array()) {
                throw std::invalid_argument("a filter needs a list of extensions");
            }
            for (const auto& extension : *extensions) {
                if (!extension.is_string() || !plain_extension(extension.get<std::string>())) {
                    throw std::invalid_argument("an extension must be letters and digits only");
                }
                filter.extensions.push_back(extension.get<std::string>());
            }
            request.filters.push_back(std::move(filter));
        }
    }
    return request;
}

// The paths form a set, so choosing the same path twice before a write still leaves a single
// grant.
void SaveGrants::grant(const std::string& window, const std::string& path) {
    std::lock_guard lock(mutex_);
    granted_[window].insert(path);
}

// Lookup and removal happen under one lock, so two calls cannot both use the same grant. Paths are
// compared as plain text: "/a/./b" does not match a grant for "/a/b".
bool SaveGrants::take(const std::string& window, const std::string& path) {
    std::lock_guard lock(mutex_);
    auto found = granted_.find(window);
    return found != granted_.end() && found->second.erase(path) == 1;
}

namespace {

std::string system_error(const std::string& step, int code) {
    return step + ": " + g_strerror(code);
}

// The file that `path` names: symbolic links followed, relative ones from the folder that
// holds them, to a file that may not exist yet.
std::optional<std::string> follow_links(std::string path, std::string& error) {
    // The limit ends circular links: a pointing to b and b back to a runs out of hops and reports
    // ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        // lstat looks at the link itself, where stat would follow it. ENOENT is a success here:
        // the name is free, or a link points to a file not yet created, and that file becomes the
        // target.
        if (lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT) {
                return path;
            }
            error = system_error(path, errno);
            return std::nullopt;
        }
        if (!S_ISLNK(info.st_mode)) {
            return path;
        }
        GError* failure = nullptr;
        gchar* target = g_file_read_link(path.c_str(), &failure);
        if (target == nullptr) {
            error = failure != nullptr ? failure->message : path + ": unreadable link";
            g_clear_error(&failure);
            return std::nullopt;
        }
        if (g_path_is_absolute(target)) {
            path = target;
        } else {
            // A link /home/u/n.md to "../s/n.md" continues as /home/u/../s/n.md.
            gchar* folder = g_path_get_dirname(path.c_str());
            gchar* joined = g_build_filename(folder, target, nullptr);
            path = joined;
            g_free(joined);
            g_free(folder);
        }
        g_free(target);
    }
    error = system_error(path, ELOOP);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> write_text_file(const std::string& path, const std::string& contents) {
    std::string error;
    // Links are resolved first because the final rename would otherwise replace the link and leave
    // its file untouched.
    auto target = follow_links(path, error);
    if (!target) {
        return error;
    }
    // A file being replaced keeps its permissions; a new one gets the usual 0666 less umask.
    std::optional<mode_t> kept_mode;
    struct stat existing {};
    if (stat(target->c_str(), &existing) == 0) {
        // The rename would put an ordinary file in the place of a device or pipe, so only regular
        // files may be replaced.
        if (!S_ISREG(existing.st_mode)) {
            return *target + ": not a regular file";
        }
        kept_mode = existing.st_mode & 07777;
    }

    // Written beside the target under a short name (created 0666 less the umask), then
    // renamed over it in one step.
    gchar* folder = g_path_get_dirname(target->c_str());
    gchar* temporary = g_build_filename(folder, ".orvane-save-XXXXXX", nullptr);
    g_free(folder);
    int fd = g_mkstemp_full(temporary, O_WRONLY | O_CLOEXEC, 0666);
    // Saved at once, since the string copy and g_free may change errno.
    int saved_errno = errno;
    const std::string temp_path = temporary;
    g_free(temporary);
    if (fd < 0) {
        return system_error(*target, saved_errno);
    }
    // Takes errno first, because close and unlink may overwrite it. Usable only while `fd` is
    // open; the later failures clean up by themselves.
    auto fail = [&](const std::string& step) {
        int code = errno;
        close(fd);
        unlink(temp_path.c_str());
        return system_error(step, code);
    };
    // fchmod is not subject to the umask, so the old mode is restored exactly, and before the
    // first byte is written.
    if (kept_mode && fchmod(fd, *kept_mode) != 0) {
        return fail(*target);
    }
    const char* data = contents.data();
    size_t left = contents.size();
    // write may accept fewer bytes than asked: if 4 of 10 are taken, the next round starts 4 bytes
    // on with 6 left. Empty contents skip the loop and produce an empty file.
    while (left > 0) {
        ssize_t written = write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(*target);
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (fsync(fd) != 0) {
        return fail(*target);
    }
    // close can still report a failed write. `fail` is not used here because it would close the
    // descriptor a second time.
    if (close(fd) != 0) {
        int code = errno;
        unlink(temp_path.c_str());
        return system_error(*target, code);
    }
    // Until this succeeds the old file is intact, and a reader opening the path gets either the
    // old contents or the new, not a mixture.
    if (rename(temp_path.c_str(), target->c_str()) != 0) {
        int code = errno;
        unlink(temp_path.c_str());
        return system_error(*target, code);
    }
    return std::nullopt;
}

SaveDialogRunner native_save_dialog() {
    return [](GtkWidget* parent, const SaveRequest& request,
              std::function<void(std::optional<std::string>)> done) {
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(),
                                        parent != nullptr ? GTK_WINDOW(parent) : nullptr,
                                        GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        for (const auto& filter : request.filters) {
            GtkFileFilter* native = gtk_file_filter_new();
            gtk_file_filter_set_name(native, filter.name.c_str());
            for (const auto& extension : filter.extensions) {
                gtk_file_filter_add_pattern(native, ("*." + extension).c_str());
            }
            gtk_file_chooser_add_filter(chooser, native);
        }
        // The folder the page gave wins, then the user's documents folder if it exists, then the
        // home folder.
        if (request.current_folder) {
            gtk_file_chooser_set_current_folder(chooser, request.current_folder->c_str());
        } else if (const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
                   documents != nullptr && g_file_test(documents, G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(chooser, documents);
        } else {
            gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
        }
        if (!request.current_name.empty()) {
            gtk_file_chooser_set_current_name(chooser, request.current_name.c_str());
        }
        // A signal handler receives a single pointer and the handler below cannot capture, so the
        // callback moves to the heap. The handler takes ownership back and frees it after the
        // call.
        auto* pending = new std::function<void(std::optional<std::string>)>(std::move(done));
        g_signal_connect(
            dialog, "response",
            G_CALLBACK(+[](GtkNativeDialog* self, gint response, gpointer data) {
                std::unique_ptr<std::function<void(std::optional<std::string>)>> callback(
                    static_cast<std::function<void(std::optional<std::string>)>*>(data));
                std::optional<std::string> chosen;
                // Any other response, such as cancelling, leaves `chosen` empty.
                if (response == GTK_RESPONSE_ACCEPT) {
                    gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self));
                    if (file != nullptr) {
                        chosen = file;
                        g_free(file);
                    }
                }
                (*callback)(std::move(chosen));
                // Drops the reference obtained at creation, which kept the dialog alive while it
                // was shown.
                g_object_unref(self);
            }),
            pending);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    };
}

void install_save_dialog(App& app, SaveDialogRunner runner) {
    // Held by shared pointer because both handlers, and a dialog still open, use it after this
    // function returns.
    auto grants = std::make_shared<SaveGrants>();
    app.add_operation("dialog|save", on_main_loop([grants, runner](App& app, Invocation& call) {
                          SaveRequest request;
                          try {
                              request = parse_save_request(call.args);
                          } catch (const std::invalid_argument& e) {
                              call.responder->reject(std::string("dialog|save: ") + e.what());
                              return;
                          }
                          Window* parent = app.window(call.window);
                          // The answer may come after this handler has returned, so the callback
                          // keeps its own copies of the window name and responder.
                          runner(parent != nullptr ? parent->widget : nullptr, request,
                                 [grants, window = call.window,
                                  responder = call.responder](std::optional<std::string> chosen) {
                                     if (!chosen) {
                                         responder->resolve(nullptr);
                                         return;
                                     }
                                     // Granted before the page hears the path, so that a write
                                     // sent straight after the answer finds its grant.
                                     grants->grant(window, *chosen);
                                     responder->resolve(*chosen);
                                 });
                      }));
    app.add_operation("fs|write_text_file", [grants](App&, Invocation& call) {
        auto path = call.args.find("path");
        auto contents = call.args.find("contents");
        // Checked before the grant is taken, so a malformed call does not use it up.
        if (path == call.args.end() || !path->is_string() || contents == call.args.end() ||
            !contents->is_string()) {
            call.responder->reject("fs|write_text_file: needs a path and a text");
            return;
        }
        const auto& target = path->get_ref<const std::string&>();
        // The grant is spent before the write, so a write that fails needs a new choice in the
        // dialog.
        if (!grants->take(call.window, target)) {
            call.responder->reject("fs|write_text_file: " + target +
                                   " was not chosen in the save dialog");
            return;
        }
        if (auto error = write_text_file(target, contents->get_ref<const std::string&>())) {
            call.responder->reject("fs|write_text_file: " + *error);
            return;
        }
        call.responder->resolve(nullptr);
    });
}

}  // namespace orvane::shell
