// Characters as XKB keysyms, the same on X11 and on Wayland.
#pragma once

#include <cstdint>

// The keysym a character is typed as on a key of the receiver's own. Control
// characters (CR, GS in GS1 codes) go as their Unicode keysym: the legacy ones
// (Return, Escape) would act as keys, not arrive as characters.
std::uint32_t keysym_of_character(char32_t c);

inline bool is_control_character(char32_t c) { return c < 0x20 || c == 0x7F; }
