// Typing through the RemoteDesktop portal (org.freedesktop.portal.RemoteDesktop
// on the session bus), the way in that GNOME and KDE Plasma offer.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "base/result.h"
#include "keyboard/input_sink.h"
#include "keyboard/wayland/layout_chars.h"

enum class PortalFailure {
    missing,  // no portal, or one without a keyboard
    denied,   // the user (or the desktop) said no
    failed,   // a call failed; the portal's words are in the message
    stopped,  // a Stop came before the answer
};

struct PortalError {
    PortalFailure kind;
    std::string message;
};

class PortalKeyboard {
  public:
    // Asks for a session with a keyboard and starts it: the desktop may show
    // its consent dialog, so this waits for the user; a Stop ends the wait.
    // `keymap` is the desktop's (what its layouts can type).
    static Result<std::unique_ptr<PortalKeyboard>, PortalError> start(std::stop_token stop,
                                                                      std::string keymap);
    virtual ~PortalKeyboard() = default;  // closes the session

    // The first character of the batch the desktop cannot type (it types only
    // what the active layout has), or nothing.
    virtual std::optional<char32_t> cannot_type(std::span<const Keystroke> keystrokes) const = 0;
    // Types the keystrokes; fewer after a Stop, a closed session or the
    // desktop's error.
    virtual Sent type(std::span<const Keystroke> keystrokes, std::stop_token stop) = 0;
    // False once the desktop closed the session.
    virtual bool open() = 0;
};
