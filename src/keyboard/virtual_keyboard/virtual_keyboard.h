// A Wayland virtual keyboard (zwp_virtual_keyboard_manager_v1, offered by
// wlroots compositors), typing the plans of keymap_plan.h.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "base/result.h"
#include "keyboard/input_sink.h"

// Why there is no keyboard: an English text, and whether the compositor
// answered without offering the protocol (it will not offer it later either).
struct VirtualKeyboardError {
    std::string message;
    bool not_offered = false;
};

class VirtualKeyboard {
  public:
    // Connects to the compositor of WAYLAND_DISPLAY and makes the keyboard;
    // a Stop ends the round trips that takes.
    static Result<std::unique_ptr<VirtualKeyboard>, VirtualKeyboardError> connect(
        std::stop_token stop);
    virtual ~VirtualKeyboard() = default;

    // Types the keystrokes in order; fewer after a Stop or when the compositor
    // went away.
    virtual Sent type(std::span<const Keystroke> keystrokes, std::stop_token stop) = 0;
    // Whether a window has the keyboard focus, as the compositor's window list
    // says; nothing when it keeps no such list, or did not answer. A screen
    // locker (swaylock) takes the focus from every window while it runs.
    virtual std::optional<bool> window_active(std::stop_token stop) = 0;
    // Why the window that has the focus cannot take `code` in full: a program
    // that passes keys on (an RDP client) gets only the keys of the user's
    // first layout. Asked after window_active(), which read the window list.
    virtual std::optional<Refusal> cannot_type(std::span<const Keystroke> code) = 0;
    // Puts the user's own keymap, with no key of ours, back on the seat if
    // the seat's keymap is now one of ours. XWayland's keymap is the seat's,
    // and an X11 program that passes keys on (an RDP client) sends the key
    // numbers that the X server's keymap gives for each character. True when
    // one was handed over (XWayland then tells its clients of the change).
    virtual bool give_back_users_keymap(std::stop_token stop) = 0;
    // False once the connection failed; a new keyboard is needed then.
    virtual bool usable() const = 0;
    // How the type() calls since begin_code() went, for the log.
    virtual std::string way() const = 0;
    virtual void begin_code() = 0;
};
