#include "keyboard/x11/window_manager_pace.h"

#include <X11/Xatom.h>

#include <algorithm>

namespace x11 {

namespace {

using namespace std::chrono_literals;

// A window manager that has not answered by then is not asked again.
constexpr auto WM_TIMEOUT = 2000ms;

// Whether a window manager runs that says it answers `request`.
bool window_manager_supports(Display* d, Window root, Atom request) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    if (XGetWindowProperty(d, root, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) != Success ||
        !data)
        return false;
    XFree(data);
    if (count != 1) return false;
    data = nullptr;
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
    if (!answers_ || pending_) return;
    if (!probe_) {
        if (!window_manager_supports(display_, root_, net_request_frame_extents_)) {
            answers_ = false;
            return;
        }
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
    if (!pending_) return true;
    const auto began = Clock::now();
    const StopWait::Woke woke =
        events_.take_until([this] { return !pending_; }, asked_ + WM_TIMEOUT, stop_);
    waited += Clock::now() - began;
    switch (woke) {
        case StopWait::Woke::stopped:
            return false;
        case StopWait::Woke::timed_out:
        case StopWait::Woke::failed:
            pending_ = answers_ = false;  // don't wait on it again
            return true;
        case StopWait::Woke::readable:
            break;
    }
    return true;
}

}  // namespace x11
