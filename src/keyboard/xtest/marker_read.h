// Reading the key-map requests of a target that answers no ping, apart from
// any I/O: which of them answers a marker (record_ack.h tells the whole way).
//
// Xlib keeps map changes it has read as "pending" and fetches them at the next
// key lookup, or when the program calls XRefreshKeyboardMapping for a
// MappingNotify it has taken from its queue, in order. Such a call asks for the
// pending keys joined with the notice's own keys (one range, from the lowest
// to the highest), or for every key when nothing is pending. A marker is a
// MappingNotify we send that names a key nothing ever changes, below every key
// we do change: a request whose range starts there can only come from that
// call, so the program has taken the marker from its queue, after every event
// sent before it. A change of one reserved key sent right after the marker
// makes something pending for that call.
#pragma once

#include <array>
#include <cstdint>

namespace x11 {

struct MarkerKeys {
    std::uint8_t min_code = 8, max_code = 255;  // the display's keycodes
    // Named by the markers of alternate confirms: two keys nothing changes,
    // just above the lowest keycode (which a whole-map request starts at).
    std::array<std::uint8_t, 2> named{9, 10};
    // The key changed after each marker, so that a change is pending when the
    // program takes the marker; above every spare keycode the typist binds.
    std::uint8_t reserved = 255;

    // The spare keycodes the typist may still bind: those between the
    // markers' keys and the reserved key.
    bool leaves_free(std::uint8_t code) const { return code > named[1] && code < reserved; }
};

// What one recorded request for key symbols says, for the confirm whose
// markers name `named[turn]`.
enum class MapFetch {
    answer,         // the program took one of this confirm's markers
    stale_answer,   // one of the previous confirm's markers
    pending_taken,  // the reserved key's change was fetched without a marker:
                    // a key lookup or another notice came first; mark again
    every_key,      // a refresh with nothing pending: the program calls it
    other,
};

MapFetch read_map_request(const MarkerKeys& keys, int turn, unsigned first, unsigned count);

}  // namespace x11
