// The keymap a Wayland compositor gives its clients: what the user's layouts
// can type. It is followed for as long as the server runs, since the desktop
// makes a new one whenever the user adds or removes a layout.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

class CompositorKeymap {
  public:
    // Follows the compositor of WAYLAND_DISPLAY; without one (or with no
    // keyboard on its seat yet) the keymap is the system's default layout
    // (XKB_DEFAULT_LAYOUT and the like). A Stop ends the first round trips.
    static std::unique_ptr<CompositorKeymap> follow(std::stop_token stop);
    // The same text always, for a desktop that is not followed.
    static std::unique_ptr<CompositorKeymap> fixed(std::string text);
    virtual ~CompositorKeymap() = default;

    // The keymap as the compositor last gave it, after a round trip that
    // takes in what it sent meanwhile; empty if there is none at all.
    virtual const std::string& now(std::stop_token stop) = 0;
    // Whether the seat has a keyboard: a desktop that has none makes one only
    // on the first key a program sends it, and its programs take keys only
    // once they have seen it appear. Nothing where that is not known.
    virtual std::optional<bool> has_keyboard(std::stop_token stop) = 0;
    // Until the seat has a keyboard, `deadline` or a Stop: whether it has.
    virtual bool wait_for_keyboard(std::chrono::steady_clock::time_point deadline,
                                   std::stop_token stop) = 0;
};

// The text of a keymap a compositor announced (wl_keyboard.keymap): the
// descriptor is taken over and closed; nothing for a format other than XKB's
// or a map that cannot be read.
std::optional<std::string> read_announced_keymap(std::uint32_t format, int fd, std::uint32_t size);
