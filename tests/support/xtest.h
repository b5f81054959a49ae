// Presses keys for tests as the user would, naming them by position (XKB
// key names: "LALT", "AC03" for D, ...). The keys come from the display's
// own keyboard device, driven through XTest on a connection of the test's
// own, so that they are told apart from the program's synthetic typing.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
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
    // How the keys are sent: from the keyboard device, or through the XTest
    // device as other programs send theirs (software KVMs, VNC servers,
    // on-screen keyboards).
    enum class From { Keyboard, OtherProgram };

    explicit XKeys(From from = From::Keyboard) : display_(XOpenDisplay(nullptr)), from_(from) {
        if (display_ == nullptr) {
            throw std::runtime_error("no X display");
        }
        names_ = shell::x11::keycode_names(display_);
        int major = 2;
        int minor = 2;
        XIQueryVersion(display_, &major, &minor);
        auto synthetic = shell::x11::xtest_devices(display_);
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
        for (int i = 0; i < count && keyboard_ == nullptr; ++i) {
            if (devices[i].use == XISlaveKeyboard && !synthetic.contains(devices[i].deviceid)) {
                keyboard_ = XOpenDevice(display_, static_cast<XID>(devices[i].deviceid));
            }
        }
        XIFreeDeviceInfo(devices);
        if (keyboard_ == nullptr) {
            throw std::runtime_error("the display has no keyboard device besides XTest");
        }
    }
    ~XKeys() {
        release_all();
        XCloseDevice(display_, keyboard_);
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
            fake(keycode, false);
        }
        down_.clear();
        XSync(display_, False);
    }
    Display* display() const { return display_; }

  private:
    void send(std::string_view position, bool pressed) {
        unsigned keycode = code(position);
        fake(keycode, pressed);
        XSync(display_, False);
        if (pressed) {
            down_.insert(keycode);
        } else {
            down_.erase(keycode);
        }
    }

    void fake(unsigned keycode, bool pressed) {
        if (from_ == From::OtherProgram) {
            XTestFakeKeyEvent(display_, keycode, pressed ? True : False, CurrentTime);
        } else {
            XTestFakeDeviceKeyEvent(display_, keyboard_, keycode, pressed ? True : False, nullptr,
                                    0, CurrentTime);
        }
    }

    Display* display_;
    From from_;
    XDevice* keyboard_ = nullptr;
    std::vector<std::string> names_;
    std::set<unsigned> down_;
};

}  // namespace orvane::testing
