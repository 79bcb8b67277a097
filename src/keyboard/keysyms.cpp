#include "keyboard/keysyms.h"

#include <xkbcommon/xkbcommon.h>

std::uint32_t keysym_of_character(char32_t c) {
    if (is_control_character(c)) return 0x01000000u | c;
    const xkb_keysym_t s = xkb_utf32_to_keysym(c);
    return s != XKB_KEY_NoSymbol ? s : 0x01000000u | c;
}
