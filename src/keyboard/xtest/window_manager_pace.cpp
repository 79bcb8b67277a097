#include "keyboard/xtest/window_manager_pace.h"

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
        if (e.type == DestroyNotify && watched_ && e.xdestroywindow.window == watched_)
            gone_ = true;
    });
}

WindowManagerPace::~WindowManagerPace() { close(); }

void WindowManagerPace::close() {
    if (probe_) XDestroyWindow(display_, probe_);
    probe_ = 0;
    watched_ = 0;
    gone_ = false;
}

bool WindowManagerPace::watch() {
    watched_ = check_window(display_, root_);
    gone_ = false;
    if (!watched_) return false;
    // Its end comes as the check window's DestroyNotify (the server destroys
    // a client's windows with its connection). A window gone before this
    // selection sends none: asked after it, the window is still there.
    XSelectInput(display_, watched_, StructureNotifyMask);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, watched_, &attributes) == 0) watched_ = 0;
    return watched_ != 0;
}

void WindowManagerPace::ask() {
    if (pending_) return;
    if (!probe_) {
        if (!window_manager_supports(display_, root_, net_request_frame_extents_) || !watch())
            return;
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
    switch (
        events_.take_until([this] { return !pending_ || gone_; }, asked_ + WM_PATIENCE, stop_)) {
        case StopWait::Woke::stopped:
            waited += Clock::now() - began;
            return false;
        case StopWait::Woke::failed:  // the display's connection: the next request says
            pending_ = false;
            break;
        case StopWait::Woke::timed_out:
            // Past its patience it stays pending: later changes go without
            // waiting until it answers.
        case StopWait::Woke::readable:  // it answered, or it ended
            break;
    }
    // Gone with its check window (it ended): nothing to wait for, and a
    // window manager started later is asked anew.
    if (gone_) {
        pending_ = false;
        close();
    }
    waited += Clock::now() - began;
    return true;
}

}  // namespace x11
