#include "keyboard/route.h"

Result<KeyPath, Refusal::Why> route(const Desktop& d, XFocus x_focus) {
    if (d.x11) {
        switch (x_focus) {
            case XFocus::own_window:
                return fail(Refusal::Why::own_window);
            case XFocus::other_window:
                return KeyPath::xtest;
            case XFocus::none:
                break;
        }
        if (!d.wayland) return fail(Refusal::Why::no_window);
    }
    if (!d.wayland) return fail(Refusal::Why::no_way_in);
    if (d.virtual_keyboard) return KeyPath::virtual_keyboard;
    if (d.portal) return KeyPath::portal;
    if (d.portal_ended) return fail(Refusal::Why::permission_ended);
    return fail(Refusal::Why::no_way_in);
}
