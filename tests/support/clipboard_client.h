// Another client of the CLIPBOARD selection on the test display, on an X
// connection and thread of its own, as clipboard managers are:
//  - TakeOver: whenever another client puts a text on the clipboard, it reads
//    it and offers it itself (some clipboard managers do this after every
//    copy, so that the text outlives its program);
//  - Manager: it owns CLIPBOARD_MANAGER and answers a SAVE_TARGETS request by
//    reading the text and offering it itself.
// Either way it answers the readers of its own offer with the text it holds.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testing {

class ClipboardClient {
  public:
    enum class Mode { TakeOver, Manager };

    explicit ClipboardClient(Mode mode) : mode_(mode) {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) {
            return;
        }
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display_, window_, PropertyChangeMask);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        utf8_ = XInternAtom(display_, "UTF8_STRING", False);
        targets_ = XInternAtom(display_, "TARGETS", False);
        manager_ = XInternAtom(display_, "CLIPBOARD_MANAGER", False);
        save_targets_ = XInternAtom(display_, "SAVE_TARGETS", False);
        into_ = XInternAtom(display_, "ORVANE_TEST_CLIPBOARD", False);
        if (mode_ == Mode::Manager) {
            XSetSelectionOwner(display_, manager_, window_, CurrentTime);
        }
        XSync(display_, False);
        thread_ = std::thread([this] { run(); });
    }
    ~ClipboardClient() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (display_ != nullptr) {
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
        }
    }
    ClipboardClient(const ClipboardClient&) = delete;
    ClipboardClient& operator=(const ClipboardClient&) = delete;

    // The texts it took over, in order.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex_);
        return taken_;
    }

  private:
    void run() {
        auto last_owner = static_cast<::Window>(0);
        while (!stop_) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                handle(event);
            }
            if (mode_ == Mode::TakeOver) {
                ::Window owner = XGetSelectionOwner(display_, clipboard_);
                if (owner != 0 && owner != window_ && owner != last_owner) {
                    if (auto text = read_clipboard()) {
                        take(*text);
                    }
                }
                last_owner = owner;
            }
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            poll(&fd, 1, 5);
        }
    }

    void handle(const XEvent& event) {
        if (event.type != SelectionRequest) {
            return;
        }
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        Atom property = request.property != None ? request.property : request.target;
        if (request.selection == manager_ && request.target == save_targets_) {
            // The text goes from the program's offer to ours.
            if (auto text = read_clipboard()) {
                take(*text);
                reply.xselection.property = property;
            }
        } else if (request.selection == clipboard_ && request.target == targets_) {
            Atom offered[] = {targets_, utf8_};
            XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(offered), 2);
            reply.xselection.property = property;
        } else if (request.selection == clipboard_ && request.target == utf8_) {
            std::lock_guard lock(mutex_);
            XChangeProperty(display_, request.requestor, property, utf8_, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(held_.data()),
                            static_cast<int>(held_.size()));
            reply.xselection.property = property;
        }
        XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
        XFlush(display_);
    }

    void take(const std::string& text) {
        {
            std::lock_guard lock(mutex_);
            held_ = text;
            taken_.push_back(text);
        }
        XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
        XFlush(display_);
    }

    // The clipboard's text as its owner answers it; requests for our own
    // offer that come meanwhile are answered too.
    std::optional<std::string> read_clipboard() {
        XConvertSelection(display_, clipboard_, utf8_, into_, window_, CurrentTime);
        XFlush(display_);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == SelectionNotify && event.xselection.selection == clipboard_) {
                    if (event.xselection.property == None) {
                        return std::nullopt;
                    }
                    Atom type = 0;
                    int format = 0;
                    unsigned long count = 0;
                    unsigned long after = 0;
                    unsigned char* data = nullptr;
                    XGetWindowProperty(display_, window_, into_, 0, 1 << 20, True, AnyPropertyType,
                                       &type, &format, &count, &after, &data);
                    std::string text(reinterpret_cast<char*>(data), count);
                    XFree(data);
                    return text;
                }
                handle(event);
            }
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            poll(&fd, 1, 5);
        }
        return std::nullopt;
    }

    Mode mode_;
    Display* display_ = nullptr;
    ::Window window_ = 0;
    Atom clipboard_ = 0;
    Atom utf8_ = 0;
    Atom targets_ = 0;
    Atom manager_ = 0;
    Atom save_targets_ = 0;
    Atom into_ = 0;
    std::mutex mutex_;
    std::string held_;
    std::vector<std::string> taken_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace orvane::testing
