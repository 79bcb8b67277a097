// What a keyboard layout can type, from the keymap the compositor gives its
// clients: desktops that take keysyms (the RemoteDesktop portal) type only
// those their active layout has, and few say which layout is active. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

class LayoutChars {
  public:
    // The characters every layout of the keymap types on a level the desktop
    // reaches (see there), or, with `only`, those that layout types (a
    // desktop that tells which is active); empty when the text does not
    // compile or has no such layout.
    static LayoutChars of_keymap(std::string_view keymap_text,
                                 std::optional<unsigned> only = std::nullopt);

    // The keysym that types `c` on this layout, if any.
    std::optional<std::uint32_t> keysym(char32_t c) const;
    bool empty() const { return keysyms_.empty(); }

  private:
    std::unordered_map<char32_t, std::uint32_t> keysyms_;
};
