/*
 * Shows the application's item in the desktop panel through libayatana-appindicator and changes
 * its menu, label and icon on command. setup_tray writes the images to files, picks the language
 * and stores one Tray in a registry, where the command functions look it up; until then they fail.
 * A click travels from the GTK signal, through the id attached to the widget, to the chooser that
 * setup_tray binds to handle_menu_event. Errors are passed as optional texts and become a
 * CommandError only in the commands.
 */
#include "tray/tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "app_icon/app_icon.h"
#include "app_icon/packed_images.h"
#include "shell/os_info.h"

namespace orvane::tray {
namespace {

// The key under which a menu widget carries its item id; separators carry none.
constexpr const char* kIdData = "orvane-tray-id";

// Holds null until setup_tray succeeds.
std::unique_ptr<Tray>& registry() {
    static std::unique_ptr<Tray> item;
    return item;
}

// The images, by the icon names the panel host looks them up with.
struct Image {
    const char* name;  // icon name; the file is the name plus the extension
    const char* packed;
    const char* extension;
};
// A symbolic glyph: the panel draws it in its own foreground colour.
constexpr Image kIdleSymbolic{"orvane-tray-idle-symbolic", "tray-idle-symbolic.svg", ".svg"};
constexpr Image kRecording{"orvane-tray-recording", "tray-recording.png", ".png"};

// Checks that the packed image decodes; the error text otherwise.
std::optional<std::string> decode(const Image& image) {
    auto bytes = app_icon::packed_image(image.packed);
    if (!bytes) {
        return std::string(image.packed) + " is not packed into the executable";
    }
    GdkPixbuf* pixbuf = app_icon::decode_image(*bytes);
    if (!pixbuf) {
        return std::string(image.packed) + " is not an image";
    }
    // The pixbuf only proves that the image decodes; the panel is given an icon name, not pixels.
    g_object_unref(pixbuf);
    return std::nullopt;
}

void on_activate(GtkMenuItem* item, gpointer data) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdData));
    if (id) {
        (*static_cast<Tray::Chooser*>(data))(id);
    }
}

// The caller owns one reference to the returned menu and must release it. The signals keep the
// chooser's address, so the chooser must outlive the menu.
GtkWidget* make_menu(const std::vector<MenuItem>& items, Tray::Chooser* chooser) {
    GtkWidget* menu = gtk_menu_new();
    // A new menu has a floating reference; sinking it makes that reference ours.
    g_object_ref_sink(menu);
    for (const auto& item : items) {
        GtkWidget* widget = nullptr;
        switch (item.kind) {
            case ItemKind::Separator:
                widget = gtk_separator_menu_item_new();
                break;
            case ItemKind::Check:
                widget = gtk_check_menu_item_new_with_label(item.label.c_str());
                // Done before the signal is connected: setting a tick emits "activate", which
                // would otherwise run the item's action while the menu is being built.
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
                break;
            case ItemKind::Plain:
                widget = gtk_menu_item_new_with_label(item.label.c_str());
                break;
        }
        if (item.kind != ItemKind::Separator) {
            gtk_widget_set_sensitive(widget, item.enabled);
            // The widget gets its own copy of the id, freed with it, since the item list may be
            // gone by the time of a click.
            g_object_set_data_full(G_OBJECT(widget), kIdData, g_strdup(item.id.c_str()), g_free);
            g_signal_connect(widget, "activate", G_CALLBACK(on_activate), chooser);
        }
        gtk_widget_show(widget);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    return menu;
}

}  // namespace

std::optional<std::string> write_images(const std::filesystem::path& dir) {
    // Only the user may enter the directories made here. One that exists already is no error.
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
        return "create " + dir.string() + ": " + g_strerror(errno);
    }
    for (const Image* image : {&kIdleSymbolic, &kRecording}) {
        auto bytes = app_icon::packed_image(image->packed);
        if (!bytes) {
            return std::string(image->packed) + " is not packed into the executable";
        }
        // The file name must be the icon name plus the extension, as in
        // "orvane-tray-recording.png", for the lookup by name to find it.
        auto file = dir / (std::string(image->name) + image->extension);
        GError* error = nullptr;
        // GLib writes a temporary file and renames it, so a reader does not see half an image.
        if (!g_file_set_contents(file.c_str(), bytes->data(), static_cast<gssize>(bytes->size()),
                                 &error)) {
            std::string text = error->message;
            g_error_free(error);
            return text;
        }
    }
    return std::nullopt;
}

std::filesystem::path images_dir(shell::App& app) {
    // GLib falls back to the user's cache directory when the session sets no runtime directory.
    return std::filesystem::path(g_get_user_runtime_dir()) / app.config().identifier / "tray";
}

Tray::Tray(Chooser chooser) : chooser_(std::move(chooser)) {}

