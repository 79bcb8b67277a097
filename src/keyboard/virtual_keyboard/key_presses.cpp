#include "keyboard/virtual_keyboard/key_presses.h"

#include <cstdint>

#include "keyboard/margins.h"

namespace wayland {

using margins::virtual_keyboard::MODIFIERS_COST;

bool KeyPresses::press_all(const std::vector<Press>& presses, StopWait& stop,
                           const UserLayout* layout) {
    if (layout && layout->modifier_keys()) return press_with_keys(presses, stop, *layout);
    return press_with_state(presses, stop);
}

// Shift (or AltGr, or a layout) as modifier state rather than a key: a key
// would be two more events for the program to read.
bool KeyPresses::press_with_state(const std::vector<Press>& presses, StopWait& stop) {
    bool done = true;
    std::uint32_t mods = 0, group = 0;
    for (const Press& press : presses) {
        const std::uint32_t want = press.mods | (press.shift ? SHIFT_MASK : 0);
        if (want != mods || press.group != group) {
            if (!pace_.pace(MODIFIERS_COST, stop)) {
                done = false;
                break;
            }
            mods = want;
            group = press.group;
            link_.modifiers(mods, group);
        }
        if (!pace_.pace(1, stop)) {
            done = false;
            break;
        }
        link_.click(press.code);
    }
    // No modifier left on for whatever comes next, stopped or not.
    if (mods || group) link_.modifiers(0, 0);
    return done;
}

// On the user's keymap Shift and AltGr go as their keys too, held across a
// run of characters on their level, as a keyboard's: a program that passes
// keys on (an RDP client) forwards keys, not modifier state. The compositor
// does not work modifiers out from a virtual keyboard's keys, so the state
// goes as well, and the layout only as state (it has no key).
bool KeyPresses::press_with_keys(const std::vector<Press>& presses, StopWait& stop,
                                 const UserLayout& layout) {
    bool done = true;
    std::uint32_t held = 0, group = 0;
    const auto set_held = [&](std::uint32_t want) {
        if (held == want) return true;
        for (const auto& [mask, code] : *layout.modifier_keys()) {
            if ((held & mask) == (want & mask)) continue;
            if (!pace_.pace(1, stop)) return false;
            link_.key(code, (want & mask) != 0);
        }
        if (!pace_.pace(MODIFIERS_COST, stop)) return false;
        held = want;
        link_.modifiers(held, group);
        return true;
    };
    for (const Press& press : presses) {
        if (press.group != group) {
            // The state set here would drop what held keys set: let go first.
            if (!set_held(0) || !pace_.pace(MODIFIERS_COST, stop)) {
                done = false;
                break;
            }
            group = press.group;
            link_.modifiers(0, group);
        }
        if (!set_held(press.mods | (press.shift ? layout.shift_mask() : 0)) ||
            !pace_.pace(1, stop)) {
            done = false;
            break;
        }
        link_.click(press.code);
    }
    // No modifier left on for whatever comes next, stopped or not.
    for (const auto& [mask, code] : *layout.modifier_keys())
        if (held & mask) link_.key(code, false);
    if (held || group) link_.modifiers(0, 0);
    return done;
}

}  // namespace wayland
