/*
 * Keeps the choice between a dark and a light window icon and puts it on the GTK windows. The
 * choice lives in a small JSON file, and a strict reader turns a missing or malformed one into
 * dark. Applying looks up the packed image on the calling thread, then decodes and sets it on the
 * main thread, posting the work there when called from another. The set command applies first and
 * saves second under one mutex; reading takes no lock, because a save replaces the file as a
 * whole.
 */
#include "app_icon/app_icon.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <system_error>

#include "app_icon/packed_images.h"
#include "shell/main_thread.h"
#include "shell/paths.h"

namespace orvane::app_icon {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kStateFile = "app-icon.json";

// Saves and applies run one at a time, so that overlapping calls can neither
// interleave their writes nor leave the icon and the file disagreeing.
std::mutex& set_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Streaming reader of "app-icon.json" that sees every key, so that a
// repeated "variant" is caught (a DOM parse would keep only the last).
class StateReader : public nlohmann::json_sax<shell::Json> {
  public:
    // Needs one top-level "variant", a closed outer object and no error. Two equal entries, as in
    // {"variant":"light","variant":"light"}, count as 2 and give nothing.
    std::optional<Variant> result() const {
        return !bad_ && closed_ && variants_seen_ == 1 ? variant_ : std::nullopt;
    }

    // Values other than strings arrive as a null pointer, which is refused for "variant" and
    // ignored for other keys.
    bool null() override { return value(nullptr); }
    bool boolean(bool) override { return value(nullptr); }
    bool number_integer(number_integer_t) override { return value(nullptr); }
    bool number_unsigned(number_unsigned_t) override { return value(nullptr); }
    bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
    bool string(string_t& text) override { return value(&text); }
    bool binary(binary_t&) override { return value(nullptr); }

    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& key) override {
        // Depth 1 is the outer object, so a "variant" nested deeper, as in
        // {"a":{"variant":"dark"}}, does not count.
        if (depth_ == 1 && key == "variant") {
            ++variants_seen_;
            expect_variant_ = true;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        // Text after the closing brace ends up here when the object is already closed, so the
        // closed flag alone would not be enough.
        bad_ = true;
        return false;
    }

  private:
    bool fail() {
        bad_ = true;
        return false;
    }

    // Returning false stops the parser. For {"variant":"light"} the key sets expect_variant_, and
    // the string then arrives here at depth 1, clears the flag and stores Light.
    bool value(const string_t* text) {
        if (depth_ == 0) {
            return fail();  // the document is not an object
        }
        if (depth_ == 1 && expect_variant_) {
            expect_variant_ = false;
            if (text == nullptr) {
                return fail();
            }
            if (*text == "dark") {
                variant_ = Variant::Dark;
            } else if (*text == "light") {
                variant_ = Variant::Light;
            } else {
                return fail();
            }
        }
        return true;
    }

    // Refuses an array as the document, so depth 1 can only mean the outer object. Containers
    // under other keys are let through and merely counted.
    bool open(bool object) {
        if (depth_ == 0 && !object) {
            return fail();
        }
        if (depth_ == 1 && expect_variant_) {
            return fail();  // "variant" holds an object or an array
        }
        ++depth_;
        return true;
    }

    bool close() {
        // Reaches 0 only when the outer object ends; inner ends just lower the depth.
        if (--depth_ == 0) {
            closed_ = true;
        }
        return true;
    }

    int depth_ = 0;
    int variants_seen_ = 0;
    bool expect_variant_ = false;
    bool closed_ = false;
    bool bad_ = false;
    std::optional<Variant> variant_;
};

// May run as a posted task, with no caller left to take an error, so a failure goes to stderr.
void apply_on_main_thread(std::string_view file, std::string_view bytes) {
    if (auto error = apply_gtk(file, bytes)) {
        std::fprintf(stderr, "[app_icon] apply failed: %s\n", error->c_str());
    }
}

}  // namespace

// These spellings go into the state file and out through the get command; the reader and the set
// command compare against the same two words.
std::string_view to_text(Variant variant) {
    return variant == Variant::Light ? "light" : "dark";
}

std::string_view image_file(Variant variant) {
    return variant == Variant::Light ? "light.png" : "dark.png";
}

std::optional<Variant> parse_state(std::string_view text) {
    // Only white space may come before the object (no byte-order mark).
    if (text.starts_with("\xEF\xBB\xBF")) {
        // The JSON parser would skip the mark by itself, so it has to be refused before parsing.
        return std::nullopt;
    }
    StateReader reader;
    // The result can be ignored because the reader records each failure itself. The last argument
    // makes trailing text an error.
    shell::Json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true);
    return reader.result();
}

std::string serialize_state(Variant variant) {
    shell::Json state = {{"variant", to_text(variant)}};
    return state.dump(2);
}

// Gives the path or an error text, and creates the directory on the way, even when the caller only
// wants to read.
std::variant<fs::path, std::string> state_path(shell::App& app) {
    fs::path dir = shell::config_dir(app.config().identifier);
    if (dir.empty() || !dir.is_absolute()) {
        // The explicit string picks the error alternative; a bare literal could convert to a path
        // just as well.
        return std::string("config dir: no configuration directory");
    }
    if (std::error_code ec = shell::make_private_dir(dir)) {
        return "create config dir: " + ec.message();
    }
    return dir / kStateFile;
}

