#include "keyboard/route.h"

#include <gtest/gtest.h>

#include <variant>

TEST(Route, EachCodeGoesTheWayThatReachesTheFocusedWindowOrIsRefused) {
    using Why = Refusal::Why;
    using Decision = std::variant<KeyPath, Why>;
    const XFocus other = XFocus::other_window, own = XFocus::own_window, none = XFocus::none,
                 grabbed = XFocus::grabbed, passes_on = XFocus::passes_keys_on;
    const struct {
        Desktop desktop;
        XFocus x_focus;
        Decision decision;
    } cases[] = {
        // X11 sessions: XTest into another program's window, never ours or none.
        {{.x11 = true}, other, KeyPath::xtest},
        {{.x11 = true}, own, Why::own_window},
        {{.x11 = true}, none, Why::no_window},
        {{}, none, Why::no_way_in},
        // Wayland with an X11 window focused: XTest through XWayland.
        {{.x11 = true, .wayland = true, .virtual_keyboard = true}, other, KeyPath::xtest},
        {{.x11 = true, .wayland = true, .portal = true}, other, KeyPath::xtest},
        {{.x11 = true, .wayland = true, .portal = true}, own, Why::own_window},
        // Wayland with a native window focused.
        {{.x11 = true, .wayland = true, .virtual_keyboard = true}, none, KeyPath::virtual_keyboard},
        {{.x11 = true, .wayland = true, .virtual_keyboard = true, .portal = true},
         none,
         KeyPath::virtual_keyboard},
        {{.x11 = true, .wayland = true, .portal = true}, none, KeyPath::portal},
        {{.x11 = true, .wayland = true}, none, Why::no_way_in},
        // No XWayland: every window is native.
        {{.wayland = true, .virtual_keyboard = true}, none, KeyPath::virtual_keyboard},
        {{.wayland = true, .portal = true}, none, KeyPath::portal},
        {{.wayland = true}, none, Why::no_way_in},
        // The desktop closed this Start's session: not typed, and the user is
        // told that a new Start asks again; an X11 window is still typed into.
        {{.x11 = true, .wayland = true, .portal_ended = true}, none, Why::permission_ended},
        {{.x11 = true, .wayland = true, .portal_ended = true}, other, KeyPath::xtest},
        // Another program holds the X keyboard (a locker, an open menu): its
        // keys would go there, whatever has the focus.
        {{.x11 = true}, grabbed, Why::keyboard_grabbed},
        {{.x11 = true, .wayland = true, .virtual_keyboard = true}, grabbed, Why::keyboard_grabbed},
        // A program that passes keys on (an RDP client), its own capture
        // included: XTest, on the layout's keys (the sink's business).
        {{.x11 = true}, passes_on, KeyPath::xtest},
        {{.x11 = true, .wayland = true, .virtual_keyboard = true}, passes_on, KeyPath::xtest},
        {{.x11 = true, .screen_locked = true}, passes_on, Why::screen_locked},
        // The desktop's lock screen is up: not typed on any way, an X11
        // window's included (the compositor gives XWayland's keys to it too).
        {{.x11 = true, .wayland = true, .portal = true, .screen_locked = true},
         none,
         Why::screen_locked},
        {{.x11 = true, .wayland = true, .portal = true, .screen_locked = true},
         other,
         Why::screen_locked},
        {{.wayland = true, .virtual_keyboard = true, .screen_locked = true},
         none,
         Why::screen_locked},
        // It did not say: not typed on a guess, and the words say so.
        {{.x11 = true, .lock_unknown = true}, other, Why::lock_unknown},
        {{.wayland = true, .portal = true, .lock_unknown = true}, none, Why::lock_unknown},
        {{.wayland = true, .portal = true, .screen_locked = true, .lock_unknown = true},
         none,
         Why::screen_locked},
        // A wlroots compositor whose window list shows no focused window
        // (swaylock took the focus): the virtual keyboard would type into the
        // locker, XTest into an X11 window behind it.
        {{.wayland = true, .virtual_keyboard = true, .no_active_window = true},
         none,
         Why::no_active_window},
        {{.x11 = true, .wayland = true, .virtual_keyboard = true, .no_active_window = true},
         other,
         Why::no_active_window},
    };
    for (const auto& c : cases) {
        const auto r = route(c.desktop, c.x_focus);
        const Decision got = r ? Decision(r.value()) : Decision(r.error());
        EXPECT_EQ(got, c.decision)
            << "x11=" << c.desktop.x11 << " wayland=" << c.desktop.wayland
            << " virtual keyboard=" << c.desktop.virtual_keyboard << " portal=" << c.desktop.portal
            << " ended=" << c.desktop.portal_ended << " locked=" << c.desktop.screen_locked
            << " lock unknown=" << c.desktop.lock_unknown
            << " no active window=" << c.desktop.no_active_window
            << " x focus=" << static_cast<int>(c.x_focus);
        // The Wayland side is asked about only where route() looks at it.
        const bool looked = c.desktop.wayland && !(c.desktop.x11 && c.x_focus != none);
        EXPECT_EQ(needs_wayland_facts(c.desktop, c.x_focus), looked);
    }
}
