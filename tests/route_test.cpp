#include "keyboard/route.h"

#include <gtest/gtest.h>

#include <variant>

TEST(Route, EachCodeGoesTheWayThatReachesTheFocusedWindowOrIsRefused) {
    using Why = Refusal::Why;
    using Decision = std::variant<KeyPath, Why>;
    const XFocus other = XFocus::other_window, own = XFocus::own_window, none = XFocus::none;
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
    };
    for (const auto& c : cases) {
        const auto r = route(c.desktop, c.x_focus);
        const Decision got = r ? Decision(r.value()) : Decision(r.error());
        EXPECT_EQ(got, c.decision)
            << "x11=" << c.desktop.x11 << " wayland=" << c.desktop.wayland
            << " virtual keyboard=" << c.desktop.virtual_keyboard << " portal=" << c.desktop.portal
            << " ended=" << c.desktop.portal_ended << " x focus=" << static_cast<int>(c.x_focus);
        // The Wayland side is asked about only where route() looks at it.
        const bool looked = c.desktop.wayland && !(c.desktop.x11 && c.x_focus != none);
        EXPECT_EQ(needs_wayland_facts(c.desktop, c.x_focus), looked);
    }
}
