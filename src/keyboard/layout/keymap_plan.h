// Planning for a Wayland virtual keyboard, apart from any I/O: which keymaps to
// upload and which keys to press so that a batch of keystrokes types exactly.
//
// The keyboard has no fixed layout: each keymap holds exactly the characters of
// one stretch of the batch, one per key level: the first level of every key,
// then the second, typed with Shift set through the modifiers request (a
// keymap costs a program far more than a modifier change, so two levels halve
// what a long code costs). Characters go only on keys whose physical key types text:
// Chromium and Electron fall back to the physical key for some decisions, so a
// character placed on Backspace or an arrow would act as that key.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keyboard/input_sink.h"

namespace wayland {

// The keys that may carry a character: digits row, the three letter rows and
// the space bar, all of which type text on every layout.
std::span<const std::uint32_t> text_keys();

// The Shift modifier's mask in every keymap planned here.
inline constexpr std::uint32_t SHIFT_MASK = 1;

// One key press (and release): an input event code, with Shift or without;
// on the user's own keymap (user_layout.h) with the modifiers and the layout
// that reach its level instead.
struct Press {
    std::uint32_t code = 0;
    bool shift = false;
    std::uint32_t mods = 0;
    std::uint32_t group = 0;
    bool operator==(const Press&) const = default;
};

// One keymap and the keys to press while it holds.
struct Stretch {
    // XKB text format v1; empty where the keymap the keyboard holds types the
    // stretch: one of ours that has its characters already, or any keymap for
    // Tab and Enter alone, which sit on their own keys in every layout (the
    // user's, or a keymap of ours), so a code's Enter brings no keymap.
    std::string keymap;
    // The characters on the keymap the stretch is typed with, in the order
    // keymap_text() places them.
    std::vector<char32_t> chars;
    std::vector<Press> presses;  // Tab and Enter never with Shift
    std::size_t keystrokes = 0;  // how many of the batch's keystrokes it types
};

// How the focused program turns a key's symbol into text.
enum class Reader {
    utf32,  // the whole code point (GTK, Qt, foot and most others)
    utf16,  // one UTF-16 unit per key (Chromium and its kin): a character past
            // U+FFFF goes as its two surrogates, which they put back together
};

// Which reader a program is, by its Wayland app id.
Reader reader_of(std::string_view app_id);

// Splits a batch into stretches of at most twice text_keys().size() distinct
// characters each. `held`: the characters of the keymap of ours the keyboard
// holds (a stretch's `chars`), or none. A stretch that needs no others brings
// no keymap; one that needs a few more brings `held` and them, each character
// on the key it had, so that a burst of codes needs a keymap only when a code
// brings new characters.
std::vector<Stretch> plan(std::span<const Keystroke> keystrokes, Reader reader = Reader::utf32,
                          std::span<const char32_t> held = {});

// Keeps the key events the focused program has not read yet within what the
// compositor holds for it: a compositor on libwayland 1.21 (Debian 12) keeps
// about 200 KB of unread events for a client and then drops the client,
// ending the user's program (seen with GTK 3 under load: "Lost connection to
// Wayland compositor"). Nothing tells us what the program has read, so the
// pace is a budget: a code of up to `capacity` presses goes at once, longer
// runs at `per_second`; a keymap costs a program far more than a key.
class Pacer {
  public:
    using Clock = std::chrono::steady_clock;
    // `chunk`: once the budget is spent, a wait lasts until that much more
    // than asked is there, so that keys go in groups and not one per sleep
    // (a sleep of a few milliseconds takes far longer on a loaded machine).
    Pacer(double capacity, double per_second, double chunk = 0)
        : capacity_(capacity), rate_(per_second), chunk_(chunk), tokens_(capacity) {}
    // Zero when `cost` may go at `now` (and takes it); otherwise how long to
    // wait before asking again.
    Clock::duration wait_before(double cost, Clock::time_point now);

  private:
    double capacity_, rate_, chunk_, tokens_;
    Clock::time_point last_{};
};

// A complete keymap with `chars[i]` on the first level of text_keys()[i] and
// `chars[n + i]` on its second (n = text_keys().size()), Tab and Enter on their
// own keys, and Shift, so that every client (XWayland included) compiles it.
std::string keymap_text(std::span<const char32_t> chars);

// Whether `keymap` (XKB text, as a compositor announces a keyboard's keymap) is
// keymap_text(chars) again: the same symbols on the same keys and on no other
// key. A compositor writes a keymap out in its own words, so the text itself
// cannot be compared.
bool is_keymap_of(std::string_view keymap, std::span<const char32_t> chars);

}  // namespace wayland
