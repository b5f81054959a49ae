// Saving a file the user chose: the native save dialog, and the text-file
// write that accepts only a path that this dialog returned to the same window.
// The pages hold no standing right to write anywhere else.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/app.h"

namespace orvane::shell {

struct SaveFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot: "md"
};

struct SaveRequest {
    std::string title;
    std::string current_name;                   // the proposed file name, no folder
    std::optional<std::string> current_folder;  // absolute, when the page gave one
    std::vector<SaveFilter> filters;
};

// Reads "dialog|save" arguments {title?, defaultPath?, filters?: [{name,
// extensions}]}. Throws std::invalid_argument with the reason for bad input.
SaveRequest parse_save_request(const Json& args);

// The paths each window's dialog returned; each allows exactly one write.
class SaveGrants {
  public:
    void grant(const std::string& window, const std::string& path);
    // True, and the grant used up, when `path` is exactly a path that the
    // dialog returned to `window` and that was not written yet.
    bool take(const std::string& window, const std::string& path);

  private:
    std::mutex mutex_;
    std::map<std::string, std::set<std::string>> granted_;
};

// Writes `contents` to the file that `path` names (a symbolic link is followed to its
// file), replacing it as one step and keeping a replaced file's permissions; the error
// text when it fails.
std::optional<std::string> write_text_file(const std::string& path, const std::string& contents);

// The platform's dialog: shows it over `parent` (may be null) and calls
// `done` on the main thread with the chosen absolute path, or nothing when
// the user cancelled.
using SaveDialogRunner = std::function<void(GtkWidget* parent, const SaveRequest& request,
                                            std::function<void(std::optional<std::string>)> done)>;

// GtkFileChooserNative in save mode, with overwrite confirmation.
SaveDialogRunner native_save_dialog();

// "dialog|save" → the chosen path or null; "fs|write_text_file" {path,
// contents} → null, refused for any path the dialog did not return.
void install_save_dialog(App& app, SaveDialogRunner runner = native_save_dialog());

}  // namespace orvane::shell
