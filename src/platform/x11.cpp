/*
 * Wraps the Xlib calls that find the active or focused window and read its properties, turning
 * missing data into empty values and freeing the buffers Xlib hands out. Callers get a connection
 * from `open` or `shared` and pass its raw display to the query functions, which must not be given
 * null. Failed requests are expected, because a window can vanish between two calls, so results
 * are checked instead of relying on the error handler.
 */
#include "platform/x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace orvane::platform::x11 {
namespace {

// Reads one 32-bit item of a property; X hands such items over as longs.
std::optional<unsigned long> cardinal_property(Display* display, unsigned long window,
                                               const char* name, Atom type) {
    // With True the atom is looked up but not created. A name that no client has interned cannot
    // be a property of any window, so None already means "absent".
    Atom atom = XInternAtom(display, name, True);
    if (atom == None) {
        return std::nullopt;
    }
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    int rc = XGetWindowProperty(display, window, atom, 0, 1, False, type, &actual_type, &format,
                                &count, &after, &data);
    std::optional<unsigned long> value;
    // A missing property also returns Success, with type None and no data, so the return code
    // alone proves nothing. Format 32 items are stored as longs, 8 bytes each on 64-bit systems,
    // hence the unsigned long read.
    if (rc == Success && data != nullptr && format == 32 && count == 1 && actual_type == type) {
        value = *reinterpret_cast<unsigned long*>(data);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return value;
}

int ignore_errors(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

void DisplayClose::operator()(Display* display) const {
    XCloseDisplay(display);
}

// X errors on our own connections (a window that vanished while we looked
// at it) are expected. Under GDK they reach its handler, which ignores
// displays it did not open; a process without GDK would be ended by Xlib's
// default handler, so there the errors are ignored here.
Connection open() {
    // Decided once: swapping handlers on every call would race with GDK's.
    static const bool handler_checked = [] {
        // Passing null installs Xlib's default handler and returns the current one; the second
        // call puts that one back and returns the default. Equal pointers therefore mean that
        // nobody had installed a handler.
        XErrorHandler previous = XSetErrorHandler(nullptr);
        XErrorHandler xlib_default = XSetErrorHandler(previous);
        if (previous == xlib_default) {
            XSetErrorHandler(ignore_errors);
        }
        return true;
    }();
    (void)handler_checked;
    return Connection(XOpenDisplay(nullptr));
}

SharedConnection& shared() {
    static SharedConnection connection;
    return connection;
}

std::optional<unsigned long> active_window(Display* display) {
    auto window =
        cardinal_property(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // A window manager may keep the property and set it to None while no window is active.
    if (!window || *window == None) {
        return std::nullopt;
    }
    return window;
}

std::optional<unsigned long> focus_window(Display* display) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == None) {
        return std::nullopt;
    }
    if (focus == PointerRoot) {
        Window root = 0;
        Window child = 0;
        int x = 0;
        int y = 0;
        int wx = 0;
        int wy = 0;
        unsigned int mask = 0;
        // The child reported here is the root's direct child under the pointer, which can be a
        // window manager's frame around the application's window. It is None over the bare root.
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
        if (child == None) {
            return std::nullopt;
        }
        return child;
    }
    return focus;
}

std::optional<pid_t> window_pid(Display* display, unsigned long window) {
    auto pid = cardinal_property(display, window, "_NET_WM_PID", XA_CARDINAL);
    if (!pid || *pid == 0) {
        return std::nullopt;
    }
    return static_cast<pid_t>(*pid);
}

std::pair<std::string, std::string> wm_class(Display* display, unsigned long window) {
    XClassHint hint{nullptr, nullptr};
    std::pair<std::string, std::string> out;
    // Xlib allocates the two strings separately, so each is copied and then freed on its own.
    if (XGetClassHint(display, window, &hint) != 0) {
        if (hint.res_name != nullptr) {
            out.first = hint.res_name;
            XFree(hint.res_name);
        }
        if (hint.res_class != nullptr) {
            out.second = hint.res_class;
            XFree(hint.res_class);
        }
    }
    return out;
}

std::string gtk_application_id(Display* display, unsigned long window) {
    Atom atom = XInternAtom(display, "_GTK_APPLICATION_ID", True);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    if (atom == None) {
        return "";
    }
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string out;
    // The length is in 32-bit units, so at most 4096 bytes are read and a longer id would be cut.
    // Format 8 makes `count` a number of bytes.
    if (XGetWindowProperty(display, window, atom, 0, 1024, False, utf8, &actual_type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && format == 8) {
        out.assign(reinterpret_cast<char*>(data), count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return out;
}

unsigned long parent_of(Display* display, unsigned long window) {
    Window root = 0;
    Window parent = 0;
    Window* kids = nullptr;
    unsigned int count = 0;
    // A failed query, as for a destroyed window, gives 0 too, which ends the walk in any_ancestor.
    if (XQueryTree(display, window, &root, &parent, &kids, &count) == 0) {
        return 0;
    }
    if (kids != nullptr) {
        XFree(kids);
    }
    // Top-level windows report 0, so the root itself is never tested. For a widget inside a frame
    // the walk goes widget, frame, 0.
    return parent == root ? 0 : parent;
}

bool has_input_extensions(Display* display) {
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        return false;
    }
    int opcode = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
        return false;
    }
    // These go in as the version this client supports and come back as the one the server agrees
    // to, so they must be set before the call.
    int xi_major = 2;
    int xi_minor = 0;
    return XIQueryVersion(display, &xi_major, &xi_minor) == Success && xi_major >= 2;
}

}  // namespace orvane::platform::x11
