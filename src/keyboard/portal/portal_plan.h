// The key events a batch of keystrokes becomes through the RemoteDesktop
// portal, planned apart from the bus so that a table test reaches every case.
// Pure.
//
// GNOME Shell hands every key to its input method (IBus) before the window
// gets it, and IBus answers later; the window then gets the key with the
// modifiers the seat has by then, not those it had when the key was pressed.
// So a Shift that the desktop presses and releases around one key is often
// gone before the window sees the key ("A" arrives as "a"). Where it is
// asked to, the plan holds a level's key itself for a run of characters on
// that level and changes it only at a pause (`settle`), once the input method
// has passed on the keys before it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "keyboard/input_sink.h"
#include "keyboard/layout/layout_chars.h"

struct PortalEvent {
    enum class Kind : std::uint8_t {
        keysym,   // NotifyKeyboardKeysym: a character, the desktop finds its key
        keycode,  // NotifyKeyboardKeycode: a named key, or a level's key held
        settle,   // wait until the keys before have reached the window
    };
    Kind kind = Kind::keysym;
    std::uint32_t value = 0;
    bool pressed = false;
    bool modifier = false;   // a level's key, held across a run
    bool completes = false;  // the release that completes a keystroke
    bool operator==(const PortalEvent&) const = default;
};

// How the desktop is given characters.
enum class PortalKeys : std::uint8_t {
    keysyms,               // as keysyms: the desktop finds each one's key and presses its level
    keysyms_held,          // the same, with the level's key held across a run (above)
    keysyms_each_settled,  // the same, with a pause after every keystroke (below)
    keycodes,              // as the active layout's keys, with the level's key held across a run
};

// How characters go to a desktop. Mutter (GNOME) looks keysyms up in the
// active layout itself, and counts a level's key held twice once, so holding
// it is safe; wherever GNOME Shell's input method (IBus) sits between the keys
// and the window, the level's key is held, whichever input source is active
// (an IBus engine, a layout not found in the keymap), or capitals arrive in
// lower case. Where the active source is an IBus engine itself (`engine`),
// the engine may keep a key back and hand it on later as text, after keys it
// passed on at once ("first" arrived as "ifrst" through a Latin accent
// engine): each keystroke is let through before the next. KDE's portal looks
// keysyms up in the first layout whichever is active: keys of the active
// layout go by code where it is known.
PortalKeys portal_keys_for(bool layout_known, bool mutter, bool input_method, bool engine);

// The events, or the index of the first keystroke the layout cannot type.
// Where levels are held they are let go at the end: no key stays down after
// the batch.
Result<std::vector<PortalEvent>, std::size_t> plan_portal_keys(
    std::span<const Keystroke> keystrokes, const LayoutChars& layout, PortalKeys how);
