// The keymap a Wayland compositor gives its clients: what the user's active
// layout can type.
#pragma once

#include <string>

// The keymap's text, or, with no compositor or no keyboard on its seat, the
// system's default layout (XKB_DEFAULT_LAYOUT and the like); empty if neither.
std::string compositor_keymap();
