#include <gtk/gtk.h>

#include <memory>

#include "shell/services.h"

namespace orvane::shell {

void install_clipboard(App& app) {
    app.add_operation("clipboard|write_text", on_main_loop([](App&, Invocation& call) {
                          auto found = call.args.find("text");
                          if (found == call.args.end() || !found->is_string()) {
                              call.responder->reject("clipboard|write_text: missing text");
                              return;
                          }
                          const auto& text = found->get_ref<const std::string&>();
                          GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
                          gtk_clipboard_set_text(clipboard, text.c_str(),
                                                 static_cast<gint>(text.size()));
                          call.responder->resolve(nullptr);
                      }));
    app.add_operation(
        "clipboard|read_text", on_main_loop([](App&, Invocation& call) {
            GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            // The owner answers asynchronously; the loop keeps running meanwhile.
            auto pending = std::make_unique<std::shared_ptr<Responder>>(call.responder);
            gtk_clipboard_request_text(
                clipboard,
                [](GtkClipboard*, const gchar* text, gpointer data) {
                    std::unique_ptr<std::shared_ptr<Responder>> responder(
                        static_cast<std::shared_ptr<Responder>*>(data));
                    if (text == nullptr) {
                        (*responder)->reject("clipboard|read_text: the clipboard holds no text");
                    } else {
                        (*responder)->resolve(text);
                    }
                },
                pending.release());
        }));
}

}  // namespace orvane::shell
