// The registry of floating panels: window labels mapped to shared panel
// handles behind one lock. The island module fills it at start-up; whoever
// places a panel later looks it up here.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/app.h"

namespace orvane::shell {

// A rectangle on the desktop in logical (application) pixels, origin at the
// top-left corner of the screen, y growing downwards.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const Rect&) const = default;
};

// The uniform operations of a floating panel: an undecorated toplevel that
// floats above normal windows and never takes keyboard focus. Main thread only.
class Panel {
  public:
    virtual ~Panel() = default;

    // Keeps the panel above normal windows (or lets it go back among them).
    virtual void set_keep_above(bool above) = 0;
    // No title bar, no border, not resizable, never focused: neither when it
    // is mapped nor when it is clicked.
    virtual void set_non_activating() = 0;
    // Present on every workspace, and left out of taskbars, pagers and window
    // cycling.
    virtual void set_sticky(bool sticky) = 0;
    virtual void set_skip_taskbar_and_pager(bool skip) = 0;
    // Transparent background: RGBA visual, nothing painted behind the page.
    virtual void set_transparent() = 0;
    // Mouse events pass through to whatever lies below.
    virtual void set_ignores_mouse_events(bool ignore) = 0;
    virtual void hide() = 0;

    // Outer frame of the panel, hidden or shown.
    virtual Rect frame() const = 0;
    // Moves the panel's top-left corner; size and visibility stay as they are.
    virtual void move_to(double x, double y) = 0;
    // The toplevel widget behind the panel.
    virtual GtkWidget* widget() const = 0;
};

class FloatingPanels {
  public:
    // Inserting under a label that is present replaces the entry and releases
    // the old handle.
    void insert(const std::string& label, std::shared_ptr<Panel> panel);
    // A shared reference to the panel under `label`, or null.
    std::shared_ptr<Panel> find(const std::string& label) const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Panel>> panels_;
};

// Adds the registry to `app`; start-up installs it once.
void install_floating_panels(App& app);
// The registry of `app`; null when it was not installed.
std::shared_ptr<FloatingPanels> floating_panels(const App& app);

}  // namespace orvane::shell
