#include "keyboard/layout/keysyms.h"

#include <xkbcommon/xkbcommon.h>

std::uint32_t keysym_of_named_key(NamedKey k) {
    switch (k) {
        case NamedKey::tab:
            return XKB_KEY_Tab;
        case NamedKey::enter:
            break;
    }
    return XKB_KEY_Return;
}

std::uint32_t input_code_of_named_key(NamedKey k) {
    constexpr std::uint32_t KEY_TAB = 15, KEY_ENTER = 28;  // linux/input-event-codes.h
    switch (k) {
        case NamedKey::tab:
            return KEY_TAB;
        case NamedKey::enter:
            break;
    }
    return KEY_ENTER;
}

char32_t character_of_keysym(std::uint32_t sym) {
    if (sym >= XKB_KEY_KP_Space && sym <= XKB_KEY_KP_Equal) return 0;
    const char32_t c = xkb_keysym_to_utf32(sym);
    return is_control_character(c) ? 0 : c;
}

std::uint32_t keysym_of_character(char32_t c) {
    if (is_control_character(c)) return 0x01000000u | c;
    const xkb_keysym_t s = xkb_utf32_to_keysym(c);
    return s != XKB_KEY_NoSymbol ? s : 0x01000000u | c;
}

std::optional<Keystroke> keystroke_of_keysym(std::uint32_t sym) {
    for (const NamedKey k : {NamedKey::tab, NamedKey::enter})
        if (keysym_of_named_key(k) == sym) return Keystroke::key(k);
    const char32_t c = sym == XKB_KEY_NoSymbol ? 0 : character_of_keysym(sym);
    if (c == 0) return std::nullopt;
    return Keystroke::character(c);
}

std::string keysym_name(std::uint32_t sym) {
    char name[64];
    if (xkb_keysym_get_name(sym, name, sizeof name) <= 0) return "NoSymbol";
    return name;
}