std::variant<std::unique_ptr<Tray>, std::string> Tray::create(Chooser chooser,
                                                              const std::filesystem::path& images,
                                                              MenuLanguage language) {
    std::unique_ptr<Tray> tray(new Tray(std::move(chooser)));
    tray->language_ = language;
    tray->look_.menu = build_menu(false, false, language);
    // An early return destroys the half-built tray, which is why the destructor checks both
    // pointers.
    if (auto error = decode(kIdleSymbolic)) {
        return *error;
    }
    tray->indicator_ = app_indicator_new_with_path(
        "orvane", kIdleSymbolic.name, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, images.c_str());
    if (!tray->indicator_) {
        return std::string("create tray item failed");
    }
    app_indicator_set_title(tray->indicator_, "Orvane");
    // Takes the address of a member, which stays valid because the Tray lives on the heap and is
    // handed on by pointer.
    tray->menu_ = make_menu(tray->look_.menu, &tray->chooser_);
    app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
    // An indicator starts out hidden, so it is made active once its title and menu are in place.
    app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

Tray::~Tray() {
    if (indicator_) {
        g_object_unref(indicator_);
    }
    if (menu_) {
        g_object_unref(menu_);
    }
}

std::optional<std::string> Tray::set_language(MenuLanguage language) {
    language_ = language;
    // Rebuilds the menu with the stored capture state, so a language change keeps the mute tick.
    return set_menu(active_, muted_);
}

std::optional<std::string> Tray::set_menu(bool active, bool muted) {
    active_ = active;
    muted_ = muted;
    auto items = build_menu(active, muted, language_);
    GtkWidget* menu = make_menu(items, &chooser_);
    // The new menu is handed over before our reference to the old one is dropped, so the indicator
    // is not left with a released menu.
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    if (menu_) {
        g_object_unref(menu_);
    }
    menu_ = menu;
    look_.menu = std::move(items);
    return std::nullopt;
}

std::optional<std::string> Tray::set_title(const std::string& title) {
    // A null label removes the text. The second argument is the guide from which a panel can work
    // out the label's width.
    app_indicator_set_label(indicator_, title.empty() ? nullptr : title.c_str(),
                            title.empty() ? nullptr : title.c_str());
    look_.title = title;
    return std::nullopt;
}

std::optional<std::string> Tray::set_recording(bool recording) {
    // Idle is the symbolic glyph, as at creation: the panel recolours it,
    // which is what the template look means on Linux. Recording is the
    // coloured image.
    const Image& image = recording ? kRecording : kIdleSymbolic;
    // Checked first, so on an error both the icon and look_ stay as they were.
    if (auto error = decode(image)) {
        return "decode tray icon: " + *error;
    }
    app_indicator_set_icon_full(indicator_, image.name, recording ? "Recording" : "Orvane");
    look_.recording = recording;
    return std::nullopt;
}

bool Tray::activate(std::string_view id) {
    if (!menu_) {
        return false;
    }
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
    bool found = false;
    for (GList* node = children; node; node = node->next) {
        const auto* item_id =
            static_cast<const char*>(g_object_get_data(G_OBJECT(node->data), kIdData));
        if (item_id && id == item_id) {
            // Emits the same signal as a click, so it runs the same chooser.
            gtk_menu_item_activate(GTK_MENU_ITEM(node->data));
            found = true;
            break;
        }
    }
    // Frees the list alone; the widgets belong to the menu.
    g_list_free(children);
    return found;
}

namespace {

// The locale the session's messages are in: LC_ALL, LC_MESSAGES, then LANG.
std::string session_locale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // An empty variable counts as unset: with LC_ALL="" and LANG="fr_FR.UTF-8" the result is
        // the latter.
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            return value;
        }
    }
    return {};
}

}  // namespace

Tray* find_tray() {
    return registry().get();
}

std::optional<std::string> setup_tray(shell::App& app) {
    // The panel host reads the images by name from a directory of files.
    auto dir = images_dir(app);
    // The files must be there before the indicator is created, as it refers to them by name.
    if (auto error = write_images(dir)) {
        return "write tray images: " + *error;
    }
    // The interface's language as it last reported it; before that, the session's.
    MenuLanguage language = MenuLanguage::En;
    if (const auto& look = app.window_look()) {
        language = menu_language(look->language);
    } else if (auto tag = shell::bcp47_from_posix_locale(session_locale())) {
        language = menu_language(*tag);
    }
    // The chooser keeps a reference to `app`, so `app` must outlive the tray.
    auto created =
        Tray::create([&app](std::string_view id) { handle_menu_event(app, id); }, dir, language);
    if (auto* error = std::get_if<std::string>(&created)) {
        return *error;
    }
    // A second setup replaces the earlier tray and destroys it.
    registry() = std::move(std::get<std::unique_ptr<Tray>>(created));
    return std::nullopt;
}

namespace {

Tray& require_tray() {
    Tray* tray = find_tray();
    if (!tray) {
        throw dispatcher::CommandError("tray not found");
    }
    return *tray;
}

// Success is answered with JSON null.
shell::Json answer(const std::optional<std::string>& error) {
    if (error) {
        throw dispatcher::CommandError(*error);
    }
    return nullptr;
}

}  // namespace

shell::Json command_set_capture_menu(shell::App&, const dispatcher::CallArgs& args) {
    return answer(require_tray().set_menu(args.boolean("active"), args.boolean("muted")));
}

shell::Json command_set_title(shell::App&, const dispatcher::CallArgs& args) {
    return answer(require_tray().set_title(args.text("title")));
}

shell::Json command_set_recording(shell::App&, const dispatcher::CallArgs& args) {
    return answer(require_tray().set_recording(args.boolean("recording")));
}

}  // namespace orvane::tray
