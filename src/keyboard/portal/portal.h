// Typing through the RemoteDesktop portal (org.freedesktop.portal.RemoteDesktop
// on the session bus), the way in that GNOME and KDE Plasma offer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "base/result.h"
#include "keyboard/desktop/compositor_keymap.h"
#include "keyboard/input_sink.h"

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
    // `keymap` is the desktop's (what its layouts can type), followed while
    // the session lasts.
    static Result<std::unique_ptr<PortalKeyboard>, PortalError> start(
        std::stop_token stop, std::unique_ptr<CompositorKeymap> keymap);
    virtual ~PortalKeyboard() = default;  // closes the session

    // Why the desktop cannot type the batch, if it cannot: it types only what
    // the active layout has, so this names the first character it lacks, and
    // another of the user's layouts that has it.
    virtual std::optional<Refusal> cannot_type(std::span<const Keystroke> keystrokes) = 0;
    // Whether the focus can still take keys, asked during the pauses a code
    // makes for the input method: a lock screen that comes meanwhile would
    // get the rest of the code.
    using StillFree = std::function<std::optional<Refusal>()>;
    // Types the keystrokes; fewer after a Stop, a closed session, the
    // desktop's error or a refusal of `still_free`. No key stays down after it.
    virtual Sent type(std::span<const Keystroke> keystrokes, std::stop_token stop,
                      const StillFree& still_free = {}) = 0;
    // False once the desktop closed the session.
    virtual bool open() = 0;
    // How the type() calls since begin_code() went, for the log.
    virtual std::string way() const = 0;
    virtual void begin_code() = 0;
};
