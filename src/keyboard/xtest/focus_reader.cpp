#include "keyboard/xtest/focus_reader.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "keyboard/key_passers.h"

namespace x11 {

std::vector<Window> up_to_top(Display* d, Window root, Window w) {
    std::vector<Window> chain;
    for (int depth = 0; w && w != root && depth < 32; ++depth) {
        Window r = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, w, &r, &parent, &children, &n)) return {};
        if (children) XFree(children);
        chain.push_back(w);
        w = parent;
    }
    return chain;
}

Window key_window(Display* d, Window root) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == None) return 0;
    if (focus != PointerRoot) return focus;
    Window under = root;
    for (int depth = 0; depth < 32; ++depth) {
        Window r = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(d, under, &r, &child, &rx, &ry, &wx, &wy, &mask)) return 0;
        if (child == None) break;
        under = child;
    }
    return under == root ? 0 : under;
}

FocusReader::FocusReader(Display* d) : display_(d), root_(DefaultRootWindow(d)) {
    net_wm_pid_ = XInternAtom(d, "_NET_WM_PID", False);
    net_supporting_wm_check_ = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
}

FocusReader::~FocusReader() { close(); }

void FocusReader::close() {
    if (grab_probe_) XDestroyWindow(display_, grab_probe_);
    grab_probe_ = 0;
}

XFocus FocusReader::focus() {
    reads_utf16_ = false;
    const Window focus = key_window(display_, root_);
    if (!focus) return XFocus::none;
    // Whose the window is takes a round trip for each window it sits in:
    // known for a while (codes come in bursts), the grab asked every time.
    const auto now = std::chrono::steady_clock::now();
    if (known_.window != focus || now - known_.at >= KNOWN_FOR) {
        const std::vector<Window> chain = up_to_top(display_, root_, focus);
        known_ = {focus,
                  now,
                  owned_by_this_process(chain),
                  window_managers_own(focus, chain),
                  java_focus_proxy(focus),
                  passes_keys_on(chain),
                  chain.empty() ? Window{0} : chain.back()};
    }
    if (known_.own) return XFocus::own_window;
    // Before the window manager's own: a screen locker may take the focus
    // onto its override-redirect window as well as the keyboard.
    if (keyboard_grabbed()) {
        // Who holds a grab the server does not tell. A program that passes
        // keys on captures the keyboard while it has the focus, and maps
        // nothing over itself to do so; a locker, a menu (its own included)
        // and a switcher show a window over it. Anything else holding the
        // keyboard stays another program's.
        if (known_.passes_keys_on && known_.top && !covered(known_.top))
            return XFocus::passes_keys_on;
        return XFocus::grabbed;
    }
    // A window manager parks the focus on a window of its own while no program
    // has it (openbox on its check window; KWin on a hidden override-redirect
    // window while a native Wayland window is active): keys sent there are
    // lost, so it counts as no window.
    if (known_.window_managers) return XFocus::none;
    reads_utf16_ = known_.java;
    return known_.passes_keys_on ? XFocus::passes_keys_on : XFocus::other_window;
}

bool FocusReader::covered(Window top) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(display_, root_, &root, &parent, &children, &n)) return true;
    XWindowAttributes screen{};
    XGetWindowAttributes(display_, root_, &screen);
    // Bottom to top: what comes after `top` is shown over it. Window managers
    // park windows of their own off the screen (openbox's check window), and
    // those cover nothing.
    bool above = false, found = false, over = false;
    for (unsigned i = 0; i < n && !over; ++i) {
        if (children[i] == top) {
            found = above = true;
        }
        if (!above) continue;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display_, children[i], &a)) continue;  // gone meanwhile
        const bool on_screen = a.x + a.width + 2 * a.border_width > 0 &&
                               a.y + a.height + 2 * a.border_width > 0 && a.x < screen.width &&
                               a.y < screen.height;
        over = a.override_redirect && a.map_state == IsViewable && on_screen;
    }
    if (children) XFree(children);
    return over || !found;
}

bool FocusReader::passes_keys_on(const std::vector<Window>& chain) {
    // The class is written on the top-level client window; a reparenting
    // window manager's frame holds none, so the nearest window with one counts.
    for (const Window w : chain) {
        XClassHint hint{};
        if (!XGetClassHint(display_, w, &hint)) continue;
        const bool passes = keys::passes_keys_on(hint.res_name ? hint.res_name : "",
                                                 hint.res_class ? hint.res_class : "");
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        return passes;
    }
    return false;
}

bool FocusReader::java_focus_proxy(Window w) {
    XClassHint hint{};
    if (!XGetClassHint(display_, w, &hint)) return false;
    const bool java =
        hint.res_name && hint.res_class && keys::java_focus_proxy(hint.res_name, hint.res_class);
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return java;
}

bool FocusReader::keyboard_grabbed() {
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

bool FocusReader::window_managers_own(Window w, const std::vector<Window>& chain) {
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
bool FocusReader::owned_by_this_process(const std::vector<Window>& chain) {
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

bool FocusReader::on_this_host(Window w) {
    XTextProperty machine{};
    if (!XGetWMClientMachine(display_, w, &machine) || !machine.value) return true;
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const bool same = machine.format == 8 &&
                      std::string(reinterpret_cast<char*>(machine.value), machine.nitems) == host;
    XFree(machine.value);
    return same;
}

}  // namespace x11
