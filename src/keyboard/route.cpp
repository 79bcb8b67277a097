#include "keyboard/route.h"

Result<KeyPath, Refusal::Why> route(const Desktop& d, XFocus x_focus) {
    // A lock screen takes every key its compositor gets, XWayland's and a
    // program's too: a code there would be a failed login.
    if (d.screen_locked) return fail(Refusal::Why::screen_locked);
    // Nor on a guess when the desktop did not say.
    if (d.lock_unknown) return fail(Refusal::Why::lock_unknown);
    // The keys would go to whatever has the focus instead: swaylock's password
    // field, a launcher that runs what Enter picks.
    if (d.wayland && d.no_active_window) return fail(Refusal::Why::no_active_window);
    if (x_focus_decides(d, x_focus)) {
        switch (x_focus) {
            case XFocus::own_window:
                return fail(Refusal::Why::own_window);
            case XFocus::other_window:
            case XFocus::passes_keys_on:
                return KeyPath::xtest;
            case XFocus::grabbed:
                return fail(Refusal::Why::keyboard_grabbed);
            case XFocus::none:
                break;
        }
    }
    if (!d.wayland) return fail(d.x11 ? Refusal::Why::no_window : Refusal::Why::no_way_in);
    if (d.virtual_keyboard) return KeyPath::virtual_keyboard;
    if (d.portal) return KeyPath::portal;
    if (d.portal_ended) return fail(Refusal::Why::permission_ended);
    return fail(Refusal::Why::no_way_in);
}
