#include "keyboard/route.h"

#include <gtest/gtest.h>

TEST(Route, EachCodeGoesTheWayThatReachesTheFocusedWindow) {
    const FocusFacts x_window{.window = true};
    const FocusFacts no_x_window{};
    const struct {
        Desktop desktop;
        FocusFacts x_focus;
        KeyPath path;
    } cases[] = {
        // X11 sessions: XTest, focused window or not (XTest's own check says
        // when there is none).
        {{.x11 = true}, x_window, KeyPath::xtest},
        {{.x11 = true}, no_x_window, KeyPath::xtest},
        {{}, no_x_window, KeyPath::none},
        // Wayland with an X11 window focused: XTest through XWayland.
        {{.x11 = true, .wayland = true, .virtual_keyboard = true}, x_window, KeyPath::xtest},
        {{.x11 = true, .wayland = true, .portal = true}, x_window, KeyPath::xtest},
        // Wayland with a native window focused.
        {{.x11 = true, .wayland = true, .virtual_keyboard = true},
         no_x_window,
         KeyPath::virtual_keyboard},
        {{.x11 = true, .wayland = true, .virtual_keyboard = true, .portal = true},
         no_x_window,
         KeyPath::virtual_keyboard},
        {{.x11 = true, .wayland = true, .portal = true}, no_x_window, KeyPath::portal},
        {{.x11 = true, .wayland = true}, no_x_window, KeyPath::none},
        // No XWayland: every window is native.
        {{.wayland = true, .virtual_keyboard = true}, no_x_window, KeyPath::virtual_keyboard},
        {{.wayland = true, .portal = true}, no_x_window, KeyPath::portal},
        {{.wayland = true}, no_x_window, KeyPath::none},
        // The desktop closed this Start's session: not typed, and the user is
        // told that a new Start asks again; an X11 window is still typed into.
        {{.x11 = true, .wayland = true, .portal_ended = true},
         no_x_window,
         KeyPath::permission_ended},
        {{.x11 = true, .wayland = true, .portal_ended = true}, x_window, KeyPath::xtest},
    };
    for (const auto& c : cases)
        EXPECT_EQ(route(c.desktop, c.x_focus), c.path)
            << "x11=" << c.desktop.x11 << " wayland=" << c.desktop.wayland
            << " vk=" << c.desktop.virtual_keyboard << " portal=" << c.desktop.portal
            << " ended=" << c.desktop.portal_ended << " x focus=" << c.x_focus.window;
}
