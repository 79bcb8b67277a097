#include "keyboard/wayland/layout_chars.h"

#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "keyboard/keysyms.h"

LayoutChars LayoutChars::of_keymap(std::string_view keymap_text, std::optional<unsigned> only) {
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
    xkb_keymap* m = map.get();
    // The desktop looks a keysym up in the active layout only, keycodes
    // upwards and then levels, stopping before the highest keycode, and takes
    // the first key and level it finds; which layout is active it does not
    // tell. So a character counts only where every layout has it on a level
    // the desktop can reach: the first with no modifier, the second with
    // Shift, the third with a Level 3 Shift key of that layout. Anything else
    // could arrive as another character, or not at all.
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(m);
    if (only && *only >= layouts) return out;
    // The layouts a keysym must be reachable on.
    const xkb_layout_index_t from = only ? *only : 0, to = only ? *only + 1 : layouts;
    std::vector<std::unordered_map<xkb_keysym_t, xkb_level_index_t>> first(layouts);
    std::vector<std::pair<char32_t, xkb_keysym_t>> candidates;  // in lookup order
    for (xkb_layout_index_t l = from; l < to; ++l) {
        for (xkb_keycode_t k = xkb_keymap_min_keycode(m); k <= xkb_keymap_max_keycode(m); ++k) {
            for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(m, k, l);
                 ++level) {
                const xkb_keysym_t* syms = nullptr;
                const int n = xkb_keymap_key_get_syms_by_level(m, k, l, level, &syms);
                for (int i = 0; i < n; ++i) {
                    first[l].try_emplace(syms[i], level);
                    if (const char32_t c = character_of_keysym(syms[i]))
                        candidates.emplace_back(c, syms[i]);
                }
            }
        }
    }
    const auto reachable = [&](xkb_keysym_t sym) {
        for (xkb_layout_index_t l = from; l < to; ++l) {
            const auto at = first[l].find(sym);
            if (at == first[l].end() || at->second > 2) return false;
            const auto shift =
                first[l].find(at->second == 2 ? XKB_KEY_ISO_Level3_Shift : XKB_KEY_Shift_L);
            if (at->second > 0 && (shift == first[l].end() || shift->second != 0)) return false;
        }
        return true;
    };
    for (const auto& [c, sym] : candidates)
        if (!out.keysyms_.contains(c) && reachable(sym)) out.keysyms_.emplace(c, sym);
    return out;
}

std::optional<std::uint32_t> LayoutChars::keysym(char32_t c) const {
    const auto it = keysyms_.find(c);
    if (it == keysyms_.end()) return std::nullopt;
    return it->second;
}
