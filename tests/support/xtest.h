// Presses keys for tests through XTest on a connection of the test's own,
// naming them by position (XKB key names: "LALT", "AC03" for D, ...).
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shell/x11_keys.h"

namespace orvane::testing {

class XKeys {
  public:
    XKeys() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) {
            throw std::runtime_error("no X display");
        }
        names_ = shell::x11::keycode_names(display_);
    }
    ~XKeys() {
        release_all();
        XCloseDisplay(display_);
    }
    XKeys(const XKeys&) = delete;
    XKeys& operator=(const XKeys&) = delete;

    unsigned code(std::string_view position) const {
        unsigned keycode = shell::x11::keycode_at(names_, position);
        if (keycode == 0) {
            throw std::runtime_error("no key at " + std::string(position));
        }
        return keycode;
    }
    void press(std::string_view position) { send(position, true); }
    void release(std::string_view position) { send(position, false); }
    // Presses and releases each key in turn.
    void tap(std::string_view position) {
        press(position);
        release(position);
    }
    void release_all() {
        for (unsigned keycode : std::set<unsigned>(down_)) {
            XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
        }
        down_.clear();
        XSync(display_, False);
    }
    Display* display() const { return display_; }

  private:
    void send(std::string_view position, bool pressed) {
        unsigned keycode = code(position);
        XTestFakeKeyEvent(display_, keycode, pressed ? True : False, CurrentTime);
        XSync(display_, False);
        if (pressed) {
            down_.insert(keycode);
        } else {
            down_.erase(keycode);
        }
    }

    Display* display_;
    std::vector<std::string> names_;
    std::set<unsigned> down_;
};

}  // namespace orvane::testing
