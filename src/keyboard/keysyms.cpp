/*
 * Converts between characters and XKB keysyms; keysyms of the keypad range and control characters
 * yield no character.
 */
#include "keyboard/keysyms.h"

#include <xkbcommon/xkbcommon.h>

char32_t character_of_keysym(std::uint32_t sym) {
    if (sym >= XKB_KEY_KP_Space && sym <= XKB_KEY_KP_Equal) return 0;
    const char32_t c = xkb_keysym_to_utf32(sym);
    return is_control_character(c) ? 0 : c;
}

std::uint32_t keysym_of_character(char32_t c) {
    // CR (0x0D) becomes 0x0100000D.
    if (is_control_character(c)) return 0x01000000u | c;
    const xkb_keysym_t s = xkb_utf32_to_keysym(c);
    return s != XKB_KEY_NoSymbol ? s : 0x01000000u | c;
}