// Reports no error: a missing file, an unreadable one and bad content all give Dark.
Variant load_state(shell::App& app) {
    auto path = state_path(app);
    if (std::holds_alternative<std::string>(path)) {
        // A folder that exists but cannot be narrowed (a read-only file
        // system) still holds the choice.
        fs::path dir = shell::config_dir(app.config().identifier);
        if (!dir.is_absolute()) {
            return Variant::Dark;
        }
        // Replaces the error text with a path, so that the std::get below finds the alternative it
        // asks for.
        path = dir / kStateFile;
    }
    char* data = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(std::get<fs::path>(path).c_str(), &data, &length, nullptr)) {
        return Variant::Dark;  // missing or unreadable
    }
    // Copies by length, so a zero byte in the file reaches the parser instead of cutting the text
    // short.
    std::string text(data, length);
    g_free(data);
    return parse_state(text).value_or(Variant::Dark);
}

// Returns nothing on success and an error text otherwise. Unlike loading, it gives up when the
// directory cannot be prepared.
std::optional<std::string> save_state(shell::App& app, Variant variant) {
    auto path = state_path(app);
    if (auto* error = std::get_if<std::string>(&path)) {
        return *error;
    }
    std::string text;
    try {
        text = serialize_state(variant);
    } catch (const std::exception& e) {
        return std::string("serialize: ") + e.what();
    }
    GError* error = nullptr;
    // The consistent flag makes a reader see either the old file or the new one, never half of it;
    // the durable flag asks for the data to reach the disk. Mode 0600 keeps a newly created file
    // to its owner.
    if (!g_file_set_contents_full(std::get<fs::path>(path).c_str(), text.data(),
                                  static_cast<gssize>(text.size()),
                                  static_cast<GFileSetContentsFlags>(
                                      G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE),
                                  0600, &error)) {
        // The message belongs to the GError, so it is copied before the error is freed.
        std::string cause = error->message;
        g_error_free(error);
        return "write state: " + cause;
    }
    return std::nullopt;
}

std::variant<std::string_view, std::string> resolve_resource(std::string_view file) {
    if (auto bytes = packed_image(file)) {
        return *bytes;
    }
    return "resolve resource " + std::string(file) + ": not packed into the executable";
}

// Returns a reference that the caller must release, or null when the bytes do not decode. Closing
// the loader is part of the check, as truncated data may show only then.
GdkPixbuf* decode_image(std::string_view bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* image = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        image = gdk_pixbuf_loader_get_pixbuf(loader);
        if (image != nullptr) {
            // The loader owns the image it hands out, so a reference of our own is taken before
            // the loader goes.
            g_object_ref(image);
        }
    } else {
        // A loader must be closed before its last reference goes; closing one that is already
        // closed does no harm.
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return image;
}

std::optional<std::string> apply_gtk(std::string_view file, std::string_view bytes) {
    if (!shell::on_main_thread()) {
        return "not on main thread";
    }
    GdkPixbuf* image = decode_image(bytes);
    if (image == nullptr) {
        return "failed to load image from " + std::string(file);
    }
    // The default serves windows created later. GTK does not pass a changed
    // default on to windows that are already open, so they get it directly.
    gtk_window_set_default_icon(image);
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        // Popups such as menus and tooltips are in the list too and are passed over.
        if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL) {
            gtk_window_set_icon(window, image);
        }
    }
    // Frees the list alone; the windows in it are borrowed. The image can be released next because
    // GTK holds its own references.
    g_list_free(windows);
    g_object_unref(image);
    return std::nullopt;
}

std::optional<std::string> dispatch_apply(shell::App&, Variant variant) {
    std::string_view file = image_file(variant);
    auto resolved = resolve_resource(file);
    if (auto* error = std::get_if<std::string>(&resolved)) {
        return *error;
    }
    // The packed bytes live as long as the program.
    std::string_view bytes = std::get<std::string_view>(resolved);
    if (shell::on_main_thread()) {
        apply_on_main_thread(file, bytes);
        return std::nullopt;
    }
    // The task may run after this function has returned. It captures only views, and the file name
    // is a string literal, so nothing it points to goes away. Success here means queued; a later
    // decoding failure reaches stderr, not the caller.
    if (auto error = shell::post_main([file, bytes] { apply_on_main_thread(file, bytes); })) {
        return "dispatch main thread: " + *error;
    }
    return std::nullopt;
}

void apply_persisted(shell::App& app) {
    if (auto error = dispatch_apply(app, load_state(app))) {
        std::fprintf(stderr, "[app_icon] boot apply failed: %s\n", error->c_str());
    }
}

dispatcher::Json command_get(shell::App& app, const dispatcher::CallArgs&) {
    return to_text(load_state(app));
}

dispatcher::Json command_set(shell::App& app, const dispatcher::CallArgs& args) {
    Variant variant =
        args.one_of("variant", {"dark", "light"}) == "light" ? Variant::Light : Variant::Dark;
    std::lock_guard lock(set_mutex());
    // Applying comes first, so that a failed lookup or post leaves the saved choice as it was.
    if (auto error = dispatch_apply(app, variant)) {
        throw dispatcher::CommandError(*error);
    }
    if (auto error = save_state(app, variant)) {
        throw dispatcher::CommandError(*error);
    }
    return nullptr;
}

}  // namespace orvane::app_icon
