#include "keyboard/route.h"

#include "keyboard/portal/portal_path.h"
#include "keyboard/virtual_keyboard/virtual_keyboard_path.h"
#include "keyboard/xtest/xtest_path.h"

std::vector<PathEntry> route() {
    return {
        xtest_path(),             // an X11 window has the focus: XTest into the X server
        virtual_keyboard_path(),  // a native Wayland window on a wlroots compositor
        portal_path(),            // a native Wayland window on GNOME or KDE
    };
}
