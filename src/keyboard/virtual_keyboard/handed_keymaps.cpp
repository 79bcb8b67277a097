#include "keyboard/virtual_keyboard/handed_keymaps.h"

#include <algorithm>
#include <utility>

namespace wayland {

void HandedKeymaps::seat_told(std::optional<std::string_view> keymap) {
    keymap_ours_ = false;
    if (!keymap) return;
    if (has_keymap_)
        keymap_ours_ = uploaded_layout_ ? uploaded_layout_->is_keymap_with(*keymap, held_)
                                        : is_keymap_of(*keymap, held_);
    // Ours are never taken for the user's.
    if (!keymap_ours_ && !is_keymap_of(*keymap, {}) &&
        !(user_layout_ && user_layout_->is_keymap_with(*keymap, held_)))
        if (auto layout = UserLayout::from_text(*keymap)) user_layout_ = std::move(layout);
}

// The user's own keymap where the seat told of one: its keys at their own
// keycodes, as a keyboard's. Chromium and its kin act on some keycodes the
// layout leaves empty as the keys they are, so a code with characters the
// layout lacks goes to them on keymaps of our own (text keys only), as where
// the user's keymap is not known.
bool HandedKeymaps::types_on_user_layout(std::span<const Keystroke> keystrokes, Reader reader,
                                         const Layout& layout) const {
    // Tab and Enter sit on their own keys in every keymap: alone (a code's
    // Enter) they go on whichever the keyboard holds.
    if (has_keymap_ && std::all_of(keystrokes.begin(), keystrokes.end(), [](const Keystroke& k) {
            return k.kind == Keystroke::Kind::key;
        }))
        return holds_user(layout);
    if (!layout) return false;
    if (reader != Reader::utf32 &&
        !std::all_of(keystrokes.begin(), keystrokes.end(),
                     [&](const Keystroke& k) { return layout->find(k).has_value(); }))
        return false;
    // A text with more characters the layout lacks than its empty keys hold
    // (CJK, emoji) would need a keymap every few dozen of them: keymaps of
    // our own hold 96 each.
    return layout->extras_needed(keystrokes) <= layout->extra_capacity();
}

std::span<const char32_t> HandedKeymaps::held_for(bool on_user_layout, const Layout& layout) const {
    const bool still = on_user_layout ? holds_user(layout) : !uploaded_layout_;
    return keymap_ours_ && still ? std::span<const char32_t>(held_) : std::span<const char32_t>();
}

bool HandedKeymaps::needs_keymap(const Stretch& stretch, bool on_user_layout,
                                 const Layout& layout) const {
    return !stretch.keymap.empty() || !has_keymap_ ||
           (on_user_layout && !holds_user(layout) && !stretch.presses.empty());
}

std::string HandedKeymaps::keymap_for(const Stretch& stretch, bool on_user_layout,
                                      const Layout& layout) {
    if (!stretch.keymap.empty()) return stretch.keymap;
    return on_user_layout ? layout->keymap_with(stretch.chars) : keymap_text({});
}

void HandedKeymaps::handed(std::span<const char32_t> chars, Layout users) {
    has_keymap_ = true;
    held_.assign(chars.begin(), chars.end());
    uploaded_layout_ = std::move(users);
    keymap_ours_ = false;  // until the seat tells of it
}

bool HandedKeymaps::gives_back(const Layout& layout) const {
    const bool users_already = holds_user(layout) && held_.empty();
    return layout && keymap_ours_ && !users_already;
}

}  // namespace wayland
