// The user's own layout on the virtual keyboard, apart from any I/O. A keymap
// of the receiver's own puts characters on keys where the user's layout has
// others: a program that reads the key's number rather than the keymap (an
// RDP client such as wlfreerdp passes it on as a scancode) then gets other
// characters, and every code whose characters changed costs a new keymap,
// which programs take in slowly. So the virtual keyboard holds the compositor's
// own keymap: characters it has are pressed on their own keys, in their layout
// and level, as a USB scanner's would be; only characters it lacks get keys of
// their own, on keycodes it leaves empty, and they are kept across codes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "keyboard/input_sink.h"
#include "keyboard/layout/keymap_plan.h"

struct xkb_keymap;

namespace wayland {

// Where a keystroke is typed on the user's keymap: the input event code, the
// layout (group) and the modifiers that reach its level.
struct LayoutPlace {
    std::uint32_t code = 0;
    std::uint32_t group = 0;
    std::uint32_t mods = 0;
    bool operator==(const LayoutPlace&) const = default;
};

class UserLayout {
  public:
    // The seat's keymap as the compositor announced it. Nothing when it does
    // not compile, or has no type for two levels or no empty keycode for the
    // characters it lacks.
    static std::shared_ptr<const UserLayout> from_text(std::string_view text);

    // Where the keymap types `k` without a modifier, with Shift or with the
    // third level's modifier (AltGr), the first layout first; nothing where
    // it has no such key.
    std::optional<LayoutPlace> find(const Keystroke& k) const;

    // The input event codes of the keycodes that carry no symbol: two
    // characters of the extras on each, in order.
    std::span<const std::uint32_t> free_codes() const { return free_; }
    std::size_t extra_capacity() const { return 2 * free_.size(); }
    // The characters a keymap that brings extras brings besides them, which
    // the layout lacks (Cyrillic on "us", the common emoji and signs).
    std::span<const char32_t> kept() const { return kept_; }
    // How many distinct characters of `keystrokes` the keymap lacks.
    std::size_t extras_needed(std::span<const Keystroke> keystrokes) const;

    // The user's keymap with `extras` on the free keycodes, `extras[2 i]` on
    // the first level of free_codes()[i] and `extras[2 i + 1]` on its second.
    std::string keymap_with(std::span<const char32_t> extras) const;

    // The name of a layout (group) of the keymap ("Russian"), empty if none.
    std::string layout_name(std::uint32_t group) const {
        return group < names_.size() ? names_[group] : std::string();
    }

    // The keys that set the modifiers of the levels find() gives (Shift, and
    // AltGr where the keymap has a third level), as (mask, input event code);
    // nothing when one of them has no key.
    const std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>>& modifier_keys()
        const {
        return modifier_keys_;
    }

    // The Shift modifier's mask (an extra's second level).
    std::uint32_t shift_mask() const { return shift_; }

    // Whether `announced` (a keymap as the compositor wrote it out) types as
    // keymap_with(extras) does: the same symbols on every key, layout and level.
    bool is_keymap_with(std::string_view announced, std::span<const char32_t> extras) const;

  private:
    UserLayout() = default;
    // The parts of from_text(): where each character is, the modifiers'
    // keys, and the keycodes free for extras.
    void find_places(xkb_keymap* map, std::uint32_t level3_mask);
    void find_modifier_keys(xkb_keymap* map, std::uint32_t level3_mask);
    void find_free_codes(xkb_keymap* map);

    std::string text_;                     // as the compositor announced it
    std::vector<std::uint32_t> free_;      // input event codes
    std::vector<std::string> free_names_;  // their key names
    std::vector<bool> free_named_;         // named by the keymap, not by us
    std::vector<char32_t> kept_;
    std::unordered_map<Keystroke, LayoutPlace, KeystrokeHash> places_;
    std::uint32_t shift_ = 1;
    std::vector<std::string> names_;  // of the layouts, by group
    std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> modifier_keys_;
};

// Splits a batch into stretches for a keyboard that holds the user's keymap
// with `held` extras: characters of the keymap at their places, the others
// as extras. A stretch brings a keymap (`keymap` not empty) only where it
// adds extras, and with them the layout's kept() characters; its `chars` are
// then the extras it holds. Extras beyond the free keycodes start afresh,
// with those of the stretch and the kept ones.
std::vector<Stretch> plan_on_layout(std::span<const Keystroke> keystrokes, Reader reader,
                                    const UserLayout& layout, std::span<const char32_t> held);

}  // namespace wayland
