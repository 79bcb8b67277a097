#include "keyboard/wayland/layout_chars.h"

#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <string>

#include "keyboard/keysyms.h"

LayoutChars LayoutChars::of_keymap(std::string_view keymap_text) {
    LayoutChars out;
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> ctx(
        xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), xkb_context_unref);
    if (!ctx) return out;
    const std::string text(keymap_text);
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> map(
        xkb_keymap_new_from_string(ctx.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                   XKB_KEYMAP_COMPILE_NO_FLAGS),
        xkb_keymap_unref);
    if (!map) return out;
    for (xkb_keycode_t k = xkb_keymap_min_keycode(map.get());
         k <= xkb_keymap_max_keycode(map.get()); ++k) {
        if (xkb_keymap_num_layouts_for_key(map.get(), k) == 0) continue;
        for (xkb_level_index_t l = 0; l < xkb_keymap_num_levels_for_key(map.get(), k, 0); ++l) {
            const xkb_keysym_t* syms = nullptr;
            const int n = xkb_keymap_key_get_syms_by_level(map.get(), k, 0, l, &syms);
            for (int i = 0; i < n; ++i) {
                // Keypad keys are left out: terminals may turn them into sequences.
                if (syms[i] >= XKB_KEY_KP_Space && syms[i] <= XKB_KEY_KP_9) continue;
                const char32_t c = xkb_keysym_to_utf32(syms[i]);
                if (c == 0 || is_control_character(c)) continue;
                out.keysyms_.try_emplace(c, syms[i]);
            }
        }
    }
    return out;
}

std::optional<std::uint32_t> LayoutChars::keysym(char32_t c) const {
    const auto it = keysyms_.find(c);
    if (it == keysyms_.end()) return std::nullopt;
    return it->second;
}
