#include "keyboard/layout/layout_chars.h"

#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "keyboard/layout/keysyms.h"

namespace {

using Context = std::unique_ptr<xkb_context, decltype(&xkb_context_unref)>;

Context new_context() {
    return Context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), xkb_context_unref);
}

// Where the desktop finds a keysym: the first key and level that carry it.
struct Place {
    xkb_keycode_t keycode = 0;
    xkb_level_index_t level = 0;
};

}  // namespace

LayoutChars LayoutChars::of_keymap(std::string_view keymap_text, std::optional<unsigned> only) {
    const Context ctx = new_context();
    if (!ctx) return {};
    const std::string text(keymap_text);
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> map(
        xkb_keymap_new_from_string(ctx.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                   XKB_KEYMAP_COMPILE_NO_FLAGS),
        xkb_keymap_unref);
    if (!map) return {};
    return of_keymap(map.get(), only);
}

LayoutChars LayoutChars::of_keymap(xkb_keymap* m, std::optional<unsigned> only) {
    LayoutChars out;
    // The desktop looks a keysym up in the active layout only, keycodes
    // upwards and then levels, stopping before the highest keycode, and takes
    // the first key and level it finds; for the level it presses Shift (the
    // first key with Shift_L) or the Level 3 Shift key of that layout. So a
    // character counts only where the layouts that may be active have it on a
    // level so reached: without `only`, every layout of the keymap. Anything
    // else could arrive as another character, or not at all.
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(m);
    if (only && *only >= layouts) return out;
    const xkb_layout_index_t from = only ? *only : 0, to = only ? *only + 1 : layouts;
    std::vector<std::unordered_map<xkb_keysym_t, Place>> first(layouts);
    std::vector<std::pair<char32_t, xkb_keysym_t>> candidates;  // in lookup order
    for (xkb_layout_index_t l = from; l < to; ++l) {
        for (xkb_keycode_t k = xkb_keymap_min_keycode(m); k < xkb_keymap_max_keycode(m); ++k) {
            for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(m, k, l);
                 ++level) {
                const xkb_keysym_t* syms = nullptr;
                const int n = xkb_keymap_key_get_syms_by_level(m, k, l, level, &syms);
                for (int i = 0; i < n; ++i) {
                    first[l].try_emplace(syms[i], Place{k, level});
                    if (const char32_t c = character_of_keysym(syms[i]))
                        candidates.emplace_back(c, syms[i]);
                }
            }
        }
    }
    // The key that gives a level on layout `l`, if it is pressed without
    // another modifier.
    const auto level_key = [&](xkb_layout_index_t l,
                               xkb_level_index_t level) -> std::optional<xkb_keycode_t> {
        const auto shift = first[l].find(level == 2 ? XKB_KEY_ISO_Level3_Shift : XKB_KEY_Shift_L);
        if (shift == first[l].end() || shift->second.level != 0) return std::nullopt;
        return shift->second.keycode;
    };
    // The key and level are the first layout's (the one a caller that types
    // by key names in `only`).
    const auto reachable = [&](xkb_keysym_t sym) -> std::optional<Place> {
        for (xkb_layout_index_t l = from; l < to; ++l) {
            const auto at = first[l].find(sym);
            if (at == first[l].end() || at->second.level > 2) return std::nullopt;
            if (at->second.level > 0 && !level_key(l, at->second.level)) return std::nullopt;
        }
        return first[from].at(sym);
    };
    for (const auto& [c, sym] : candidates) {
        if (out.keys_.contains(c)) continue;
        // Input event codes are X keycodes less 8.
        if (const auto place = reachable(sym))
            out.keys_.emplace(
                c, LayoutKey{sym, place->keycode - 8, static_cast<std::uint8_t>(place->level)});
    }
    if (const auto k = level_key(from, 1)) out.shift_ = *k - 8;
    if (const auto k = level_key(from, 2)) out.level3_ = *k - 8;
    return out;
}

std::optional<std::uint32_t> LayoutChars::keysym(char32_t c) const {
    const auto it = keys_.find(c);
    if (it == keys_.end()) return std::nullopt;
    return it->second.keysym;
}

std::optional<LayoutKey> LayoutChars::key(char32_t c) const {
    const auto it = keys_.find(c);
    if (it == keys_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::uint32_t> LayoutChars::level_key(std::uint8_t level) const {
    return level == 1 ? shift_ : level == 2 ? level3_ : std::nullopt;
}

KeymapLayouts::KeymapLayouts(std::string_view keymap_text) {
    const Context ctx = new_context();
    if (!ctx) return;
    const std::string text(keymap_text);
    keymap_ = xkb_keymap_new_from_string(ctx.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                         XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap_) return;
    for (xkb_layout_index_t l = 0; l < xkb_keymap_num_layouts(keymap_); ++l) {
        const char* name = xkb_keymap_layout_get_name(keymap_, l);
        names_.emplace_back(name ? name : "");
    }
}

KeymapLayouts::~KeymapLayouts() { xkb_keymap_unref(keymap_); }

std::optional<unsigned> KeymapLayouts::index_of(std::string_view name) const {
    for (unsigned i = 0; i < names_.size(); ++i)
        if (!name.empty() && names_[i] == name) return i;
    return std::nullopt;
}

const LayoutChars& KeymapLayouts::chars(std::optional<unsigned> layout) {
    static const LayoutChars none;
    if (!keymap_) return none;
    if (!layout) {
        if (!every_) every_ = LayoutChars::of_keymap(keymap_, std::nullopt);
        return *every_;
    }
    auto it = one_.find(*layout);
    if (it == one_.end()) it = one_.emplace(*layout, LayoutChars::of_keymap(keymap_, layout)).first;
    return it->second;
}

std::optional<NamedLayout> named_layout(std::string_view id) {
    const std::string s(id);
    const auto plus = s.find('+');
    const std::string layout = s.substr(0, plus);
    const std::string variant = plus == std::string::npos ? "" : s.substr(plus + 1);
    const Context ctx = new_context();
    if (!ctx || layout.empty()) return std::nullopt;
    const xkb_rule_names names{"evdev", "pc105", layout.c_str(), variant.c_str(), ""};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> map(
        xkb_keymap_new_from_names(ctx.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS),
        xkb_keymap_unref);
    if (!map || xkb_keymap_num_layouts(map.get()) != 1) return std::nullopt;
    const char* name = xkb_keymap_layout_get_name(map.get(), 0);
    if (!name) return std::nullopt;
    return NamedLayout{name, LayoutChars::of_keymap(map.get(), 0u)};
}
