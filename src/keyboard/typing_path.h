// One way of typing into the focused window: Unicode key events, the layout's
// own keys (Windows), and on Linux XTest, the virtual keyboard and the portal.
// A sink decides per code which path the focused window needs (route.h,
// windows_route.h) and hands the code's keys to it.
#pragma once

#include <optional>
#include <span>
#include <stop_token>

#include "keyboard/input_sink.h"

class TypingPath {
  public:
    virtual ~TypingPath() = default;
    // Its name, for the log.
    virtual const char* name() const = 0;
    // A character of `code` this path cannot type into the focused window,
    // as the refusal to give; nothing when it can type them all.
    virtual std::optional<Refusal> lacks(std::span<const Keystroke> code) const = 0;
    // Types `keys` in order: fewer when the system took fewer (and why), or
    // when `stop` came.
    virtual Sent type(std::span<const Keystroke> keys, std::stop_token stop) = 0;
};
