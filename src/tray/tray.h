// The panel item (a StatusNotifierItem through libayatana-appindicator): its
// image, title and menu, driven by the interface through three commands.
// Without a tray host on the desktop the item simply stays invisible.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dispatcher.h"
#include "shell/app.h"
#include "tray/menu_model.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace orvane::tray {

// What the item shows, as last set.
struct TrayLook {
    std::vector<MenuItem> menu;
    std::string title;  // empty: no title
    bool recording = false;
};

// One item. Main thread only.
class Tray {
  public:
    using Chooser = std::function<void(std::string_view id)>;

    // Builds the item with the idle glyph and the menu without capture
    // items; the error text when the menu or the image fails. `images` holds
    // the files of write_images.
    static std::variant<std::unique_ptr<Tray>, std::string> create(
        Chooser chooser, const std::filesystem::path& images,
        MenuLanguage language = MenuLanguage::En);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Failure texts as the commands answer them.
    std::optional<std::string> set_menu(bool active, bool muted);
    // Relabels the menu in `language`, keeping its capture items.
    std::optional<std::string> set_language(MenuLanguage language);
    std::optional<std::string> set_title(const std::string& title);
    std::optional<std::string> set_recording(bool recording);

    const TrayLook& look() const { return look_; }
    // The indicator itself, as the panel host sees it.
    AppIndicator* indicator() const { return indicator_; }
    GtkWidget* menu() const { return menu_; }
    // Activates the shown menu item `id` as a click would; false if absent.
    bool activate(std::string_view id);

  private:
    explicit Tray(Chooser chooser);

    Chooser chooser_;
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;  // our own reference
    TrayLook look_;
    bool active_ = false;
    bool muted_ = false;
    MenuLanguage language_ = MenuLanguage::En;
};

// Writes the packed images into `dir` (created), as files the panel host
// loads by icon name; the error text on failure.
std::optional<std::string> write_images(const std::filesystem::path& dir);
// Where this run keeps them: in the user's runtime directory.
std::filesystem::path images_dir(shell::App& app);

// The item "main" of this run, or null. Main thread only.
Tray* find_tray();

// Creates the item "main" (setup step, main thread).
std::optional<std::string> setup_tray(shell::App& app);

// Commands. They run on the main thread in the order of the calls.
shell::Json command_set_capture_menu(shell::App& app, const dispatcher::CallArgs& args);
shell::Json command_set_title(shell::App& app, const dispatcher::CallArgs& args);
shell::Json command_set_recording(shell::App& app, const dispatcher::CallArgs& args);

}  // namespace orvane::tray
