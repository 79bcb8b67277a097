// One way of typing into the focused window: on Windows Unicode key events or
// the layout's own keys (records/record_paths.h), on Linux XTest, the Wayland
// virtual keyboard or the RemoteDesktop portal (each path's folder). A sink
// decides per code which path the focused window needs (walk.h,
// records/windows_route.h) and hands the code's keys to it.
#pragma once

#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "keyboard/input_sink.h"

class TypingPath {
  public:
    virtual ~TypingPath() = default;
    // A character of `code` this path cannot type into the focused window,
    // as the refusal to give; nothing when it can type them all. Asked
    // before the code's first key.
    virtual std::optional<Refusal> lacks(std::span<const Keystroke> code) = 0;
    // Types `keys` in order: fewer when the system took fewer (and why), or
    // when `stop` came.
    virtual Sent type(std::span<const Keystroke> keys, std::stop_token stop) = 0;
    // How the type() calls since begin_code() went, for the log: the path's
    // name, and what it waited for.
    virtual std::string way() const = 0;
    // A new code begins (one with a Tab is typed in several calls).
    virtual void begin_code() {}
};
