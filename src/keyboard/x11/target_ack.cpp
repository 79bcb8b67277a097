#include "keyboard/x11/target_ack.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "keyboard/x11/keymap_io.h"

namespace x11 {

namespace {

using namespace std::chrono_literals;

// The least wait for a target that answers no ping; grows with the slowest
// round trip seen on the display. A guess, not an answer: 100 ms let xterm
// read a press after its keycode had been re-bound in about one run in five
// of 50 generated lines with two typing tests and `stress-ng --cpu 4` sharing
// two cores (xterm reloads the whole map for every change); 250 ms passed.
constexpr auto FALLBACK_WAIT = 250ms;
constexpr auto FALLBACK_WAIT_MAX = 2000ms;
constexpr int FALLBACK_RTT_FACTOR = 20;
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

TargetAck::TargetAck(Display* d, std::stop_token stop)
    : display_(d), stop_(std::move(stop)), root_(DefaultRootWindow(d)) {
    wm_protocols_ = XInternAtom(d, "WM_PROTOCOLS", False);
    net_wm_ping_ = XInternAtom(d, "_NET_WM_PING", False);
    net_wm_pid_ = XInternAtom(d, "_NET_WM_PID", False);
    net_supporting_wm_check_ = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    net_request_frame_extents_ = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
    net_frame_extents_ = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    // Ping answers are sent to the root window, for its substructure (GTK,
    // GLFW, Chromium) or its structure (Qt).
    XSelectInput(d, root_, SubstructureNotifyMask | StructureNotifyMask);
}

XFocus TargetAck::focus() {
    reads_utf16_ = false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == None) return XFocus::none;
    if (focus == PointerRoot) {
        // Keys go to the window under the pointer.
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(display_, root_, &root, &child, &rx, &ry, &wx, &wy, &mask) ||
            child == None)
            return XFocus::none;
        focus = child;
    }
    const std::vector<Window> chain = up_to_top(focus);
    if (owned_by_this_process(chain)) return XFocus::own_window;
    // Before the window manager's own: a screen locker may take the focus
    // onto its override-redirect window as well as the keyboard.
    if (keyboard_grabbed()) return XFocus::grabbed;
    // A window manager parks the focus on a window of its own while no program
    // has it (openbox on its check window; KWin on a hidden override-redirect
    // window while a native Wayland window is active): keys sent there are
    // lost, so it counts as no window.
    if (window_managers_own(focus, chain)) return XFocus::none;
    reads_utf16_ = java_focus_proxy(focus);
    return XFocus::other_window;
}

bool TargetAck::java_focus_proxy(Window w) {
    // Java's toolkit keeps the focus on a window of this class inside its
    // frames; it takes a keysym's character as one 16-bit unit, so U+1F600
    // arrived as U+F600.
    XClassHint hint{};
    if (!XGetClassHint(display_, w, &hint)) return false;
    const bool java = hint.res_name && hint.res_class &&
                      std::string_view(hint.res_name) == "Focus-Proxy-Window" &&
                      std::string_view(hint.res_class) == "FocusProxy";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return java;
}

bool TargetAck::keyboard_grabbed() {
    // The server answers AlreadyGrabbed before it looks at the window, and
    // GrabNotViewable for a window that was never mapped: so a free keyboard
    // is never grabbed by this trial, and no program gets the focus-out and
    // focus-in a real grab would send it. One round trip.
    if (!grab_probe_) {
        XSetWindowAttributes attributes{};
        grab_probe_ = XCreateWindow(display_, root_, -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                    CopyFromParent, 0, &attributes);
    }
    const int status =
        XGrabKeyboard(display_, grab_probe_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(display_, CurrentTime);  // a server of other rules
    return status == AlreadyGrabbed || status == GrabFrozen;
}

std::vector<Window> TargetAck::up_to_top(Window w) {
    std::vector<Window> chain;
    for (int depth = 0; w && w != root_ && depth < 32; ++depth) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(display_, w, &root, &parent, &children, &n)) return {};
        if (children) XFree(children);
        chain.push_back(w);
        w = parent;
    }
    return chain;
}

bool TargetAck::window_managers_own(Window w, const std::vector<Window>& chain) {
    if (chain.empty()) return false;
    const Window top = chain.back();
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, top, &attributes) && attributes.override_redirect)
        return true;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool check_window = false;
    if (XGetWindowProperty(display_, root_, net_supporting_wm_check_, 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        check_window = format == 32 && count == 1 &&
                       (*reinterpret_cast<unsigned long*>(data) == top ||
                        *reinterpret_cast<unsigned long*>(data) == w);
        XFree(data);
    }
    return check_window;
}

