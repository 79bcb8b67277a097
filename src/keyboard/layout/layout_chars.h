// What a keyboard layout can type, from the keymap the compositor gives its
// clients: desktops that take keysyms (the RemoteDesktop portal) type only
// those their active layout has, and look each up the same way. Pure.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct xkb_keymap;

// How the desktop types a character: the keysym it is given, the key (its
// input event code, the keycode less 8) and level it finds it on (0 plain, 1
// with Shift, 2 with the Level 3 Shift key).
struct LayoutKey {
    std::uint32_t keysym = 0;
    std::uint32_t code = 0;
    std::uint8_t level = 0;
    bool operator==(const LayoutKey&) const = default;
};

class LayoutChars {
  public:
    // The characters every layout of the keymap types on a level the desktop
    // reaches (see there), or, with `only`, those that layout types (a
    // desktop that tells which is active); empty when the text does not
    // compile or has no such layout.
    static LayoutChars of_keymap(std::string_view keymap_text,
                                 std::optional<unsigned> only = std::nullopt);
    static LayoutChars of_keymap(xkb_keymap* keymap, std::optional<unsigned> only);

    // The keysym that types `c` on this layout, if any.
    std::optional<std::uint32_t> keysym(char32_t c) const;
    std::optional<LayoutKey> key(char32_t c) const;
    // The input event code (the keycode less 8) of the key the desktop presses
    // for a level: Shift for 1, the Level 3 Shift key for 2.
    std::optional<std::uint32_t> level_key(std::uint8_t level) const;
    bool empty() const { return keys_.empty(); }

  private:
    std::unordered_map<char32_t, LayoutKey> keys_;
    std::optional<std::uint32_t> shift_, level3_;
};

// The layouts of a keymap by name, and what each of them types; compiled once.
class KeymapLayouts {
  public:
    explicit KeymapLayouts(std::string_view keymap_text);
    ~KeymapLayouts();
    KeymapLayouts(const KeymapLayouts&) = delete;
    KeymapLayouts& operator=(const KeymapLayouts&) = delete;

    const std::vector<std::string>& names() const { return names_; }
    // The first layout of that name.
    std::optional<unsigned> index_of(std::string_view name) const;
    // What one layout types (`all`: what every layout types), worked out once.
    const LayoutChars& chars(std::optional<unsigned> layout);

  private:
    xkb_keymap* keymap_ = nullptr;
    std::vector<std::string> names_;
    std::unordered_map<unsigned, LayoutChars> one_;
    std::optional<LayoutChars> every_;
};

// A layout as a desktop's settings name it ("us", "us+dvorak"), compiled on
// its own: its name as keymaps carry it ("English (US)") and what it types;
// nothing when xkeyboard-config does not know it.
struct NamedLayout {
    std::string name;
    LayoutChars chars;
};
std::optional<NamedLayout> named_layout(std::string_view id);
