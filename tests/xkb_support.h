// Keymaps and keystrokes for the tests of what a layout types.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "keyboard/input_sink.h"

// A keymap as a desktop with these layouts ("us,ru") would give it; empty if
// xkeyboard-config does not know them.
inline std::string keymap_of(const char* layouts) {
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> ctx(
        xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), xkb_context_unref);
    const xkb_rule_names names{"evdev", "pc105", layouts, "", ""};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> map(
        xkb_keymap_new_from_names(ctx.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS),
        xkb_keymap_unref);
    if (!map) return {};
    std::unique_ptr<char, decltype(&std::free)> text(
        xkb_keymap_get_as_string(map.get(), XKB_KEYMAP_FORMAT_TEXT_V1), std::free);
    return text ? std::string(text.get()) : std::string();
}

// A code's keystrokes: '\n' an Enter, '\t' a Tab.
inline std::vector<Keystroke> keystrokes(std::u32string_view text) {
    std::vector<Keystroke> out;
    for (char32_t c : text)
        out.push_back(c == U'\n'   ? Keystroke::key(NamedKey::enter)
                      : c == U'\t' ? Keystroke::key(NamedKey::tab)
                                   : Keystroke::character(c));
    return out;
}
