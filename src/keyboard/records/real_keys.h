// Typing with the keys of the foreground window's layout, as a USB scanner
// does: each character on the key that has it, with Shift and AltGr pressed
// as keys around it, every event with its virtual key and scan code. For the
// programs that read keys rather than text (consoles, virtual machines'
// consoles, remote-control viewers: key_passers.h). Pure: the layout is asked
// through `KeyLayout`, so a table test reaches every case on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "keyboard/input_sink.h"
#include "keyboard/records/send_input_records.h"

namespace realkeys {

// The modifiers a character needs, as VkKeyScanExW's high byte gives them.
inline constexpr std::uint8_t SHIFT = 1, CTRL = 2, ALT = 4;

// Where a layout has a character.
struct LayoutKey {
    std::uint16_t vk = 0;
    std::uint16_t scan = 0;      // set 1; 0xE0xx for an extended key
    std::uint8_t modifiers = 0;  // SHIFT, CTRL, ALT held for the character
    bool dead = false;           // a dead key: it waits for the next key instead
    // With Caps Lock on, this key in this state gives another character
    // (a letter's other case): Shift is then chosen the other way.
    bool caps_changes = false;
    bool operator==(const LayoutKey&) const = default;
};

// The foreground window's layout (Windows: VkKeyScanExW and MapVirtualKeyExW
// for its thread's layout; tests: a table).
class KeyLayout {
  public:
    virtual ~KeyLayout() = default;
    // The key for `c`, or nothing where the layout has none.
    virtual std::optional<LayoutKey> key_for(char32_t c) const = 0;
};

// The key that types `c` as real keys, or nothing: the layout lacks it, has it
// only through a dead key (typed, it would wait for the next key and merge
// with it), or only with Alt or Ctrl alone (a shortcut, not a character) —
// except the control characters, which exist only as Ctrl and a key (a
// marking code's group separator U+001D is Ctrl+] on most layouts).
std::optional<LayoutKey> typable_key(const KeyLayout& layout, char32_t c);

// What to do with a character that has no key.
enum class Lacking : std::uint8_t {
    refuse,   // nothing: the window passes keys on, and a Unicode event would vanish
    unicode,  // a Unicode key event, as the ordinary path types it
};

// The first character of `code` that has no key, or nothing.
std::optional<char32_t> first_lacking(std::span<const Keystroke> code, const KeyLayout& layout);

struct Plan {
    std::vector<KeyRecord> records;
    // For each keystroke, the number of records up to its end: tells how many
    // keystrokes a call that inserted fewer records typed in full.
    std::vector<std::size_t> ends;
    std::size_t as_unicode = 0;  // characters that went as Unicode key events
    // Set where `lacking` is refuse and a character has no key: nothing planned.
    std::optional<char32_t> lacking;
};

// The records of `keys`: characters on their keys (Shift against Caps Lock's
// state, which is left as it is), Tab and Enter with their scan codes, every
// modifier released before the next character.
Plan plan(std::span<const Keystroke> keys, const KeyLayout& layout, bool caps_lock,
          Lacking lacking);

// Virtual keys and scan codes of the modifiers pressed around a character:
// the left Shift and Ctrl, and the right Alt (AltGr, an extended key).
inline constexpr std::uint16_t VK_LSHIFT_KEY = 0xA0, VK_LCONTROL_KEY = 0xA2, VK_RMENU_KEY = 0xA5;
inline constexpr std::uint16_t SCAN_LSHIFT = 0x2A, SCAN_LCONTROL = 0x1D, SCAN_RMENU = 0xE038;

}  // namespace realkeys
