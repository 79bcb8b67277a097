#include "keyboard/route.h"

KeyPath route(const Desktop& d, const FocusFacts& x_focus) {
    if (!d.wayland) return d.x11 ? KeyPath::xtest : KeyPath::none;
    if (d.x11 && x_focus.window) return KeyPath::xtest;
    if (d.virtual_keyboard) return KeyPath::virtual_keyboard;
    if (d.portal) return KeyPath::portal;
    if (d.portal_ended) return KeyPath::permission_ended;
    return KeyPath::none;
}
