// Which way a code is typed on Linux, decided per code from what the desktop
// offers and which window has the focus (the user moves between windows
// between scans). Pure, so that a table test reaches every case.
#pragma once

#include "keyboard/input_sink.h"

enum class KeyPath {
    xtest,             // an X11 window has the focus: XTest into the X server
    virtual_keyboard,  // a native Wayland window on a wlroots compositor
    portal,            // a native Wayland window on GNOME or KDE (RemoteDesktop portal)
    permission_ended,  // the same, but the desktop has ended this Start's session
    none,              // nothing reaches the focused window
};

struct Desktop {
    bool x11 = false;               // an X server (or XWayland) we can type into
    bool wayland = false;           // a Wayland session (WAYLAND_DISPLAY is set)
    bool virtual_keyboard = false;  // the compositor gave us a virtual keyboard
    bool portal = false;            // a RemoteDesktop session is running
    bool portal_ended = false;      // this Start's session was ended by the desktop
};

// `x_focus` is what the X server says about its focus. On a Wayland session
// XWayland names a focused window only while an X11 window has the focus; with
// a native window focused it has none.
KeyPath route(const Desktop& desktop, const FocusFacts& x_focus);