// Whether the window, or the top-level window it sits in, is one of this
// process's: the toolkit writes our pid as _NET_WM_PID on its windows, and
// WM_CLIENT_MACHINE, where written, names this host.
bool TargetAck::owned_by_this_process(const std::vector<Window>& chain) {
    for (const Window w : chain) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, w, net_wm_pid_, 0, 1, False, XA_CARDINAL, &type, &format,
                               &count, &after, &data) == Success &&
            data) {
            const bool found = format == 32 && count == 1;
            const unsigned long pid = found ? *reinterpret_cast<unsigned long*>(data) : 0;
            XFree(data);
            if (found) return pid == static_cast<unsigned long>(getpid()) && on_this_host(w);
        }
    }
    return false;
}

bool TargetAck::on_this_host(Window w) {
    XTextProperty machine{};
    if (!XGetWMClientMachine(display_, w, &machine) || !machine.value) return true;
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const bool same = machine.format == 8 &&
                      std::string(reinterpret_cast<char*>(machine.value), machine.nitems) == host;
    XFree(machine.value);
    return same;
}

// The window that gets the key events, climbed up to the top-level window
// that takes pings; 0 when there is none.
Window TargetAck::ping_target() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == None || focus == PointerRoot) return 0;
    if (focus == cached_focus_) return cached_target_;
    Window target = 0;
    for (const Window w : up_to_top(focus)) {
        Atom* protocols = nullptr;
        int count = 0;
        if (XGetWMProtocols(display_, w, &protocols, &count)) {
            const bool pings =
                std::find(protocols, protocols + count, net_wm_ping_) != protocols + count;
            XFree(protocols);
            if (pings) {
                target = w;
                break;
            }
        }
    }
    cached_focus_ = focus;
    cached_target_ = target;
    return target;
}

TargetAck::Ping TargetAck::ping(Window target) {
    const long token = ++ping_token_;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = target;
    ev.xclient.message_type = wm_protocols_;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(net_wm_ping_);
    ev.xclient.data.l[1] = token;
    ev.xclient.data.l[2] = static_cast<long>(target);
    const auto sent = Clock::now();
    XSendEvent(display_, target, False, NoEventMask, &ev);
    XFlush(display_);
    const auto until = sent + PING_TIMEOUT;
    for (;;) {
        while (XPending(display_)) {
            XEvent got;
            XNextEvent(display_, &got);
            if (got.type == ClientMessage && got.xclient.message_type == wm_protocols_ &&
                static_cast<Atom>(got.xclient.data.l[0]) == net_wm_ping_ &&
                got.xclient.data.l[1] == token) {
                note_latency(Clock::now() - sent);
                return Ping::answered;
            }
            take(got);
        }
        switch (stop_.until(ConnectionNumber(display_), until)) {
            case StopWait::Woke::stopped:
                return Ping::stopped;
            case StopWait::Woke::timed_out:
                return Ping::silent;
            case StopWait::Woke::readable:
                break;
        }
    }
}

void TargetAck::note_latency(Clock::duration d) {
    // The slowest of recent round trips, forgotten slowly.
    slowest_ = std::max(d, slowest_ - slowest_ / 8);
}

void TargetAck::watch_keymaps(std::span<const int> devices) {
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display_, &opcode, &xkb_event_, &error, &major, &minor)) return;
    constexpr unsigned long MASK =
        XkbNewKeyboardNotifyMask | XkbMapNotifyMask | XkbControlsNotifyMask;
    for (const int device : devices)
        XkbSelectEvents(display_, static_cast<unsigned>(device), MASK, MASK);
    keymaps_changed_ = true;
}

bool TargetAck::keymaps_changed() {
    // Without the notices (no XKB), every batch reads the maps again.
    if (xkb_event_ < 0) return true;
    take_queued();
    return std::exchange(keymaps_changed_, false);
}

void TargetAck::take_queued() {
    while (XPending(display_)) {
        XEvent got;
        XNextEvent(display_, &got);
        take(got);
    }
}

void TargetAck::take(const XEvent& e) {
    if (e.type == xkb_event_) keymaps_changed_ = true;
    if (e.type == PropertyNotify && e.xproperty.window == probe_ &&
        e.xproperty.atom == net_frame_extents_ && wm_pending_) {
        wm_pending_ = false;
    }
}

