#include "shell/clipboard.h"

#include <gtk/gtk.h>
// After the toolkit headers: Xlib's macros would clash with them.
#include <gdk/gdkx.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "shell/services.h"
#include "shell/store.h"

namespace orvane::shell {
namespace clipboard {
namespace {

// What the readers of our offers did. The offers themselves live on the
// main thread, with GTK.
struct Offers {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t current = 0;  // 0: the clipboard is not ours
    std::uint64_t last = 0;
    std::vector<unsigned long> readers;  // of the current offer, by requesting window
    std::string text;                    // of the current offer
    bool unread = false;                 // pasted, and not yet seen read by its window
    bool ending = false;
};

Offers& offers() {
    static Offers* state = new Offers();  // outlives every caller
    return *state;
}

struct Offer {
    std::uint64_t id;
    std::string text;
};

// Main thread: the window behind the selection request being answered; 0
// for a read of our own, which GTK answers without the X server.
unsigned long requestor = 0;

// Every event of the process passes here on its way to GTK: a request for
// the clipboard's content is answered with its requesting window known.
void handle_event(GdkEvent* event, gpointer) {
    if (event->type == GDK_SELECTION_REQUEST &&
        event->selection.selection == gdk_atom_intern_static_string("CLIPBOARD") &&
        event->selection.requestor != nullptr && GDK_IS_X11_WINDOW(event->selection.requestor)) {
        requestor = gdk_x11_window_get_xid(event->selection.requestor);
        gtk_main_do_event(event);
        requestor = 0;
        return;
    }
    gtk_main_do_event(event);
}

void hand_over(GtkClipboard*, GtkSelectionData* data, guint, gpointer owner) {
    const auto* offer = static_cast<const Offer*>(owner);
    gtk_selection_data_set_text(data, offer->text.c_str(), static_cast<gint>(offer->text.size()));
    auto& state = offers();
    {
        std::lock_guard lock(state.mutex);
        if (state.current == offer->id) {
            state.readers.push_back(requestor);
        }
    }
    state.changed.notify_all();
}

void let_go(GtkClipboard*, gpointer owner) {
    std::unique_ptr<Offer> offer(static_cast<Offer*>(owner));
    auto& state = offers();
    {
        std::lock_guard lock(state.mutex);
        if (state.current == offer->id) {
            state.current = 0;
            state.readers.clear();
            state.text.clear();
            state.unread = false;
        }
    }
    state.changed.notify_all();
}

}  // namespace

void offer_text(const std::string& text, bool for_paste) {
    static bool watching = false;
    if (!watching) {
        gdk_event_handler_set(handle_event, nullptr, nullptr);
        watching = true;
    }
    auto& state = offers();
    std::uint64_t id = 0;
    {
        std::lock_guard lock(state.mutex);
        id = ++state.last;
    }
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    auto offer = std::make_unique<Offer>(Offer{id, text});
    // The offer before this one is let go of inside the call.
    if (gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets,
                                    static_cast<guint>(count), hand_over, let_go,
                                    offer.get()) != FALSE) {
        offer.release();  // let_go owns it now
        // A clipboard manager may keep every target of it when asked to.
        gtk_clipboard_set_can_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), nullptr, 0);
        std::lock_guard lock(state.mutex);
        state.current = id;
        state.readers.clear();
        state.text = text;
        state.unread = for_paste;
    }
    gtk_target_table_free(targets, count);
    state.changed.notify_all();
}

void seen_read(std::uint64_t offer) {
    auto& state = offers();
    std::lock_guard lock(state.mutex);
    if (state.current == offer) {
        state.unread = false;
    }
}

Mark mark() {
    auto& state = offers();
    std::lock_guard lock(state.mutex);
    return {state.current, state.readers.size()};
}

Outcome wait_read(const Mark& since, const std::function<bool(unsigned long)>& accept,
                  std::chrono::steady_clock::time_point deadline) {
    auto& state = offers();
    std::unique_lock lock(state.mutex);
    std::size_t seen = since.reads;
    for (;;) {
        if (state.ending) {
            return Outcome::Ending;
        }
        if (since.offer == 0 || state.current != since.offer) {
            return Outcome::Replaced;
        }
        for (; seen < state.readers.size(); ++seen) {
            if (accept(state.readers[seen])) {
                return Outcome::Read;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return Outcome::TimedOut;
        }
        state.changed.wait_until(lock, deadline);
    }
}

void end_waits() {
    auto& state = offers();
    {
        std::lock_guard lock(state.mutex);
        state.ending = true;
    }
    state.changed.notify_all();
}

void keep_unread(const std::filesystem::path& file) {
    auto& state = offers();
    std::string text;
    {
        std::lock_guard lock(state.mutex);
        if (state.current == 0 || !state.unread) {
            return;
        }
        text = state.text;
    }
    try {
        write_file_atomically(file, text);
    } catch (const std::exception& e) {
        g_warning("[clipboard] the unread pasted text could not be kept: %s", e.what());
    }
    // Answered from a loop of its own while the manager reads the text; GTK
    // gives up on a manager that does not answer.
    gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
}

void offer_kept(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    if (text.empty()) {
        return;
    }
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return;
    }
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    if (XGetSelectionOwner(xdisplay, XInternAtom(xdisplay, "CLIPBOARD", False)) == 0) {
        offer_text(text, true);
        return;
    }
    // A clipboard manager may hold it already; any other text the user put
    // there since stays.
    auto kept = std::make_unique<std::string>(std::move(text));
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* now, gpointer data) {
            std::unique_ptr<std::string> kept(static_cast<std::string*>(data));
            if (now != nullptr && *kept == now) {
                offer_text(*kept, true);
            }
        },
        kept.release());
}

}  // namespace clipboard

void install_clipboard(App& app) {
    app.add_operation("clipboard|write_text", on_main_loop([](App&, Invocation& call) {
                          auto found = call.args.find("text");
                          if (found == call.args.end() || !found->is_string()) {
                              call.responder->reject("clipboard|write_text: missing text");
                              return;
                          }
                          clipboard::offer_text(found->get_ref<const std::string&>());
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
