// The application icon's two looks, dark and light: the saved choice in
// "app-icon.json" and its application as the default icon of every window.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "dispatcher.h"
#include "shell/app.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace orvane::app_icon {

enum class Variant { Dark, Light };

std::string_view to_text(Variant variant);
// "dark.png" or "light.png".
std::string_view image_file(Variant variant);

// Parses the content of "app-icon.json": an object holding "variant" exactly
// once with the value "dark" or "light"; other keys are skipped, white space
// may surround the object, nothing else may follow it. Nullopt otherwise.
std::optional<Variant> parse_state(std::string_view text);
// The file's exact bytes: two-space indent, no newline at the end.
std::string serialize_state(Variant variant);

// The file's path inside the configuration directory, which is created
// (parents included) on every call; an error text when that fails.
std::variant<std::filesystem::path, std::string> state_path(shell::App& app);

// The saved variant, or dark on any failure. Never fails, never prints.
Variant load_state(shell::App& app);
// Writes the file through a temporary file and a rename; an error text on
// failure ("config dir: ", "create config dir: ", "serialize: ", "write state: ").
std::optional<std::string> save_state(shell::App& app, Variant variant);

// The packed image `file` of resources/app-icons (built into the executable),
// or "resolve resource <file>: <cause>".
std::variant<std::string_view, std::string> resolve_resource(std::string_view file);
// Decodes image bytes (PNG, SVG); null when they are no image. The caller
// owns the reference.
GdkPixbuf* decode_image(std::string_view bytes);

// Sets the image `bytes` (named `file` in failure texts) as the icon of every
// open window and the default of later ones. Main thread.
std::optional<std::string> apply_gtk(std::string_view file, std::string_view bytes);
// Resolves the variant's image and hands its application to the main thread
// (run at once when already there). Error text when either step fails.
std::optional<std::string> dispatch_apply(shell::App& app, Variant variant);

// Start-up: applies the saved variant; failures are printed, never raised.
void apply_persisted(shell::App& app);

// Commands.
dispatcher::Json command_get(shell::App& app, const dispatcher::CallArgs& args);
dispatcher::Json command_set(shell::App& app, const dispatcher::CallArgs& args);

}  // namespace orvane::app_icon
