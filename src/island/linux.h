// The island's platform layer on X11: the panel built from the shell's GTK
// toplevel, and the screens as GDK and RandR describe them.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "shell/app.h"
#include "shell/floating_panels.h"

typedef struct _GCancellable GCancellable;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_region cairo_region_t;

namespace orvane::island {

// The island window turned into a floating panel: an override-redirect X
// window (so no window manager frames it, focuses it or stacks anything above
// it), shaped to its page where no compositor draws translucency. Holds a
// reference on the toplevel for as long as the panel lives.
class IslandPanel : public shell::Panel {
  public:
    // Takes the shell window and its label; an error text when the window has
    // no X11 window behind it.
    static std::variant<std::shared_ptr<IslandPanel>, std::string> from_window(
        shell::App& app, const shell::Window& window, std::string label);
    ~IslandPanel() override;
    IslandPanel(const IslandPanel&) = delete;
    IslandPanel& operator=(const IslandPanel&) = delete;

    const std::string& label() const { return label_; }

    void set_keep_above(bool above) override;
    void set_non_activating() override;
    void set_sticky(bool sticky) override;
    void set_skip_taskbar_and_pager(bool skip) override;
    void set_transparent() override;
    void set_ignores_mouse_events(bool ignore) override;
    void hide() override;
    shell::Rect frame() const override;
    void move_to(double x, double y) override;
    GtkWidget* widget() const override { return widget_; }

  private:
    IslandPanel(shell::App& app, std::string label, GtkWidget* widget, WebKitWebView* view);
    // Makes the X window override-redirect while the panel is kept above:
    // window managers stack a focused full-screen window above every window
    // they manage, but never above one they do not manage. Applied again
    // whenever the toolkit creates the X window anew.
    void apply_stacking();
    // Without a compositor an RGBA window shows black wherever the page is
    // transparent: the window's bounding shape then follows what the page
    // paints (its opaque part), taken from snapshots while it is shown.
    // With a compositor the window is unshaped.
    void follow_compositor();
    // The shape while the page's own is unknown or empty.
    cairo_region_t* seed_shape() const;
    // Sets the X window's bounding shape; null removes it.
    void apply_shape(const cairo_region_t* region);
    // Snapshots every 100 ms while the panel is on screen and its shape
    // follows the page; nothing while it is hidden.
    void start_snapshots();
    void stop_snapshots();
    void request_snapshot();
    void on_snapshot(cairo_surface_t* surface);

    shell::App& app_;
    std::string label_;
    GtkWidget* widget_;    // referenced
    WebKitWebView* view_;  // owned by the toplevel
    unsigned long realize_handler_ = 0;
    unsigned long map_handler_ = 0;
    unsigned long unmap_handler_ = 0;
    unsigned long composited_handler_ = 0;
    bool above_ = false;  // kept above: override-redirect
    bool transparent_ = false;
    bool shaping_ = false;         // uncomposited: the shape follows the page
    unsigned snapshot_timer_ = 0;  // while shaping and on screen
    bool snapshot_pending_ = false;
    GCancellable* cancellable_ = nullptr;  // ends snapshots in flight
    cairo_region_t* shape_ = nullptr;      // the bounding shape last applied
};

// Frames of the display's monitors in logical pixels, in the display's order.
std::vector<shell::Rect> screen_frames();

}  // namespace orvane::island
