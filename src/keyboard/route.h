// Which way a code is typed on Linux, or why it is not, decided per code from
// what the desktop offers and which window has the focus (the user moves
// between windows between scans). The one place that decides; pure, so that
// a table test reaches every case.
#pragma once

#include "base/result.h"
#include "keyboard/input_sink.h"
#include "keyboard/xtest/focus.h"

enum class KeyPath {
    xtest,             // an X11 window has the focus: XTest into the X server
    virtual_keyboard,  // a native Wayland window on a wlroots compositor
    portal,            // a native Wayland window on GNOME or KDE (RemoteDesktop portal)
};

struct Desktop {
    bool x11 = false;               // an X server (or XWayland) we can type into
    bool wayland = false;           // a Wayland session (WAYLAND_DISPLAY is set)
    bool virtual_keyboard = false;  // the compositor gave us a virtual keyboard
    // The compositor's window list shows no window with the focus, native or
    // XWayland's (a screen locker, an empty workspace or a launcher has it);
    // false where there is no such list.
    bool no_active_window = false;
    bool portal = false;         // a RemoteDesktop session is running
    bool portal_ended = false;   // this Start's session was ended by the desktop
    bool screen_locked = false;  // the desktop's lock screen is up
    bool lock_unknown = false;   // its screen-lock service did not answer in time
};

Result<KeyPath, Refusal::Why> route(const Desktop& desktop, XFocus x_focus);

// Whether the X server's focus decides the way: an X11 window (the
// receiver's own included) or a grab has the keyboard.
inline bool x_focus_decides(const Desktop& desktop, XFocus x_focus) {
    return desktop.x11 && x_focus != XFocus::none;
}

// Whether route() needs the Wayland side's facts (the virtual keyboard, the
// portal) for this focus: only where the X server's focus does not decide.
inline bool needs_wayland_facts(const Desktop& desktop, XFocus x_focus) {
    return desktop.wayland && !x_focus_decides(desktop, x_focus);
}