void TargetAck::ask_window_manager() {
    if (!wm_answers_ || wm_pending_) return;
    if (!probe_) {
        if (!window_manager_supports(display_, root_, net_request_frame_extents_)) {
            wm_answers_ = false;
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
    wm_pending_ = true;
    wm_asked_ = Clock::now();
}

bool TargetAck::window_manager_caught_up() {
    if (!wm_pending_) return true;
    const auto until = wm_asked_ + WM_TIMEOUT;
    const auto began = Clock::now();
    struct Count {
        Answers& a;
        Clock::time_point began;
        ~Count() { a.window_manager += Clock::now() - began; }
    } count{answers_, began};
    for (;;) {
        while (wm_pending_ && XPending(display_)) {
            XEvent got;
            XNextEvent(display_, &got);
            take(got);
        }
        if (!wm_pending_) return true;
        switch (stop_.until(ConnectionNumber(display_), until)) {
            case StopWait::Woke::stopped:
                return false;
            case StopWait::Woke::timed_out:
                wm_pending_ = wm_answers_ = false;  // don't wait on it again
                return true;
            case StopWait::Woke::readable:
                break;
        }
    }
}

TargetAck::~TargetAck() { close(); }

void TargetAck::close() {
    if (record_) record_->close();
    record_.reset();
    if (probe_) XDestroyWindow(display_, probe_);
    probe_ = 0;
    if (grab_probe_) XDestroyWindow(display_, grab_probe_);
    grab_probe_ = 0;
}

std::vector<std::uint8_t> TargetAck::set_marker_keys_aside(std::vector<std::uint8_t> spares) {
    int lo = 0, hi = 0;
    XDisplayKeycodes(display_, &lo, &hi);
    MarkerKeys keys;
    keys.min_code = static_cast<std::uint8_t>(lo);
    keys.max_code = static_cast<std::uint8_t>(hi);
    keys.named = {static_cast<std::uint8_t>(lo + 1), static_cast<std::uint8_t>(lo + 2)};
    std::sort(spares.begin(), spares.end());
    // The highest spare keycode is the reserved key; typing keeps those
    // between it and the markers' keys, and needs a few of them.
    constexpr std::size_t LEAST_LEFT = 4;
    if (spares.empty()) return spares;
    keys.reserved = spares.back();
    std::vector<std::uint8_t> left;
    for (std::uint8_t code : spares)
        if (keys.leaves_free(code)) left.push_back(code);
    if (left.size() < LEAST_LEFT) return spares;
    record_ = RecordAck::open(display_, keys);
    return record_ ? left : spares;
}

bool TargetAck::write(std::span<const x11::Binding>& change) {
    if (change.empty()) return true;
    if (!window_manager_caught_up()) return false;
    write_bindings(display_, {change.begin(), change.end()});
    ask_window_manager();
    change = {};
    return true;
}

bool TargetAck::confirm(std::span<const x11::Binding> change) {
    events_since_confirm_ = false;
    const auto before = Clock::now();
    struct Count {
        Answers& a;
        Clock::time_point began;
        ~Count() { a.waited += Clock::now() - began; }
    } count{answers_, before};
    XSync(display_, False);
    note_latency(Clock::now() - before);
    // The root's notices (selected for ping answers) are read only while a
    // ping is waited for: with a target that answers none, they would pile up
    // in the queue for as long as the phone stays connected.
    take_queued();
    if (record_) record_->discard_recorded();
    if (const Window target = ping_target(); target && target != silent_target_) {
        if (!write(change)) return false;
        switch (ping(target)) {
            case Ping::answered:
                ++answers_.pings;
                return true;
            case Ping::stopped:
                return false;
            case Ping::silent:
                silent_target_ = target;  // don't wait on it again
                break;
        }
    }
    // The focus window itself, as its program made it: with the focus
    // following the pointer the window found is a frame, not the program's.
    Window window = 0;
    int revert = 0;
    XGetInputFocus(display_, &window, &revert);
    if (record_ && window != None && window != PointerRoot) {
        if (!write(change)) return false;
        switch (record_->confirm(
            window, stop_, [this] { return window_manager_caught_up(); },
            [this] { ask_window_manager(); })) {
            case RecordAck::Answer::acknowledged:
                ++answers_.markers;
                return true;
            case RecordAck::Answer::stopped:
                return false;
            case RecordAck::Answer::silent:
                break;
        }
    }
    if (!write(change)) return false;
    const auto wait = std::clamp(
        std::chrono::duration_cast<Clock::duration>(FALLBACK_WAIT) + FALLBACK_RTT_FACTOR * slowest_,
        Clock::duration(FALLBACK_WAIT), Clock::duration(FALLBACK_WAIT_MAX));
    const auto until = Clock::now() + wait;
    ++answers_.waits;
    return stop_.until(-1, until) != StopWait::Woke::stopped;
}

}  // namespace x11
