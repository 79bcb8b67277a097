// Which key types a character on Linux, once for every typing path: a keymap
// as a table (key types with their modifiers -> level entries, keys with a
// keysym per group and level), and one lookup that says, for each character,
// the key, group, level and modifiers that type it. Each path asks with its
// own rules: the modifiers it may hold, the locks that stay on, how a tie
// between keys is broken. Pure.
//
// A table of its own rather than xkb_keymap: the X server hands its map out
// as XKB types and key symbols (x11::read_keymap), which xkbcommon has no way
// to take in short of writing a keymap out as text and compiling it, once a
// batch; and the X planner's tests build their maps by hand. So both an
// xkb_keymap (table_of, through xkbcommon's own answers) and the X server's
// map are turned into this table; the X side's structs are these.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "keyboard/input_sink.h"

struct xkb_keymap;

namespace layout {

using Sym = std::uint32_t;  // an XKB keysym
inline constexpr Sym NO_SYMBOL = 0;
// Real modifiers, as X and xkbcommon both number them.
inline constexpr unsigned SHIFT = 1u << 0, LOCK = 1u << 1;
// AltGr's modifier (Mod5) in the layouts XKB ships.
inline constexpr unsigned LEVEL3 = 1u << 7;

struct KeyType {
    unsigned mask = 0;                             // modifiers the type looks at
    std::vector<std::pair<unsigned, int>> levels;  // modifiers -> level (active entries)
    bool operator==(const KeyType&) const = default;
};
struct KeyGroup {
    int type = 0;             // index into Keymap::types
    std::vector<Sym> levels;  // keysym per level
    bool operator==(const KeyGroup&) const = default;
};
struct Key {
    std::uint32_t code = 0;  // the XKB keycode (the input event code + 8)
    std::vector<KeyGroup> groups;
    bool operator==(const Key&) const = default;
    // No symbol in any group: a keycode no key of the user's uses.
    bool empty() const;
};
struct Keymap {
    std::vector<KeyType> types;
    std::vector<Key> keys;  // keycodes upwards
    int num_groups = 1;
    bool operator==(const Keymap&) const = default;
};

// The table of a compiled keymap: every keycode of its range. A level that
// types several keysyms at once counts as none (no key types one character).
Keymap table_of(xkb_keymap* map);

// The level a type gives with `mods` on (held and locked): the first entry
// for the modifiers it looks at, else the first level.
int level_for(const KeyType& type, unsigned mods);

// A dead key's keysym: pressed, it waits for the next key to compose with and
// types nothing itself, so it never types a plain character.
bool is_dead_key(Sym sym);

// A level of a key, what it types and how the rules reach it.
struct Place {
    std::uint32_t code = 0;  // XKB keycode
    int group = 0;
    int level = 0;
    unsigned mods = 0;  // held to reach the level, beside the locked ones
    Sym sym = NO_SYMBOL;
    bool any_group = false;  // the key has one group: the same whichever is active
    bool lock = false;       // Lock decides the level: toggled, the key types another
    bool reached = false;
    bool operator==(const Place&) const = default;
};

struct Rules {
    enum class Reach {
        // Holding one of `holds` beside `locked`, as the key's type maps it;
        // a level by the first of them that gives it (fewest modifiers first).
        modifiers,
        // A desktop's own guess: level 1 by its Shift key, 2 by its Level 3
        // Shift key (the first key of each it finds in the group, on the first
        // level), none above; the key's type is not asked.
        level_keys,
    };
    Reach reach = Reach::modifiers;
    std::vector<unsigned> holds{0};  // in order of preference
    unsigned locked = 0;             // modifiers locked while typing (Caps Lock, Num Lock)
    // The groups looked in. Empty: each key's own (below the keymap's count);
    // else these, a key with fewer groups giving its own there (XKB wraps).
    std::vector<int> groups;
    std::uint32_t lowest = 0, highest = std::numeric_limits<std::uint32_t>::max();  // keycodes
    // Which place wins for a keystroke, in this order: the active group (and
    // keys of one group) where set; the lower group; with `main_block_first`
    // the main block's keys before keypad and media keys; fewer modifiers;
    // the lower keycode.
    std::optional<int> active_group;
    bool main_block_first = false;
    // The desktop picks the key instead: the first key and level it finds a
    // keysym on, keycodes upwards (reached or not). A keysym counts only where
    // that place is reached in each group looked in; the place is the first
    // group's, and of a character's keysyms the one found first wins.
    bool desktop_picks = false;
};

// Every level of the keys and groups the rules look at (modifiers and dead
// keys too), keycodes upwards, then groups, then levels.
std::vector<Place> levels(const Keymap& map, const Rules& rules);

using Index = std::unordered_map<Keystroke, Place, KeystrokeHash>;

// Where each keystroke the keymap types is typed under the rules; dead keys
// and unreached levels never.
Index lookup(const Keymap& map, const Rules& rules);

// The first key and level a desktop finds `sym` on in `group`, keycodes
// upwards, then levels; reached or not.
std::optional<Place> desktop_finds(const Keymap& map, int group, Sym sym, const Rules& rules);

}  // namespace layout
