// Which window has the X server's keyboard focus, as the router needs it:
// this process's, another program's, another program's while some program
// holds the keyboard, or none (a window manager's own counts as none).
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <vector>

#include "keyboard/margins.h"
#include "keyboard/x_focus.h"

namespace x11 {

// The window and the windows it sits in, up to the top-level one (a child of
// the root), nearest first; empty when the server has no such window.
std::vector<Window> up_to_top(Display* d, Window root, Window w);

// The window key events go to now: the focus window, or where the focus
// follows the pointer (PointerRoot) the innermost window under it, so that a
// window inside a window manager's frame is found as itself; 0 for none.
// Both the router and the round trip with the target start from it.
Window key_window(Display* d, Window root);

class FocusReader {
  public:
    explicit FocusReader(Display* d);
    ~FocusReader();
    FocusReader(const FocusReader&) = delete;
    FocusReader& operator=(const FocusReader&) = delete;

    XFocus focus();
    // Whether the window focus() found reads each key's character as one
    // UTF-16 unit (Java programs: their focus proxy window has the focus).
    bool reads_utf16() const { return reads_utf16_; }
    // Before the display closes.
    void close();

  private:
    // Whether some program holds the keyboard (a screen locker, an open
    // menu, a window switcher, or the focused program's own capture): XTest
    // keys go to it, whatever has the focus.
    bool keyboard_grabbed();
    // Whether a window that takes input (override-redirect: a menu, a
    // locker, a switcher's popup) is shown over the top-level window `top`,
    // or `top` is itself one: then a grab is not the focused program's own.
    bool covered(Window top);
    bool java_focus_proxy(Window w);
    bool passes_keys_on(const std::vector<Window>& chain);
    bool owned_by_this_process(const std::vector<Window>& chain);
    bool window_managers_own(Window focus, const std::vector<Window>& chain);
    bool on_this_host(Window w);

    // What was found of a focus window, and when.
    struct Known {
        Window window = 0;
        std::chrono::steady_clock::time_point at{};
        bool own = false, window_managers = false, java = false, passes_keys_on = false;
        Window top = 0;
    };
    static constexpr auto KNOWN_FOR = margins::x11_focus::KNOWN_FOR;

    Display* display_;
    Window root_;
    Known known_;
    Atom net_wm_pid_ = 0, net_supporting_wm_check_ = 0;
    Window grab_probe_ = 0;  // unmapped, ours: what a trial grab names
    bool reads_utf16_ = false;
};

}  // namespace x11
