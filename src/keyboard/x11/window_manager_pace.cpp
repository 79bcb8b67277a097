#include "keyboard/x11/window_manager_pace.h"

#include <X11/Xatom.h>

#include <algorithm>

#include "keyboard/margins.h"

namespace x11 {

namespace {

using namespace std::chrono_literals;

using namespace margins::x11_window_manager;

// The window a running window manager names as its own (0: none).
Window check_window(Display* d, Window root) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    if (XGetWindowProperty(d, root, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) != Success ||
        !data)
        return 0;
    const Window w = count == 1 && format == 32 ? *reinterpret_cast<const Window*>(data) : 0;
    XFree(data);
    return w;
}

// Whether a window manager runs that says it answers `request`.
bool window_manager_supports(Display* d, Window root, Atom request) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (!check_window(d, root)) return false;
    if (XGetWindowProperty(d, root, XInternAtom(d, "_NET_SUPPORTED", False), 0, 4096, False,
                           XA_ATOM, &type, &format, &count, &after, &data) != Success ||
        !data)
        return false;
    const Atom* atoms = reinterpret_cast<const Atom*>(data);
    const bool found = format == 32 && std::find(atoms, atoms + count, request) != atoms + count;
    XFree(data);
    return found;
}

}  // namespace

WindowManagerPace::WindowManagerPace(Display* d, DisplayEvents& events, StopWait& stop)
    : display_(d), events_(events), stop_(stop), root_(DefaultRootWindow(d)) {
    net_request_frame_extents_ = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    net_frame_extents_ = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    events_.on_event([this](const XEvent& e) {
        if (e.type == PropertyNotify && e.xproperty.window == probe_ &&
            e.xproperty.atom == net_frame_extents_)
            pending_ = false;
    });
}

WindowManagerPace::~WindowManagerPace() { close(); }

void WindowManagerPace::close() {
    if (probe_) XDestroyWindow(display_, probe_);
    probe_ = 0;
}

void WindowManagerPace::ask() {
    if (pending_) return;
    if (!probe_) {
        if (!window_manager_supports(display_, root_, net_request_frame_extents_)) return;
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        probe_ = XCreateWindow(display_, root_, -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                               CopyFromParent, CWEventMask, &attributes);
    }
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = probe_;
    ev.xclient.message_type = net_request_frame_extents_;
    ev.xclient.format = 32;
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(display_);
    pending_ = true;
    asked_ = Clock::now();
}

bool WindowManagerPace::caught_up(Clock::duration& waited) {
    if (!pending_ || Clock::now() >= asked_ + WM_PATIENCE) return true;
    const auto began = Clock::now();
    bool done = false;
    while (!done) {
        const auto until = std::min(Clock::now() + WM_LOOK_AGAIN, asked_ + WM_PATIENCE);
        switch (events_.take_until([this] { return !pending_; }, until, stop_)) {
            case StopWait::Woke::stopped:
                waited += Clock::now() - began;
                return false;
            case StopWait::Woke::failed:  // the display's connection: the next request says
                pending_ = false;
                done = true;
                break;
            case StopWait::Woke::timed_out:
                // Gone with its check window (it ended): nothing to wait for,
                // and a window manager started later is asked anew. Past
                // its patience it stays pending: later changes go without
                // waiting until it answers.
                if (!alive()) {
                    pending_ = false;
                    close();
                    done = true;
                } else {
                    done = Clock::now() >= asked_ + WM_PATIENCE;
                }
                break;
            case StopWait::Woke::readable:
                done = true;
                break;
        }
    }
    waited += Clock::now() - began;
    return true;
}

bool WindowManagerPace::alive() {
    const Window check = check_window(display_, root_);
    if (!check) return false;
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, check, &attributes) != 0;
}

}  // namespace x11
