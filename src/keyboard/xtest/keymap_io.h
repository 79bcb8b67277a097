// The user's keyboard map as the key planner sees it, read from the server,
// and the planner's bindings written back.
#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "keyboard/xtest/key_plan.h"

namespace x11 {

// The keyboard device whose map XTest key presses are looked up in. On
// XWayland the core map follows the keyboard that spoke last (after the
// compositor's virtual keyboard typed elsewhere, that keyboard's keymap),
// while XTest presses always go through the XTEST device and its own map.
// XkbUseCoreKbd where the server names no such device.
int xtest_keyboard(Display* d);

x11::Keymap read_keymap(Display* d, int device);

// Writes bindings (sorted by keycode). Every request that changes the map
// reaches every program on the display, and each makes a window manager
// re-read the map and grab its keys again: the bindings go in one request
// where the server's keyboards all hold the same map (an XKB request over the
// keycodes from the first binding to the last, the keys between sent back as
// they are), else one core request per run of neighbouring keycodes.
void write_bindings(Display* d, const std::vector<x11::Binding>& bindings);

}  // namespace x11
