#include "keyboard/layout/layout_chars.h"

#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "keyboard/layout/layout_model.h"

namespace {

using Context = std::unique_ptr<xkb_context, decltype(&xkb_context_unref)>;

Context new_context() {
    return Context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), xkb_context_unref);
}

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
    const unsigned layouts = xkb_keymap_num_layouts(m);
    if (layouts == 0 || (only && *only >= layouts)) return out;
    layout::Rules rules;
    rules.reach = layout::Rules::Reach::level_keys;
    rules.desktop_picks = true;
    rules.highest = xkb_keymap_max_keycode(m) - 1;
    for (unsigned l = only.value_or(0); l < (only ? *only + 1 : layouts); ++l)
        rules.groups.push_back(static_cast<int>(l));
    // The key and level are the first layout's (the one a caller that types
    // by key names in `only`).
    const layout::Keymap table = layout::table_of(m);
    // Input event codes are X keycodes less 8.
    for (const auto& [k, p] : layout::lookup(table, rules))
        if (k.kind == Keystroke::Kind::character)
            out.keys_.emplace(k.code,
                              LayoutKey{p.sym, p.code - 8, static_cast<std::uint8_t>(p.level)});
    const auto level_key = [&](layout::Sym sym) -> std::optional<std::uint32_t> {
        const auto p = layout::desktop_finds(table, rules.groups.front(), sym, rules);
        if (!p || p->level != 0) return std::nullopt;
        return p->code - 8;
    };
    out.shift_ = level_key(XKB_KEY_Shift_L);
    out.level3_ = level_key(XKB_KEY_ISO_Level3_Shift);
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
