// Characters and named keys as XKB keysyms, the same on X11 and on Wayland.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "keyboard/input_sink.h"

// Enter is Return (not Linefeed, which most toolkits ignore).
std::uint32_t keysym_of_named_key(NamedKey k);
// The Linux input event code of the key (KEY_TAB, KEY_ENTER), for desktops
// that take keys by code.
std::uint32_t input_code_of_named_key(NamedKey k);

// The keysym a character is typed as on a key of the receiver's own. Control
// characters (CR, GS in GS1 codes) go as their Unicode keysym: the legacy ones
// (Return, Escape) would act as keys, not arrive as characters.
std::uint32_t keysym_of_character(char32_t c);

inline bool is_control_character(char32_t c) { return c < 0x20 || c == 0x7F; }

// The character a key with this keysym types as text, or 0: control
// characters act as keys, and keypad keys (KP_Space to KP_Equal) are left out
// since terminals may turn them into sequences.
char32_t character_of_keysym(std::uint32_t sym);

// What pressing a key that yields `sym` types: Tab or Enter as keys, a
// character as text, or nothing when it types nothing we use (NoSymbol,
// modifiers, dead keys, keypad keys, which terminals may turn into sequences).
// The X11 planner and the Wayland layouts both read keymaps with it.
std::optional<Keystroke> keystroke_of_keysym(std::uint32_t sym);

// The keysym's name as a keymap is written with it ("Cyrillic_zhe"), or
// "NoSymbol".
std::string keysym_name(std::uint32_t sym);
