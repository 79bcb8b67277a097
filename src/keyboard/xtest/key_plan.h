// Key planning for X11, apart from any I/O: where each character of a batch can
// be typed on the user's keyboard map, and which spare keycodes to bind, when to
// wait for the target, and which key to press, in what order.
//
// A target turns a key event into a character when it reads the event, with the
// map it knows at that moment. So a keycode whose binding changed may be pressed
// only once the target has taken in the change, and a keycode may be re-bound
// only once the target has read every earlier press of it. A `confirm` step is a
// round trip with the target that establishes both for everything before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "keyboard/input_sink.h"
#include "keyboard/layout/keysyms.h"
#include "keyboard/layout/layout_model.h"

namespace x11 {

using Sym = layout::Sym;  // an X keysym
inline constexpr Sym NO_SYMBOL = layout::NO_SYMBOL;
inline constexpr unsigned SHIFT_MASK = layout::SHIFT;  // ShiftMask

// The keysym a keystroke is typed as on a spare keycode; NO_SYMBOL if it has none.
Sym keysym_for(const Keystroke& k);

// The user's XKB map as the server gives it, in the layout model's table
// (keycodes up to 255).
using KeyType = layout::KeyType;
using KeyGroup = layout::KeyGroup;
using Key = layout::Key;
using Keymap = layout::Keymap;

// Where a keystroke is typed: the keycode, the group to lock (-1: the key has one
// group, so any will do) and whether Shift is held.
struct Place {
    std::uint8_t code = 0;
    int group = -1;
    bool shift = false;
    bool operator==(const Place&) const = default;
};
using Index = std::unordered_map<Keystroke, Place, KeystrokeHash>;

// Every keystroke the map types with no modifier or Shift alone (XTest holds
// no other), given the modifiers that stay locked while typing, as the layout
// model finds it. The active group wins a tie, so that most text needs no
// group change.
Index index_keymap(const Keymap& map, unsigned locked_mods, int active_group);

// Keycodes with no symbol in any group: free for the typist to bind.
std::vector<std::uint8_t> empty_keycodes(const Keymap& map);

// A symbol that takes a key and types nothing.
inline constexpr Sym VOID_SYMBOL = 0xFFFFFF;

// The keys two maps agree on, for a server that may look a press up in either.
// XWayland gives the core keyboard each new keymap of the Wayland seat (the
// virtual keyboard's too) while the XTEST device keeps its own, and a press
// is read with whichever of the two the core keyboard holds at that moment. A
// key the maps disagree on comes out as VOID_SYMBOL: typed with neither,
// bound by no one.
Keymap agreed_keymap(const Keymap& a, const Keymap& b);

struct Binding {
    std::uint8_t code = 0;
    Sym levels[2] = {NO_SYMBOL, NO_SYMBOL};
    bool operator==(const Binding& o) const {
        return code == o.code && levels[0] == o.levels[0] && levels[1] == o.levels[1];
    }
};

struct Step {
    enum class Op {
        bind,     // write `bindings` to the map
        confirm,  // round trip: the target has read all earlier events and map changes
        press,    // press and release `place` for keystroke `index`
    };
    Op op = Op::press;
    Place place{};
    std::size_t index = 0;
    std::vector<Binding> bindings;

    static Step confirm() { return {Op::confirm, {}, 0, {}}; }
    static Step press(Place p, std::size_t i) { return {Op::press, p, i, {}}; }
    static Step bind(std::vector<Binding> b) { return {Op::bind, {}, 0, std::move(b)}; }
    bool operator==(const Step&) const = default;
};

// Where the active group alone types each keystroke of `index` (made with
// that group active): for a program that passes keys on, to which a group
// locked here does not travel.
Index in_active_group(Index index, int active_group);

// The presses that type `keystrokes` on keys of `layout` alone, no keycode
// bound: what a program that passes keys on can forward. Stops (no step for
// the rest) at the first keystroke the layout lacks.
std::vector<Step> plan_on_layout(std::span<const Keystroke> keystrokes, const Index& layout);

// Owns the spare keycodes of one typist and what is bound to them.
class NextUses;

class SparePlanner {
  public:
    explicit SparePlanner(std::vector<std::uint8_t> spare_codes);

    // Where the user's map types each keystroke: `index_keymap` over the map read
    // back from the server, leaving out this planner's own keycodes.
    Index index(const Keymap& map, unsigned locked_mods, int active_group) const;

    // The steps that type `keystrokes` in order. Stops early (no step for the
    // rest) at one that cannot be typed at all (no keysym, or no spare keycode).
    std::vector<Step> plan(std::span<const Keystroke> keystrokes, const Index& present);

    // Bindings that give every bound spare keycode back (to no symbol); to be
    // written after a confirm.
    std::vector<Binding> release();

    // Takes in the two maps a press may be read with (the same one twice where
    // the server has one), as read back before a batch: a spare keycode that
    // the user's side filled in either (a layout loaded, another program's
    // binding) is given up for good; one emptied in either is bound anew (in
    // both) when needed.
    void reconcile(const Keymap& a, const Keymap& b);

  private:
    struct Spare {
        std::uint8_t code;
        // What each level is bound to; with level 1 free the level-0 keysym is
        // repeated there.
        std::optional<Keystroke> want[2];
        bool dirty = false;  // pressed since the last confirm
    };
    Binding binding_of(const Spare& s) const;
    Spare* bound(const Keystroke& k, bool& shift);
    // The end of the stretch from `from` that the spares can take with one
    // change, binding what it needs (the keycodes changed go to `changed`).
    std::size_t gather(std::span<const Keystroke> wants, std::size_t from, const Index& present,
                       NextUses& uses, std::vector<std::uint8_t>& changed);
    // The steps that write `changed` and confirm it.
    void write(std::vector<std::uint8_t> changed, std::vector<Step>& steps);
    // Where the next new binding goes (`level` set): a free level, else the
    // binding needed latest gives way (farthest next use, as `next_use` says;
    // nothing for a keycode the current stretch presses), never one a target
    // may still be reading. Null when every keycode is in use.
    Spare* choose_slot(int& level,
                       const std::function<std::optional<std::size_t>(const Spare&)>& next_use);

    std::vector<Spare> spares_;
};

}  // namespace x11
